#!/usr/bin/env bash
# Fails when two source files share a base name: a reader finds a file by its name alone, and the build's
# object files and the debugger's file names stay unambiguous.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
shared="$(git -C "$root" ls-files '*.cpp' '*.hpp' '*.s' '*.inc' | xargs -n1 basename | sort | uniq -d)"
if [ -n "$shared" ]; then
  echo "source files sharing a base name:" >&2
  for name in $shared; do git -C "$root" ls-files "*/$name" "$name" | sed 's/^/  /' >&2; done
  exit 1
fi

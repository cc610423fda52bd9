#!/usr/bin/env bash
# Builds the program (only it and what it links, not the tests and benchmarks) and starts it; arguments go to the
# program (a disk image to launch, --selftest, --help). The build folder is configured once: a later start with
# nothing changed goes straight to the program, and Ninja itself configures again when a CMake file changed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build/release"
bash "$root/scripts/deps.sh"
[ -f "$dir/build.ninja" ] || cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# Ninja itself, not through cmake --build: one process less before the window.
ninja -C "$dir" --quiet -j "${TAVRO_JOBS:-$(nproc)}" tavro | { grep -v '^ninja: no work to do\.$' || true; }
exec "$dir/frontend/tavro" "$@"

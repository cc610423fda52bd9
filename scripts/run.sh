#!/usr/bin/env bash
# Builds Tavro and starts it; arguments go to the program (a disk image to launch, --selftest).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release
exec "$root/build/release/frontend/tavro" "$@"

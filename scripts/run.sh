#!/usr/bin/env bash
# Builds Tavro and starts it. Until the emulator's window exists this runs the 68000 core's benchmark on the
# shipped mixed workload.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release
exec "$root/build/release/bench/m68k/m68k_bench" "$root/build/release/bench/m68k/mixed_workload.bin" 2000000000 2000

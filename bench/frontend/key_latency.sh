#!/usr/bin/env bash
# key_latency.sh TAVRO IPL_ROM KEY_LATENCY [PRESSES] [ROW]: key to pixel on a private X server (Xvfb), twice: the
# machine paced by the wall clock (no audio device) and by an audio device (SDL's dummy driver, which plays at
# the real rate into nothing). IPL_ROM is the stand-in that recolours the screen on each key (the build's
# frontend/tests/frontend_standin_key_colour.bin), KEY_LATENCY the measuring program (bench/frontend/key_latency);
# PRESSES (30) and ROW (0.5) go to it.
set -euo pipefail
tavro="$(realpath "$1")"
ipl="$(realpath "$2")"
probe="$(realpath "$3")"
presses="${4:-30}"
row="${5:-0.5}"
source "$(dirname "$0")/private_x_server.sh"

mkdir -p "$work/data/Tavro"
cp "$ipl" "$work/data/Tavro/iplrom.dat"
head -c 786432 /dev/zero >"$work/data/Tavro/cgrom.dat"

measure() {  # name, SDL audio driver
  local name="$1" driver="$2"
  mkdir -p "$work/runtime-$driver" && chmod 700 "$work/runtime-$driver"
  XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime-$driver" SDL_AUDIODRIVER="$driver" \
    "$tavro" >/dev/null 2>&1 &
  local pid=$!
  pids+=("$pid")
  echo "== $name"
  "$probe" "$presses" "$row"
  kill -HUP "$pid"; wait "$pid" 2>/dev/null || true
}

# A driver name that SDL does not have: no device opens and the machine keeps to the wall clock.
measure "paced by the wall clock" no-audio-device
measure "paced by an audio device" dummy

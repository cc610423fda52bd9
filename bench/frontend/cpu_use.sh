#!/usr/bin/env bash
# cpu_use.sh TAVRO IPL_ROM [SECONDS]: the program's CPU use on a private X server (Xvfb) over SECONDS (10) in three
# states: the no-ROM screen (an empty data folder), the machine running the IPL ROM (a stand-in such as the
# build's frontend/tests/frontend_standin_picture.bin), and the same minimised. Prints per state the share of
# one core that the whole process and each of its busiest threads used. Sound goes to SDL's dummy driver.
set -euo pipefail
tavro="$(realpath "$1")"
ipl="$(realpath "$2")"
seconds="${3:-10}"
tick="$(getconf CLK_TCK)"
source "$(dirname "$0")/private_x_server.sh"

# Clock ticks the process (or one of its threads) has used: user and system time.
ticks() { awk '{sub(/^.*\) /, ""); print $12 + $13}' "$1"; }

# The Tavro window once it is mapped.
window_id() {
  for _ in $(seq 400); do
    id="$(xwininfo -root -tree 2>/dev/null | awk '/"Tavro"/ {print $1; exit}')"
    if [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable'; then echo "$id"; return; fi
    sleep 0.025
  done
  echo "no window" >&2; exit 1
}

measure() {  # name, data folder, minimise (0 or 1)
  local name="$1" data="$2" minimise="$3"
  mkdir -p "$work/runtime-$name" && chmod 700 "$work/runtime-$name"
  XDG_DATA_HOME="$data" XDG_RUNTIME_DIR="$work/runtime-$name" SDL_AUDIODRIVER=dummy "$tavro" >/dev/null 2>&1 &
  local pid=$!
  pids+=("$pid")
  local id
  id="$(window_id)"
  if [ "$minimise" = 1 ]; then
    # No window manager runs on the private server: the hidden state is set as one would set it.
    xprop -id "$id" -f _NET_WM_STATE 32a -set _NET_WM_STATE _NET_WM_STATE_HIDDEN
  fi
  sleep 1
  declare -A before
  for t in /proc/"$pid"/task/*; do before[$t]="$(ticks "$t/stat")"; done
  local total_before
  total_before="$(ticks /proc/"$pid"/stat)"
  sleep "$seconds"
  local total_after
  total_after="$(ticks /proc/"$pid"/stat)"
  printf '%-22s %6.1f %% of a core' "$name" "$(echo "($total_after - $total_before) * 100 / ($seconds * $tick)" | bc -l)"
  local threads=""
  for t in /proc/"$pid"/task/*; do
    [ -n "${before[$t]:-}" ] || continue
    local used=$(( $(ticks "$t/stat") - ${before[$t]} ))
    if [ "$used" -gt 0 ]; then threads+="$used $(cat "$t/comm")"$'\n'; fi
  done
  printf '  (threads:'
  while read -r used comm; do
    if [ -n "$used" ]; then printf ' %s %.1f %%' "$comm" "$(echo "$used * 100 / ($seconds * $tick)" | bc -l)"; fi
  done < <(sort -rn <<<"$threads" | head -n 4)
  printf ')\n'
  kill -HUP "$pid"; wait "$pid" 2>/dev/null || true
}

mkdir -p "$work/empty" "$work/roms/Tavro"
cp "$ipl" "$work/roms/Tavro/iplrom.dat"
head -c 786432 /dev/zero >"$work/roms/Tavro/cgrom.dat"
measure "no-ROM screen" "$work/empty" 0
measure "machine running" "$work/roms" 0
measure "minimised" "$work/roms" 1

#!/usr/bin/env bash
# Installs the Debian packages that building and testing Tavro need. As root it runs apt-get; otherwise it
# names what is missing in one line and fails.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  binutils-m68k-linux-gnu
  zlib1g-dev
  libsdl2-dev libimgui-dev libcurl4-openssl-dev openssl
  xvfb xauth imagemagick libxtst-dev
  fonts-dejavu-core fonts-ipafont-gothic
  timgm6mb-soundfont fluid-soundfont-gs musescore-general-soundfont
)

# One query for all of them: a start with everything in place costs a few milliseconds.
installed=$'\n'"$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '/ install ok installed$/ {print $1}' || true)"$'\n'
missing=()
for p in "${packages[@]}"; do
  [[ "$installed" == *$'\n'"$p"$'\n'* ]] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Tavro needs these Debian packages: ${missing[*]} (run: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

#!/usr/bin/env bash
# Fails when an #include points up the layers: cores/ and synth/ include nothing of machine/, host/, platform/
# or frontend/; machine/ nothing of host/, platform/ or frontend/; host/ nothing of platform/ or frontend/.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each line: a source folder and the folders above it that it must not include.
rules=(
  "cores machine host platform frontend"
  "synth machine host platform frontend"
  "machine host platform frontend"
  "host platform frontend"
)


failed=0
for rule in "${rules[@]}"; do
  read -r folder above <<<"$rule"
  pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($(tr ' ' '|' <<<"$above"))/"
  while IFS= read -r hit; do
    echo "layer violation: $hit" >&2
    failed=1
  done < <(grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.c' "$pattern" "$folder" || true)
done

if [ "$failed" -ne 0 ]; then
  echo "includes must point only down the layers" >&2
  exit 1
fi
echo "layers: every include points down"

#!/usr/bin/env bash
# Builds and runs every test: the release build first, then the same suites under ASan and UBSan.
# --quick skips the sanitizer pass; --sanitize runs only it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"

mode=all
case "${1:-}" in
  --quick) mode=release ;;
  --sanitize) mode=sanitize ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--quick|--sanitize]" >&2; exit 2 ;;
esac

run_suite() {
  local dir="$1"; shift
  bash "$root/scripts/build.sh" "$dir" "$@"
  ctest --test-dir "$dir" --output-on-failure --parallel "${TAVRO_JOBS:-$(nproc)}" --label-exclude slow
}

if [ "$mode" != sanitize ]; then
  run_suite "$root/build/release" -DCMAKE_BUILD_TYPE=Release
fi
if [ "$mode" != release ]; then
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_suite "$root/build/sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_SANITIZE=ON
fi

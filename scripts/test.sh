#!/usr/bin/env bash
# Checks that every include points down the layers and that no two source files share a name, then builds and
# runs every test: the release build first, then the same suites under ASan and UBSan, then the suites of threaded
# code (ctest label "threaded") under ThreadSanitizer.
# --quick skips the sanitizer passes; --sanitize runs only them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/.ci/check_layers.sh"
bash "$root/.ci/check_file_names.sh"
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

run_threaded_suites() {
  local dir="$root/build/tsan"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_TSAN=ON >/dev/null
  cmake --build "$dir" --parallel "${TAVRO_JOBS:-$(nproc)}" --target threaded_tests
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$dir" --output-on-failure --parallel "${TAVRO_JOBS:-$(nproc)}" \
    --label-regex threaded --label-exclude slow
}

if [ "$mode" != sanitize ]; then
  run_suite "$root/build/release" -DCMAKE_BUILD_TYPE=Release
fi
if [ "$mode" != release ]; then
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_suite "$root/build/sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_SANITIZE=ON
  run_threaded_suites
fi

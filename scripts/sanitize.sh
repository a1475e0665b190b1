#!/usr/bin/env bash
# Sanitizer runs: an AddressSanitizer + UndefinedBehaviorSanitizer build of the whole test suite,
# and a ThreadSanitizer build of the engine's worker tests and of the run, whose stages and
# encoder follow the workers down the image.
#   scripts/sanitize.sh [asan|tsan|all]      (default all)
# Build directories: ASAN_BUILD_DIR (build-asan), TSAN_BUILD_DIR (build-tsan).
set -euo pipefail
cd "$(dirname "$0")/.."
WHAT="${1:-all}"
JOBS="$(nproc)"
export QT_QPA_PLATFORM=offscreen

run_asan() {
  local dir="${ASAN_BUILD_DIR:-build-asan}"
  # veltane-gimp runs inside GIMP's own process tree, whose libraries the sanitizers would report.
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTANE_ASAN=ON -DVELTANE_BUILD_BENCH=OFF \
    -DVELTANE_BUILD_GIMP=OFF
  cmake --build "$dir" -j"$JOBS"
  # Any report fails the test that caused it; leaks in our code count, those inside system
  # libraries loaded by Qt and the codecs are listed in tests/lsan.supp.
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1" \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$dir" --output-on-failure -j"$JOBS" --timeout 1800
}

run_tsan() {
  local dir="${TSAN_BUILD_DIR:-build-tsan}"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTANE_TSAN=ON \
    -DVELTANE_BUILD_GUI=OFF -DVELTANE_BUILD_BENCH=OFF
  cmake --build "$dir" -j"$JOBS" --target engine_test_workers engine_test_stages \
    pipeline_test_denoise_run
  # cv::imread loads GDAL, whose own lock order TSan reports; nothing of ours is suppressed.
  for test in engine/engine_test_workers engine/engine_test_stages pipeline/pipeline_test_denoise_run; do
    TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1" \
      "$dir/tests/$test"
  done
}

case "$WHAT" in
  asan) run_asan ;;
  tsan) run_tsan ;;
  all) run_tsan; run_asan ;;
  *) echo "usage: $0 [asan|tsan|all]" >&2; exit 1 ;;
esac

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a bounded time.
# New crashes, hangs and out-of-memory inputs are copied to tests/data/fuzz-regressions/<target>/,
# where the regression tests replay them; commit them together with the fix.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (default 60 s, every target)
# FUZZ_BUILD_DIR (default build-fuzz) holds the build, the growing corpora and the artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${1:-60}"
shift || true
BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
SAN="-fsanitize=address,undefined -fno-omit-frame-pointer"
GUI="${FUZZ_GUI:-OFF}"   # ON also builds the plug-in target (needs Qt)

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DVELTANE_BUILD_FUZZ=ON \
  -DVELTANE_BUILD_GUI="$GUI" -DVELTANE_BUILD_TESTS=OFF -DVELTANE_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCMAKE_CXX_FLAGS="$SAN -fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="$SAN -fsanitize=fuzzer-no-link" >/dev/null

declare -A SEEDS=([fuzz_parameter_file]=params [fuzz_preset_file]=presets
                  [fuzz_image_file]=image [fuzz_plugin_start]=plugin)
if [ $# -gt 0 ]; then
  TARGETS=("$@")
else
  TARGETS=(fuzz_parameter_file fuzz_preset_file fuzz_image_file)
  [ "$GUI" = ON ] && TARGETS+=(fuzz_plugin_start)
fi
cmake --build "$BUILD_DIR" -j"$(nproc)" --target "${TARGETS[@]}"

export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
# Qt's font database keeps what it got from fontconfig for the life of the process.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}"
export QT_QPA_PLATFORM=offscreen
found=0
for target in "${TARGETS[@]}"; do
  corpus="$BUILD_DIR/corpus/$target"
  artifacts="$BUILD_DIR/artifacts/$target"
  mkdir -p "$corpus" "$artifacts" "$BUILD_DIR/logs"
  seeds="fuzz/corpus/${SEEDS[$target]}"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  dict=()
  [ -f "fuzz/${SEEDS[$target]}.dict" ] && dict=(-dict="fuzz/${SEEDS[$target]}.dict")
  echo "== $target: ${SECONDS_PER_TARGET} s"
  # Images may announce up to 2^30 pixels, which the loader accepts: allow their buffers, and
  # the time a sanitized decoder takes to set up and refuse 3 GB (tens of seconds under load).
  "$BUILD_DIR/fuzz/$target" "$corpus" "${dict[@]}" -max_total_time="$SECONDS_PER_TARGET" -timeout=120 \
    -rss_limit_mb=6144 -malloc_limit_mb=6144 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" >"$BUILD_DIR/logs/$target.log" 2>&1 || true
  grep -E '^(==|SUMMARY|Done|stat::)|ERROR' "$BUILD_DIR/logs/$target.log" | tail -n 20 || true
  keep="tests/data/fuzz-regressions/$target"
  for file in "$artifacts"/crash-* "$artifacts"/timeout-* "$artifacts"/oom-* "$artifacts"/leak-*; do
    [ -e "$file" ] || continue
    mkdir -p "$keep"
    if [ ! -e "$keep/$(basename "$file")" ]; then
      cp "$file" "$keep/"
      echo "new finding kept: $keep/$(basename "$file")"
      found=1
    fi
  done
done
exit "$found"

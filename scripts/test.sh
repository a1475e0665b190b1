#!/usr/bin/env bash
# Sets up the machine, builds Veltane and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/check-format.sh
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" --timeout 900

# The other extreme: the engine and CLI tests once more on a single processor.
if command -v taskset >/dev/null && taskset -c 0 true 2>/dev/null; then
  taskset -c 0 ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 900 -L '^(engine|pipeline|cli)$'
fi

# The Debian package from this build: lintian, validators, install, use, purge.
bash scripts/test-package.sh "$BUILD_DIR"

# The same suite under AddressSanitizer + UndefinedBehaviorSanitizer, and the worker tests under
# ThreadSanitizer. VELTANE_SKIP_SANITIZERS=1 skips them for a quick local run.
if [ "${VELTANE_SKIP_SANITIZERS:-0}" != 1 ]; then
  bash scripts/sanitize.sh all
fi

# Debian 13 as well: the same suite and package test in a debootstrap root under the build folder.
# VELTANE_SKIP_DEBIAN13=1 leaves it out.
if [ "${VELTANE_SKIP_DEBIAN13:-0}" != 1 ]; then
  bash scripts/debian13.sh "$BUILD_DIR"
fi

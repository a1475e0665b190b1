#!/usr/bin/env bash
# Builds the Debian packages veltane-cli, veltane and gimp-plugin-veltane
# (<package>_<version>_<arch>.deb) from a Release build folder and prints their paths, one a line.
# The folder is by default build/, the one scripts/test.sh makes; when it holds no configured
# build (as in a fresh clone), it is configured as a Release build and built first.
#   scripts/package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-${BUILD_DIR:-build}}"

fail() { echo "package.sh: $*" >&2; exit 1; }
if [ ! -f "$BUILD_DIR/CPackConfig.cmake" ]; then
  # Only the package paths go to standard output.
  echo "package.sh: configuring and building a Release build in $BUILD_DIR" >&2
  # Only what the packages hold: tests and benchmarks would double the build.
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVELTANE_BUILD_TESTS=OFF \
    -DVELTANE_BUILD_BENCH=OFF >&2 || fail "cmake could not configure $BUILD_DIR"
  cmake --build "$BUILD_DIR" -j"$(nproc)" >&2 || fail "the build in $BUILD_DIR failed"
fi
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD_DIR/CMakeCache.txt"; }
[ "$(cache_value CMAKE_BUILD_TYPE)" = Release ] ||
  fail "$BUILD_DIR is no Release build (the packages carry the optimised, hardened programs)"
# The programs know where they are installed; a package must be built for the place it installs to.
[ "$(cache_value CMAKE_INSTALL_PREFIX)" = /usr ] ||
  fail "$BUILD_DIR installs to $(cache_value CMAKE_INSTALL_PREFIX), not /usr: reconfigure with -DCMAKE_INSTALL_PREFIX=/usr"

OUT="$(realpath -m "$BUILD_DIR/package")"
rm -rf "$OUT"
mkdir -p "$OUT"
# cpack first brings the build up to date: nothing to compile after scripts/test.sh.
cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$OUT" >"$OUT/cpack.log" 2>&1 ||
  { cat "$OUT/cpack.log" >&2; fail "cpack failed"; }
# gimp-plugin-veltane only when the build found libgimp2.0-dev, veltane only with the GUI,
# python3-veltane only when it found python3-dev and pybind11-dev.
found=0
for package in veltane-cli veltane gimp-plugin-veltane python3-veltane; do
  for deb in "$OUT/${package}_"*.deb; do
    [ -f "$deb" ] || continue
    realpath "$deb"
    found=$((found + 1))
  done
done
[ "$found" -gt 0 ] || fail "cpack wrote no package (see $OUT/cpack.log)"

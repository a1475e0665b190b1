#!/usr/bin/env bash
# Builds the Debian package veltane_<version>_<arch>.deb from an existing Release build folder
# (by default build/, the one scripts/test.sh makes) and prints its path.
#   scripts/package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-${BUILD_DIR:-build}}"

fail() { echo "package.sh: $*" >&2; exit 1; }
[ -f "$BUILD_DIR/CPackConfig.cmake" ] ||
  fail "$BUILD_DIR is no configured build folder: run bash scripts/test.sh first"
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD_DIR/CMakeCache.txt"; }
[ "$(cache_value CMAKE_BUILD_TYPE)" = Release ] ||
  fail "$BUILD_DIR is no Release build (the package carries the optimised, hardened programs)"
# The programs know where they are installed; a package must be built for the place it installs to.
[ "$(cache_value CMAKE_INSTALL_PREFIX)" = /usr ] ||
  fail "$BUILD_DIR installs to $(cache_value CMAKE_INSTALL_PREFIX), not /usr: reconfigure with -DCMAKE_INSTALL_PREFIX=/usr"

OUT="$(realpath -m "$BUILD_DIR/package")"
rm -rf "$OUT"
mkdir -p "$OUT"
# cpack first brings the build up to date: nothing to compile after scripts/test.sh.
cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$OUT" >"$OUT/cpack.log" 2>&1 ||
  { cat "$OUT/cpack.log" >&2; fail "cpack failed"; }
deb=("$OUT"/veltane_*.deb)
[ -f "${deb[0]}" ] || fail "cpack wrote no package (see $OUT/cpack.log)"
realpath "${deb[0]}"

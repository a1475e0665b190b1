#!/usr/bin/env bash
# Sets up the machine, builds veltane-cli and denoises a photograph: the bundled sample, or IMAGE.
# Usage: scripts/run.sh [IMAGE]     (the result goes to out/, with "_rst" before the extension)
set -euo pipefail

if [ $# -gt 1 ] || [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
  echo "usage: scripts/run.sh [IMAGE]" >&2
  exit 1
fi
# Resolve IMAGE against the caller's directory before moving to the repository.
if [ $# -eq 1 ]; then
  if [ ! -f "$1" ]; then
    echo "run.sh: $1: no such file" >&2
    exit 1
  fi
  IMAGE="$(realpath -- "$1")"
fi
cd "$(dirname "$0")/.."
IMAGE="${IMAGE:-$PWD/samples/coffee_noisy.jpg}"
# Its own build folder with only what the tool needs: quick, and independent of scripts/test.sh.
BUILD_DIR="${BUILD_DIR:-build-cli}"

echo "== Checking Debian packages"
bash scripts/setup.sh
echo "== Building veltane-cli in $BUILD_DIR"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release \
  -DVELTANE_BUILD_GUI=OFF -DVELTANE_BUILD_TESTS=OFF -DVELTANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" --target veltane-cli -j"$(nproc)" >/dev/null

mkdir -p out
echo "== Denoising $IMAGE"
start=$(date +%s.%N)
# veltane-cli prints the path of each file it writes.
output="$("$BUILD_DIR/cli/veltane-cli" denoise "$IMAGE" -o "$PWD/out/")"
end=$(date +%s.%N)
printf 'Denoised image: %s\nTime taken: %s s\n' "$output" "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }')"

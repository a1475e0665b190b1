#!/usr/bin/env bash
# The suite and the package test once more on Debian 13 ("trixie"), in a root made with
# debootstrap from Debian's archive under the build folder and kept there for the next run:
#   scripts/debian13.sh [BUILD_DIR]
# Needs root (debootstrap, chroot, bind mounts); says so and does nothing without it.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-${BUILD_DIR:-build}}"
ROOT="$(realpath -m "$BUILD_DIR/debian13-root")"
MIRROR="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"

if [ "$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")" = trixie ]; then
  echo "debian13: this machine is Debian 13 already; not run again in a root"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "debian13: needs root for debootstrap and chroot; not run"
  exit 0
fi
if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
fi

start=$SECONDS
if [ ! -x "$ROOT/usr/bin/apt-get" ]; then
  rm -rf "$ROOT.partial"
  mkdir -p "$(dirname "$ROOT")"
  debootstrap --variant=minbase trixie "$ROOT.partial" "$MIRROR" >"$BUILD_DIR/debian13-debootstrap.log"
  mv "$ROOT.partial" "$ROOT"
fi

# The kernel's file systems for the root, taken away again however the run ends.
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
for fs in proc sys dev dev/pts; do
  if ! mountpoint -q "$ROOT/$fs"; then
    mount --bind "/$fs" "$ROOT/$fs"
    mounted+=("$ROOT/$fs")
  fi
done
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"

# This tree as it is (a developer's changes included), without its build folders.
rm -rf "$ROOT/src"
mkdir -p "$ROOT/src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -x -C "$ROOT/src"
else
  tar --exclude='./build*' -cf - . | tar -x -C "$ROOT/src"
fi

# The sanitizer stage stays on the main machine: the question here is the other libraries.
chroot "$ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive VELTANE_SKIP_SANITIZERS=1 VELTANE_SKIP_DEBIAN13=1 \
  bash -c 'cd /src && bash scripts/test.sh'
echo "debian13: suite and package test passed in $((SECONDS - start)) s"

#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Veltane need.
# Quick when everything is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config clang-format-14
  libopencv-dev libexiv2-dev libgif-dev
  qt6-base-dev libgl-dev
  qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
  libgtest-dev libgmock-dev libbenchmark-dev libhwy-dev libcli11-dev
  fonts-wqy-microhei
  gimp libgimp2.0-dev
  lintian help2man desktop-file-utils appstream librsvg2-bin man-db file
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

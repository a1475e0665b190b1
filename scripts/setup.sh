#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Veltane need.
# Quick when everything is already there.
set -euo pipefail

# Debian 12 (bookworm) and 13 (trixie) name a few packages differently.
CODENAME="$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")"
if [ "$CODENAME" = bookworm ]; then
  RELEASE_PACKAGES=(clang-format-14 libgimp2.0-dev)
else
  # libheif's codecs are plug-ins of their own there (dav1d's decoder prints its parse errors,
  # so aom's decodes AV1).
  RELEASE_PACKAGES=(clang-format-17 libgimp-3.0-dev
    libheif-plugin-aomdec libheif-plugin-aomenc libheif-plugin-libde265 libheif-plugin-x265)
fi

PACKAGES=(
  "${RELEASE_PACKAGES[@]}"
  build-essential cmake pkg-config
  libopencv-dev libexiv2-dev libgif-dev libjpeg-dev libpng-dev libtiff-dev libwebp-dev libheif-dev
  liblcms2-dev
  qt6-base-dev libgl-dev
  qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
  libgtest-dev libgmock-dev libbenchmark-dev libhwy-dev libcli11-dev
  fonts-wqy-microhei
  gimp
  lintian help2man desktop-file-utils appstream librsvg2-bin man-db file
  locales
  python3-dev pybind11-dev python3-numpy python3-distributed python3-pytest
  python3-setuptools python3-wheel python3-venv python3-pip
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if [ ${#missing[@]} -ne 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The tests run on a machine with several locales, as users' machines have them.
for loc in zh_CN tr_TR de_DE; do
  if ! locale -a 2>/dev/null | grep -qx "$loc.utf8"; then
    $SUDO localedef -i "$loc" -f UTF-8 "$loc.UTF-8"
  fi
done

#!/usr/bin/env bash
# The Debian packages as a user meets them: veltane-cli, veltane and gimp-plugin-veltane (when
# the build found GIMP), built from the Release build folder, checked with lintian and the desktop
# and AppStream validators, installed together with apt-get, each file in the package meant for
# it, veltane-cli free of Qt and GIMP, their commands run, then purged without a trace. Needs root
# (or sudo); removes installed packages of these names first.
#   scripts/test-package.sh [BUILD_DIR]      (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="$(realpath "${1:-${BUILD_DIR:-build}}")"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
start=$(date +%s)
failures=0
check() {   # description, command...: runs the command, reports and counts a failure
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

mapfile -t debs < <(bash scripts/package.sh "$BUILD_DIR")
declare -A deb_of
packages=()
for deb in "${debs[@]}"; do
  package="$(dpkg-deb -f "$deb" Package)"
  deb_of[$package]="$deb"
  packages+=("$package")
done
for package in veltane-cli veltane; do
  [ -n "${deb_of[$package]:-}" ] || { echo "FAIL package.sh built no $package: ${debs[*]}"; exit 1; }
done
for package in "${packages[@]}"; do
  deb="${deb_of[$package]}"
  echo "== $(basename "$deb"): $(du -k "$deb" | cut -f1) KiB"
  dpkg-deb -f "$deb" Depends | sed 's/^/Depends: /'
done

echo "== lintian"
check "lintian: no error, no warning in ${packages[*]}" lintian --fail-on error,warning "${debs[@]}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "${deb_of[veltane]}" "$work/root"
mkdir -p "$work/home"
echo "== validators"
for desktop in "$work"/root/usr/share/applications/*.desktop; do
  check "desktop-file-validate $(basename "$desktop")" desktop-file-validate "$desktop"
done
for meta in "$work"/root/usr/share/metainfo/*.xml; do
  # The project publishes no homepage, which AppStream 1.0 (Debian 13) counts as a warning and
  # 0.16 does not know as a tag.
  homepage=(--override=url-homepage-missing=info)
  said="$(appstreamcli validate --no-net "${homepage[@]}" "$meta" 2>&1 || true)"
  if [[ $said == *"Can not override"* ]]; then homepage=(); fi
  check "appstreamcli validate $(basename "$meta")" \
    appstreamcli validate --no-net "${homepage[@]}" "$meta"
done
# What the metainfo says the package provides is what it holds.
provided="$(sed -n 's:.*<binary>\(.*\)</binary>.*:\1:p' "$work"/root/usr/share/metainfo/*.xml | sort | paste -sd ' ')"
check "the metainfo provides the veltane package's commands ($provided)" \
  test "$provided" = "$(cd "$work/root/usr/bin" && ls | sort | paste -sd ' ')"

echo "== install"
installed=()
for package in python3-veltane gimp-plugin-veltane veltane veltane-cli; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    installed+=("$package")
  fi
done
if [ ${#installed[@]} -gt 0 ]; then
  echo "removing the packages installed before this test: ${installed[*]}"
  $SUDO apt-get purge -y -q "${installed[@]}" >/dev/null
fi
$SUDO apt-get install -y -q "${debs[@]}" >"$work/apt-install.log" 2>&1 ||
  { cat "$work/apt-install.log"; exit 1; }

# Each package holds exactly its own files (folders aside): a file in the wrong component shows
# up missing from one list and extra in another.
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
libdir="/usr/lib/$multiarch/veltane"
# GIMP's own plug-in folder, of the GIMP the bridge was built for: 3 where it is there, else 2.10.
gimp_plugins="$(pkg-config --variable=gimplibdir gimp-3.0 2>/dev/null ||
  pkg-config --variable=gimplibdir gimp-2.0 2>/dev/null || echo /usr/lib/gimp/2.0)/plug-ins"
expected() {
  local package=$1
  printf '%s\n' "/usr/share/doc/$package/copyright" "/usr/share/doc/$package/changelog.Debian.gz" \
    "/usr/share/lintian/overrides/$package"
  case $package in
    veltane-cli)
      printf '%s\n' /usr/bin/veltane-cli /usr/share/man/man1/veltane-cli.1.gz \
        /usr/share/bash-completion/completions/veltane-cli "$libdir/libveltane-heif.so" ;;
    veltane)
      printf '%s\n' /usr/bin/veltane /usr/bin/Veltane /usr/bin/veltane-host \
        "$libdir/libVeltaneFilter.so" /usr/share/man/man1/{veltane,Veltane,veltane-host}.1.gz \
        /usr/share/applications/io.github.veltane.veltane.desktop \
        /usr/share/metainfo/io.github.veltane.veltane.metainfo.xml \
        /usr/share/icons/hicolor/scalable/apps/io.github.veltane.veltane.svg \
        /usr/share/doc/veltane/manual/{index.html,index.zh.html}
      for size in 16 24 32 48 64 128 256 512; do
        echo "/usr/share/icons/hicolor/${size}x$size/apps/io.github.veltane.veltane.png"
      done ;;
    gimp-plugin-veltane)
      echo "$gimp_plugins/veltane-gimp/veltane-gimp" ;;
    python3-veltane)
      printf '%s\n' /usr/bin/veltane-dask /usr/share/man/man1/veltane-dask.1.gz \
        /usr/lib/python3/dist-packages/veltane/{__init__.py,distributed.py} \
        "/usr/lib/python3/dist-packages/veltane/_veltane$(/usr/bin/python3 -c \
          'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')" ;;
  esac
}
: >"$work/files"
for package in "${packages[@]}"; do
  dpkg -L "$package" >>"$work/files"
  dpkg -L "$package" | while read -r path; do
    if [ -L "$path" ] || [ ! -d "$path" ]; then echo "$path"; fi
  done | sort >"$work/has-$package"
  expected "$package" | sort >"$work/wants-$package"
  check "$package holds its own files: $(diff "$work/wants-$package" "$work/has-$package" |
    grep '^[<>]' | sed 's/^</missing/; s/^>/extra/' | paste -sd ' ')" \
    cmp -s "$work/wants-$package" "$work/has-$package"
done

echo "== dependencies"
closure() {
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "$1" | grep '^\w' | sort -u
}
for package in "${packages[@]}"; do
  closure "$package" >"$work/closure-$package"
  echo "$package: $(wc -l <"$work/closure-$package") packages in its Depends closure"
done
# Only the plug-in brings GIMP; the command-line tool brings no Qt either.
for package in "${packages[@]}"; do
  case $package in
    veltane-cli) unwanted='^(libqt|qt[0-9]|libgimp|gimp)' ;;
    veltane) unwanted='^(libgimp|gimp)' ;;
    python3-veltane) unwanted='^(libqt|qt[0-9]|libgimp|gimp)' ;;
    *) continue ;;
  esac
  check "$package needs nothing of $unwanted: $(grep -E "$unwanted" "$work/closure-$package" |
    paste -sd ' ')" sh -c '! grep -qE "$1" "$2"' - "$unwanted" "$work/closure-$package"
done
if [ -n "${deb_of[gimp-plugin-veltane]:-}" ]; then
  check "gimp-plugin-veltane depends on this very veltane, whose filter library it runs" \
    sh -c 'dpkg-deb -f "$1" Depends | grep -qF "veltane (= $(dpkg-deb -f "$2" Version))"' - \
    "${deb_of[gimp-plugin-veltane]}" "${deb_of[veltane]}"
fi

# Everything under the folders the programs live in, to see that running them adds nothing there.
listing() {
  { find /usr/bin "$(dirname "$libdir")" "$gimp_plugins" -maxdepth 2 2>/dev/null || true; } | sort
}
listing >"$work/before"

echo "== installed commands"
version="$(dpkg-query -W -f='${Version}' veltane)"
version="${version%-*}"
for command in veltane Veltane veltane-cli veltane-host; do
  said="$(HOME="$work/home" "/usr/bin/$command" --version 2>&1 || true)"
  check "$command --version says $version ($said)" test "${said##* }" = "$version"
done
if [ "$(readlink -f /usr/bin/veltane)" != "$(readlink -f /usr/bin/Veltane)" ]; then
  check "veltane and Veltane are one program" false
fi

mkdir -p "$work/in" "$work/build-tree" "$work/installed"
for dir in in build-tree installed; do cp samples/coffee_noisy.jpg "$work/$dir/photo.jpg"; done
# A user's session: a home of its own and no display.
mkdir -m 700 "$work/runtime"
run() {
  env HOME="$work/home" XDG_CONFIG_HOME= XDG_DATA_HOME= XDG_RUNTIME_DIR="$work/runtime" \
    QT_QPA_PLATFORM=offscreen "$@"
}

check "veltane-cli denoise: the same image as the build tree's" run veltane-cli denoise --quiet \
  "$work/in/photo.jpg" -o "$work/installed/cli.jpg"
run "$BUILD_DIR/cli/veltane-cli" denoise --quiet "$work/in/photo.jpg" -o "$work/build-tree/cli.jpg"
check "  ... byte for byte" cmp "$work/installed/cli.jpg" "$work/build-tree/cli.jpg"
# HEIF and AVIF go through the installed module, which only the installed tool may load.
check "veltane-cli writes and reads AVIF through the installed module" sh -c '
  "$1" denoise --quiet --quality 60 "$2" -o "$3/cli.avif" && "$1" estimate --quiet "$3/cli.avif" -o "$3/avif.txt"' \
  sh /usr/bin/veltane-cli "$work/in/photo.jpg" "$work/installed"

run veltane-cli estimate --quiet "$work/in/photo.jpg" -o "$work/in/params.txt"
check "veltane batch mode writes photo_rst.jpg" run veltane "$work/installed/photo.jpg" "$work/in/params.txt"
run "$BUILD_DIR/app/Veltane" "$work/build-tree/photo.jpg" "$work/in/params.txt"
check "  ... the same as the build tree's" cmp "$work/installed/photo_rst.jpg" "$work/build-tree/photo_rst.jpg"

check "veltane-host finds the installed plug-in" \
  run veltane-host --auto-ok "$work/in/photo.jpg" "$work/installed/host.png"
run "$BUILD_DIR/plugin/veltane-host" --auto-ok "$BUILD_DIR/plugin/libVeltaneFilter.so" \
  "$work/in/photo.jpg" "$work/build-tree/host.png"
check "  ... and filters like the build tree's" cmp "$work/installed/host.png" "$work/build-tree/host.png"

# GIMP finds the bridge where the package put it, with no plug-in path of ours. A Script-Fu error
# stops the batch before the save, and gimp-console exits 0 either way: the file tells.
if [ -n "${deb_of[gimp-plugin-veltane]:-}" ] && command -v gimp-console-2.10 >/dev/null; then
  mkdir -p "$work/gimp2"
  run env GIMP2_DIRECTORY="$work/gimp2" gimp-console-2.10 -i -d -f -b "(let* ((img (car \
(file-png-load RUN-NONINTERACTIVE \"$work/build-tree/host.png\" \"\"))) (d (car \
(gimp-image-get-active-drawable img)))) (plug-in-veltane-denoise RUN-NONINTERACTIVE img d \
-1 -1 -1 -1 -1 -1 -1) (file-png-save-defaults RUN-NONINTERACTIVE img d \
\"$work/installed/gimp.png\" \"\"))" -b "(gimp-quit 0)" >"$work/gimp.log" 2>&1 || true
  [ -s "$work/installed/gimp.png" ] || cat "$work/gimp.log"
  check "GIMP runs the installed veltane-gimp" test -s "$work/installed/gimp.png"
elif [ -n "${deb_of[gimp-plugin-veltane]:-}" ] && command -v gimp-console-3.0 >/dev/null; then
  mkdir -p "$work/gimp3"
  # GIMP starts its own Python plug-ins, which would leave their byte code in its folders.
  run env GIMP3_DIRECTORY="$work/gimp3" PYTHONDONTWRITEBYTECODE=1 gimp-console-3.0 -i -d -f --quit \
    --batch-interpreter=plug-in-script-fu-eval -b "(let* ((img (car (gimp-file-load \
RUN-NONINTERACTIVE \"$work/build-tree/host.png\"))) (d (vector-ref (car (gimp-image-get-layers \
img)) 0))) (plug-in-veltane-denoise #:run-mode RUN-NONINTERACTIVE #:image img #:drawables \
(vector d)) (gimp-file-save RUN-NONINTERACTIVE img \"$work/installed/gimp.png\" -1))" \
    >"$work/gimp.log" 2>&1 || true
  [ -s "$work/installed/gimp.png" ] || cat "$work/gimp.log"
  check "GIMP runs the installed veltane-gimp" test -s "$work/installed/gimp.png"
fi

# The Python module and veltane-dask as a user runs them: Debian's python3, the installed files.
if [ -n "${deb_of[python3-veltane]:-}" ]; then
  said="$(run /usr/bin/python3 -c 'import veltane; print(veltane.presets()[0])' 2>&1 || true)"
  check "python3 -c 'import veltane; print(veltane.presets()[0])' ($said)" \
    sh -c 'case "$1" in "Preset(index=0, name="*) exit 0 ;; *) exit 1 ;; esac' - "$said"
  check "the installed module is the one under /usr/lib/python3/dist-packages" \
    run /usr/bin/python3 -c 'import veltane, sys; sys.exit(not veltane.__file__.startswith("/usr/lib/python3/dist-packages/"))'
  run veltane-cli denoise --quiet --threads 1 "$work/in/photo.jpg" -o "$work/installed/cli1.jpg"
  check "veltane.denoise_file writes veltane-cli's bytes" run /usr/bin/python3 -c \
    'import sys, veltane; veltane.denoise_file(sys.argv[1], sys.argv[2], threads=1)' \
    "$work/in/photo.jpg" "$work/installed/module.jpg"
  check "  ... byte for byte" cmp "$work/installed/module.jpg" "$work/installed/cli1.jpg"
  if run /usr/bin/python3 -c 'import distributed' 2>/dev/null; then
    check "veltane-dask on a one-worker local cluster" sh -c 'list=$1; shift
      printf "%s\n" "$list" | "$@" >/dev/null' - "$work/in/photo.jpg" env HOME="$work/home" veltane-dask --quiet \
      --workers 1 --files-from - -o "$work/dask"
    check "  ... writes veltane-cli's bytes" cmp "$work/dask/photo_rst.jpg" "$work/installed/cli1.jpg"
  fi
fi

pages=(veltane Veltane veltane-cli veltane-host)
[ -z "${deb_of[python3-veltane]:-}" ] || pages+=(veltane-dask)
for page in "${pages[@]}"; do
  check "man -w $page" sh -c 'man -w "$1" >/dev/null' - "$page"
done

echo "== bash completion"
# line typed so far | words expected among the offers
while IFS='|' read -r line expected; do
  offers="$(cd "$work/in" && COMP_LINE="$line" bash -c '
    source /usr/share/bash-completion/completions/veltane-cli
    read -r -a COMP_WORDS <<<"${COMP_LINE//=/ = }"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_POINT=${#COMP_LINE} COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _veltane_cli veltane-cli; echo "${COMPREPLY[*]}"' 2>&1)"
  check "completion of '$line' offers $expected (got: $offers)" \
    test "$(tr ' ' '\n' <<<"$offers" | sort | paste -sd ' ')" = "$expected"
done <<'EOF_CASES'
veltane-cli |denoise estimate presets
veltane-cli --pre|--preset-library
veltane-cli denoise --th|--threads
veltane-cli denoise |photo.jpg
veltane-cli estimate photo.jpg -o |params.txt
veltane-cli denoise --set lumaAmount=90,de|90,detailBoost=
veltane-cli presets --|--help
veltane-cli denoise --cr|--crop
veltane-cli denoise --crop |
veltane-cli denoise --sk|--skip-existing
veltane-cli denoise --jo|--jobs
veltane-cli denoise --preset 8|8
veltane-cli denoise --preset Au|Auto
veltane-cli denoise --gu|--guided-chroma
veltane-cli denoise --da|--dark-bias
veltane-cli denoise --no-g|--no-guided-chroma
veltane-cli denoise --no-d|--no-dark-bias
EOF_CASES

listing >"$work/after"
check "running the commands left nothing in /usr/bin, $(dirname "$libdir") or GIMP's plug-ins" \
  diff "$work/before" "$work/after"
# Whatever they left there goes, so that the next run starts clean.
comm -13 "$work/before" "$work/after" | while read -r stray; do $SUDO rm -f -- "$stray"; done

echo "== purge"
$SUDO apt-get purge -y -q "${packages[@]}" >/dev/null
left=()
while read -r path; do
  [ "$path" = /. ] && continue
  # Folders the packages share with others (/usr/bin, ...) stay; nothing of their own may.
  if [ -e "$path" ] || [ -L "$path" ]; then
    [ -d "$path" ] && [ ! -L "$path" ] && dpkg -S "$path" >/dev/null 2>&1 && continue
    left+=("$path")
  fi
done <"$work/files"
check "purge removed all of the packages' $(wc -l <"$work/files") paths ${left[*]:-}" test ${#left[@]} -eq 0

echo "== package test: $((failures)) failure(s), $(( $(date +%s) - start )) s"
[ "$failures" -eq 0 ]

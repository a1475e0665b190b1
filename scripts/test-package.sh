#!/usr/bin/env bash
# The Debian package as a user meets it: built from the Release build folder, checked with lintian
# and the desktop and AppStream validators, installed with apt-get, its commands run, then purged
# without a trace. Needs root (or sudo); removes an installed veltane package first.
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

deb="$(bash scripts/package.sh "$BUILD_DIR")"
echo "== $(basename "$deb"): $(du -k "$deb" | cut -f1) KiB"
dpkg-deb -f "$deb" Depends | sed 's/^/Depends: /'

echo "== lintian"
check "lintian: no error, no warning" lintian --fail-on error,warning "$deb"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
mkdir -p "$work/home"
echo "== validators"
for desktop in "$work"/root/usr/share/applications/*.desktop; do
  check "desktop-file-validate $(basename "$desktop")" desktop-file-validate "$desktop"
done
for meta in "$work"/root/usr/share/metainfo/*.xml; do
  check "appstreamcli validate $(basename "$meta")" appstreamcli validate --no-net "$meta"
done

echo "== install"
if dpkg-query -W -f='${Status}' veltane 2>/dev/null | grep -q "install ok installed"; then
  echo "removing the veltane package installed before this test"
  $SUDO apt-get purge -y -q veltane >/dev/null
fi
$SUDO apt-get install -y -q "$deb" >"$work/apt-install.log" 2>&1 ||
  { cat "$work/apt-install.log"; exit 1; }
dpkg -L veltane >"$work/files"
libdir="$(dirname "$(grep -m1 '/libVeltaneFilter\.so$' "$work/files")")"
# Everything under the folders the programs live in, to see that running them adds nothing there.
listing() { find /usr/bin "$(dirname "$libdir")" -maxdepth 2 | sort; }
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
if grep -q '/veltane-gimp$' "$work/files" && command -v gimp-console-2.10 >/dev/null; then
  mkdir -p "$work/gimp2"
  run env GIMP2_DIRECTORY="$work/gimp2" gimp-console-2.10 -i -d -f -b "(let* ((img (car \
(file-png-load RUN-NONINTERACTIVE \"$work/build-tree/host.png\" \"\"))) (d (car \
(gimp-image-get-active-drawable img)))) (plug-in-veltane-denoise RUN-NONINTERACTIVE img d \
-1 -1 -1 -1 -1 -1 -1) (file-png-save-defaults RUN-NONINTERACTIVE img d \
\"$work/installed/gimp.png\" \"\"))" -b "(gimp-quit 0)" >"$work/gimp.log" 2>&1 || true
  [ -s "$work/installed/gimp.png" ] || cat "$work/gimp.log"
  check "GIMP runs the installed veltane-gimp" test -s "$work/installed/gimp.png"
fi

for page in veltane Veltane veltane-cli veltane-host; do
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
EOF_CASES

listing >"$work/after"
check "running the commands left nothing in /usr/bin or $(dirname "$libdir")" \
  diff "$work/before" "$work/after"
# Whatever they left there goes, so that the next run starts clean.
comm -13 "$work/before" "$work/after" | while read -r stray; do $SUDO rm -f -- "$stray"; done

echo "== purge"
$SUDO apt-get purge -y -q veltane >/dev/null
left=()
while read -r path; do
  [ "$path" = /. ] && continue
  # Folders the package shares with others (/usr/bin, ...) stay; nothing of its own may.
  if [ -e "$path" ] || [ -L "$path" ]; then
    [ -d "$path" ] && [ ! -L "$path" ] && dpkg -S "$path" >/dev/null 2>&1 && continue
    left+=("$path")
  fi
done <"$work/files"
check "purge removed all of the package's $(wc -l <"$work/files") paths ${left[*]:-}" test ${#left[@]} -eq 0

echo "== package test: $((failures)) failure(s), $(( $(date +%s) - start )) s"
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# Feeds the program (batch mode), veltane-cli and the plug-in (through veltane-host) the bad
# inputs listed in docs/bad-input.md and prints what each did: exit status, message, files.
#   fuzz/bad_input_trials.sh BUILD_DIR   (APP, CLI, HOST, PLUGIN override single binaries)
set -uo pipefail
SRC="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
APP="${APP:-$BUILD/app/Veltane}"
CLI="${CLI:-$BUILD/cli/veltane-cli}"
HOST="${HOST:-$BUILD/plugin/veltane-host}"
PLUGIN="${PLUGIN:-$BUILD/plugin/libVeltaneFilter.so}"
SAMPLE="$SRC/samples/coffee_noisy.jpg"
PARAMS="$SRC/tests/data/vectors/estimate/coffee_noisy.params.txt"
SEEDS="$SRC/fuzz/corpus"
W="$(mktemp -d /tmp/veltane-bad-input-XXXXXX)"
trap 'chattr -i "$W/locked" 2>/dev/null; rm -rf "$W"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$W/config" XDG_DATA_HOME="$W/data" HOME="$W/home"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
mkdir -p "$W/config" "$W/data" "$W/home" "$W/bin"
# The program keeps its preset library beside itself: run a copy, so the trials own it.
cp "$APP" "$W/bin/Veltane" && APP="$W/bin/Veltane"
cp "$HOST" "$W/bin/veltane-host" && HOST="$W/bin/veltane-host"

# run LABEL COMMAND...: status, the last line of stderr, and what appeared in $W/out.
run() {
  local label="$1"
  shift
  rm -rf "$W/out"
  mkdir -p "$W/out"
  timeout 600 "$@" >"$W/stdout" 2>"$W/stderr"
  local rc=$?
  local msg
  msg="$(grep -v '^\s*$' "$W/stderr" | grep -v 'QStandardPaths\|propagateSizeHints' | tail -n 1)"
  printf '%-44s rc=%-3s %s | out: %s\n' "$label" "$rc" "${msg:0:110}" "$(ls "$W/out" | tr '\n' ' ')"
}

# Images.
cp "$SAMPLE" "$W/good.jpg"
: >"$W/zero.jpg"
head -c 40000 "$SAMPLE" >"$W/truncated.jpg"
head -c 3000 /dev/urandom >"$W/corrupt.png"
cp "$SEEDS/image/huge_header.png" "$W/huge.png"
cp "$SEEDS/image/huge_header.bmp" "$W/huge.bmp"
cp "$SEEDS/image/too_wide.png" "$W/wide.png"
mkdir -p "$W/adir.jpg"
mkfifo "$W/pipe.jpg"
# 35 bytes announcing a 65535 x 16384 screen with a 1 x 1 frame, and the same with a full-size frame.
printf 'GIF89a\377\377\000\100\200\000\000\000\000\000\377\377\377,\000\000\000\000\001\000\001\000\000\002\002\104\001\000;' >"$W/bomb_screen.gif"
printf 'GIF89a\377\377\000\100\200\000\000\000\000\000\377\377\377,\000\000\000\000\377\377\000\100\000\002\002\104\001\000;' >"$W/bomb_frame.gif"
for img in zero.jpg truncated.jpg corrupt.png huge.png huge.bmp wide.png missing.jpg adir.jpg pipe.jpg \
  bomb_screen.gif bomb_frame.gif; do
  run "cli denoise $img" "$CLI" -q denoise --params "$PARAMS" -o "$W/out/r.jpg" "$W/$img"
  run "app batch $img" "$APP" "$W/$img" "$PARAMS"
  run "plug-in host $img" "$HOST" --auto-ok "$PLUGIN" "$W/$img" "$W/out/r.png"
done
ls "$W" | grep '_rst' && echo "app batch wrote results for bad images" || true

# Names and formats batch mode must carry through: a GIF, a name that is not UTF-8, a dot in the
# folder only, an extension OpenCV cannot encode.
# (A name with no "." in its file name, such as shots.2012/photo, opens the window instead.)
"$CLI" -q denoise --params "$PARAMS" -o "$W/g.gif" "$SAMPLE"
mkdir -p "$W/shots.2012"
cp "$SAMPLE" "$W/shots.2012/photo.jpg"
cp "$SAMPLE" "$W/$(printf 'caf\351.jpg')"
cp "$SAMPLE" "$W/photo.xyz"
run "app batch g.gif" "$APP" "$W/g.gif" "$PARAMS"
run "app batch caf\\351.jpg (not UTF-8)" "$APP" "$W/$(printf 'caf\351.jpg')" "$PARAMS"
run "app batch shots.2012/photo.jpg" "$APP" "$W/shots.2012/photo.jpg" "$PARAMS"
run "app batch photo.xyz" "$APP" "$W/photo.xyz" "$PARAMS"
(cd "$W" && find . -name '*_rst*' | sort | sed 's/^/  written: /' | LC_ALL=C cat -v)

# Output that cannot be written; the good file there must survive.
mkdir -p "$W/locked" && cp "$SAMPLE" "$W/locked/keep_rst.jpg" && cp "$SAMPLE" "$W/locked/keep.jpg"
chattr +i "$W/locked" 2>/dev/null && {
  run "cli output in immutable dir" "$CLI" -q denoise --params "$PARAMS" -o "$W/locked/keep.jpg" "$W/good.jpg"
  run "app batch output in immutable dir" "$APP" "$W/locked/keep.jpg" "$PARAMS"
  cmp -s "$SAMPLE" "$W/locked/keep_rst.jpg" && echo "  earlier batch result kept intact"
  chattr -i "$W/locked"
}
run "cli output in missing dir" "$CLI" -q denoise --params "$PARAMS" -o "$W/nodir/r.jpg" "$W/good.jpg"

# A full disk: a file-size limit (SIGXFSZ ignored so write() fails with EFBIG) and a tiny tmpfs.
cp "$SAMPLE" "$W/out-keep.jpg"
run "cli ulimit -f 64" bash -c "trap '' XFSZ; ulimit -f 64; exec '$CLI' -q denoise --params '$PARAMS' -o '$W/out-keep.jpg' '$W/good.jpg'"
cmp -s "$SAMPLE" "$W/out-keep.jpg" && echo "  existing output kept intact" || echo "  existing output CHANGED"
ls "$W" | grep -c tmp | sed 's/^/  temporary files left: /'
if mkdir -p "$W/tiny" && mount -t tmpfs -o size=64k tmpfs "$W/tiny" 2>/dev/null; then
  cp "$W/good.jpg" "$W/tiny/small.jpg" 2>/dev/null || head -c 30000 "$SAMPLE" >/dev/null
  run "cli on a full 64 KiB tmpfs" "$CLI" -q denoise --params "$PARAMS" -o "$W/tiny/r.jpg" "$W/good.jpg"
  ls -la "$W/tiny"
  umount "$W/tiny"
else
  echo "(no tmpfs mount allowed here)"
fi

# Parameter files.
for p in "$SEEDS"/params/*.txt; do
  name="$(basename "$p")"
  cp "$SAMPLE" "$W/p.jpg"
  run "cli --params $name" "$CLI" -q denoise --params "$p" -o "$W/out/r.jpg" "$W/p.jpg"
  rm -f "$W/p_rst.jpg"
  run "app batch params $name" "$APP" "$W/p.jpg" "$p"
  [ -s "$W/p_rst.jpg" ] && echo "  app wrote p_rst.jpg ($(stat -c %s "$W/p_rst.jpg") bytes)"
done
run "app batch params missing" "$APP" "$W/p.jpg" "$W/missing.txt"

# Preset libraries.
for p in "$SEEDS"/presets/*.vtp; do
  name="$(basename "$p")"
  cp "$p" "$W/lib.vtp"
  run "cli presets, library $name" "$CLI" --preset-library "$W/lib.vtp" presets
  echo "  listed $(wc -l <"$W/stdout") presets; library after: $(stat -c %s "$W/lib.vtp") bytes, was $(stat -c %s "$p")"
done

# The program's own library: read when an image opens, written back when it closes.
for p in "$SEEDS"/presets/*.vtp; do
  name="$(basename "$p")"
  cp "$p" "$W/bin/myPresets.vtp"
  cp "$SAMPLE" "$W/l.jpg"
  run "app batch, library $name" "$APP" "$W/l.jpg" "$PARAMS"
  echo "  library after: $(stat -c %s "$W/bin/myPresets.vtp") bytes, $(($(wc -l <"$W/bin/myPresets.vtp") / 2)) presets; was $(stat -c %s "$p") bytes"
done
rm -f "$W/bin/myPresets.vtp"

# Settings store.
for core in 0 -5 1000; do
  mkdir -p "$W/config/Veltane"
  printf '[System%%20Info]\ncore%%20number=%s\n\n[JPEG%%20save]\nquality=500\n' "$core" >"$W/config/Veltane/Veltane.ini"
  cp "$SAMPLE" "$W/s.jpg"
  rm -f "$W/s_rst.jpg"
  run "app batch, core number $core, quality 500" "$APP" "$W/s.jpg" "$PARAMS"
  [ -s "$W/s_rst.jpg" ] && echo "  app wrote s_rst.jpg; stored afterwards: $(grep -h 'core' "$W/config/Veltane/Veltane.ini")"
done

# The settings store's file itself: a FIFO (read would block), a link to a device of the trials'
# own (Qt's save would replace it), a folder. The store is put back afterwards.
rm -rf "$W/config/Veltane" && mkdir -p "$W/config/Veltane"
STORE="$W/config/Veltane/Veltane.ini"
mkfifo "$W/store-fifo"
mknod "$W/store-dev" c 1 3 2>/dev/null || true
for kind in fifo dev dir; do
  rm -rf "$STORE"
  case "$kind" in
    fifo) ln -s "$W/store-fifo" "$STORE" ;;
    dev) [ -c "$W/store-dev" ] && ln -s "$W/store-dev" "$STORE" || continue ;;
    dir) mkdir "$STORE" ;;
  esac
  cp "$SAMPLE" "$W/s.jpg"
  run "app batch, settings store a $kind" "$APP" "$W/s.jpg" "$PARAMS"
  echo "  store afterwards: $(stat -L -c %F "$STORE")"
done
rm -rf "$STORE"

# A huge older backup of the program's library: moved on, never read.
cp "$SEEDS/presets/hundred.vtp" "$W/bin/myPresets.vtp"
: >"$W/bin/myPresets.vtp.bak" && truncate -s 1G "$W/bin/myPresets.vtp.bak"
run "app batch, 1 GiB myPresets.vtp.bak (ulimit -v 1G)" bash -c "ulimit -v 1048576; exec '$APP' '$W/l.jpg' '$PARAMS'"
(cd "$W/bin" && ls -l myPresets.vtp* | awk '{print "  " $5 " " $9}')
rm -f "$W/bin"/myPresets.vtp*

# Low memory: a 3000 x 2000 BMP under address-space limits. Each run writes the exact result or
# fails with a message and writes nothing; an exit above 128 is a signal.
printf 'BM\266\250\022\001\0\0\0\0\066\0\0\0\050\0\0\0\270\013\0\0\320\007\0\0\001\0\030\0\0\0\0\0\200\250\022\001\023\013\0\0\023\013\0\0\0\0\0\0\0\0\0\0' >"$W/large.bmp"
head -c 18000000 /dev/urandom >>"$W/large.bmp"
for mb in 250 300 350 400 450 500 600; do
  run "cli, ulimit -v ${mb}M" bash -c "ulimit -v $((mb * 1024)); exec '$CLI' -q denoise --params '$PARAMS' -o '$W/out/r.bmp' '$W/large.bmp'"
  run "app batch, ulimit -v ${mb}M" bash -c "ulimit -v $((mb * 1024)); exec '$APP' '$W/large.bmp' '$PARAMS'"
  rm -f "$W/large_rst.bmp"
  run "plug-in host, ulimit -v ${mb}M" bash -c "ulimit -v $((mb * 1024)); exec '$HOST' --settings=80,100,30,30,30,30,0 '$PLUGIN' '$W/large.bmp' '$W/out/r.png'"
done

# Symbolic links as outputs and as the library: the link stays a link; its target is written
# when the target's folder exists, else the run is refused naming both.
mkdir -p "$W/links"
ln -sfn "$W/links/target.jpg" "$W/links/dangling.jpg"
ln -sfn "away/target.jpg" "$W/links/away.jpg"
ln -sfn "loop2.jpg" "$W/links/loop.jpg" && ln -sfn "loop.jpg" "$W/links/loop2.jpg"
for l in dangling away loop; do
  run "cli -o a link ($l)" "$CLI" -q denoise --params "$PARAMS" -o "$W/links/$l.jpg" "$W/good.jpg"
  echo "  $l.jpg afterwards: $(stat -c %F "$W/links/$l.jpg")"
done
echo "  in links/: $(ls "$W/links" | tr '\n' ' ')"
mkdir -p "$W/sync"
for target in "$W/sync/myPresets.vtp" "$W/sync-away/myPresets.vtp"; do
  ln -sfn "$target" "$W/bin/myPresets.vtp"
  cp "$SAMPLE" "$W/l.jpg"
  run "app batch, library a link to ${target#"$W"/}" "$APP" "$W/l.jpg" "$PARAMS"
  echo "  library afterwards: $(stat -c %F "$W/bin/myPresets.vtp"); target: $(stat -c %s "$target" 2>/dev/null || echo none) bytes"
done
rm -f "$W/bin/myPresets.vtp"

# Relative XDG folders are invalid and ignored: nothing may appear under the current folder.
mkdir -p "$W/cwd"
(cd "$W/cwd" && XDG_CONFIG_HOME=rel-config XDG_DATA_HOME=rel-data \
  run "app batch, relative XDG_CONFIG_HOME/DATA_HOME" "$APP" "$W/l.jpg" "$PARAMS")
echo "  in the current folder afterwards: $(ls -A "$W/cwd" | tr '\n' ' ')"

# A plug-in that is no regular file: loading or reading it would wait on a FIFO for good.
mkfifo "$W/plugin-fifo.so"
run "host --pipl, plug-in a FIFO" "$HOST" --pipl "$W/plugin-fifo.so"
run "host, plug-in a FIFO" "$HOST" --auto-ok "$W/plugin-fifo.so" "$W/good.jpg" "$W/out/r.png"
run "host, plug-in a folder" "$HOST" --auto-ok "$W/links" "$W/good.jpg" "$W/out/r.png"
run "host, plug-in a device" "$HOST" --auto-ok /dev/zero "$W/good.jpg" "$W/out/r.png"

# Names holding terminal controls: every line shows them escaped (cat -v would show a raw byte
# as ^[ or M-^[).
EVIL="$W/$(printf 'x\033]0;owned\007\033[2J\302\23331m')"
cp "$SAMPLE" "$EVIL.jpg"
{
  run "cli, controls in a missing image's name" "$CLI" -q denoise --params "$PARAMS" "$EVIL-missing.jpg"
  run "cli, controls in the name, crop outside" "$CLI" -q denoise --params "$PARAMS" \
    --crop 0,0,9999,9 -o "$W/out/r.jpg" "$EVIL.jpg"
  run "cli, controls in a refused -o" "$CLI" -q denoise --params "$PARAMS" -o "$EVIL.jpg" "$EVIL.jpg"
  run "app batch, controls in a missing name" "$APP" "$EVIL-missing.jpg" "$PARAMS"
  run "plug-in host, controls in the output's folder" "$HOST" --settings=80,100,30,30,30,30,0 \
    "$PLUGIN" "$EVIL.jpg" "$EVIL/r.png"
  "$CLI" denoise --params "$PARAMS" -o "$W/out/$(basename "$EVIL").png" "$EVIL.jpg" 2>/dev/null |
    sed 's/^/  cli list of files written, into a pipe (raw, for scripts): /'
} | LC_ALL=C cat -v

# Outputs that name a file the run reads, in every spelling: refused before anything is written.
cp "$PARAMS" "$W/p-in.txt" && cp "$SEEDS/presets/builtins.vtp" "$W/lib-in.vtp"
for f in p-in.txt lib-in.vtp; do
  ln -sfn "$W/$f" "$W/link-$f" && ln -f "$W/$f" "$W/hard-$f"
  cp "$W/$f" "$W/keep-$f"
  for o in "$W/$f" "$W/./$f" "$W/out/../$f" "$W/link-$f" "$W/hard-$f"; do
    run "cli denoise -o ${o#"$W"/}" "$CLI" -q --preset-library "$W/lib-in.vtp" denoise \
      --params "$W/p-in.txt" -o "$o" "$W/good.jpg"
  done
  cmp -s "$W/keep-$f" "$W/$f" && echo "  $f kept intact" || echo "  $f CHANGED"
done

cp "$W/lib-in.vtp" "$W/keep-lib-in.vtp" && ln -f "$W/good.jpg" "$W/hard-good.jpg"
run "cli estimate -o hard-lib-in.vtp" "$CLI" -q --preset-library "$W/lib-in.vtp" estimate \
  -o "$W/hard-lib-in.vtp" "$W/good.jpg"
run "cli estimate -o hard-good.jpg" "$CLI" -q estimate -o "$W/hard-good.jpg" "$W/good.jpg"
cmp -s "$W/keep-lib-in.vtp" "$W/lib-in.vtp" && cmp -s "$SAMPLE" "$W/good.jpg" &&
  echo "  library and image kept intact" || echo "  library or image CHANGED"

# An empty crop is a malformed rectangle.
run "cli --crop ''" "$CLI" -q denoise --params "$PARAMS" --crop "" -o "$W/out/r.jpg" "$W/good.jpg"

# Library messages: OpenCV asked to log everything, Qt without a runtime folder. stderr is to keep
# the tools' own lines only: every line is shown here, not just the last.
OPENCV_LOG_LEVEL=VERBOSE OPENCV_DUMP_ERRORS=1 "$CLI" -q denoise --params "$PARAMS" \
  -o "$W/out/r.jpg" "$W/good.jpg" 2>"$W/stderr"
echo "  cli, OpenCV logging everything: $(wc -l <"$W/stderr") lines on stderr"
LC_ALL=C cat -v "$W/stderr" | sed 's/^/    /'
env -u XDG_RUNTIME_DIR "$HOST" --auto-ok "$PLUGIN" "$W/good.jpg" "$W/out/r.png" 2>"$W/stderr"
echo "  plug-in host dialog run, no XDG_RUNTIME_DIR: $(wc -l <"$W/stderr") lines on stderr"
LC_ALL=C cat -v "$W/stderr" | sed 's/^/    /'

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The package as a user installs it: a wheel built from the clone offline with Debian's tools,
# installed into a fresh venv and used from a folder outside the clone.
# Environment: VELTANE_CLI (veltane-cli of the same sources), VELTANE_TEST_DATA_DIR, and
# VELTANE_PYTHON (default /usr/bin/python3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
python="${VELTANE_PYTHON:-/usr/bin/python3}"
cli="${VELTANE_CLI:?VELTANE_CLI must name veltane-cli}"
data="${VELTANE_TEST_DATA_DIR:-$root/tests/data}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# No package index is reachable, and none may be needed.
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_CACHE_DIR=1
unset PYTHONPATH PYTHONHOME
# pytest reads the clone's tests: no byte code beside them.
export PYTHONDONTWRITEBYTECODE=1
venv="$work/venv"

"$python" -m venv --system-site-packages "$venv"
start=$SECONDS
"$venv/bin/pip" wheel -q --no-build-isolation --no-deps -w "$work/wheels" "$root"
echo "wheel built in $((SECONDS - start)) s"
"$venv/bin/pip" install -q "$work"/wheels/veltane-*.whl

# setuptools' build and egg-info folders belong outside the clone (build/ is a CMake build's).
leftovers=$(cd "$root" && ls -d ./*.egg-info python/*.egg-info build/lib.* build/temp.* \
  build/bdist.* 2>/dev/null || true)
[ -z "$leftovers" ] || { echo "the wheel build left in the clone: $leftovers" >&2; exit 1; }

cd "$work"
"$cli" denoise -q --preset auto --guided-chroma --dark-bias -o "$work/cli.png" \
  "$data/samples/coffee_noisy.png"
"$venv/bin/python" - "$venv" "$data/samples/coffee_noisy.png" "$work/cli.png" <<'PY'
import os
import sys

import numpy as np

import veltane

venv, sample, cli_output = sys.argv[1:]
assert veltane.__file__.startswith(os.path.realpath(venv) + os.sep) or \
    veltane.__file__.startswith(venv + os.sep), veltane.__file__
expected = veltane.load_image(cli_output)
best = veltane.Recipe(preset="auto", guided_chroma=True, dark_bias=True)
assert np.array_equal(veltane.denoise(veltane.load_image(sample), recipe=best), expected), \
    "the wheel's denoise differs from veltane-cli's"
shipped = set(os.listdir(os.path.dirname(veltane.__file__)))
missing = {"py.typed", "__init__.pyi", "distributed.pyi"} - shipped
assert not missing, "the wheel lacks %s" % sorted(missing)
PY
version="$("$venv/bin/python" -c 'import veltane; print(veltane.__version__)')"
said="$("$venv/bin/veltane-dask" --version)"
[ "$said" = "veltane-dask $version" ] || { echo "veltane-dask --version said: $said" >&2; exit 1; }
# The installed stubs against the installed module.
"$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests/test_stubs.py"
echo "wheel test passed"

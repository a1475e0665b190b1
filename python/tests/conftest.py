# SPDX-License-Identifier: GPL-3.0-or-later
"""Fixtures of the module's tests: veltane-cli of the same build, small photographs, PNG files."""

import os
import struct
import subprocess
import zlib

import numpy as np
import pytest

import veltane

CLI = os.environ.get("VELTANE_CLI", "veltane-cli")
DATA = os.environ.get("VELTANE_TEST_DATA_DIR",
                      os.path.join(os.path.dirname(__file__), "..", "..", "tests", "data"))


def run_cli(*args, env=None):
    """veltane-cli with the arguments; fails the test when it fails."""
    done = subprocess.run([CLI, *map(str, args)], capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr
    return done


def write_png(path, array):
    """An 8- or 16-bit RGB(A) PNG of the array, written without any imaging library."""
    h, w, c = array.shape
    depth = 16 if array.dtype == np.uint16 else 8
    rows = array.astype(">u2" if depth == 16 else "u1").reshape(h, -1)
    data = b"".join(b"\0" + row.tobytes() for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", w, h, depth, {3: 2, 4: 6}[c], 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(data))
                + chunk(b"IEND", b""))
    return str(path)


def sample(name="coffee_noisy.png"):
    return veltane.load_image(os.path.join(DATA, "samples", name))


@pytest.fixture(scope="session")
def photos(tmp_path_factory):
    """20 noisy photographs of 200 x 150, cut from the samples."""
    folder = tmp_path_factory.mktemp("photos")
    paths = []
    for name in ("coffee_noisy.png", "astronaut_noisy.png", "chelsea_noisy.png"):
        image = sample(name)
        for y in range(0, image.shape[0] - 150, 60):
            for x in range(0, image.shape[1] - 200, 110):
                if len(paths) < 20:
                    paths.append(write_png(folder / ("photo%02d.png" % len(paths)),
                                           image[y:y + 150, x:x + 200]))
    assert len(paths) == 20
    return paths


def temporaries(folder):
    """What an interrupted atomic write could leave behind."""
    return [n for n in os.listdir(folder) if n.startswith(".vt")]

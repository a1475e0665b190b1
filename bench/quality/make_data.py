#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the bench's clean pictures into data/: rendered scenes, and copies of OpenCV's sample
photographs (Debian's opencv-doc) at most 768 px on a side. Seeded: the same files every run.

    /usr/bin/python3 bench/quality/make_data.py [--opencv-samples DIR]
"""
import argparse
from pathlib import Path

import cv2
import numpy as np
from PIL import Image

HERE = Path(__file__).resolve().parent
DATA = HERE / "data"
OPENCV = Path("/usr/share/doc/opencv-doc/examples")
# (name in data/, file under the samples folder)
OPENCV_PICTURES = [
    ("building", "data/building.jpg"),
    ("fruits", "data/fruits.jpg"),
    ("baboon", "data/baboon.jpg"),
    ("aloe", "data/aloeL.jpg"),
    ("leuven", "data/leuvenA.jpg"),
    ("graffiti", "data/graf1.png"),
    ("starry-night", "data/starry_night.jpg"),
    ("squirrel", "data/squirrel_cls.jpg"),
    ("aerial", "data/aero1.jpg"),
    ("rubberwhale", "data/rubberwhale1.png"),
    ("board", "data/board.jpg"),
    ("butterfly", "data/butterfly.jpg"),
    ("dog", "data/chicky_512.png"),
    ("home", "data/home.jpg"),
    ("plant", "alphamat/input_images/plant.jpg"),
]
MAX_SIDE = 768


def fractal(rng, h, w, octaves=6, falloff=0.55):
    """Sum of upsampled random fields: clouds, nebulae, fibres."""
    out = np.zeros((h, w))
    amp = 1.0
    for o in range(octaves):
        s = 2 ** (o + 2)
        small = rng.normal(size=(max(2, h * s // max(h, w)), max(2, w * s // max(h, w))))
        out += amp * cv2.resize(small, (w, h), interpolation=cv2.INTER_CUBIC)
        amp *= falloff
    out -= out.min()
    return out / out.max()


def add_stars(rng, img, count, brightest, sigma_range=(0.6, 1.4)):
    """Point sources with a power-law brightness and a colour from blue-white to orange."""
    h, w = img.shape[:2]
    ys, xs = np.mgrid[0:h, 0:w]
    flux = brightest * rng.pareto(1.6, count).clip(0, 40) / 40 + brightest * 0.02
    for f in flux:
        y, x = rng.uniform(0, h), rng.uniform(0, w)
        s = rng.uniform(*sigma_range) * (1 + 0.5 * (f / brightest))
        r = int(6 * s + 3)
        y0, y1, x0, x1 = max(0, int(y) - r), min(h, int(y) + r + 1), max(0, int(x) - r), min(
            w, int(x) + r + 1)
        d2 = (ys[y0:y1, x0:x1] - y) ** 2 + (xs[y0:y1, x0:x1] - x) ** 2
        spot = f * np.exp(-d2 / (2 * s * s))
        t = rng.uniform()
        colour = np.array([0.75 + 0.25 * t, 0.85, 1.0 - 0.35 * t])[::-1]  # BGR
        img[y0:y1, x0:x1] += spot[..., None] * colour


def starfield(rng):
    h, w = 480, 640
    img = np.zeros((h, w, 3))
    grad = np.linspace(0.004, 0.012, h)[:, None, None]
    img += grad * np.array([0.9, 0.8, 0.7])  # a sky glow, warmer near the horizon
    add_stars(rng, img, 1200, 1.6)
    return img


def nebula(rng):
    h, w = 512, 640
    f1, f2, f3 = (fractal(rng, h, w, 7, 0.6) for _ in range(3))
    mask = np.clip((f1 - 0.35) * 2.2, 0, 1) ** 1.5
    img = np.zeros((h, w, 3))
    img[..., 2] += 0.55 * mask * f2          # hydrogen red
    img[..., 0] += 0.35 * mask * f3 ** 2     # oxygen blue-green
    img[..., 1] += 0.15 * mask * f3
    lanes = np.clip((fractal(rng, h, w, 6, 0.65) - 0.55) * 4, 0, 1)
    img *= (1 - 0.8 * lanes)[..., None]       # dust lanes
    img += 0.015
    add_stars(rng, img, 900, 1.2)
    return img


def night_street(rng):
    h, w = 480, 640
    img = np.zeros((h, w, 3))
    sky = np.linspace(0.06, 0.015, h // 2)
    img[: h // 2] = sky[:, None, None] * np.array([0.8, 0.5, 0.4])
    x = 0
    while x < w:  # a skyline of blocks with lit windows
        bw = int(rng.integers(40, 110))
        top = int(rng.integers(h // 5, h // 2))
        img[top:, x:x + bw] = rng.uniform(0.01, 0.03) * np.array([0.9, 1.0, 1.0])
        for wy in range(top + 8, h - 60, 14):
            for wx in range(x + 6, x + bw - 8, 12):
                if rng.uniform() < 0.35:
                    warm = np.array([0.25, 0.55, 0.9]) * rng.uniform(0.3, 0.9)
                    img[wy:wy + 7, wx:wx + 6] = warm
        x += bw + int(rng.integers(0, 10))
    img[h - 60:] = 0.02
    ys, xs = np.mgrid[0:h, 0:w]
    for lx in range(40, w, 150):  # street lamps and their glow
        d2 = (xs - lx) ** 2 + (ys - (h - 90)) ** 2
        img += (0.9 * np.exp(-d2 / 20.0) + 0.12 * np.exp(-d2 / 1800.0))[..., None] * np.array(
            [0.35, 0.75, 1.0])
    return cv2.GaussianBlur(img, (0, 0), 0.7)


def cables_sky(rng):
    h, w = 480, 640
    clouds = fractal(rng, h, w, 7, 0.55)
    blue = np.linspace(0.55, 0.8, h)[:, None] * np.ones((1, w))
    img = np.stack([0.85 * np.ones((h, w)), 0.6 + 0.1 * blue, 0.35 + 0.2 * blue], -1)
    c = np.clip((clouds - 0.45) * 2.5, 0, 1)[..., None]
    img = img * (1 - c) + c * (0.75 + 0.2 * clouds[..., None])
    big = np.zeros((h * 4, w * 4), np.uint8)  # thin wires, anti-aliased by rendering large
    for k in range(7):
        y0 = rng.uniform(0.15, 0.8) * h * 4
        sag = rng.uniform(20, 160)
        xs = np.linspace(0, w * 4, 200)
        ys = y0 + sag * ((xs / (w * 2) - 1) ** 2 - 1) + rng.uniform(-80, 80) * xs / (w * 4)
        pts = np.stack([xs, ys], -1).astype(np.int32)
        cv2.polylines(big, [pts], False, 255, int(rng.integers(3, 8)), cv2.LINE_AA)
    cv2.rectangle(big, (int(w * 3.1), int(h * 0.6)), (int(w * 3.2), h * 4), 255, -1)  # a pole
    wire = cv2.resize(big, (w, h), interpolation=cv2.INTER_AREA).astype(float)[..., None] / 255
    return img * (1 - wire) + wire * 0.05


def fabric(rng):
    h, w = 512, 640
    ys, xs = np.mgrid[0:h, 0:w].astype(float)
    warp = (np.sin(xs * np.pi / 1.5) * 0.5 + 0.5) ** 0.7
    weft = (np.sin(ys * np.pi / 1.75) * 0.5 + 0.5) ** 0.7
    over = ((np.floor(xs / 3) + np.floor(ys / 3)) % 2)[..., None]
    stripes = (np.floor(xs / 24) % 3).astype(int)
    palette = np.array([[0.25, 0.15, 0.6], [0.55, 0.45, 0.15], [0.2, 0.5, 0.3]])  # BGR
    c1 = palette[stripes]
    c2 = np.array([0.5, 0.2, 0.15]) * np.ones((h, w, 3))
    fibres = fractal(rng, h, w, 7, 0.7)[..., None]
    img = over * c1 * warp[..., None] + (1 - over) * c2 * weft[..., None]
    img = img * (0.75 + 0.5 * fibres)
    folds = 0.75 + 0.25 * np.sin(xs / 90 + 2 * np.sin(ys / 130))[..., None]
    return cv2.GaussianBlur(img * folds, (0, 0), 0.5)


SCENES = [("stars", starfield), ("nebula", nebula), ("night-street", night_street),
          ("cables-sky", cables_sky), ("fabric", fabric)]


def to8(img):
    """Linear light to sRGB 8 bits."""
    x = np.clip(img, 0, 1)
    s = np.where(x <= 0.0031308, 12.92 * x, 1.055 * np.power(x, 1 / 2.4) - 0.055)
    return np.round(s * 255).astype(np.uint8)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--opencv-samples", default=str(OPENCV))
    args = ap.parse_args()
    DATA.mkdir(exist_ok=True)
    for i, (name, fn) in enumerate(SCENES):
        cv2.imwrite(str(DATA / f"{name}_clean.png"), to8(fn(np.random.default_rng(100 + i))))
    for name, rel in OPENCV_PICTURES:
        src = Path(args.opencv_samples) / rel
        bgr = cv2.imread(str(src), cv2.IMREAD_COLOR)
        if bgr is None:
            raise SystemExit(f"cannot read {src}")
        scale = MAX_SIDE / max(bgr.shape[:2])
        if scale < 1:
            bgr = cv2.resize(bgr, None, fx=scale, fy=scale, interpolation=cv2.INTER_AREA)
        bgr = bgr[: bgr.shape[0] // 2 * 2, : bgr.shape[1] // 2 * 2]  # even sides for the mosaic
        # The photographs were JPEGs already: a high-quality JPEG keeps the folder small.
        Image.fromarray(bgr[..., ::-1]).save(DATA / f"{name}_clean.jpg", quality=95,
                                             subsampling=0)


if __name__ == "__main__":
    main()

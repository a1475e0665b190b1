#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Denoising quality of veltane-cli side by side with the peers installed on this machine.

Run by hand with Debian's python3 (numpy, cv2, PIL); see README.md beside this file.
"""
import argparse
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import cv2
import numpy as np
from PIL import Image

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
DATA = HERE / "data"
SYNTHETIC = REPO / "tests" / "data" / "samples"

# Camera-like pipeline: colour matrix camera -> sRGB (rows sum to 1) and white-balance gains.
CAM_TO_SRGB = np.array([[1.70, -0.55, -0.15], [-0.20, 1.55, -0.35], [0.0, -0.50, 1.50]])
WB_GAINS = np.array([2.0, 1.0, 1.5])
BLACK = 4096
WHITE = 65535
ISO_LEVELS = {"iso800": (4000.0, 3.0), "iso3200": (1000.0, 2.5)}
# The clean pictures of data/ (see data/SOURCES) and whether Auto's rule was fitted on them
# ("fit") or never saw them ("held-out"). Each is measured with synthetic noise and at two
# camera-like levels.
PICTURES = [
    ("astronaut", "fit"), ("chelsea", "fit"), ("coffee", "held-out"),
    ("stars", "fit"), ("nebula", "held-out"), ("night-street", "fit"), ("cables-sky", "held-out"),
    ("fabric", "fit"), ("baboon", "fit"), ("aloe", "fit"), ("leuven", "fit"),
    ("squirrel", "fit"), ("board", "fit"), ("home", "fit"),
    ("building", "held-out"), ("fruits", "held-out"), ("graffiti", "held-out"),
    ("starry-night", "held-out"), ("aerial", "held-out"), ("rubberwhale", "held-out"),
    ("butterfly", "held-out"), ("dog", "held-out"), ("plant", "held-out"),
]
ROLE = dict(PICTURES)
# Darkened copies at the camera-like levels stand in for night pictures.
DARK_COPIES = [("chelsea", 0.12), ("coffee", 0.12)]
# Synthetic noise where tests/data/samples has no noisy copy: sigma(L) = sqrt(a L + b) per
# channel plus chroma noise low-passed at 1.2 px, as those copies were made; (a, b, chroma)
# taken in turn.
SYNTHETIC_LEVELS = [(0.5, 16, 5), (0.35, 9, 4), (0.8, 25, 7)]
GROUPS = ["synthetic", "iso800", "iso3200"]


def role(image_name):
    return ROLE[image_name.split("-dark")[0]]


def clean_file(name):
    for ext in ("png", "jpg"):
        if (DATA / f"{name}_clean.{ext}").exists():
            return DATA / f"{name}_clean.{ext}"
    raise RuntimeError(f"no clean picture for {name} in {DATA}")


def synthetic_noise(rgb8, level, seed):
    a, b, chroma = level
    rng = np.random.default_rng(seed)
    x = rgb8.astype(np.float64)
    noisy = x + rng.normal(size=x.shape) * np.sqrt(a * x + b)
    c = np.stack([cv2.GaussianBlur(rng.normal(size=x.shape[:2]), (0, 0), 1.2) for _ in range(3)],
                 -1)
    c -= c.mean(axis=2, keepdims=True)
    noisy += c / c.std() * chroma
    return np.clip(np.round(noisy), 0, 255).astype(np.uint8)


def srgb_to_linear(x):
    return np.where(x <= 0.04045, x / 12.92, ((x + 0.055) / 1.055) ** 2.4)


def linear_to_srgb(x):
    x = np.clip(x, 0.0, 1.0)
    return np.where(x <= 0.0031308, 12.92 * x, 1.055 * np.power(x, 1 / 2.4) - 0.055)


def camera_like(rgb8, exposure, iso, seed):
    """(noisy JPEG bytes source as RGB uint8, clean reference RGB uint8)."""
    lin = srgb_to_linear(rgb8.astype(np.float64) / 255.0) * exposure
    lin = cv2.GaussianBlur(lin, (0, 0), 0.6)
    cam = lin @ np.linalg.inv(CAM_TO_SRGB).T / WB_GAINS
    h, w = cam.shape[:2]
    mosaic = np.empty((h, w))
    mosaic[0::2, 0::2] = cam[0::2, 0::2, 0]
    mosaic[0::2, 1::2] = cam[0::2, 1::2, 1]
    mosaic[1::2, 0::2] = cam[1::2, 0::2, 1]
    mosaic[1::2, 1::2] = cam[1::2, 1::2, 2]

    def develop(plane):
        dn = np.clip(np.round(BLACK + plane * (WHITE - BLACK)), 0, WHITE).astype(np.uint16)
        bgr = cv2.cvtColor(dn, cv2.COLOR_BayerBG2BGR_EA)  # decodes R at (0,0)
        raw = (bgr[..., ::-1].astype(np.float64) - BLACK) / (WHITE - BLACK)
        out = (raw * WB_GAINS) @ CAM_TO_SRGB.T
        return np.round(linear_to_srgb(np.clip(out, 0.0, 1.0)) * 255.0).astype(np.uint8)

    clean = develop(mosaic)
    if iso is None:
        return clean
    full_well, read = ISO_LEVELS[iso]
    rng = np.random.default_rng(seed)
    electrons = rng.poisson(np.clip(mosaic, 0.0, None) * full_well).astype(np.float64)
    electrons += rng.normal(0.0, read, mosaic.shape)
    noisy = develop(np.minimum(electrons / full_well, 1.0))
    return noisy, clean


def write_jpeg(path, rgb):
    Image.fromarray(rgb).save(path, quality=92, subsampling=0)


def read_rgb(path):
    bgr = cv2.imread(str(path), cv2.IMREAD_COLOR)
    if bgr is None:
        raise RuntimeError(f"cannot read {path}")
    return bgr[..., ::-1]


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0**2 / mse)


def ssim(a, b):
    """Mean SSIM over the three channels (Gaussian window, sigma 1.5)."""
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    vals = []
    for ch in range(3):
        x = a[..., ch].astype(np.float64)
        y = b[..., ch].astype(np.float64)
        blur = lambda z: cv2.GaussianBlur(z, (11, 11), 1.5)
        mx, my = blur(x), blur(y)
        sxx = blur(x * x) - mx * mx
        syy = blur(y * y) - my * my
        sxy = blur(x * y) - mx * my
        m = ((2 * mx * my + c1) * (2 * sxy + c2)) / ((mx * mx + my * my + c1) * (sxx + syy + c2))
        vals.append(m[5:-5, 5:-5].mean())
    return float(np.mean(vals))


def run(cmd, env=None, timeout=900):
    t0 = time.monotonic()
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                          timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed ({done.returncode}): {done.stderr.decode()[-400:]}")
    return time.monotonic() - t0


# ---------------------------------------------------------------- methods
# Each method maps (input path, output path, setting) to a run; a grid is a list of settings,
# the first being the method's defaults.


class Veltane:
    def __init__(self, cli, threads):
        self.cli, self.threads = cli, threads

    def __call__(self, src, out, args):
        run([self.cli, "denoise", str(src), "-o", str(out), "--threads", str(self.threads),
             "--quiet"] + list(args))


class OpenCvNlm:
    def __call__(self, src, out, h):
        bgr = cv2.imread(str(src))
        if h > 0:
            bgr = cv2.fastNlMeansDenoisingColored(bgr, None, h, h, 7, 21)
        cv2.imwrite(str(out), bgr)


class Gmic:
    def __init__(self, threads):
        self.env = dict(os.environ, OMP_NUM_THREADS=str(threads))

    def __call__(self, src, out, t):
        cmd = ["gmic", "-v", "-1", str(src)]
        if t > 0:
            cmd += ["nlmeans", f"3,4,{t}"]
        run(cmd + ["cut", "0,255", "round", "o", str(out)], env=self.env)


RT_PROFILE = """[Version]
AppVersion=5.9
Version=349

[Directional Pyramid Denoising]
Enabled={enabled}
Enhance=false
Median=false
Luma={luma}
Ldetail=0
Chroma=15
Method=Lab
LMethod=SLI
CMethod=AUT
C2Method=AUTO
SMethod=shal
MedMethod=soft
RGBMethod=soft
MethodMed=none
Redchro=0
Bluechro=0
Gamma=1.7
Passes=1
"""


class RawTherapee:
    def __init__(self, work, threads):
        self.work = work
        self.env = dict(os.environ, OMP_NUM_THREADS=str(threads))

    def __call__(self, src, out, luma):
        pp3 = self.work / f"rt_{luma}_{threading.get_ident()}.pp3"  # runs at once
        pp3.write_text(RT_PROFILE.format(enabled="false" if luma < 0 else "true",
                                         luma=max(luma, 0)))
        tmp = out.with_suffix(".rt.png")
        run(["rawtherapee-cli", "-o", str(tmp), "-n", "-b8", "-Y", "-a", "-p", str(pp3), "-c",
             str(src)], env=self.env)
        tmp.replace(out)


DT_XMP = """<?xml version="1.0" encoding="UTF-8"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="XMP Core 4.4.0-Exiv2">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:darktable="http://darktable.sf.net/"
    darktable:xmp_version="5"
    darktable:history_end="1">
   <darktable:history>
    <rdf:Seq>
     <rdf:li
      darktable:num="0"
      darktable:operation="nlmeans"
      darktable:enabled="{enabled}"
      darktable:modversion="2"
      darktable:params="{params}"
      darktable:multi_name=""
      darktable:multi_priority="0"/>
    </rdf:Seq>
   </darktable:history>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
"""


class Darktable:
    """nlmeans (radius, strength, luma, chroma); None = the module switched off."""

    def __init__(self, work, threads):
        self.work = work
        self.env = dict(os.environ, OMP_NUM_THREADS=str(threads))

    def __call__(self, src, out, p):
        enabled = p is not None
        params = struct.pack("<4f", *(p or (2, 50, 0.5, 1.0))).hex()
        key = "off" if p is None else "_".join(str(v) for v in p)
        xmp = self.work / f"dt_{key}_{threading.get_ident()}.xmp"
        xmp.write_text(DT_XMP.format(enabled=int(enabled), params=params))
        conf = self.work / f"dtconf_{threading.get_ident()}"  # its library is locked per run
        conf.mkdir(exist_ok=True)
        tmp = out.with_suffix(".dt.png")
        tmp.unlink(missing_ok=True)
        run(["darktable-cli", str(src), str(xmp), str(tmp), "--apply-custom-presets", "false",
             "--core", "--configdir", str(conf), "--conf",
             "plugins/imageio/format/png/bpp=8"], env=self.env)
        tmp.replace(out)


def available(tool):
    return shutil.which(tool) is not None


# ---------------------------------------------------------------- the run


def make_images(work):
    """[(name, level, input path, clean RGB)]."""
    images = []
    sources = [(name, name, 1.0) for name, _ in PICTURES]
    sources += [(f"{name}-dark", name, exposure) for name, exposure in DARK_COPIES]
    for seed, (name, picture, exposure) in enumerate(sources):
        rgb = read_rgb(clean_file(picture))
        if exposure == 1.0:
            noisy = SYNTHETIC / f"{name}_noisy.png"
            if not noisy.exists():
                noisy = work / f"{name}_synthetic.png"
                level = SYNTHETIC_LEVELS[seed % len(SYNTHETIC_LEVELS)]
                cv2.imwrite(str(noisy), synthetic_noise(rgb, level, seed)[..., ::-1])
            images.append((name, "synthetic", noisy, rgb))
        for iso in ISO_LEVELS:
            path = work / f"{name}_{iso}.jpg"
            noisy, clean = camera_like(rgb, exposure, iso, seed * 10 + len(iso))
            write_jpeg(path, noisy)
            images.append((name, iso, path, clean))
    return images


STAGES = ("--guided-chroma", "--dark-bias")


def auto_flags(option=""):
    """--preset auto with exactly the stages `option` names (veltane-cli runs both unless told)."""
    tokens = option.split()
    flags = ["--preset", "auto", *tokens]
    return flags + ["--no-" + s[2:] for s in STAGES if s not in tokens]


def veltane_methods(args, velt):
    presets = [["--exact", "--preset", str(i)] for i in range(9)]
    methods = [
        ("Veltane as it comes", velt, [[]]),
        ("Veltane --exact (the program's defaults)", velt, [["--exact"]]),
        ("Veltane best preset", velt, presets),
    ]
    if args.auto:
        methods.append(("Veltane Auto", velt, [auto_flags()]))
    for option in args.option:
        methods.append((f"Veltane Auto {option}", velt, [auto_flags(option)]))
    return methods


def peer_methods(args, work):
    methods, notices = [], []
    methods.append(("OpenCV NLM 7/21 best h", OpenCvNlm(), [3, 5, 7, 10, 13, 16]))
    if available("gmic"):
        methods.append(("G'MIC nlmeans best T", Gmic(args.threads), [6, 10, 20]))
    else:
        notices.append("G'MIC skipped: gmic not installed")
    if available("rawtherapee-cli"):
        methods.append(("RawTherapee DPD best", RawTherapee(work, args.threads),
                        [0, 10, 20, 35, 50]))
    else:
        notices.append("RawTherapee skipped: rawtherapee-cli not installed")
    if available("darktable-cli"):
        dt = Darktable(work, args.threads)
        methods.append(("darktable defaults", dt, [(2, 50, 0.5, 1.0)]))
        grid = [(2, s, l, 1.0) for s in (25, 50, 80) for l in (0.5, 0.8)] + [(3, 25, 0.8, 1.0)]
        methods.append(("darktable best", dt, grid))
    else:
        notices.append("darktable skipped: darktable-cli not installed")
    return methods, notices


def identity_checks(args, work, images, velt):
    """Each tool with its filter off, on the first camera-like image: PSNR against its input."""
    name, level, src, _ = next(i for i in images if i[1] != "synthetic")
    src_rgb = read_rgb(src)
    checks = [("Veltane amounts 0", velt, ["--set", "lumaAmount=0,chromaAmount=0"]),
              ("OpenCV read/write", OpenCvNlm(), 0)]
    if available("gmic"):
        checks.append(("G'MIC without nlmeans", Gmic(args.threads), 0))
    if available("rawtherapee-cli"):
        checks.append(("RawTherapee DPD off", RawTherapee(work, args.threads), -1))
    if available("darktable-cli"):
        checks.append(("darktable nlmeans off", Darktable(work, args.threads), None))
    rows = []
    for label, method, setting in checks:
        out = work / f"identity_{label.split()[0]}.png"
        try:
            method(src, out, setting)
            got = read_rgb(out)
            diff = np.abs(got.astype(int) - src_rgb.astype(int))
            rows.append((label, f"{psnr(got, src_rgb):.2f}", f"{diff.max()}",
                         " ".join(f"{d:+.2f}" for d in
                                  (got.astype(float) - src_rgb).reshape(-1, 3).mean(0))))
        except Exception as e:  # noqa: BLE001 - reported, not fatal
            rows.append((label, "failed", str(e)[:60], ""))
    return f"{name} {level}", rows


def out_path(work, method_name, setting, image):
    tag = "".join(c if c.isalnum() or c == "." else "_" for c in f"{method_name}_{setting}")
    return work / "out" / f"{image[0]}_{image[1]}_{tag}.png"


def score(work, method_name, method, grid, image, reuse):
    name, level, src, clean = image
    best = None
    for setting in grid:
        out = out_path(work, method_name, setting, image)
        if not (reuse and out.exists()):
            method(src, out, setting)
        got = read_rgb(out)
        if got.shape != clean.shape:
            raise RuntimeError(f"{method_name} gave {got.shape} for {clean.shape}")
        s = (psnr(got, clean), ssim(got, clean), setting)
        if best is None or s[0] > best[0]:
            best = s
    return best


def speed_line(args, work, velt, images):
    src = next(i[2] for i in images if i[0] == "coffee" and i[1] == "iso3200")
    tile = cv2.imread(str(src))
    big = np.tile(tile, (10, 10, 1))[:4000, :6000]
    path = work / "big_24mp.jpg"
    write_jpeg(path, big[..., ::-1].copy())
    runs = [("Veltane as it comes", lambda o: velt(path, o, [])),
            ("Veltane --exact", lambda o: velt(path, o, ["--exact"]))]
    if args.auto:
        runs.append(("Veltane Auto", lambda o: velt(path, o, auto_flags())))
    for option in args.option:
        runs.append((f"Veltane Auto {option}",
                     lambda o, option=option: velt(path, o, auto_flags(option))))
    if available("darktable-cli"):
        dt = Darktable(work, args.threads)
        runs.append(("darktable defaults", lambda o: dt(path, o, (2, 50, 0.5, 1.0))))
    times = {label: [] for label, _ in runs}
    for _ in range(args.speed_repeats):
        for label, fn in runs:  # interleaved
            out = work / "big_out.jpg"
            t0 = time.monotonic()
            fn(out)
            times[label].append(time.monotonic() - t0)
            out.unlink(missing_ok=True)
    return {label: statistics.median(t) for label, t in times.items()}


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("cli", nargs="?", default=str(REPO / "build" / "cli" / "veltane-cli"),
                    help="veltane-cli to measure (default build/cli/veltane-cli)")
    ap.add_argument("--work", default=None, help="folder for inputs and results (kept)")
    ap.add_argument("--threads", type=int, default=2, help="threads of each run")
    ap.add_argument("--jobs", type=int, default=4, help="runs at once")
    ap.add_argument("--auto", action="store_true", help="also measure --preset auto")
    ap.add_argument("--option", action="append", default=[],
                    help="also measure --preset auto with these veltane-cli options (one argument, "
                    "spaces between options)")
    ap.add_argument("--no-peers", action="store_true", help="Veltane's methods only")
    ap.add_argument("--reuse", action="store_true", help="keep results already in --work")
    ap.add_argument("--reuse-peers", action="store_true",
                    help="keep the peers' results already in --work, run Veltane again")
    ap.add_argument("--no-speed", action="store_true")
    ap.add_argument("--speed-repeats", type=int, default=1)
    ap.add_argument("--json", default=None, help="also write the figures as JSON here")
    args = ap.parse_args()
    if not os.access(args.cli, os.X_OK):
        sys.exit(f"no veltane-cli at {args.cli}")

    work = Path(args.work or tempfile.mkdtemp(prefix="veltane-quality-"))
    (work / "out").mkdir(parents=True, exist_ok=True)
    velt = Veltane(args.cli, args.threads)
    images = make_images(work)

    methods = veltane_methods(args, velt)
    notices = []
    if not args.no_peers:
        peers, notices = peer_methods(args, work)
        methods += peers
    for n in notices:
        print(f"notice: {n}", file=sys.stderr)

    results = {}  # method -> [(psnr, ssim, setting)] in image order
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for label, method, grid in methods:
            t0 = time.monotonic()
            reuse = args.reuse or (args.reuse_peers and not label.startswith("Veltane"))
            futures = [pool.submit(score, work, label, method, grid, im, reuse) for im in images]
            try:
                results[label] = [f.result() for f in futures]
            except Exception as e:  # noqa: BLE001 - one peer failing leaves the others
                print(f"notice: {label} skipped: {e}", file=sys.stderr)
                continue
            print(f"# {label}: {time.monotonic() - t0:.0f} s", file=sys.stderr)
    noisy = [(psnr(read_rgb(im[2]), im[3]), ssim(read_rgb(im[2]), im[3]), None) for im in images]

    report(images, {"noisy input": noisy, **results}, work, args, velt)


def chroma(rgb):
    """R - Y and B - Y, as floats."""
    x = rgb.astype(np.float64)
    y = 0.299 * x[..., 0] + 0.587 * x[..., 1] + 0.114 * x[..., 2]
    return np.stack([x[..., 0] - y, x[..., 2] - y], axis=-1)


def loss_figures(got, clean, noisy):
    """The four losses the issue names, for one result."""
    g, c = got.astype(np.float64), clean.astype(np.float64)
    luma = cv2.GaussianBlur(c.mean(axis=2), (0, 0), 3)
    dark = luma < 16
    lift = float((g[dark] - c[dark]).mean()) if dark.sum() >= 1000 else None
    d = chroma(got) - chroma(clean)
    low = cv2.GaussianBlur(d, (0, 0), 4)
    fine = d - cv2.GaussianBlur(d, (0, 0), 1.5)
    away = luma >= 32  # the darks' correction is no shift
    shift = np.abs((g[away] - noisy[away].astype(np.float64)).mean(axis=0)).max()
    return {"lift": lift, "fine": float(np.sqrt((fine ** 2).mean())),
            "low": float(np.sqrt((low ** 2).mean())), "shift": float(shift)}


def losses(images, results, work):
    """Per method: the darks' level against the clean picture, the fine and the low-frequency
    chroma error, and the largest mean colour shift against the input (camera-like images)."""
    levels = list(ISO_LEVELS)
    print("\n## The losses, camera-like images\n")
    print("Dark lift: mean result - clean where the clean picture is darker than 16 (dark "
          "copies only). Fine / low chroma: RMS of the chroma error (R-Y, B-Y) above and below "
          "a blur of 1.5 and 4 px. Shift: largest per-channel mean result - input where the clean "
          "picture is 32 or lighter.\n")
    print("| method | pictures | " + " | ".join(f"dark lift {l}" for l in levels) + " | " +
          " | ".join(f"fine chroma {l}" for l in levels) + " | " +
          " | ".join(f"low chroma {l}" for l in levels) + " | shift |")
    print("|---" * (3 * len(levels) + 3) + "|")
    for part in ("held-out", "fit"):
        for label, rows in results.items():
            figs = {l: [] for l in levels}
            for r, im in zip(rows, images):
                if im[1] not in figs or role(im[0]) != part:
                    continue
                noisy = read_rgb(im[2])
                got = noisy if label == "noisy input" else read_rgb(
                    out_path(work, label, r[2], im))
                figs[im[1]].append(loss_figures(got, im[3], noisy))

            def mean(l, k):
                v = [f[k] for f in figs[l] if f[k] is not None]
                return "-" if not v else f"{np.mean(v):+.2f}" if k == "lift" else \
                    f"{np.mean(v):.2f}"
            print(f"| {label} | {part} | " + " | ".join(mean(l, "lift") for l in levels) +
                  " | " + " | ".join(mean(l, "fine") for l in levels) + " | " +
                  " | ".join(mean(l, "low") for l in levels) + " | " +
                  f"{np.mean([f['shift'] for l in levels for f in figs[l]]):.2f} |")


def group_means(rows, images, keep):
    sel = [r for r, im in zip(rows, images) if keep(im)]
    return (float(np.mean([r[0] for r in sel])), float(np.mean([r[1] for r in sel])), len(sel))


def report(images, results, work, args, velt):
    # (title, which images)
    groups = []
    for r in ("held-out", "fit"):
        for l in GROUPS:
            groups.append((f"{r} {l}", lambda im, r=r, l=l: role(im[0]) == r and im[1] == l))
        groups.append((f"{r} all", lambda im, r=r: role(im[0]) == r))
    groups.append(("all", lambda im: True))
    summary = {label: {g: group_means(rows, images, keep) for g, keep in groups}
               for label, rows in results.items()}
    counts = {g: summary["noisy input"][g][2] for g, _ in groups}
    print("## Mean PSNR (dB) / SSIM against the clean reference\n")
    print("Held-out: pictures Auto's rule never saw. Images per column: " +
          ", ".join(f"{g} {n}" for g, n in counts.items()) + ".\n")
    print("| method | " + " | ".join(g for g, _ in groups) + " |")
    print("|---" * (len(groups) + 1) + "|")
    for label in results:
        print(f"| {label} | " + " | ".join(
            f"{summary[label][g][0]:.2f} / {summary[label][g][1]:.3f}" for g, _ in groups) + " |")

    refs = [r for r in ("darktable best", "darktable defaults") if r in summary]
    ours = [r for r in summary if r.startswith("Veltane")]
    if refs:
        print("\n## Differences against darktable in this run (PSNR dB)\n")
        print("| method | against | " + " | ".join(g for g, _ in groups) + " |")
        print("|---" * (len(groups) + 2) + "|")
        for o in ours:
            for r in refs:
                print(f"| {o} | {r} | " + " | ".join(
                    f"{summary[o][g][0] - summary[r][g][0]:+.2f}" for g, _ in groups) + " |")

    labels = list(results)
    print("\n## PSNR (dB) per image (held-out marked *)\n")
    print("| image | " + " | ".join(labels) + " |")
    print("|---" * (len(labels) + 1) + "|")
    for k, im in enumerate(images):
        mark = "*" if role(im[0]) == "held-out" else ""
        print(f"| {mark}{im[0]} {im[1]} | " + " | ".join(
            f"{results[label][k][0]:.2f}" for label in labels) + " |")
    print("\nBest settings per image: ")
    for label, rows in results.items():
        if "best" in label:
            print(f"- {label}: " + ", ".join(f"{im[0]} {im[1]}={r[2]}"
                                             for im, r in zip(images, rows)))

    worse = {label: [(f"{im[0]} {im[1]}", f"{r[0]:.2f} < {n[0]:.2f}")
                     for im, r, n in zip(images, results[label], results["noisy input"])
                     if r[0] < n[0]] for label in ours}
    print("\nImages worse than their noisy input (held-out marked *):")
    for label, rows in worse.items():
        if label.startswith("Veltane Auto") or label == "Veltane as it comes":
            print(f"- {label}: " + ("none" if not rows else "; ".join(
                f"{'*' if role(c.split()[0]) == 'held-out' else ''}{c} ({d})" for c, d in rows)))
        else:
            print(f"- {label}: {len(rows)} images")
    if args.json:
        Path(args.json).write_text(json.dumps(
            {"images": [[im[0], im[1], role(im[0]), str(im[2])] for im in images],
             "results": {k: [[r[0], r[1], r[2]] for r in v] for k, v in results.items()}},
            indent=1))

    losses(images, results, work)

    where, rows = identity_checks(args, work, images, velt)
    print(f"\n## Filter off: the output against the input ({where})\n")
    print("| tool | PSNR | max abs diff | mean shift R G B |\n|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")

    if not args.no_speed:
        t = speed_line(args, work, velt, images)
        line = ", ".join(f"{k} {v:.2f} s" for k, v in t.items())
        if "darktable defaults" in t:
            line += "; darktable / " + ", ".join(
                f"{k}: {t['darktable defaults'] / v:.1f}x" for k, v in t.items()
                if k.startswith("Veltane"))
        print(f"\nSpeed, 6000x4000 JPEG, whole process, {args.threads} threads: {line}")


if __name__ == "__main__":
    main()

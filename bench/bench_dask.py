#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Many photographs on one machine: a shell loop of veltane-cli, one veltane-cli --jobs run, and
veltane.distributed on a two-worker LocalCluster, in one run; images per second and memory.

    PYTHONPATH=build/python bench/bench_dask.py --cli build/cli/veltane-cli [--count 200]
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

import veltane
from veltane.distributed import denoise_files

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python", "tests"))
from conftest import write_png  # noqa: E402  (the tests' PNG writer, no imaging library needed)

SAMPLES = os.path.join(HERE, "..", "tests", "data", "samples")


def photograph(megapixels, seed):
    """A noisy photograph of about `megapixels`, tiled from the samples with mirrored copies."""
    base = veltane.load_image(os.path.join(SAMPLES, "coffee_noisy.png"))
    width = int((megapixels * 1e6 * 4 / 3) ** 0.5)
    height = int(width * 3 / 4)
    tile = np.concatenate([base, base[:, ::-1]], axis=1)
    tile = np.concatenate([tile, tile[::-1]], axis=0)
    reps = (height // tile.shape[0] + 1, width // tile.shape[1] + 1, 1)
    image = np.tile(np.roll(tile, seed * 37, axis=1), reps)[:height, :width]
    return np.ascontiguousarray(image)


def child_peak_kib(command):
    """Runs a command; its peak resident memory in KiB."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        raise SystemExit("failed: %s" % " ".join(command))
    return usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", default="veltane-cli")
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--megapixels", type=float, default=2.0)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="veltane-bench-")
    try:
        inputs = os.path.join(work, "in")
        os.mkdir(inputs)
        distinct = [write_png(os.path.join(inputs, "base%d.png" % i), photograph(args.megapixels, i))
                    for i in range(min(10, args.count))]
        paths = []
        for i in range(args.count):
            path = os.path.join(inputs, "photo%04d.png" % i)
            shutil.copyfile(distinct[i % len(distinct)], path)
            paths.append(path)
        print("%d photographs of %.1f MP (%s)" % (
            len(paths), veltane.load_image(paths[0]).shape[0] * veltane.load_image(
                paths[0]).shape[1] / 1e6, "x".join(map(str, veltane.load_image(paths[0]).shape))))

        rates = {}
        out = os.path.join(work, "loop")
        os.mkdir(out)
        peak = 0
        start = time.monotonic()
        for path in paths:
            peak = max(peak, child_peak_kib([args.cli, "denoise", "-q", path, "-o", out]))
        rates["shell loop of veltane-cli (2 threads each)"] = (
            len(paths) / (time.monotonic() - start), "peak %d MiB per process" % (peak // 1024))

        out = os.path.join(work, "jobs")
        start = time.monotonic()
        peak = child_peak_kib([args.cli, "denoise", "-q", "--jobs", "2", "-o", out + "/", *paths])
        rates["veltane-cli --jobs 2"] = (len(paths) / (time.monotonic() - start),
                                         "peak %d MiB for the process" % (peak // 1024))

        from distributed import Client, LocalCluster
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                          dashboard_address=":0") as cluster, Client(cluster) as client:
            client.run(lambda: None)
            out = os.path.join(work, "dask")
            start = time.monotonic()
            reports = denoise_files(paths, out, client)
            elapsed = time.monotonic() - start
            failed = [r for r in reports if r.error]
            if failed:
                raise SystemExit("failed: %s" % failed[0].error)
            worker_peak = client.run(
                lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
            rates["denoise_files, 2-worker LocalCluster"] = (
                len(paths) / elapsed,
                "peak %s MiB per worker" % "/".join(str(v // 1024) for v in worker_peak.values()))

        loop = rates["shell loop of veltane-cli (2 threads each)"][0]
        for name, (rate, memory) in rates.items():
            print("%-45s %6.2f images/s  %4.2fx the loop  %s" % (name, rate, rate / loop, memory))

        # Memory per task: one veltane-cli on one thread, as a worker's task runs.
        for megapixels in (2, 24):
            path = write_png(os.path.join(work, "mp%d.png" % megapixels),
                             photograph(megapixels, 0))
            peak = child_peak_kib([args.cli, "denoise", "-q", "--threads", "1", path, "-o",
                                   os.path.join(work, "mp%d_out.png" % megapixels)])
            print("memory per task, %2d MP, one thread: peak %d MiB" % (megapixels, peak // 1024))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

# SPDX-License-Identifier: GPL-3.0-or-later
"""Many image files denoised on a Dask cluster, one task per file."""

import argparse
import os
import sys
import threading
import time
import uuid
from collections import namedtuple

import veltane
from veltane import _veltane

__all__ = ["FileReport", "denoise_files", "read_file_list", "main"]

# redone: skip_existing found an incomplete output there and wrote it again.
FileReport = namedtuple("FileReport", "input output seconds error skipped redone",
                        defaults=(False,))

# A worker filters one file at a time with all of its threads, so that its tasks together never
# use more threads than the worker was given.
_worker_lock = threading.Lock()


def _worker_threads():
    from distributed import get_worker
    worker = get_worker()
    state = getattr(worker, "state", None)
    return getattr(state, "nthreads", None) or worker.nthreads


def _describe(e):
    """An exception as a report's error; a file's name as it is, not its repr."""
    if isinstance(e, OSError) and e.filename is not None and e.strerror:
        return "%s: %s: %s" % (type(e).__name__, os.fsdecode(e.filename), e.strerror)
    return "%s: %s" % (type(e).__name__, e)


def _denoise_task(src, dst, skip_existing, recipe, crop, quality):
    """One file on a worker: never raises, so one file's failure is only that file's.

    src and dst are the file system's bytes: any name survives the trip, which text may not.
    Returns (seconds, error, skipped, redone) with the error as bytes for the same reason.
    """
    with _worker_lock:
        start = time.monotonic()
        redone = False
        try:
            if skip_existing:
                existing = veltane.existing_output(src, dst, crop)
                if existing == "finished":
                    return 0.0, None, True, False
                redone = existing == "incomplete"
            if recipe.threads is None:
                recipe = recipe.replace(threads=min(_worker_threads(), veltane.MAX_THREADS))
            veltane.denoise_file(src, dst, recipe=recipe, crop=crop, quality=quality)
            error = None
        except Exception as e:  # reported per file; MemoryError and OSError included
            error = os.fsencode(_describe(e))
        return time.monotonic() - start, error, False, redone


def _plan(paths, out_dir):
    """Absolute input and output paths as str (bytes that are not UTF-8 as os.fsdecode gives
    them); refused as veltane-cli refuses them: an output over an input, or two inputs with one
    output."""
    folder = os.fsdecode(os.path.abspath(os.fspath(out_dir)))
    plan = []
    for path in paths:
        src = os.fsdecode(os.path.abspath(os.fspath(path)))
        plan.append((src, os.path.join(folder, os.path.basename(veltane.output_name(src)))))
    _veltane._check_outputs([os.fsencode(src) for src, _ in plan],
                            [os.fsencode(dst) for _, dst in plan])
    return plan


def denoise_files(paths, out_dir, client=None, skip_existing=False, on_report=None,
                  on_progress=None, **settings):
    """Denoises each file into out_dir (created when missing) on a Dask cluster.

    One task per file, each using its worker's threads; outputs are written atomically, so a
    task retried after a lost worker writes the whole file or nothing. client: a
    distributed.Client; a LocalCluster of this machine when None. settings: as for
    veltane.denoise_file (recipe, or its fields profile, preset, settings, auto, threads,
    guided_chroma, dark_bias, exact, layout; crop, quality), with its defaults: Auto and both
    stages, the same pixels on workers of any size; exact=True gives each worker the program's
    result for its threads. skip_existing keeps an output that is a finished result
    (veltane.existing_output) and writes an incomplete one again (the report's redone). Paths
    may be str, bytes or os.PathLike, named in any bytes; reports give them as str
    (os.fsdecode). on_report is called with each FileReport as it arrives, then on_progress
    with veltane.Progress(fraction, done, total): the files done (written, skipped or failed)
    of all, from 0 of them to exactly 1.0. Returns the FileReports in the order of paths.

    Example::

        from distributed import Client
        recipe = veltane.Recipe(preset=3)
        reports = denoise_files(["a.jpg", "b.jpg"], "/shared/clean",
                                Client("tcp://scheduler:8786"), recipe=recipe)
        failed = [r for r in reports if r.error]
    """
    crop = settings.pop("crop", None)
    veltane._crop(crop)  # refused here rather than on every worker
    crop = None if crop is None else tuple(crop)
    quality = settings.pop("quality", 100)
    recipe = veltane._recipe(settings.pop("recipe", None), **settings)
    if on_progress is not None and not callable(on_progress):
        raise TypeError("on_progress must be callable, not %s" % type(on_progress).__name__)
    plan = _plan(paths, out_dir)
    os.makedirs(out_dir, exist_ok=True)
    own = client is None
    if own:
        from distributed import Client, LocalCluster
        cluster = LocalCluster(processes=True, threads_per_worker=1, dashboard_address=":0")
        client = Client(cluster)
    try:
        from distributed import as_completed
        futures = {}
        # A key of its own for each call: the scheduler hands back a finished task of an earlier
        # call with the same key instead of running this one. No name in it: keys are text the
        # scheduler must encode, and a name need not be UTF-8.
        run = uuid.uuid4().hex[:12]
        for i, (src, dst) in enumerate(plan):
            future = client.submit(_denoise_task, os.fsencode(src), os.fsencode(dst),
                                   skip_existing, recipe, crop, quality, pure=False,
                                   key="veltane-%s-%d" % (run, i))
            futures[future] = i
        reports = [None] * len(plan)
        total = len(plan)
        if on_progress is not None:
            on_progress(veltane.Progress(0.0 if total else 1.0, 0, total))
        for done, future in enumerate(as_completed(futures), 1):
            i = futures[future]
            try:
                seconds, error, skipped, redone = future.result()
                report = FileReport(plan[i][0], plan[i][1], seconds,
                                    None if error is None else os.fsdecode(error), skipped,
                                    redone)
            except Exception as e:  # the task itself was lost (its workers kept dying)
                report = FileReport(plan[i][0], plan[i][1], 0.0, _describe(e), False)
            reports[i] = report
            if on_report:
                on_report(report)
            if on_progress is not None:
                on_progress(veltane.Progress(1.0 if done == total else done / total, done,
                                             total))
        return reports
    finally:
        if own:
            client.close()
            cluster.close()


def read_file_list(name):
    """The paths of a list file (one a line, empty lines skipped); "-" reads standard input.

    Example::

        denoise_files(read_file_list("list.txt"), "clean")
    """
    if name == "-":
        data = sys.stdin.buffer.read()
    else:
        with open(name, "rb") as f:
            data = f.read()
    return [os.fsdecode(line) for line in data.split(b"\n") if line]


class _Bar:
    """veltane-cli's progress line on stderr, for a terminal only: files done of all and,
    once one is done, the time left from the pace so far."""

    WIDTH = 30

    def __init__(self, quiet):
        self.enabled = not quiet and sys.stderr.isatty()
        self.start = None  # the first report, once the cluster is up
        self.shown = None  # the Progress on screen

    def show(self, progress):
        if not self.enabled:
            return
        if self.start is None:
            self.start = time.monotonic()
        text = "%d of %d" % (progress.done, progress.total)
        if 0 < progress.done < progress.total:
            elapsed = time.monotonic() - self.start
            text += ", %s left" % _duration(elapsed * (1 - progress.fraction) / progress.fraction)
        filled = int(progress.fraction * self.WIDTH)
        sys.stderr.write("\r[%s%s] %3d%% %s\033[K" % ("#" * filled, "-" * (self.WIDTH - filled),
                                                     int(progress.fraction * 100), text))
        sys.stderr.flush()
        self.shown = progress

    def clear(self):
        if self.shown is not None:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()
            self.shown = None


def _duration(seconds):
    """1:05 or 1:02:05, as veltane-cli gives the time left."""
    s = max(0, int(seconds + 0.5))
    if s >= 3600:
        return "%d:%02d:%02d" % (s // 3600, s // 60 % 60, s % 60)
    return "%d:%02d" % (s // 60, s % 60)


def _say(text):
    """A line on stderr, names escaped as veltane-cli escapes them."""
    sys.stderr.write("veltane-dask: %s\n" % veltane._printable(text))
    sys.stderr.flush()


def _written(path):
    """A file written, on stdout: as it is for a script, escaped for a person at a terminal."""
    if sys.stdout.isatty():
        print(veltane._printable(path), flush=True)
    else:
        sys.stdout.flush()
        sys.stdout.buffer.write(os.fsencode(path) + b"\n")
        sys.stdout.buffer.flush()


def main(argv=None):
    """veltane-dask: the command line of denoise_files; returns its exit status.

    Example::

        main(["--preset", "3", "-o", "clean", "a.jpg", "b.jpg"])
    """
    parser = argparse.ArgumentParser(
        prog="veltane-dask",
        description="Denoise many images on a Dask cluster (or on this machine), one task per "
                    "file, as veltane-cli denoise does each.")
    parser.add_argument("images", nargs="*", metavar="IMAGE", help="images to denoise")
    parser.add_argument("--files-from", metavar="LIST",
                        help="also the images listed in LIST, one a line ('-': standard input)")
    parser.add_argument("-o", "--output", metavar="DIR", required=True,
                        help="folder for the results (created when missing); every worker must "
                             "see the inputs and this folder at the same paths")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="the cluster's scheduler, e.g. tcp://scheduler:8786 (default: a "
                             "local cluster)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="local cluster: worker processes (default: processor count)")
    parser.add_argument("--params", metavar="FILE", help="parameter file instead of estimating")
    parser.add_argument("--preset", help="start from a preset, by index or name (default: "
                                         "auto, the settings chosen for each image, unless "
                                         "--exact or --params)")
    parser.add_argument("--set", action="append", default=[], metavar="NAME=VALUE,...",
                        help="settings by name, as veltane-cli --set")
    parser.add_argument("--threads", type=int, metavar="N",
                        help="threads per file (default: the worker's threads); they set the "
                             "speed, never the pixels")
    chosen = parser.add_mutually_exclusive_group()
    chosen.add_argument("--layout", type=int, metavar="N",
                        help="cut each image into the strips the program uses on N threads, "
                             "as veltane-cli --layout")
    chosen.add_argument("--exact", action="store_true",
                        help="the program's engine and defaults, as veltane-cli --exact: preset 0 "
                             "unless --preset or --params, no stages, the strips of each file's "
                             "threads")
    parser.add_argument("--quality", type=int, default=100, help="JPEG, WebP and AVIF quality")
    parser.add_argument("--guided-chroma", action=argparse.BooleanOptionalAction,
                        help="as veltane-cli --guided-chroma (on unless --exact)")
    parser.add_argument("--dark-bias", action=argparse.BooleanOptionalAction,
                        help="as veltane-cli --dark-bias (on unless --exact)")
    parser.add_argument("--skip-existing", action="store_true",
                        help="leave an image alone when its output is a finished result (to "
                             "resume a run); an incomplete one is written again")
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="no progress line, no list of files written")
    parser.add_argument("--version", action="version", version="veltane-dask " + veltane.__version__)
    args = parser.parse_args(argv)

    try:
        paths = list(args.images)
        if args.files_from:
            paths += read_file_list(args.files_from)
        if not paths:
            parser.error("no IMAGE given (or --files-from LIST)")
        recipe = veltane.Recipe(
            preset=args.preset, settings=",".join(args.set) or None, threads=args.threads,
            guided_chroma=args.guided_chroma, dark_bias=args.dark_bias, exact=args.exact,
            layout=args.layout,
            profile=veltane.Profile.load(args.params) if args.params else None)
    except (OSError, ValueError) as e:
        _say(str(e))
        return 1

    bar = _Bar(args.quiet)

    def show(report):
        bar.clear()
        if report.redone:  # said even with --quiet: a file was replaced
            _say("%s %s" % (report.output, _veltane._INCOMPLETE_REDONE))
        if report.error:
            _say("%s: %s" % (report.input, report.error))
        elif report.skipped:
            if not args.quiet:
                _say("%s: %s" % (report.output, _veltane._EXISTING_SKIPPED))
        elif not args.quiet:
            _written(report.output)

    client = cluster = None
    try:
        from distributed import Client, LocalCluster
        if args.scheduler:
            client = Client(args.scheduler)
        else:
            workers = args.workers or len(os.sched_getaffinity(0))
            cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                   dashboard_address=":0")
            client = Client(cluster)
        reports = denoise_files(paths, args.output, client, args.skip_existing, show, bar.show,
                                recipe=recipe, quality=args.quality)
    except (OSError, ValueError) as e:
        bar.clear()
        _say(str(e))
        return 1
    finally:
        bar.clear()
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
    return 2 if any(r.error for r in reports) else 0


if __name__ == "__main__":
    sys.exit(main())

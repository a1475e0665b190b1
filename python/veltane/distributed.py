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


def _denoise_task(src, dst, skip_existing, options):
    """One file on a worker: never raises, so one file's failure is only that file's.

    src and dst are the file system's bytes: any name survives the trip, which text may not.
    Returns (seconds, error, skipped, redone) with the error as bytes for the same reason.
    """
    options = dict(options)
    with _worker_lock:
        start = time.monotonic()
        redone = False
        try:
            if skip_existing:
                existing = veltane.existing_output(src, dst, options.get("crop"))
                if existing == "finished":
                    return 0.0, None, True, False
                redone = existing == "incomplete"
            if options.get("threads") is None:
                options["threads"] = min(_worker_threads(), veltane.MAX_THREADS)
            veltane.denoise_file(src, dst, **options)
            error = None
        except Exception as e:  # reported per file; MemoryError and OSError included
            error = os.fsencode(_describe(e))
        return time.monotonic() - start, error, False, redone


def _plan(paths, out_dir):
    """Absolute input and output paths as str (bytes that are not UTF-8 as os.fsdecode gives
    them); two inputs may not share an output."""
    plan, taken = [], {}
    folder = os.fsdecode(os.path.abspath(os.fspath(out_dir)))
    for path in paths:
        src = os.fsdecode(os.path.abspath(os.fspath(path)))
        dst = os.path.join(folder, os.path.basename(veltane.output_name(src)))
        if dst in taken:
            raise ValueError("%s would be written for both %s and %s" % (dst, taken[dst], src))
        if os.path.exists(dst) and os.path.samefile(dst, src):
            raise ValueError("%s: refusing to overwrite an input image" % dst)
        taken[dst] = src
        plan.append((src, dst))
    return plan


def denoise_files(paths, out_dir, client=None, skip_existing=False, on_report=None,
                  **settings):
    """Denoises each file into out_dir (created when missing) on a Dask cluster.

    One task per file, each using its worker's threads; outputs are written atomically, so a
    task retried after a lost worker writes the whole file or nothing. client: a
    distributed.Client; a LocalCluster of this machine when None. settings: as for
    veltane.denoise_file (profile, preset, settings, threads, crop, quality, guided_chroma,
    dark_bias, exact, layout): the same pixels on workers of any size unless exact=True, which
    gives each worker the program's result for its threads. skip_existing keeps an output that
    is a finished result (veltane.existing_output) and writes an incomplete one again (the
    report's redone). Paths may be str, bytes or os.PathLike, named in any bytes; reports give
    them as str (os.fsdecode). on_report is called with each FileReport as it arrives. Returns
    the FileReports in the order of paths.

    Example::

        from distributed import Client
        reports = denoise_files(["a.jpg", "b.jpg"], "/shared/clean",
                                Client("tcp://scheduler:8786"), preset=3)
        failed = [r for r in reports if r.error]
    """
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
                                   skip_existing, settings, pure=False,
                                   key="veltane-%s-%d" % (run, i))
            futures[future] = i
        reports = [None] * len(plan)
        for future in as_completed(futures):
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
    parser.add_argument("--preset", help="start from a preset, by index or name")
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
                        help="the program's engine exactly, as veltane-cli --exact: the strips "
                             "follow each file's threads")
    parser.add_argument("--quality", type=int, default=100, help="JPEG, WebP and AVIF quality")
    parser.add_argument("--guided-chroma", action="store_true",
                        help="as veltane-cli --guided-chroma (off by default)")
    parser.add_argument("--dark-bias", action="store_true",
                        help="as veltane-cli --dark-bias (off by default)")
    parser.add_argument("--skip-existing", action="store_true",
                        help="leave an image alone when its output is a finished result (to "
                             "resume a run); an incomplete one is written again")
    parser.add_argument("-q", "--quiet", action="store_true", help="no list of files written")
    parser.add_argument("--version", action="version", version="veltane-dask " + veltane.__version__)
    args = parser.parse_args(argv)

    try:
        paths = list(args.images)
        if args.files_from:
            paths += read_file_list(args.files_from)
        if not paths:
            parser.error("no IMAGE given (or --files-from LIST)")
        settings = {"preset": args.preset, "settings": ",".join(args.set) or None,
                    "threads": args.threads, "quality": args.quality,
                    "guided_chroma": args.guided_chroma, "dark_bias": args.dark_bias,
                    "exact": args.exact, "layout": args.layout}
        if args.params:
            settings["profile"] = veltane.Profile.load(args.params)
    except (OSError, ValueError) as e:
        _say(str(e))
        return 1

    def show(report):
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
        reports = denoise_files(paths, args.output, client, args.skip_existing, show,
                                **settings)
    except (OSError, ValueError) as e:
        _say(str(e))
        return 1
    finally:
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
    return 2 if any(r.error for r in reports) else 0


if __name__ == "__main__":
    sys.exit(main())

# SPDX-License-Identifier: GPL-3.0-or-later
"""veltane.distributed on a real two-process LocalCluster: veltane-cli's bytes, lost workers,
bad inputs, resumed runs, progress, and the veltane-dask command."""

import os
import pty
import signal
import subprocess
import sys

import numpy as np
import pytest

import veltane

distributed = pytest.importorskip("distributed")

from veltane.distributed import denoise_files  # noqa: E402
from conftest import run_cli, sample, temporaries, write_png  # noqa: E402

# The best picture, spelled out for veltane-cli and as a recipe.
BEST_CLI = ("--preset", "auto", "--guided-chroma", "--dark-bias")
BEST = veltane.Recipe(preset="auto", guided_chroma=True, dark_bias=True)


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=":0")
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


@pytest.fixture(scope="module")
def expected(photos, tmp_path_factory):
    """veltane-cli's outputs, one thread per file as each worker has."""
    folder = tmp_path_factory.mktemp("cli")
    run_cli("denoise", "-q", "--threads", 1, *BEST_CLI, "-o", folder, *photos)
    return {name: (folder / name).read_bytes() for name in os.listdir(folder)}


def outputs(folder):
    return {name: (folder / name).read_bytes() for name in os.listdir(folder)}


def test_cluster_writes_veltane_clis_bytes(client, photos, expected, tmp_path):
    seen = []
    reports = denoise_files(photos, tmp_path, client, recipe=BEST, on_progress=seen.append)
    assert [r.error for r in reports] == [None] * len(photos)
    assert [r.input for r in reports] == photos
    assert all(r.seconds > 0 and not r.skipped for r in reports)
    assert outputs(tmp_path) == expected
    # Files done of all, from none to exactly 1.0.
    n = len(photos)
    assert [(p.done, p.total) for p in seen] == [(i, n) for i in range(n + 1)]
    assert [p.fraction for p in seen] == [i / n for i in range(n)] + [1.0]


def test_a_killed_worker_loses_no_file(client, photos, expected, tmp_path):
    pids = client.run(os.getpid)
    killed = []

    def kill_one(report):
        if not killed:  # mid-run: the other files are queued or being filtered
            pid = next(iter(pids.values()))
            os.kill(pid, signal.SIGKILL)
            killed.append(pid)

    reports = denoise_files(photos, tmp_path, client, on_report=kill_one, recipe=BEST)
    assert killed
    assert [r.error for r in reports] == [None] * len(photos)
    assert outputs(tmp_path) == expected
    assert temporaries(tmp_path) == []
    client.wait_for_workers(2)


def test_an_unreadable_input_is_reported_and_the_others_written(client, photos, expected,
                                                               tmp_path):
    broken = tmp_path / "broken.png"
    broken.write_bytes(b"\x89PNG\r\n\x1a\n not really")
    out = tmp_path / "out"
    reports = denoise_files([photos[0], str(broken), photos[1]], out, client, recipe=BEST)
    assert reports[0].error is None and reports[2].error is None
    assert "broken.png" in reports[1].error
    assert outputs(out) == {n: expected[n] for n in ("photo00_rst.png", "photo01_rst.png")}


def test_skip_existing_keeps_finished_results_and_redoes_broken_ones(client, photos, expected,
                                                                     tmp_path):
    # A finished result of an earlier run with other settings, and one another tool cut short.
    veltane.denoise_file(photos[3], tmp_path / "photo03_rst.png", settings={"lumaAmount": 0})
    earlier = (tmp_path / "photo03_rst.png").read_bytes()
    (tmp_path / "photo01_rst.png").write_bytes(expected["photo01_rst.png"][:-1])
    reports = denoise_files(photos[:5], tmp_path, client, skip_existing=True, recipe=BEST)
    assert [r.error for r in reports] == [None] * 5
    assert [r.skipped for r in reports] == [False, False, False, True, False]
    assert [r.redone for r in reports] == [False, True, False, False, False]
    assert outputs(tmp_path) == {**{n: expected[n] for n in (
        "photo00_rst.png", "photo01_rst.png", "photo02_rst.png", "photo04_rst.png")},
        "photo03_rst.png": earlier}


def test_outputs_that_would_replace_a_file_are_refused_before_any_work(client, photos, tmp_path):
    inputs = tmp_path / "in"
    inputs.mkdir()
    for name in ("a.png", "a_rst.png"):
        (inputs / name).write_bytes(open(photos[0], "rb").read())
    os.link(inputs / "a_rst.png", tmp_path / "linked_rst.png")
    cases = [
        ([photos[0], photos[0]], tmp_path / "out", "would be written for both"),
        ([photos[0], os.path.join(os.path.dirname(photos[0]), ".", "photo00.png")],
         tmp_path / "out", "would be written for both"),
        # a.png's result is the other input, and linked's the first input under another name.
        ([inputs / "a.png", inputs / "a_rst.png"], inputs, "overwrite an input image"),
        ([inputs / "a_rst.png", tmp_path / "linked.png"], tmp_path, "overwrite an input image"),
    ]
    for paths, out, message in cases:
        before = sorted(os.listdir(tmp_path))
        with pytest.raises(ValueError, match=message):
            denoise_files(paths, out, client)
        assert sorted(os.listdir(tmp_path)) == before, paths


def test_a_region_and_the_quality_reach_the_workers(client, photos, tmp_path):
    src = write_png(tmp_path / "in.png", sample())
    jpeg = tmp_path / "in.jpg"
    veltane.denoise_file(src, jpeg, recipe=BEST, quality=30)
    for path, options in ((src, {"crop": [10, 20, 50, 40]}), (str(jpeg), {"quality": 40})):
        out = tmp_path / "out"
        [report] = denoise_files([path], out, client, **options)
        assert report.error is None, report.error
        name = os.path.basename(veltane.output_name(path))
        here = veltane.denoise_file(path, tmp_path / name, **options)
        assert (out / name).read_bytes() == open(here, "rb").read()
    with pytest.raises(ValueError, match="crop"):
        denoise_files([src], tmp_path / "none", client, crop=(1, 2))
    assert not (tmp_path / "none").exists()


def test_veltane_dask_runs_a_list_on_a_scheduler(client, photos, expected, tmp_path):
    command = os.environ.get("VELTANE_DASK")
    if not command:
        pytest.skip("VELTANE_DASK is not set")
    listing = "".join(p + "\n" for p in photos[:4]) + "\n"
    done = subprocess.run(
        [sys.executable, command, "--files-from", "-", "--scheduler", client.scheduler.address,
         *BEST_CLI, "-o", str(tmp_path)], input=listing, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert "\r" not in done.stderr and " of " not in done.stderr  # no progress line in a file
    names = sorted(os.path.basename(line) for line in done.stdout.splitlines())
    assert names == ["photo0%d_rst.png" % i for i in range(4)]
    assert outputs(tmp_path) == {n: expected[n] for n in names}

    # Its own local cluster, whose worker processes import the command's file again.
    done = subprocess.run([sys.executable, command, "-q", "--workers", "1", *BEST_CLI, photos[5],
                           "-o", str(tmp_path / "local")], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    assert outputs(tmp_path / "local") == {"photo05_rst.png": expected["photo05_rst.png"]}


@pytest.mark.parametrize("flags, options", [
    ((), {}),
    (("--exact", "--threads", "2"), {"exact": True, "threads": 2}),
    (("--no-dark-bias", "--preset", "3", "--set", "lumaAmount=60"),
     {"dark_bias": False, "preset": 3, "settings": {"lumaAmount": 60}}),
    (("--exact", "--guided-chroma"), {"exact": True, "guided_chroma": True, "threads": 1}),
])
def test_veltane_dask_flags_are_the_modules_options(client, photos, tmp_path, flags, options):
    command = os.environ.get("VELTANE_DASK")
    if not command:
        pytest.skip("VELTANE_DASK is not set")
    done = subprocess.run([sys.executable, command, "-q", "--scheduler",
                           client.scheduler.address, *flags, "-o", str(tmp_path / "dask"),
                           photos[2]], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    here = veltane.denoise_file(photos[2], tmp_path / "here.png", **options)
    assert (tmp_path / "dask" / "photo02_rst.png").read_bytes() == open(here, "rb").read()


def test_veltane_dask_shows_files_done_and_the_time_left_on_a_terminal(client, photos,
                                                                       tmp_path):
    command = os.environ.get("VELTANE_DASK")
    if not command:
        pytest.skip("VELTANE_DASK is not set")
    main, terminal = pty.openpty()
    try:
        done = subprocess.Popen([sys.executable, command, "--scheduler",
                                 client.scheduler.address, "-o", str(tmp_path), *photos[:3]],
                                stdout=subprocess.PIPE, stderr=terminal)
        os.close(terminal)
        said = b""
        while True:  # read as it comes, so that the command never waits on a full terminal
            try:
                chunk = os.read(main, 65536)
            except OSError:  # the command's end of the terminal is closed: all was read
                break
            if not chunk:
                break
            said += chunk
        stdout = done.communicate(timeout=300)[0]
    finally:
        os.close(main)
    assert done.returncode == 0, said
    text = said.decode()
    for shown in ("0 of 3", "1 of 3, ", " left", "2 of 3", "] 100% 3 of 3"):
        assert shown in text, (shown, text)
    assert text.endswith("\r\x1b[K"), text  # the line cleared at the end
    assert len(stdout.splitlines()) == 3


def test_any_worker_size_gives_one_result_unless_exact(client, tmp_path):
    # 800 rows: four strips, so a layout that followed the threads would show.
    tall = write_png(tmp_path / "tall.png", np.tile(sample(), (2, 1, 1)))
    cli = tmp_path / "cli"
    run_cli("denoise", "-q", *BEST_CLI, "-o", str(cli) + "/", tall)
    run_cli("denoise", "-q", "--exact", "--threads", 2, "-o", tmp_path / "exact.png", tall)
    want = (cli / "tall_rst.png").read_bytes()
    for threads in (1, 3):
        out = tmp_path / ("t%d" % threads)
        [report] = denoise_files([tall], out, client, threads=threads, recipe=BEST)
        assert report.error is None
        assert (out / "tall_rst.png").read_bytes() == want, threads
    # No options are the best picture here too.
    [report] = denoise_files([tall], tmp_path / "plain", client)
    assert (tmp_path / "plain" / "tall_rst.png").read_bytes() == want
    [report] = denoise_files([tall], tmp_path / "x", client, threads=2, exact=True)
    assert report.error is None
    assert (tmp_path / "x" / "tall_rst.png").read_bytes() == (tmp_path / "exact.png").read_bytes()
    assert (tmp_path / "exact.png").read_bytes() != want


def test_names_that_are_not_utf8_are_one_files_business(client, photos, expected, tmp_path):
    folder = os.fsencode(tmp_path)
    latin = os.path.join(folder, b"caf\xe9.png")  # Latin-1, not UTF-8
    with open(photos[1], "rb") as f, open(latin, "wb") as g:
        g.write(f.read())
    out = tmp_path / "out"
    # As argv and file lists give it: str with the byte kept as a surrogate.
    reports = denoise_files([os.fsdecode(latin), photos[0]], out, client, recipe=BEST)
    assert [r.error for r in reports] == [None, None]
    assert reports[0].input == os.fsdecode(latin)
    written = os.fsdecode(b"caf\xe9_rst.png")
    assert reports[0].output == os.path.join(str(out), written)
    assert outputs(out) == {written: expected["photo01_rst.png"],
                            "photo00_rst.png": expected["photo00_rst.png"]}

    command = os.environ.get("VELTANE_DASK")
    if not command:
        pytest.skip("VELTANE_DASK is not set")
    # Resumed with one output cut short and one input unreadable, both named in Latin-1.
    (out / written).write_bytes(expected["photo01_rst.png"][:1000])
    broken = os.path.join(folder, b"bad\xe9.png")
    with open(broken, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n not really")
    done = subprocess.run([sys.executable, command, "--skip-existing", "--scheduler",
                           client.scheduler.address, *BEST_CLI, "-o", os.fsencode(out), latin,
                           broken, photos[0]], capture_output=True)
    assert done.returncode == 2, done.stderr
    assert done.stdout == os.path.join(os.fsencode(out), b"caf\xe9_rst.png") + b"\n"
    lines = done.stderr.decode().splitlines()
    for said in ("caf\\351_rst.png was incomplete; denoised again",
                 "photo00_rst.png: exists; skipped", "bad\\351.png: "):
        assert any(said in line for line in lines), (said, lines)
    assert (out / written).read_bytes() == expected["photo01_rst.png"]

# SPDX-License-Identifier: GPL-3.0-or-later
"""The module veltane: array layouts, 16 bits, alpha, errors, Ctrl+C, and veltane-cli's pixels."""

import os
import pickle
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import veltane
from conftest import run_cli, sample, temporaries, write_png


@pytest.fixture(scope="module")
def crop():
    """Tall enough for two strips at two threads, small enough to be quick."""
    return np.ascontiguousarray(sample()[20:320, 150:350])


@pytest.fixture(scope="module")
def reference(crop):
    return veltane.denoise(crop, threads=2)


def test_result_is_a_new_array_of_the_same_kind(crop, reference):
    assert reference.shape == crop.shape and reference.dtype == np.uint8
    assert not np.shares_memory(reference, crop)
    assert np.abs(reference.astype(int) - crop).sum() > 0  # it did denoise


# Each layout of the same pixels must give the same result, in the same layout.
LAYOUTS = {
    "BGR order": (lambda a: a[:, :, ::-1].copy(), {"channels": "BGR"}, lambda r: r[:, :, ::-1]),
    "reversed channel stride": (lambda a: a[:, :, ::-1][:, :, ::-1], {}, lambda r: r),
    "Fortran order": (np.asfortranarray, {}, lambda r: r),
    "every other column of a wider array":
        (lambda a: np.repeat(a, 2, axis=1)[:, ::2], {}, lambda r: r),
    "upside down view": (lambda a: a[::-1], {}, lambda r: r[::-1]),
}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_any_layout_gives_the_same_pixels(crop, reference, layout):
    make, options, back = LAYOUTS[layout]
    image = make(crop)
    if layout == "upside down view":
        # The engine's strips start at the top: compare with the flipped image's own run.
        expected = veltane.denoise(np.ascontiguousarray(image), threads=2)
        assert np.array_equal(veltane.denoise(image, threads=2), expected)
        return
    assert np.array_equal(back(veltane.denoise(image, threads=2, **options)), reference)


def test_alpha_is_carried_and_colour_denoised_as_without(crop, reference):
    alpha = np.arange(crop.shape[0] * crop.shape[1], dtype=np.uint32).reshape(crop.shape[:2])
    rgba = np.dstack([crop, (alpha % 251).astype(np.uint8)])
    result = veltane.denoise(rgba, threads=2)
    assert result.shape == rgba.shape
    assert np.array_equal(result[:, :, 3], rgba[:, :, 3])
    assert np.array_equal(result[:, :, :3], reference)


def test_sixteen_bits_keep_their_fine_detail(crop, reference):
    # Low bits the 8-bit engine never sees must come back as they were.
    deep = crop.astype(np.uint16) * 257 + (np.arange(crop.size).reshape(crop.shape) % 97).astype(
        np.uint16)
    result = veltane.denoise(deep, threads=2)
    assert result.dtype == np.uint16 and result.shape == deep.shape
    moved = result.astype(int) - deep.astype(int)
    unclamped = (result > 0) & (result < 65535)
    assert np.all(moved[unclamped] % 257 == 0)
    assert np.count_nonzero(moved) > 0


@pytest.mark.parametrize("bits", [8, 16])
@pytest.mark.parametrize("threads", [1, 2, 3])
def test_same_pixels_as_veltane_cli(tmp_path, bits, threads):
    # Three strips need 768 rows: two samples, one above the other.
    image = np.vstack([sample()[:, :300], sample("astronaut_noisy.png")[:, :300]])
    if bits == 16:
        image = image.astype(np.uint16) * 257 + 101
    src = write_png(tmp_path / "in.png", image)
    run_cli("denoise", "-q", "--threads", threads, src, "-o", tmp_path / "cli.png")
    expected = veltane.load_image(tmp_path / "cli.png")
    assert expected.dtype == image.dtype
    assert np.array_equal(veltane.denoise(image, threads=threads), expected)
    written = veltane.denoise_file(src, tmp_path / "module.png", threads=threads)
    assert written == str(tmp_path / "module.png")
    assert (tmp_path / "module.png").read_bytes() == (tmp_path / "cli.png").read_bytes()


def test_profile_matches_the_parameter_file_and_travels(tmp_path, crop):
    src = write_png(tmp_path / "crop.png", crop)
    settings = {"shadowStrength": 50, "detailBoost": 20}
    run_cli("estimate", "-q", src, "-o", tmp_path / "cli.txt", "--preset", 3,
            "--set", "shadowStrength=50,detailBoost=20")
    profile = veltane.estimate(crop, preset=3, settings=settings)
    profile.save(tmp_path / "module.txt")
    assert (tmp_path / "module.txt").read_bytes() == (tmp_path / "cli.txt").read_bytes()
    assert veltane.Profile.load(tmp_path / "cli.txt") == profile
    assert pickle.loads(pickle.dumps(profile)) == profile
    assert profile not in (None, "profile", 3)  # other values compare unequal, not raise
    assert profile.settings["shadowStrength"] == 50

    run_cli("denoise", "-q", "--threads", 2, "--params", tmp_path / "cli.txt",
            "--set", "lumaAmount=60", src, "-o", tmp_path / "cli.png")
    result = veltane.denoise(crop, profile=profile, settings="lumaAmount=60", threads=2)
    assert np.array_equal(result, veltane.load_image(tmp_path / "cli.png"))


def test_auto_preset_is_the_tools(tmp_path, crop, reference):
    src = write_png(tmp_path / "crop.png", crop)
    run_cli("denoise", "-q", "--threads", 2, "--preset", "auto", src, "-o", tmp_path / "cli.png")
    result = veltane.denoise(crop, preset="Auto", threads=2)
    assert np.array_equal(result, veltane.load_image(tmp_path / "cli.png"))
    assert not np.array_equal(result, reference)
    assert veltane.estimate(crop, preset="auto").settings != veltane.estimate(crop).settings
    with pytest.raises(ValueError, match="profile"):
        veltane.denoise(crop, profile=veltane.estimate(crop), preset="auto")


def test_stages_after_the_filter_are_the_tools(tmp_path, crop, reference):
    src = write_png(tmp_path / "crop.png", crop)
    run_cli("denoise", "-q", "--threads", 2, "--guided-chroma", "--dark-bias", src, "-o",
            tmp_path / "cli.png")
    result = veltane.denoise(crop, threads=2, guided_chroma=True, dark_bias=True)
    assert np.array_equal(result, veltane.load_image(tmp_path / "cli.png"))
    assert not np.array_equal(result, reference)
    written = veltane.denoise_file(src, tmp_path / "file.png", threads=2, guided_chroma=True,
                                   dark_bias=True)
    assert np.array_equal(veltane.load_image(written), result)
    with pytest.raises(ValueError, match="whole images"):
        veltane.denoise(crop, crop=(0, 0, 8, 8), guided_chroma=True)


def test_crop_gives_the_whole_runs_region(crop, reference):
    region = veltane.denoise(crop, threads=2, crop=(137, 120, 63, 70))
    assert np.array_equal(region, reference[120:190, 137:200])


@pytest.mark.parametrize("args, kwargs, error, message", [
    ([[[1, 2, 3]]], {}, TypeError, "NumPy array"),
    ([np.zeros((8, 8, 3), np.float32)], {}, TypeError, "uint8 or uint16"),
    ([np.zeros((8, 8), np.uint8)], {}, ValueError, "H x W x 3"),
    ([np.zeros((8, 8, 2), np.uint8)], {}, ValueError, "H x W x 3"),
    ([np.zeros((0, 8, 3), np.uint8)], {}, ValueError, "H x W x 3"),
    ([np.zeros((8, 8, 3), np.uint8)], {"channels": "RGBA"}, ValueError, "channels"),
    ([np.zeros((8, 8, 3), np.uint8)], {"preset": 99}, ValueError, "no preset 99"),
    ([np.zeros((8, 8, 3), np.uint8)], {"preset": "nothing"}, ValueError, "no preset named"),
    ([np.zeros((8, 8, 3), np.uint8)], {"settings": {"luma": 3}}, ValueError, "unknown setting"),
    ([np.zeros((8, 8, 3), np.uint8)], {"settings": {"lumaAmount": 101}}, ValueError, "0 to 100"),
    ([np.zeros((8, 8, 3), np.uint8)], {"threads": 0}, ValueError, "threads"),
    ([np.zeros((8, 8, 3), np.uint8)], {"threads": 33}, ValueError, "threads"),
    ([np.zeros((8, 8, 3), np.uint8)], {"crop": (0, 0, 0, 1)}, ValueError, "X,Y,W,H"),
    ([np.zeros((8, 8, 3), np.uint8)], {"crop": (4, 4, 5, 1)}, ValueError, "outside the 8x8"),
    ([np.zeros((8, 8, 3), np.uint8), "profile"], {}, TypeError, "veltane.Profile"),
])
def test_bad_arguments_raise_the_fitting_error(args, kwargs, error, message):
    with pytest.raises(error, match=message):
        veltane.denoise(*args, **kwargs)


def test_file_errors_name_the_file_and_write_nothing(tmp_path, crop):
    src = write_png(tmp_path / "crop.png", crop)
    before = (tmp_path / "crop.png").read_bytes()
    (tmp_path / "text.png").write_text("not an image")
    cases = [
        (lambda: veltane.denoise_file(tmp_path / "missing.png"), FileNotFoundError,
         "missing.png"),
        (lambda: veltane.denoise_file(tmp_path / "text.png"), OSError, "text.png"),
        (lambda: veltane.denoise_file(src, tmp_path / "no" / "out.png"), FileNotFoundError,
         "out.png"),
        (lambda: veltane.denoise_file(src, src), FileExistsError, "crop.png"),
        (lambda: veltane.denoise_file(src, tmp_path / "." / "crop.png"), FileExistsError,
         "crop.png"),
        (lambda: veltane.Profile.load(tmp_path / "missing.txt"), FileNotFoundError,
         "missing.txt"),
    ]
    for call, error, name in cases:
        with pytest.raises(error) as raised:
            call()
        assert raised.value.filename.endswith(name), raised.value
    with pytest.raises(ValueError, match="not a parameter file"):
        veltane.Profile.load(tmp_path / "text.png")
    assert (tmp_path / "crop.png").read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["crop.png", "text.png"]


def test_no_memory_is_a_memory_error_and_the_process_goes_on(tmp_path):
    # A child with a small address space: the engine's working images cannot be had.
    script = """
import resource, sys, numpy as np, veltane
image = np.full((3000, 3000, 3), 128, np.uint8)
limit = int(open('/proc/self/statm').read().split()[0]) * 4096 + 40 * 2**20
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    veltane.denoise(image, threads=1)
except MemoryError as e:
    print('MemoryError', e)
print(veltane.denoise(image[:64, :64], threads=1).shape)
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert "MemoryError" in done.stdout and "(64, 64, 3)" in done.stdout, done.stdout


def test_ctrl_c_stops_the_filter_and_writes_nothing(tmp_path):
    # In a child, so that a signal can never reach pytest itself. The child interrupts itself
    # from the first report of the filter's progress: the signal lands while the filter runs on
    # any machine, however fast.
    src = write_png(tmp_path / "big.png", np.tile(sample(), (6, 5, 1)))
    out = tmp_path / "out"
    out.mkdir()
    script = """
import os, signal, sys, time, veltane
which, src, dst = sys.argv[1:]
image = veltane.load_image(src) if which == "array" else None
sent = []
def progress(stage, percent):
    if stage == "denoising" and not sent:
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
try:
    if which == "array":
        veltane.denoise(image, threads=2, progress=progress)
    else:
        veltane.denoise_file(src, dst, threads=2, progress=progress)
    print("finished")
except KeyboardInterrupt:
    print("interrupted %.3f" % (time.monotonic() - sent[0]))
"""
    for which in ("array", "file"):
        said = subprocess.run([sys.executable, "-c", script, which, str(src),
                               str(out / "big.png")], capture_output=True, text=True,
                              timeout=300).stdout
        assert said.startswith("interrupted"), said
        print("%s: %s s after SIGINT" % (which, said.split()[1]))
    assert os.listdir(out) == [] and temporaries(out) == []


def test_threads_set_the_speed_never_the_pixels(tmp_path):
    tall = np.tile(sample(), (3, 1, 1))  # 1200 rows: five strips
    results = [veltane.denoise(tall, threads=t) for t in (1, 2, 3, 7, 32)]
    assert all(np.array_equal(r, results[0]) for r in results)
    src = write_png(tmp_path / "tall.png", tall)
    run_cli("denoise", "-q", src, "-o", tmp_path / "cli.png")
    assert np.array_equal(veltane.load_image(tmp_path / "cli.png"), results[0])
    # The program's strips: exact follows the threads, layout names them.
    exact = veltane.denoise(tall, threads=2, exact=True)
    assert not np.array_equal(exact, results[0])
    assert np.array_equal(veltane.denoise(tall, threads=5, layout=2), exact)
    run_cli("denoise", "-q", "--exact", "--threads", 2, src, "-o", tmp_path / "exact.png")
    assert np.array_equal(veltane.load_image(tmp_path / "exact.png"), exact)
    veltane.denoise_file(src, tmp_path / "py.png", threads=2, exact=True)
    assert (tmp_path / "py.png").read_bytes() == (tmp_path / "exact.png").read_bytes()
    with pytest.raises(ValueError, match="layout"):
        veltane.denoise(tall, layout=33)
    with pytest.raises(ValueError, match="layout"):
        veltane.denoise(tall, layout=0)
    with pytest.raises(ValueError, match="give one"):
        veltane.denoise(tall, layout=2, exact=True)


def test_progress_reports_each_stage_and_its_exception_stops_the_run(tmp_path):
    seen = []
    veltane.denoise(sample(), threads=2, progress=lambda stage, p: seen.append((stage, p)))
    assert [s for s, p in seen if p == 100] == ["estimating", "denoising"], seen
    assert all(0 <= p <= 100 for _, p in seen)

    class Enough(Exception):
        pass

    def refuse(stage, percent):
        raise Enough(stage)

    dst = tmp_path / "out.png"
    with pytest.raises(Enough, match="estimating"):
        veltane.denoise_file(write_png(tmp_path / "in.png", sample()), dst, progress=refuse)
    assert not dst.exists() and temporaries(tmp_path) == []
    with pytest.raises(TypeError, match="callable"):
        veltane.estimate(sample(), progress=3)


@pytest.mark.parametrize("locale,name", [("C.UTF-8", "Default"), ("POSIX", "Default"),
                                         ("zh_CN.UTF-8", "默认")])
def test_preset_names_follow_the_users_language(locale, name):
    env = dict(os.environ, LC_ALL=locale, LANGUAGE="")
    said = subprocess.run([sys.executable, "-c", "import veltane; print(veltane.presets()[0].name)"],
                          capture_output=True, text=True, env=env, check=True).stdout
    assert said.strip() == name

# SPDX-License-Identifier: GPL-3.0-or-later
"""The module veltane: array layouts and copies, 16 bits, alpha, recipes and defaults, errors,
progress, Ctrl+C, and veltane-cli's pixels."""

import os
import pickle
import subprocess
import sys
import tracemalloc

import numpy as np
import pytest

import veltane
from conftest import DATA, run_cli, sample, temporaries, write_png

# The best picture and the program's engine, spelled out for veltane-cli and for the module.
BEST_CLI = ("--preset", "auto", "--guided-chroma", "--dark-bias")
BEST = {"preset": "auto", "guided_chroma": True, "dark_bias": True}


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
    "a window of a wider, taller array":
        (lambda a: np.pad(a, ((3, 5), (7, 2), (0, 0)))[3:-5, 7:-2], {}, lambda r: r),
    "the same window in BGR order":
        (lambda a: np.pad(a[:, :, ::-1], ((3, 5), (7, 2), (0, 0)))[3:-5, 7:-2],
         {"channels": "BGR"}, lambda r: r[:, :, ::-1]),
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


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
@pytest.mark.parametrize("count", [3, 4])
def test_load_image_gives_the_file_in_either_order(tmp_path, dtype, count):
    samples = (np.arange(5 * 7 * count).reshape(5, 7, count) * 997 % 65536).astype(np.uint16)
    samples = samples if dtype == np.uint16 else (samples >> 8).astype(np.uint8)
    path = write_png(tmp_path / "s.png", samples)
    assert np.array_equal(veltane.load_image(path), samples)
    bgr = veltane.load_image(path, channels="BGR")
    assert np.array_equal(bgr[:, :, [2, 1, 0, 3][:count]], samples)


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


@pytest.mark.parametrize("options", ["best", "exact"])
@pytest.mark.parametrize("bits", [8, 16])
@pytest.mark.parametrize("threads", [1, 2, 3])
def test_same_pixels_as_veltane_cli(tmp_path, options, bits, threads):
    cli, module = {"best": (BEST_CLI, BEST), "exact": (("--exact",), {"exact": True})}[options]
    # Three strips need 768 rows: two samples, one above the other.
    image = np.vstack([sample()[:, :300], sample("astronaut_noisy.png")[:, :300]])
    if bits == 16:
        image = image.astype(np.uint16) * 257 + 101
    src = write_png(tmp_path / "in.png", image)
    run_cli("denoise", "-q", "--threads", threads, *cli, src, "-o", tmp_path / "cli.png")
    expected = veltane.load_image(tmp_path / "cli.png")
    assert expected.dtype == image.dtype
    assert np.array_equal(veltane.denoise(image, threads=threads, **module), expected)
    written = veltane.denoise_file(src, tmp_path / "module.png", threads=threads, **module)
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
            "--set", "lumaAmount=60", "--guided-chroma", "--dark-bias", src, "-o",
            tmp_path / "cli.png")
    result = veltane.denoise(crop, profile=profile, settings="lumaAmount=60", threads=2,
                             guided_chroma=True, dark_bias=True)
    assert np.array_equal(result, veltane.load_image(tmp_path / "cli.png"))


def test_auto_preset_is_the_tools(tmp_path, crop, reference):
    src = write_png(tmp_path / "crop.png", crop)
    # Auto, then a setting of the user's: the module's values, the tool's list.
    run_cli("denoise", "-q", "--threads", 2, *BEST_CLI, "--set", "lumaAmount=40", src, "-o",
            tmp_path / "cli.png")
    result = veltane.denoise(crop, threads=2, **{**BEST, "preset": "Auto"},
                             settings={"lumaAmount": 40})
    assert np.array_equal(result, veltane.load_image(tmp_path / "cli.png"))
    assert not np.array_equal(result, reference)
    # estimate chooses as denoise does: Auto, or preset 0 under exact.
    assert veltane.estimate(crop, preset="auto").settings == veltane.estimate(crop).settings
    assert veltane.estimate(crop, preset=0).settings == veltane.estimate(crop, exact=True).settings
    assert veltane.estimate(crop).settings != veltane.estimate(crop, exact=True).settings
    with pytest.raises(ValueError, match="profile"):
        veltane.denoise(crop, profile=veltane.estimate(crop), preset="auto")


def test_stages_after_the_filter_are_the_tools(tmp_path, crop):
    src = write_png(tmp_path / "crop.png", crop)
    run_cli("denoise", "-q", "--threads", 2, "--preset", 0, "--guided-chroma", "--dark-bias",
            src, "-o", tmp_path / "cli.png")
    result = veltane.denoise(crop, threads=2, preset=0, guided_chroma=True, dark_bias=True)
    assert np.array_equal(result, veltane.load_image(tmp_path / "cli.png"))
    assert np.array_equal(veltane.denoise(crop, threads=2, preset=0), result)
    assert not np.array_equal(
        veltane.denoise(crop, threads=2, preset=0, guided_chroma=False, dark_bias=False), result)
    written = veltane.denoise_file(src, tmp_path / "file.png", threads=2, preset=0)
    assert np.array_equal(veltane.load_image(written), result)


def test_crop_gives_the_whole_runs_region(crop):
    for stages in (False, None):
        whole = veltane.denoise(crop, threads=2, guided_chroma=stages, dark_bias=stages)
        region = veltane.denoise(crop, threads=2, crop=(137, 120, 63, 70),
                                 guided_chroma=stages, dark_bias=stages)
        assert np.array_equal(region, whole[120:190, 137:200]), stages


def test_no_options_give_the_best_picture_and_exact_the_programs(crop):
    # The program's engine: the reference vectors of its whole-image filter, bit for bit.
    image = sample()
    default = veltane.denoise(image, threads=2)
    assert np.array_equal(default, veltane.denoise(image, threads=1, **BEST))
    for threads in (1, 2):
        exact = veltane.denoise(image, threads=threads, exact=True)
        golden = os.path.join(DATA, "vectors", "filter", "coffee_est_t%d.png" % threads)
        assert np.array_equal(exact, veltane.load_image(golden)), threads
        assert not np.array_equal(exact, default)
    # Under exact a stage is off until asked for, and Auto too.
    exact = veltane.denoise(crop, threads=2, exact=True)
    assert np.array_equal(
        veltane.denoise(crop, threads=2, exact=True, preset=0, auto=False, guided_chroma=False,
                        dark_bias=False), exact)
    assert not np.array_equal(veltane.denoise(crop, threads=2, exact=True, dark_bias=True),
                              exact)
    assert not np.array_equal(veltane.denoise(crop, threads=2, exact=True, auto=True), exact)


def test_a_recipe_gives_the_pixels_of_its_keywords_and_travels(tmp_path, crop):
    recipe = veltane.Recipe(preset=3, settings="Luminance=90,detailBoost=20", dark_bias=False,
                            threads=2)
    keywords = dict(preset=3, settings={"lumaAmount": 90, "detailBoost": 20}, dark_bias=False,
                    threads=2)
    assert recipe == veltane.Recipe(**keywords)
    assert recipe.settings == {"lumaAmount": 90, "detailBoost": 20}
    result = veltane.denoise(crop, recipe=recipe)
    assert np.array_equal(veltane.denoise(crop, **keywords), result)
    src = write_png(tmp_path / "crop.png", crop)
    written = veltane.denoise_file(src, tmp_path / "r.png", recipe=recipe)
    assert np.array_equal(veltane.load_image(written), result)
    # Keywords beside a recipe replace its fields; the recipe itself never changes.
    assert np.array_equal(veltane.denoise(crop, recipe=recipe.replace(preset=0), threads=1),
                          veltane.denoise(crop, preset=0, settings=keywords["settings"],
                                          dark_bias=False))
    assert recipe.preset == 3
    with pytest.raises(AttributeError, match="replace"):
        recipe.preset = 4

    with_profile = recipe.replace(profile=veltane.estimate(crop))
    for r in (recipe, with_profile, veltane.Recipe(), veltane.Recipe(exact=True, layout=None)):
        assert pickle.loads(pickle.dumps(r)) == r
    assert repr(recipe) == ("veltane.Recipe(preset=3, settings={'lumaAmount': 90, "
                            "'detailBoost': 20}, dark_bias=False, threads=2)")
    assert eval(repr(recipe), {"veltane": veltane}) == recipe
    assert repr(veltane.Recipe()) == "veltane.Recipe()"


@pytest.mark.parametrize("kwargs, error, message", [
    ({"auto": True, "preset": 2}, ValueError, "give one"),
    ({"exact": True, "layout": 2}, ValueError, "give one"),
    ({"layout": 0}, ValueError, "layout must be from 1"),
    ({"threads": 33}, ValueError, "threads must be from 1"),
    ({"settings": {"lumaAmount": True}}, ValueError, "whole number"),
    ({"settings": {"lumaAmount=1,chromaAmount": 2}}, ValueError, "unknown setting"),
    ({"settings": "lumaAmount"}, ValueError, "NAME=VALUE"),
    ({"settings": ["lumaAmount=1"]}, TypeError, "dict"),
    ({"guided_chroma": 1}, TypeError, "True, False or None"),
    ({"preset": 2.0}, TypeError, "index or a name"),
])
def test_a_bad_recipe_is_refused_when_made(kwargs, error, message):
    with pytest.raises(error, match=message):
        veltane.Recipe(**kwargs)
    with pytest.raises(error, match=message):
        veltane.denoise(np.zeros((8, 8, 3), np.uint8), **kwargs)


def test_packed_arrays_reach_the_engine_where_they_lie(crop):
    # The engine's planes for each layout: shared with the caller's array, or one copy.
    bgr = np.ascontiguousarray(crop[:, :, ::-1])
    deep = bgr.astype(np.uint16) * 257
    wide = np.zeros((400, 300, 3), np.uint8)
    window = wide[50:350, 50:250]
    window[:] = bgr
    cases = [
        (bgr, "BGR", 0, True),
        (window, "BGR", 0, True),
        (deep, "BGR", 1, True),
        (crop, "RGB", 0, False),
        (np.asfortranarray(bgr), "BGR", 0, False),
        (bgr[::-1], "BGR", 0, False),
    ]
    for image, channels, plane, shared in cases:
        planes = veltane._veltane._run_planes(image, channels)
        assert np.shares_memory(planes[plane], image) == shared, (channels, image.strides)
        assert np.array_equal(planes[0], bgr[::-1] if image.strides[0] < 0 else bgr)

    # Read where it lies, and left as it was.
    bgr.setflags(write=False)
    before = bgr.copy()
    assert np.array_equal(veltane.denoise(bgr, channels="BGR", threads=2)[:, :, ::-1],
                          veltane.denoise(crop, threads=2))
    assert np.array_equal(bgr, before)


def test_out_is_written_in_place_of_a_new_array(crop, reference):
    out = np.empty_like(crop)
    tracemalloc.start()
    try:
        result = veltane.denoise(crop, threads=2, out=out)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert result is out
    assert peak < crop.nbytes / 10, peak
    assert np.array_equal(out, reference)

    # Any strides, the input itself, a region's size, 16 bits with alpha.
    columns = np.zeros((crop.shape[0], crop.shape[1] * 2, 3), np.uint8)[:, ::2]
    assert veltane.denoise(crop, threads=2, out=columns) is columns
    assert np.array_equal(columns, reference)
    own = crop.copy()
    veltane.denoise(own, threads=2, out=own)
    assert np.array_equal(own, reference)
    region = np.empty((70, 63, 3), np.uint8)
    veltane.denoise(crop, threads=2, crop=(137, 120, 63, 70), out=region)
    assert np.array_equal(region, veltane.denoise(crop, threads=2, crop=(137, 120, 63, 70)))
    deep = np.dstack([crop, crop[:, :, :1]]).astype(np.uint16) * 257
    into = np.empty_like(deep)
    veltane.denoise(deep, threads=2, out=into, channels="BGR")
    assert np.array_equal(into, veltane.denoise(deep, threads=2, channels="BGR"))


@pytest.mark.parametrize("out, error, message", [
    (np.empty((300, 200, 3), np.uint16), ValueError, r"uint8 of shape \(300, 200, 3\), not uint16"),
    (np.empty((300, 200, 4), np.uint8), ValueError, r"not uint8 of shape \(300, 200, 4\)"),
    (np.empty((200, 300, 3), np.uint8), ValueError, "shape"),
    (np.empty((300, 200, 3), np.uint8)[:, :, :1], ValueError, "shape"),
    (np.broadcast_to(np.uint8(0), (300, 200, 3)), ValueError, "read-only"),
    ([[0]], TypeError, "NumPy array"),
])
def test_an_out_that_does_not_fit_is_refused_before_any_work(crop, out, error, message):
    seen = []
    with pytest.raises(error, match=message):
        veltane.denoise(crop, out=out, progress=lambda *a: seen.append(a))
    assert seen == []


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
    (tmp_path / "folder.png").mkdir()
    cases = [
        (lambda: veltane.denoise_file(tmp_path / "missing.png"), FileNotFoundError,
         "missing.png"),
        (lambda: veltane.denoise_file(tmp_path / "text.png"), OSError, "text.png"),
        (lambda: veltane.denoise_file(tmp_path / "folder.png"), IsADirectoryError, "folder.png"),
        (lambda: veltane.load_image(tmp_path / "folder.png"), IsADirectoryError, "folder.png"),
        (lambda: veltane.load_image(tmp_path / "missing.png"), FileNotFoundError, "missing.png"),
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
    assert sorted(os.listdir(tmp_path)) == ["crop.png", "folder.png", "text.png"]
    assert os.listdir(tmp_path / "folder.png") == []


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
    assert np.array_equal(veltane.denoise(tall, **BEST), results[0])
    src = write_png(tmp_path / "tall.png", tall)
    run_cli("denoise", "-q", *BEST_CLI, src, "-o", tmp_path / "cli.png")
    assert np.array_equal(veltane.load_image(tmp_path / "cli.png"), results[0])
    # The program's strips: exact follows the threads, layout names them.
    exact = veltane.denoise(tall, threads=2, exact=True)
    assert not np.array_equal(exact, results[0])
    assert np.array_equal(veltane.denoise(tall, threads=5, layout=2, preset=0,
                                          guided_chroma=False, dark_bias=False), exact)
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


def fractions_in_order(seen):
    """The Progress reports of one image: rising fractions, then exactly 1.0 once, done."""
    assert seen and seen[-1] == veltane.Progress(1.0, 1, 1), seen
    fractions = [p.fraction for p in seen]
    assert fractions == sorted(fractions) and fractions.count(1.0) == 1, fractions
    assert all((p.done, p.total) == (0, 1) for p in seen[:-1]), seen
    return fractions


def test_progress_reports_each_stage_and_its_exception_stops_the_run(tmp_path):
    # Tall enough that the filter reports while it runs, not only at its end.
    image = np.tile(sample(), (4, 2, 1))
    seen, fractions = [], []
    veltane.denoise(image, threads=1, progress=lambda stage, p: seen.append((stage, p)),
                    on_progress=fractions.append)
    assert [s for s, p in seen if p == 100] == ["estimating", "denoising"], seen
    assert all(0 <= p <= 100 for _, p in seen)
    assert len(fractions_in_order(fractions)) > 3
    src = write_png(tmp_path / "in.png", image)
    for call in (lambda f: veltane.denoise_file(src, tmp_path / "out.png", on_progress=f),
                 lambda f: veltane.denoise(image, profile=veltane.estimate(image),
                                           on_progress=f),
                 lambda f: veltane.denoise(image, crop=(0, 0, 8, 8), on_progress=f),
                 lambda f: veltane.estimate(image, on_progress=f)):
        seen = []
        call(seen.append)
        fractions_in_order(seen)
    os.remove(tmp_path / "out.png")

    class Enough(Exception):
        pass

    def refuse(*args):
        raise Enough(args)

    dst = tmp_path / "out.png"
    for keyword in ("progress", "on_progress"):
        with pytest.raises(Enough):
            veltane.denoise_file(src, dst, **{keyword: refuse})
        assert not dst.exists() and temporaries(tmp_path) == []
        with pytest.raises(TypeError, match="callable"):
            veltane.estimate(sample(), **{keyword: 3})


def test_the_preset_library_is_read_again_only_when_it_changed(tmp_path):
    # In a child, whose preset library is the one in its own data folder.
    folder = tmp_path / "Veltane"
    folder.mkdir()
    script = """
import os, sys, veltane
library = sys.argv[1]
def write(name):
    with open(library, "wb") as f:
        f.write(name.encode() + b"\\r\\n" + b"10 20 30 40 50 60 70 0 0 0 \\r\\n")
write("First")
print(veltane.presets()[0].name)
kept = os.stat(library)
write("Other")  # the same size and, set back, the same time: taken for the same file
os.utime(library, ns=(kept.st_atime_ns, kept.st_mtime_ns))
print(veltane.presets()[0].name)
write("Longer one")
print(veltane.presets()[0].name, veltane.presets()[0].settings["lumaAmount"])
os.remove(library)
print(veltane.presets()[0].name)
"""
    env = dict(os.environ, XDG_DATA_HOME=str(tmp_path), LC_ALL="C.UTF-8")
    said = subprocess.run([sys.executable, "-c", script, str(folder / "myPresets.vtp")],
                          capture_output=True, text=True, env=env, check=True).stdout
    assert said.splitlines() == ["First", "First", "Longer one 10", "Default"]


@pytest.mark.parametrize("locale,name", [("C.UTF-8", "Default"), ("POSIX", "Default"),
                                         ("zh_CN.UTF-8", "默认")])
def test_preset_names_follow_the_users_language(locale, name):
    env = dict(os.environ, LC_ALL=locale, LANGUAGE="")
    said = subprocess.run([sys.executable, "-c", "import veltane; print(veltane.presets()[0].name)"],
                          capture_output=True, text=True, env=env, check=True).stdout
    assert said.strip() == name

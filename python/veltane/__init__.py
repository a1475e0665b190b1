# SPDX-License-Identifier: GPL-3.0-or-later
"""Veltane noise reduction for NumPy arrays and image files, as veltane-cli does it."""

import os
from collections import namedtuple

from veltane._veltane import MAX_THREADS, Profile, __version__
from veltane import _veltane

__all__ = ["Profile", "Preset", "estimate", "denoise", "denoise_file", "presets",
           "output_name", "load_image", "MAX_THREADS"]

Preset = namedtuple("Preset", "index name settings")


def _preset(preset):
    if preset is None:
        return ""
    if isinstance(preset, bool) or not isinstance(preset, (int, str)):
        raise TypeError("preset must be an index or a name, not %s" % type(preset).__name__)
    return str(preset)


def _settings(settings):
    """The --set lists for a dict of settings, a "name=value,..." string or None."""
    if settings is None:
        return []
    if isinstance(settings, str):
        return [settings]
    if isinstance(settings, dict):
        return [",".join("%s=%s" % item for item in settings.items())] if settings else []
    raise TypeError("settings must be a dict or a \"name=value,...\" string, not %s"
                    % type(settings).__name__)


def _threads(threads):
    if threads is None:
        return 0
    if isinstance(threads, bool) or not isinstance(threads, int):
        raise TypeError("threads must be an int, not %s" % type(threads).__name__)
    if threads < 1:
        raise ValueError("threads must be from 1 to %d, not %d" % (MAX_THREADS, threads))
    return threads


def _crop(crop):
    if crop is None:
        return None
    values = tuple(crop)
    if len(values) != 4 or not all(isinstance(v, int) and not isinstance(v, bool)
                                   for v in values):
        raise ValueError("crop must be (x, y, width, height), not %r" % (crop,))
    return ",".join(str(v) for v in values)


def _layout(layout, exact):
    if layout is None:
        return 0, bool(exact)
    if isinstance(layout, bool) or not isinstance(layout, int):
        raise TypeError("layout must be an int, not %s" % type(layout).__name__)
    if layout < 1:
        raise ValueError("layout must be from 1 to %d, not %d" % (MAX_THREADS, layout))
    return layout, bool(exact)


def _progress(progress):
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable, not %s" % type(progress).__name__)
    return progress


def _profile(profile):
    if profile is not None and not isinstance(profile, Profile):
        raise TypeError("profile must be a veltane.Profile, not %s" % type(profile).__name__)
    return profile


def estimate(image, preset=None, settings=None, threads=None, channels="RGB", progress=None,
             exact=False):
    """Measures the noise of an image (H x W x 3 or 4, uint8 or uint16): a Profile.

    The measurement is the same on every machine and thread count; exact is taken for the
    symmetry with denoise.

    progress(stage, percent), when given, is called on the caller's thread while the work goes
    on ("estimating", then "denoising" for denoise, with 0..100); an exception it raises stops
    the run and reaches the caller.

    Example::

        profile = veltane.estimate(veltane.load_image("photo.png"))
        profile.settings["lumaAmount"]
    """
    return _veltane._estimate(image, channels, _threads(threads), _preset(preset),
                              _settings(settings), _progress(progress))


def denoise(image, profile=None, preset=None, settings=None, threads=None, crop=None,
            channels="RGB", guided_chroma=False, dark_bias=False, progress=None, exact=False,
            layout=None):
    """Denoises an image array; returns a new array of the same dtype and channels.

    Without a profile the noise is measured first (as veltane-cli denoise does); with one its
    settings are the start. preset (index or name; "auto" chooses the settings from the
    measured noise, so no profile) and settings ({"lumaAmount": 90} or "lumaAmount=90") apply
    on top; crop=(x, y, w, h) returns that region as the whole run
    gives it. threads defaults to the processor count; it sets the speed, never the pixels:
    the image is cut into strips by its height alone. exact=True cuts it as the program does
    on `threads` threads (the program's pixels); layout=N as the program does on N threads.
    guided_chroma and dark_bias add the
    stages after the filter of veltane-cli's --guided-chroma and --dark-bias (whole images).
    progress as for estimate.

    Example::

        image = veltane.load_image("photo.png")           # H x W x 3, uint8 or uint16
        clean = veltane.denoise(image, settings={"lumaAmount": 90})
    """
    return _veltane._denoise(image, _profile(profile), _preset(preset), _settings(settings),
                             _threads(threads), *_layout(layout, exact), _crop(crop), channels,
                             bool(guided_chroma), bool(dark_bias), _progress(progress))


def denoise_file(src, dst=None, profile=None, preset=None, settings=None, threads=None,
                 crop=None, quality=100, guided_chroma=False, dark_bias=False, progress=None,
                 exact=False, layout=None):
    """Denoises an image file as veltane-cli denoise does; returns the path written.

    dst defaults to src with "_rst" before the extension. The file is written atomically, with
    the input's metadata, and never over the input. progress as for estimate; threads, exact
    and layout as for denoise.

    Example::

        veltane.denoise_file("photo.jpg", "clean/photo.jpg", preset="auto", quality=95)
    """
    dst = None if dst is None else os.fsencode(os.fspath(dst))
    written = _veltane._denoise_file(os.fsencode(os.fspath(src)), dst, _profile(profile),
                                     _preset(preset), _settings(settings), _threads(threads),
                                     *_layout(layout, exact), _crop(crop), quality,
                                     bool(guided_chroma),
                                     bool(dark_bias), _progress(progress))
    return os.fsdecode(written)


def output_name(src):
    """The name denoise_file writes for src by default.

    Example::

        veltane.output_name("/photos/a.jpg")              # '/photos/a_rst.jpg'
    """
    return os.fsdecode(_veltane._output_name(os.fsencode(os.fspath(src))))


def load_image(path, channels="RGB"):
    """An image file's samples as veltane-cli reads them (16 bits and alpha kept): an H x W x 3
    or 4 array of uint8 or uint16.

    Example::

        image = veltane.load_image("photo.tif", channels="BGR")   # OpenCV's order
    """
    return _veltane._load_image(os.fsencode(os.fspath(path)), channels)


def presets():
    """The presets, as veltane-cli presets lists them: Preset(index, name, settings).

    Example::

        for p in veltane.presets():
            print(p.index, p.name, p.settings["lumaAmount"])
    """
    return [Preset(*p) for p in _veltane._presets()]


def existing_output(src, dst, crop=None):
    """What a resumed run finds at dst for src, as veltane-cli --skip-existing judges it.

    "finished": a complete image of the size denoise_file(src, dst, crop=crop) writes, kept;
    "incomplete": empty, cut off, corrupt or of another size, to be written again; "none":
    nothing to keep (no file, or an input that cannot be read).

    Example::

        if veltane.existing_output("a.jpg", "clean/a.jpg") != "finished":
            veltane.denoise_file("a.jpg", "clean/a.jpg")
    """
    return _veltane._existing_output(os.fsencode(os.fspath(src)), os.fsencode(os.fspath(dst)),
                                     _crop(crop))


def _printable(name):
    """A name (str, bytes or path) as veltane-cli prints it: what a terminal acts on escaped."""
    if not isinstance(name, (str, bytes)):
        name = os.fspath(name)
    return _veltane._printable(os.fsencode(name))


__all__ += ["existing_output"]

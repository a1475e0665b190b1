# SPDX-License-Identifier: GPL-3.0-or-later
"""Veltane noise reduction for NumPy arrays and image files, as veltane-cli does it."""

import os
from collections import namedtuple

from veltane._veltane import MAX_THREADS, Profile, __version__
from veltane import _veltane

__all__ = ["Profile", "Preset", "Progress", "Recipe", "estimate", "denoise", "denoise_file",
           "presets", "output_name", "load_image", "existing_output", "MAX_THREADS"]

Preset = namedtuple("Preset", "index name settings")

Progress = namedtuple("Progress", "fraction done total")
Progress.__doc__ = """How far a call is: what on_progress gets.

fraction: 0..1 of the whole call, never going back, exactly 1.0 once at the end; done and
total: the files finished of the call's files (0 of 1, then 1 of 1, for a single image).

Example::

    veltane.denoise_file("a.jpg", on_progress=lambda p: print("%3.0f%%" % (100 * p.fraction)))
"""


def _optional_bool(name, value):
    if value is not None and not isinstance(value, bool):
        raise TypeError("%s must be True, False or None, not %s" % (name, type(value).__name__))
    return value


def _optional_count(name, value):
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an int, not %s" % (name, type(value).__name__))
    if not 1 <= value <= MAX_THREADS:
        raise ValueError("%s must be from 1 to %d, not %d" % (name, MAX_THREADS, value))
    return value


class Recipe:
    """How images are denoised, as one value: give it to denoise, denoise_file and
    veltane.distributed.denoise_files instead of their keywords (keywords given beside it
    replace its fields). It pickles, so it travels to Dask workers as it is.

    preset: an index or a name ("auto": Auto); settings: {"lumaAmount": 90} or
    "lumaAmount=90,detailBoost=20", applied after the preset (or after Auto's choice); auto:
    the settings chosen from each image's measured noise. None chooses Auto unless a preset or
    a profile is given or exact is True. guided_chroma and dark_bias: the stages after the
    filter; None is on, off with exact=True. A crop gets the whole run's pixels there.
    exact: the program's engine with its defaults: preset 0 unless preset or profile says
    otherwise, no stages, the strips of `threads` threads. layout: the strips of N threads
    (not with exact). threads: the speed, never the pixels (default: the processor count; on
    Dask, the worker's). profile: a Profile whose settings are the start, instead of
    measuring (not with Auto).

    Example::

        recipe = veltane.Recipe(preset=3, settings={"lumaAmount": 90})
        veltane.denoise_file("a.jpg", "clean/a.jpg", recipe=recipe)
        veltane.denoise_file("b.jpg", "clean/b.jpg", recipe=recipe.replace(exact=True))
    """

    __slots__ = ("preset", "settings", "auto", "guided_chroma", "dark_bias", "exact", "layout",
                 "threads", "profile")

    def __init__(self, preset=None, settings=None, auto=None, guided_chroma=None,
                 dark_bias=None, exact=False, layout=None, threads=None, profile=None):
        if preset is not None and (isinstance(preset, bool) or
                                   not isinstance(preset, (int, str))):
            raise TypeError("preset must be an index or a name, not %s" % type(preset).__name__)
        if profile is not None and not isinstance(profile, Profile):
            raise TypeError("profile must be a veltane.Profile, not %s" % type(profile).__name__)
        auto = _optional_bool("auto", auto)
        exact = bool(_optional_bool("exact", exact))
        layout = _optional_count("layout", layout)
        if auto and preset is not None:
            raise ValueError("auto=True and preset=%r both choose the settings; give one"
                             % (preset,))
        if auto and profile is not None:
            raise ValueError("auto=True chooses the settings from the image's measured noise; "
                             "it cannot be used with a profile")
        if layout is not None and exact:
            raise ValueError("layout and exact=True both choose the strips; give one")
        fields = {
            "preset": preset,
            "settings": dict(_veltane._setting_values(settings)),
            "auto": auto,
            "guided_chroma": _optional_bool("guided_chroma", guided_chroma),
            "dark_bias": _optional_bool("dark_bias", dark_bias),
            "exact": exact,
            "layout": layout,
            "threads": _optional_count("threads", threads),
            "profile": profile,
        }
        for name, value in fields.items():
            object.__setattr__(self, name, value)

    def __setattr__(self, name, value):
        raise AttributeError("a Recipe does not change; recipe.replace(%s=...) makes another"
                             % name)

    def _fields(self):
        return {name: getattr(self, name) for name in self.__slots__}

    def replace(self, **changes):
        """A copy with some fields replaced.

        Example::

            fast = recipe.replace(threads=2)
        """
        return Recipe(**{**self._fields(), **changes})

    def __eq__(self, other):
        if not isinstance(other, Recipe):
            return NotImplemented
        return self._fields() == other._fields()

    __hash__ = None

    def __reduce__(self):
        return Recipe, tuple(self._fields().values())

    def __repr__(self):
        # The fields that differ from a plain Recipe(), so that the text makes this one again.
        plain = {"settings": {}, "exact": False}
        given = ["%s=%r" % (name, value) for name, value in self._fields().items()
                 if value is not None and value != plain.get(name)]
        return "veltane.Recipe(%s)" % ", ".join(given)


def _recipe(recipe, **keywords):
    """The recipe of a call: `recipe` with the keywords given (not None) in its place."""
    given = {name: value for name, value in keywords.items() if value is not None}
    if recipe is None:
        return Recipe(**given)
    if not isinstance(recipe, Recipe):
        raise TypeError("recipe must be a veltane.Recipe, not %s" % type(recipe).__name__)
    return recipe.replace(**given) if given else recipe


def _crop(crop):
    if crop is None:
        return None
    values = tuple(crop)
    if len(values) != 4 or not all(isinstance(v, int) and not isinstance(v, bool)
                                   for v in values):
        raise ValueError("crop must be (x, y, width, height), not %r" % (crop,))
    return ",".join(str(v) for v in values)


# The shares of a call's fraction: the measurement, then the filter; the stages and the save
# take the rest.
_MEASURED = {"estimating": (0.0, 0.1), "denoising": (0.1, 0.8)}
_GIVEN_PROFILE = {"denoising": (0.0, 0.8)}
_ESTIMATE = {"estimating": (0.0, 0.95)}


class _Watch:
    """progress(stage, percent) and on_progress(Progress) fed from the run's one report."""

    def __init__(self, progress, on_progress, shares):
        for name, callback in (("progress", progress), ("on_progress", on_progress)):
            if callback is not None and not callable(callback):
                raise TypeError("%s must be callable, not %s" % (name, type(callback).__name__))
        self.progress, self.on_progress, self.shares = progress, on_progress, shares
        self.fraction = 0.0

    def hook(self):
        """What the run calls, or None when nobody listens."""
        return self if self.progress is not None or self.on_progress is not None else None

    def __call__(self, stage, percent):
        if self.progress is not None:
            self.progress(stage, percent)
        if self.on_progress is not None and stage in self.shares:
            start, end = self.shares[stage]
            fraction = start + (end - start) * percent / 100
            if fraction > self.fraction:
                self.fraction = fraction
                self.on_progress(Progress(fraction, 0, 1))

    def finished(self, result):
        if self.on_progress is not None:
            self.on_progress(Progress(1.0, 1, 1))
        return result


def estimate(image, preset=None, settings=None, threads=None, channels="RGB", progress=None,
             exact=False, *, on_progress=None):
    """Measures the noise of an image (H x W x 3 or 4, uint8 or uint16): a Profile.

    The settings are Auto's, chosen from the measured noise, as denoise's defaults (and
    veltane-cli estimate's) are; exact=True starts them from preset 0 instead, unless a preset
    is given. The measurement is the same on every machine and thread count.

    progress(stage, percent), when given, is called on the caller's thread while the work goes
    on ("estimating", then "denoising" for denoise, with 0..100); on_progress(Progress) gets
    the fraction of the whole call done (0..1, never going back, 1.0 at the end). An exception
    either raises stops the run and reaches the caller.

    Example::

        profile = veltane.estimate(veltane.load_image("photo.png"))
        profile.settings["lumaAmount"]
    """
    recipe = Recipe(preset=preset, settings=settings, threads=threads, exact=bool(exact))
    watch = _Watch(progress, on_progress, _ESTIMATE)
    return watch.finished(_veltane._estimate(image, channels, recipe, watch.hook()))


def denoise(image, profile=None, preset=None, settings=None, threads=None, crop=None,
            channels="RGB", guided_chroma=None, dark_bias=None, progress=None, exact=None,
            layout=None, *, recipe=None, auto=None, out=None, on_progress=None):
    """Denoises an image array; returns an array of the same dtype and channels.

    With no options it gives the best picture: Auto chooses the settings from the measured
    noise and both stages after the filter run (guided_chroma, dark_bias), in the image's own
    strips. exact=True gives the program's engine and defaults instead (preset 0, no stages,
    the strips of `threads` threads). The options are a Recipe's (recipe=, or its fields as
    keywords, which replace the recipe's): profile, preset, settings, auto, guided_chroma,
    dark_bias, exact, layout, threads. crop=(x, y, w, h) returns that region as the whole run
    gives it, without the stages. threads sets the speed, never the pixels.

    The image may have any strides; a packed BGR one (channels="BGR") is read where it lies,
    others are copied once. out= takes an array of the result's shape and dtype to write into
    (returned); without it a new array. progress and on_progress as for estimate.

    Example::

        image = veltane.load_image("photo.png")           # H x W x 3, uint8 or uint16
        clean = veltane.denoise(image)
        exact = veltane.denoise(image, exact=True, settings={"lumaAmount": 90})
    """
    recipe = _recipe(recipe, profile=profile, preset=preset, settings=settings, threads=threads,
                     guided_chroma=guided_chroma, dark_bias=dark_bias, exact=exact,
                     layout=layout, auto=auto)
    watch = _Watch(progress, on_progress, _GIVEN_PROFILE if recipe.profile else _MEASURED)
    return watch.finished(_veltane._denoise(image, recipe, _crop(crop), channels, out,
                                            watch.hook()))


def denoise_file(src, dst=None, profile=None, preset=None, settings=None, threads=None,
                 crop=None, quality=100, guided_chroma=None, dark_bias=None, progress=None,
                 exact=None, layout=None, *, recipe=None, auto=None, on_progress=None):
    """Denoises an image file as veltane-cli denoise does; returns the path written.

    dst defaults to src with "_rst" before the extension. The file is written atomically, with
    the input's metadata, and never over the input. The options, their defaults and progress
    as for denoise; quality for JPEG, WebP and AVIF.

    Example::

        veltane.denoise_file("photo.jpg", "clean/photo.jpg", quality=95)
        veltane.denoise_file("photo.jpg", "exact/photo.jpg", recipe=veltane.Recipe(exact=True))
    """
    recipe = _recipe(recipe, profile=profile, preset=preset, settings=settings, threads=threads,
                     guided_chroma=guided_chroma, dark_bias=dark_bias, exact=exact,
                     layout=layout, auto=auto)
    watch = _Watch(progress, on_progress, _GIVEN_PROFILE if recipe.profile else _MEASURED)
    dst = None if dst is None else os.fsencode(os.fspath(dst))
    written = _veltane._denoise_file(os.fsencode(os.fspath(src)), dst, recipe, _crop(crop),
                                     quality, watch.hook())
    return watch.finished(os.fsdecode(written))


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
    """The presets, as veltane-cli presets lists them: Preset(index, name, settings). The
    user's preset library is read once, and again only when its file changed.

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

# SPDX-License-Identifier: GPL-3.0-or-later
# Types of the module veltane; the docstrings are the module's own. tests/test_stubs.py holds
# this file to the module.
import os
from typing import Any, Callable, Literal, NamedTuple, TypeAlias

import numpy as np
from numpy.typing import NDArray

_Path: TypeAlias = str | bytes | os.PathLike[str] | os.PathLike[bytes]
_Image: TypeAlias = NDArray[np.uint8] | NDArray[np.uint16]
_Channels: TypeAlias = Literal["RGB", "BGR"]
_Settings: TypeAlias = dict[str, int] | str | None
_Progress: TypeAlias = Callable[[str, int], object] | None
_Crop: TypeAlias = tuple[int, int, int, int] | None

__version__: str
MAX_THREADS: int

class Profile:
    @staticmethod
    def load(path: _Path) -> Profile: ...
    def save(self, path: _Path) -> None: ...
    @property
    def settings(self) -> dict[str, int]: ...
    def __eq__(self, other: object) -> bool: ...

class Preset(NamedTuple):
    index: int  # type: ignore[assignment]  # the field hides tuple.index, as at run time
    name: str
    settings: dict[str, int]

class Progress(NamedTuple):
    fraction: float
    done: int
    total: int

_OnProgress: TypeAlias = Callable[[Progress], object] | None

class Recipe:
    preset: int | str | None
    settings: dict[str, int]
    auto: bool | None
    guided_chroma: bool | None
    dark_bias: bool | None
    exact: bool
    layout: int | None
    threads: int | None
    profile: Profile | None
    def __init__(self, preset: int | str | None = None, settings: _Settings = None,
                 auto: bool | None = None, guided_chroma: bool | None = None,
                 dark_bias: bool | None = None, exact: bool = False, layout: int | None = None,
                 threads: int | None = None, profile: Profile | None = None) -> None: ...
    def replace(self, **changes: Any) -> Recipe: ...
    def __eq__(self, other: object) -> bool: ...

def estimate(image: _Image, preset: int | str | None = None, settings: _Settings = None,
             threads: int | None = None, channels: _Channels = "RGB",
             progress: _Progress = None, exact: bool = False, *,
             on_progress: _OnProgress = None) -> Profile: ...
def denoise(image: _Image, profile: Profile | None = None, preset: int | str | None = None,
            settings: _Settings = None, threads: int | None = None, crop: _Crop = None,
            channels: _Channels = "RGB", guided_chroma: bool | None = None,
            dark_bias: bool | None = None, progress: _Progress = None,
            exact: bool | None = None, layout: int | None = None, *,
            recipe: Recipe | None = None, auto: bool | None = None, out: _Image | None = None,
            on_progress: _OnProgress = None) -> _Image: ...
def denoise_file(src: _Path, dst: _Path | None = None, profile: Profile | None = None,
                 preset: int | str | None = None, settings: _Settings = None,
                 threads: int | None = None, crop: _Crop = None, quality: int = 100,
                 guided_chroma: bool | None = None, dark_bias: bool | None = None,
                 progress: _Progress = None, exact: bool | None = None,
                 layout: int | None = None, *, recipe: Recipe | None = None,
                 auto: bool | None = None, on_progress: _OnProgress = None) -> str: ...
def output_name(src: _Path) -> str: ...
def load_image(path: _Path, channels: _Channels = "RGB") -> _Image: ...
def presets() -> list[Preset]: ...
def existing_output(src: _Path, dst: _Path,
                    crop: _Crop = None) -> Literal["finished", "incomplete", "none"]: ...

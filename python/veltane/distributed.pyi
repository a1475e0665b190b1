# SPDX-License-Identifier: GPL-3.0-or-later
# Types of veltane.distributed; the docstrings are the module's own. tests/test_stubs.py holds
# this file to the module.
import os
from typing import Any, Callable, Iterable, NamedTuple, Sequence, TypeAlias

from distributed import Client

from veltane import Progress

_Path: TypeAlias = str | bytes | os.PathLike[str] | os.PathLike[bytes]

class FileReport(NamedTuple):
    input: str
    output: str
    seconds: float
    error: str | None
    skipped: bool
    redone: bool = False

def denoise_files(paths: Iterable[_Path], out_dir: _Path, client: Client | None = None,
                  skip_existing: bool = False,
                  on_report: Callable[[FileReport], object] | None = None,
                  on_progress: Callable[[Progress], object] | None = None,
                  **settings: Any) -> list[FileReport]: ...
def read_file_list(name: _Path) -> list[str]: ...
def main(argv: Sequence[str] | None = None) -> int: ...

# SPDX-License-Identifier: GPL-3.0-or-later
"""The wheel's extension veltane._veltane, built by the project's CMake build (pyproject.toml
holds the rest).

Environment: CMAKE_BUILD_PARALLEL_LEVEL (default: the processors this process may use) and
VELTANE_CMAKE_ARGS (more -D options, split on spaces).
"""

import atexit
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

from setuptools import Extension, setup
from setuptools.command.build import build
from setuptools.command.build_ext import build_ext
from setuptools.command.egg_info import egg_info

ROOT = os.path.dirname(os.path.abspath(__file__))

# pip builds in the clone: setuptools' build/ would land in the folder developers give their
# CMake build, and egg-info beside the sources. Both go to a folder of this run instead.
_scratch = None


def scratch():
    global _scratch
    if _scratch is None:
        _scratch = tempfile.mkdtemp(prefix="veltane-wheel-")
        atexit.register(shutil.rmtree, _scratch, True)
    return _scratch


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(\s*Veltane\s+VERSION\s+([0-9.]+)", f.read())
    if not match:
        raise RuntimeError("no project(Veltane VERSION ...) in CMakeLists.txt")
    return match.group(1)


class Build(build):
    def initialize_options(self):
        super().initialize_options()
        self.build_base = os.path.join(scratch(), "build")


class EggInfo(egg_info):
    def initialize_options(self):
        super().initialize_options()
        self.egg_base = scratch()


class CMakeBuild(build_ext):
    """Configures the project with only what the module needs and builds its target."""

    def build_extension(self, ext):
        binary = os.path.join(self.build_temp, "cmake")
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(
            self.parallel if isinstance(self.parallel, int) and self.parallel > 0
            else len(os.sched_getaffinity(0)))
        configure = [
            "cmake", "-S", ROOT, "-B", binary,
            "-DCMAKE_BUILD_TYPE=Release",
            # The interpreter that installs the wheel, whose ABI the extension must have.
            "-DPython3_EXECUTABLE=" + sys.executable,
            "-DVELTANE_BUILD_GUI=OFF", "-DVELTANE_BUILD_GIMP=OFF",
            "-DVELTANE_BUILD_TESTS=OFF", "-DVELTANE_BUILD_BENCH=OFF",
            "-DVELTANE_BUILD_PACKAGING=OFF",
            "-DCMAKE_EXPORT_COMPILE_COMMANDS=OFF",
        ] + os.environ.get("VELTANE_CMAKE_ARGS", "").split()
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", binary, "--target", "veltane_python", "-j", jobs],
                       check=True)
        built = glob.glob(os.path.join(binary, "python", "veltane", "_veltane*.so"))
        if len(built) != 1:
            raise RuntimeError("CMake built no single _veltane*.so (found %r): are "
                               "python3-dev and pybind11-dev installed?" % built)
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    ext_modules=[Extension("veltane._veltane", sources=[])],
    cmdclass={"build": Build, "build_ext": CMakeBuild, "egg_info": EggInfo},
)

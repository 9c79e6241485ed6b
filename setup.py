"""The extension of the package comes from the project's CMake build: this
builds its target oq_python (the engine and the module) and the command line
orlanthe-quovaris-cli, and copies both in. OQ_CMAKE_BUILD_DIR names an existing CMake build folder
to build in instead of a fresh one (as the tests do, so that both give the
same module)."""

import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = os.path.dirname(os.path.abspath(__file__))
CLI = "orlanthe-quovaris-cli"


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.environ.get("OQ_CMAKE_BUILD_DIR") or os.path.join(os.path.abspath(self.build_temp), "cmake")
        if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            subprocess.check_call([
                "cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                "-DOQ_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}",
            ])
        jobs = str(len(os.sched_getaffinity(0)))
        subprocess.check_call(["cmake", "--build", build, "--target", "oq_python", CLI, "-j", jobs])
        built = os.path.join(build, "python", "orlanthe_quovaris")
        suffix = next(f for f in os.listdir(built) if f.startswith("_engine.") and f.endswith(".so"))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(built, suffix), target)
        # The command line goes into the package: the cluster program scans
        # folders with it, and the script orlanthe-quovaris-cli runs it.
        programs = os.path.join(os.path.dirname(target), "bin")
        os.makedirs(programs, exist_ok=True)
        shutil.copy2(os.path.join(build, "bin", CLI), os.path.join(programs, CLI))


setup(
    ext_modules=[Extension("orlanthe_quovaris._engine", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-pip"}},
)

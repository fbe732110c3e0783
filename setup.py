"""Builds the extension with the project's CMake build (no network needed):

    /usr/bin/python3 -m pip install --no-build-isolation .

QUORVEL_BUILD_DIR picks the CMake build directory (default build/pip).
"""
import os
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.abspath(os.path.dirname(__file__))


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = os.environ.get("QUORVEL_BUILD_DIR", os.path.join(ROOT, "build", "pip"))
        subprocess.check_call([
            "cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython_EXECUTABLE={sys.executable}", "-DQUORVEL_BUILD_TESTS=OFF", "-DQUORVEL_BUILD_BENCH=OFF",
            "-DQUORVEL_TEST_HOOKS=OFF",  # the module users import carries no test hooks
        ])
        subprocess.check_call(["cmake", "--build", build_dir, "--target", "quorvel_python"])
        # The CMake target writes the module into the source package.
        built = os.path.join(ROOT, "python", "quorvel", "_quorvel" + sysconfig.get_config_var("EXT_SUFFIX"))
        dest = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copyfile(built, dest)


setup(
    packages=["quorvel", "quorvel.ml"],
    package_dir={"": "python"},
    ext_modules=[CMakeExtension("quorvel._quorvel")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)

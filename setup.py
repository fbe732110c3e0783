"""Builds the extension with the project's CMake build (no network needed):

    /usr/bin/python3 -m pip install --no-build-isolation --no-index --no-deps --target <dir> .

(Debian's interpreter refuses installs into its own site-packages; NumPy
comes from python3-numpy.)

QUORVEL_BUILD_DIR picks the CMake build directory (default build-pip);
CMAKE_BUILD_PARALLEL_LEVEL bounds the build's jobs.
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
        # One level below the checkout, as the Makefile's build/: ccache, when
        # CMake finds it, keys its objects on paths relative to the build
        # folder, so a fresh clone reuses the objects of any other checkout's
        # build; without ccache these change nothing.
        build_dir = os.environ.get("QUORVEL_BUILD_DIR", os.path.join(ROOT, "build-pip"))
        env = dict(os.environ)
        env.setdefault("CCACHE_BASEDIR", ROOT)
        env.setdefault("CCACHE_NOHASHDIR", "1")
        subprocess.check_call([
            "cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython_EXECUTABLE={sys.executable}", "-DQUORVEL_BUILD_TESTS=OFF", "-DQUORVEL_BUILD_BENCH=OFF",
            "-DQUORVEL_TEST_HOOKS=OFF",  # the module users import carries no test hooks
        ], env=env)
        subprocess.check_call(["cmake", "--build", build_dir, "--target", "quorvel_python"], env=env)
        # The CMake target writes the module into the source package.
        built = os.path.join(ROOT, "python", "quorvel", "_quorvel" + sysconfig.get_config_var("EXT_SUFFIX"))
        dest = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copyfile(built, dest)


setup(
    # Every folder under python/quorvel/ (tests/python/test_package.py holds
    # this list to the tree).
    packages=["quorvel", "quorvel.ml", "quorvel.vorda"],
    # The native module's exception classes name "_quorvel" as their module.
    py_modules=["_quorvel"],
    package_dir={"": "python"},
    ext_modules=[CMakeExtension("quorvel._quorvel")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)

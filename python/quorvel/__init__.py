"""Quorvel: the workflow engine's Python package."""

import os as _os

# OpenBLAS starts a thread per core when it is loaded (with _quorvel, unless
# NumPy loaded it first), and the module runs BLAS on one thread from import
# on, its pool doing the parallel part: threads started now would only spin
# idle. The variable is read at load alone, so it is put back at once and
# child processes see the environment as it was.
_BLAS_THREADS = "OPENBLAS_NUM_THREADS"
_blas_threads_unset = _BLAS_THREADS not in _os.environ
if _blas_threads_unset:
    _os.environ[_BLAS_THREADS] = "1"
try:
    from . import _quorvel
finally:
    if _blas_threads_unset:
        _os.environ.pop(_BLAS_THREADS, None)
del _BLAS_THREADS, _blas_threads_unset

from ._quorvel import *  # noqa: E402,F401,F403

__all__ = list(_quorvel.__all__)

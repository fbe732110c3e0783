"""Cross-checks against Debian's scikit-learn 1.2.1, which
../shared/tools/ml-peers.sh unpacks and whose folder scripts/test.sh hands
over as QUORVEL_ML_PEERS (or put it on PYTHONPATH yourself).

    peer()                                     the sklearn module; a failure
                                               when CI=true and it is missing,
                                               else the test is skipped
    assert_close(ours, theirs, tol, what)      numbers equal within tol
    fit_both(ours, theirs, x, y)               each fitted on the same data
    compare_outputs(ours, theirs, method, x, tol)
                                               predictions, transforms or
                                               scores of both, compared
    compare_attribute(ours, theirs, name, tol) a fitted attribute of both
    blobs(n_classes, per_class, n_features, spread, seed)
                                               labelled Gaussian blobs, shuffled

Only numbers cross over: our objects never go into the peer's functions,
and the peer's never into ours; both get the same float64 arrays.
"""
import os
import sys

import numpy as np
import pytest

_path = os.environ.get("QUORVEL_ML_PEERS")
if _path and _path not in sys.path:
    sys.path.append(_path)


def peer():
    try:
        import sklearn
        import sklearn.metrics  # noqa: F401
    except ImportError as e:
        why = f"scikit-learn is not importable ({e}); run scripts/test.sh or set QUORVEL_ML_PEERS to what ../shared/tools/ml-peers.sh prints"
        if os.environ.get("CI") == "true":
            pytest.fail(why)
        pytest.skip(why)
    return sklearn


def as_numbers(value):
    if isinstance(value, (list, tuple)):
        return np.asarray(value, dtype=np.float64)
    if isinstance(value, np.ndarray):
        return value.astype(np.float64)
    return np.float64(value)


def assert_close(ours, theirs, tol, what):
    a, b = as_numbers(ours), as_numbers(theirs)
    assert np.shape(a) == np.shape(b), f"{what}: shapes {np.shape(a)} and {np.shape(b)}"
    assert np.array_equal(np.isnan(a), np.isnan(b)), f"{what}: NaN at different places"
    finite = ~np.isnan(a)
    gap = float(np.max(np.abs(a[finite] - b[finite]), initial=0.0))
    assert gap <= tol, f"{what}: ours {a!r} against the peer's {b!r}, largest gap {gap} above {tol}"


def fit_both(ours, theirs, x, y=None):
    x = np.ascontiguousarray(x, dtype=np.float64)
    args = (x,) if y is None else (x, np.ascontiguousarray(y, dtype=np.float64))
    ours.fit(*args)
    theirs.fit(*(a.copy() for a in args))
    return ours, theirs


def compare_outputs(ours, theirs, method, x, tol):
    x = np.ascontiguousarray(x, dtype=np.float64)
    assert_close(getattr(ours, method)(x), getattr(theirs, method)(x.copy()), tol, method)


def compare_attribute(ours, theirs, name, tol):
    assert_close(getattr(ours, name), getattr(theirs, name), tol, name)


def blobs(n_classes, per_class, n_features, spread, seed):
    rng = np.random.default_rng(seed)
    centres = rng.normal(scale=spread, size=(n_classes, n_features))
    x = np.vstack([c + rng.normal(size=(per_class, n_features)) for c in centres])
    y = np.repeat(np.arange(n_classes, dtype=np.float64), per_class)
    order = rng.permutation(len(y))
    return x[order], y[order]

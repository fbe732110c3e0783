"""Every metric function against malformed and unusual arrays in either
place: a refusal is a TypeError, an accepted array scores what its
contiguous copy scores, and no input is changed or keeps a reference. The
arithmetic of a large input lets other threads run meanwhile."""
import sys

import numpy as np
import pytest

import quorvel.ml as ml
from thread_support import releases_gil

# cross_val_score scores an estimator, not two arrays.
METRICS = [n for n in ml.__all__ if n.endswith(("_score", "_error", "_loss", "_matrix", "_corrcoef"))
           and n != "cross_val_score"]
assert len(METRICS) == 25

Y_TRUE = np.array([0.0, 1.0, 1.0, 0.0, 1.0])
SECOND = np.array([0.2, 0.9, 0.6, 0.4, 0.7])


def refused_forms(values):
    swapped = values.astype(values.dtype.newbyteorder())
    return {
        "list": values.tolist(),
        "0-d": np.array(values[0]),
        "3-d": values.reshape(1, 5, 1),
        "int": values.astype(np.int64),
        "float32": values.astype(np.float32),
        "complex": values.astype(np.complex128),
        "object": values.astype(object),
        "foreign byte order": swapped,
        "bool": values > 0.5,
    }


def accepted_forms(values, tmp_path):
    raw = np.zeros(values.size * 8 + 3, dtype=np.uint8)
    unaligned = raw[3:].view(np.float64)
    unaligned[:] = values
    reversed_ = values[::-1].copy()[::-1]
    readonly = values.copy()
    readonly.flags.writeable = False
    path = tmp_path / f"m{id(values)}.f8"
    values.tofile(path)
    mapped = np.memmap(path, dtype=np.float64, mode="r", shape=values.shape)
    wide = np.zeros((values.size, 3))
    wide[:, 1] = values
    return {"unaligned": unaligned, "negative strides": reversed_, "read-only": readonly, "memmap": mapped,
            "column": wide[:, 1]}


def score(name, t, p):
    result = getattr(ml, name)(t, p)
    return result.tolist() if isinstance(result, np.ndarray) else result


@pytest.mark.parametrize("name", METRICS)
def test_refused_forms_are_type_errors_in_either_place(name):
    for position, param in ((0, "y_true"), (1, None)):
        for label, bad in refused_forms(Y_TRUE if position == 0 else SECOND).items():
            args = [Y_TRUE.copy(), SECOND.copy()]
            args[position] = bad
            before = [sys.getrefcount(a) for a in args]
            with pytest.raises(TypeError) as e:
                getattr(ml, name)(*args)
            assert "is not an instance of 'ndarray'" in str(e.value), label
            note = e.value.__notes__[0]
            assert note == f"while processing '{param}'" if param else note.startswith("while processing 'y_"), label
            assert [sys.getrefcount(a) for a in args] == before, label


@pytest.mark.parametrize("name", METRICS)
def test_accepted_forms_score_as_their_copies_and_stay_unchanged(name, tmp_path):
    expected = score(name, Y_TRUE, SECOND)
    for position in (0, 1):
        for label, odd in accepted_forms(Y_TRUE if position == 0 else SECOND, tmp_path).items():
            args = [Y_TRUE, SECOND]
            args[position] = odd
            snapshot = [np.array(a, copy=True).tobytes() for a in args]
            before = [sys.getrefcount(a) for a in args]
            assert score(name, *args) == expected, label
            assert [np.array(a, copy=True).tobytes() for a in args] == snapshot, label
            assert [sys.getrefcount(a) for a in args] == before, label


@pytest.mark.parametrize("name", ["accuracy_score", "mean_squared_error", "r2_score"])
def test_the_arithmetic_of_a_large_input_lets_other_threads_run(name):
    # 10^8 values without their memory: a zero-stride view.
    big = np.broadcast_to(np.float64(1.0), (10**8,))
    assert releases_gil(lambda: getattr(ml, name)(big, big), attempts=1)

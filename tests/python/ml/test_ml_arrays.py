"""The ML area's array conventions, seen through the metric functions: which
arrays are taken (and read correctly in place or through a copy), which are
refused with what note, the borrow of every array argument, and the arrays
handed back."""
import mmap
import os
import subprocess
import sys
import weakref

import numpy as np
import pytest

import quorvel.ml as ml
from quorvel import _quorvel as q

T = np.array([1.0, 2.0, 4.0, 8.0])
P = np.array([1.5, 2.0, 3.0, 9.0])
EXPECTED_MSE = float(np.mean((T - P) ** 2))


def unaligned(values):
    """A float64 array whose data starts one byte past an 8-byte boundary."""
    raw = np.zeros(values.size * 8 + 1, dtype=np.uint8)
    a = raw[1:].view(np.float64)
    a[:] = values
    assert a.ctypes.data % 8 == 1
    return a


class Sub(np.ndarray):
    pass


def accepted_forms():
    base = np.empty(8)
    base[::2] = T
    reversed_copy = T[::-1].copy()
    readonly = T.copy()
    readonly.flags.writeable = False
    odd_stride = np.zeros(4 * 12 + 1, dtype=np.uint8)[1:].view("V12")
    return [
        ("contiguous", T.copy()),
        ("strided", base[::2]),
        ("reversed", reversed_copy[::-1]),
        ("read-only", readonly),
        ("subclass", T.copy().view(Sub)),
        ("unaligned", unaligned(T)),
        ("column of a Fortran matrix", np.asfortranarray(np.stack([T, P], axis=1))[:, 0]),
        ("row of a transposed matrix", np.stack([T, P], axis=1).T[0]),
        ("explicit native order", T.astype("=f8")),
    ]


def run_fresh_interpreter(code, cwd):
    """`code` run by a new interpreter seeing this one's module path; it
    must exit cleanly."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done


@pytest.mark.parametrize("label,y_true", accepted_forms(), ids=[f[0] for f in accepted_forms()])
def test_accepted_forms_are_read_as_their_values(label, y_true):
    before = y_true.tobytes()
    assert ml.mean_squared_error(y_true, P) == pytest.approx(EXPECTED_MSE, rel=0, abs=0)
    assert y_true.tobytes() == before


def test_a_broadcast_array_is_read_through_its_zero_stride():
    ones = np.broadcast_to(np.float64(1.0), (5,))
    assert ml.accuracy_score(ones, np.ones(5)) == 1.0
    assert ml.mean_absolute_error(ones, np.arange(5.0)) == pytest.approx(np.mean(np.abs(1.0 - np.arange(5.0))))


def test_a_memory_mapped_array_is_accepted(tmp_path):
    path = tmp_path / "values.f8"
    T.tofile(path)
    mapped = np.memmap(path, dtype=np.float64, mode="r", shape=(4,))
    assert ml.mean_squared_error(mapped, P) == EXPECTED_MSE
    del mapped


@pytest.mark.parametrize(
    "value,shown",
    [
        ([1.0, 2.0, 4.0, 8.0], "list"),
        ((1.0, 2.0, 4.0, 8.0), "tuple"),
        (np.array([1, 2, 4, 8]), "ndarray"),
        (T.astype(np.float32), "ndarray"),
        (T.astype(np.complex128), "ndarray"),
        (T.astype(object), "ndarray"),
        (T.astype(">f8" if np.little_endian else "<f8"), "ndarray"),
        (np.array(1.0), "ndarray"),
        (T.reshape(4, 1), "ndarray"),
        (T.reshape(1, 2, 2), "ndarray"),
        (np.float64(1.0), "float64"),
        (1.0, "float"),
        (memoryview(T.tobytes()).cast("d"), "memoryview"),
    ],
    ids=["list", "tuple", "int64", "float32", "complex", "object", "foreign-order", "0-d", "n-by-1", "3-d",
         "numpy-scalar", "float", "memoryview"],
)
def test_anything_else_is_refused_with_the_argument_named(value, shown):
    with pytest.raises(TypeError) as e:
        ml.mean_squared_error(value, P)
    assert str(e.value) == f"'{shown}' object is not an instance of 'ndarray'"
    assert e.value.__notes__ == ["while processing 'y_true'"]


def test_the_first_refused_argument_is_the_one_reported():
    with pytest.raises(TypeError) as e:
        ml.log_loss(T, [0.5])
    assert e.value.__notes__ == ["while processing 'y_prob'"]
    with pytest.raises(TypeError) as e:
        ml.log_loss([1.0], [0.5])
    assert e.value.__notes__ == ["while processing 'y_true'"]
    with pytest.raises(TypeError) as e:
        ml.mean_squared_error(None, P)
    assert str(e.value) == "'None' is not an instance of 'ndarray'"


def test_call_shape_errors_name_the_function():
    with pytest.raises(TypeError, match=r"accuracy_score\(\) missing 1 required positional argument: 'y_pred'"):
        ml.accuracy_score(T)
    with pytest.raises(TypeError, match="takes 2 positional arguments but 3 were given"):
        ml.accuracy_score(T, P, P)
    with pytest.raises(TypeError, match="unexpected keyword argument 'sample_weight'"):
        ml.accuracy_score(T, P, sample_weight=P)
    assert ml.accuracy_score(y_pred=P, y_true=T) == 0.25


class TestBorrows:
    def test_an_array_under_a_write_borrow_is_refused_and_left_untouched(self):
        held = T.copy()
        q._ml_take_write_borrow(held)
        try:
            for args, param in [((held, P), "y_true"), ((T, held), "y_pred"), ((held[1:], P[1:]), "y_true")]:
                with pytest.raises(RuntimeError) as e:
                    ml.mean_squared_error(*args)
                assert str(e.value) == "Already mutably borrowed"
                assert e.value.__notes__ == [f"while processing '{param}'"]
            # Memory the write borrow does not reach stays free.
            assert ml.mean_squared_error(T, P) == EXPECTED_MSE
        finally:
            assert q._ml_drop_write_borrow(held) is True
        assert ml.mean_squared_error(held, P) == EXPECTED_MSE
        assert q._ml_drop_write_borrow(held) is False

    def test_read_borrows_end_with_each_call(self):
        a = T.copy()
        for _ in range(3):
            ml.mean_squared_error(a, a)
        q._ml_take_write_borrow(a)  # nothing of the calls is left holding it
        q._ml_drop_write_borrow(a)

    def test_a_failed_call_releases_its_borrows(self):
        a = T.copy()
        with pytest.raises(TypeError):
            ml.mean_squared_error(a, [1.0])
        with pytest.raises(RuntimeError, match="dimension mismatch"):
            ml.mean_squared_error(a, a[:2])
        q._ml_take_write_borrow(a)
        q._ml_drop_write_borrow(a)

    def test_write_borrows_are_exclusive_and_need_a_writeable_array(self):
        a = T.copy()
        q._ml_take_write_borrow(a)
        try:
            with pytest.raises(RuntimeError, match="Already borrowed"):
                q._ml_take_write_borrow(a[::2])
        finally:
            q._ml_drop_write_borrow(a)
        frozen = T.copy()
        frozen.flags.writeable = False
        with pytest.raises(ValueError, match="array is not writeable"):
            q._ml_take_write_borrow(frozen)

    def test_the_tracker_is_one_capsule_on_numpy(self):
        import numpy.core.multiarray as multiarray

        ml.mean_squared_error(T, P)  # the first borrow makes or finds it
        capsule = multiarray._QUORVEL_ARRAY_BORROWS
        assert type(capsule).__name__ == "PyCapsule"
        ml.mean_squared_error(T, P)
        assert multiarray._QUORVEL_ARRAY_BORROWS is capsule


def test_numpy_is_had_on_the_first_array_not_at_import(tmp_path):
    # A fresh interpreter: importing the module leaves NumPy out; the first
    # array call imports it and makes the borrow tracker.
    child = (
        "import sys\n"
        "import quorvel\n"
        "from quorvel import ml\n"
        "print('numpy' in sys.modules)\n"
        "print(ml.accuracy_score.__name__, ml.LinearRegression().__class__.__name__)\n"
        "print('numpy' in sys.modules)\n"
        "import numpy as np\n"
        "print(ml.accuracy_score(np.array([1.0, 0.0]), np.array([1.0, 1.0])))\n"
        "print(type(sys.modules['numpy.core.multiarray']._QUORVEL_ARRAY_BORROWS).__name__)\n"
    )
    done = run_fresh_interpreter(child, tmp_path)
    assert done.stdout.split() == ["False", "accuracy_score", "LinearRegression", "False", "0.5", "PyCapsule"]


def test_result_arrays_are_new_float64_arrays_owning_their_memory():
    t, p = np.array([0.0, 1.0, 1.0]), np.array([0.0, 1.0, 2.0])
    m = ml.confusion_matrix(t, p)
    assert m.dtype == np.float64 and m.shape == (3, 3)
    assert m.flags.c_contiguous and m.flags.writeable
    assert not np.shares_memory(m, t) and not np.shares_memory(m, p)
    m[0, 0] = 7.0  # the caller's to change
    again = ml.confusion_matrix(t, p)
    assert again[0, 0] == 1.0 and not np.shares_memory(m, again)
    # The engine's result is the memory itself, kept by a capsule.
    assert type(m.base).__name__ == "PyCapsule"


def test_ml_entries_are_the_native_modules_own():
    assert ml.accuracy_score is q.accuracy_score
    assert set(ml.__all__) <= set(q.__all__)
    assert q.accuracy_score.__module__ == q.__name__
    assert ml.use_device.__module__ == "quorvel.ml"
    with pytest.raises(AttributeError):
        ml.use_device("cpu").__dict__
    with pytest.raises(TypeError):
        weakref.ref(ml.use_device("cpu"))
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Mine", (ml.use_device,), {})


def test_docstrings_carry_the_signature_and_summary():
    assert ml.accuracy_score.__text_signature__ == "(y_true, y_pred)"
    assert ml.accuracy_score.__doc__ == "Accuracy: fraction of correct predictions."
    assert ml.confusion_matrix.__doc__ == (
        "Confusion matrix for classification.\n\nReturns:\n"
        "    2D numpy array of shape (n_classes, n_classes) with u64 counts cast to f64.")
    assert ml.balanced_accuracy_score.__text_signature__ == "(y_true, y_pred, adjusted=False)"


def test_sixteen_threads_meet_the_first_array_call_at_once(tmp_path):
    # Every thread's first call may be the one that imports NumPy and makes
    # the tracker; each gets its right answer and all share one capsule.
    child = (
        "import sys, threading\n"
        "import numpy as np\n"
        "from quorvel import ml\n"
        "gate = threading.Barrier(16)\n"
        "out, errors = [], []\n"
        "def run(i):\n"
        "    t, p = np.full(4, float(i)), np.full(4, float(i) + 1.0)\n"
        "    gate.wait()\n"
        "    try:\n"
        "        out.append(ml.mean_squared_error(t, p) + ml.accuracy_score(t, t))\n"
        "    except BaseException as e:\n"
        "        errors.append(repr(e))\n"
        "threads = [threading.Thread(target=run, args=(i,)) for i in range(16)]\n"
        "[t.start() for t in threads]\n"
        "[t.join() for t in threads]\n"
        "capsule = sys.modules['numpy.core.multiarray']._QUORVEL_ARRAY_BORROWS\n"
        "ml.mean_squared_error(np.zeros(2), np.zeros(2))\n"
        "print(errors, sorted(set(out)), capsule is sys.modules['numpy.core.multiarray']._QUORVEL_ARRAY_BORROWS)\n"
    )
    done = run_fresh_interpreter(child, tmp_path)
    assert done.stdout.strip() == "[] [2.0] True"

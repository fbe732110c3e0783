"""Hostile arrays through every class, and one object fitted from two
threads. Random 2-D arrays holding NaN, infinities, -0.0 and huge
magnitudes go through fit and transform of each class: the answer is a
typed error or an array of the input's row count, never a crash, and a
finite answer wherever the class's contract promises one. Two threads
fitting one object leave one of the two models whole; a transform running
meanwhile sees the old or the new model."""
import threading

import numpy as np
import pytest

import quorvel.ml as ml
from thread_support import finishes, run_threads

SPECIALS = np.array([np.nan, np.inf, -np.inf, -0.0, 0.0, 1e308, -1e308, 5e-324, 1.0, -1.0])

# (make, whether a successful transform of finite data must be finite)
MAKERS = [
    (ml.StandardScaler, True), (ml.MinMaxScaler, True), (ml.MaxAbsScaler, True), (ml.RobustScaler, True),
    (ml.Normalizer, True), (ml.Binarizer, True), (ml.PowerTransformer, False), (ml.QuantileTransformer, True),
    (ml.OrdinalEncoder, True), (ml.OneHotEncoder, True), (ml.SimpleImputer, True),
    (lambda: ml.KNNImputer(2), False), (lambda: ml.IterativeImputer(3), False), (ml.PolynomialFeatures, False),
    (lambda: ml.RBFSampler(n_components=8, random_state=1), False),
    (lambda: ml.Nystroem(n_components=5, random_state=1), False),
]


def hostile(rng, rows, cols):
    x = rng.normal(scale=10.0, size=(rows, cols)).round(1)
    mask = rng.random((rows, cols)) < 0.3
    x[mask] = rng.choice(SPECIALS, size=mask.sum())
    return x


@pytest.mark.parametrize("make, finite_out", MAKERS, ids=lambda v: repr(v()) if callable(v) else None)
def test_hostile_arrays_give_a_typed_error_or_a_shaped_answer(make, finite_out):
    rng = np.random.default_rng(11)
    for trial in range(40):
        rows, cols = int(rng.integers(0, 7)), int(rng.integers(1, 4))
        x = hostile(rng, rows, cols)
        obj = make()
        try:
            obj.fit(x)
        except RuntimeError as e:
            assert str(e).startswith(("invalid input: ", "invalid parameter ", "numerical error: ",
                                      "linear algebra error: ")), str(e)
            continue
        for probe in (x, hostile(rng, 3, cols), np.clip(np.nan_to_num(x), -50, 50)):
            try:
                out = obj.transform(probe)
            except RuntimeError as e:
                assert str(e).startswith(("invalid input: ", "dimension mismatch: ")), str(e)
                continue
            assert out.dtype == np.float64 and out.shape[0] == probe.shape[0]
        if finite_out and np.isfinite(x).all() and np.abs(x).max(initial=0) < 1e6 and rows > 0:
            assert np.isfinite(obj.transform(x)).all()


def test_label_classes_take_hostile_labels():
    rng = np.random.default_rng(4)
    for _ in range(30):
        y = rng.choice(SPECIALS, size=int(rng.integers(0, 6)))
        for obj in (ml.LabelEncoder(), ml.LabelBinarizer()):
            try:
                obj.fit(y)
            except RuntimeError as e:
                assert str(e).startswith("invalid input: ")
                continue
            try:
                out = obj.transform(y)
            except RuntimeError as e:
                assert str(e).startswith("invalid input: ")
                continue
            assert len(out) == len(y)


THREAD_CLASSES = [
    lambda: ml.StandardScaler(), lambda: ml.QuantileTransformer(50), lambda: ml.KNNImputer(3),
    lambda: ml.OneHotEncoder(),
]


@pytest.mark.parametrize("make", THREAD_CLASSES, ids=lambda m: type(m()).__name__)
def test_two_threads_fitting_one_object_leave_one_whole_model(make):
    rng = np.random.default_rng(8)
    a = rng.integers(0, 5, size=(40_000, 4)).astype(np.float64)
    b = rng.integers(10, 14, size=(60_000, 4)).astype(np.float64) * 3.0
    probe = np.vstack([a[:3], b[:3]])
    results = []
    for x in (a, b):
        ref = make()
        ref.fit(x)
        try:
            results.append(ref.transform(probe))
        except RuntimeError as e:  # the encoder knows the categories of one side only
            results.append(str(e))
    for _ in range(3):
        shared = make()
        seen = []
        stop = threading.Event()

        def reader():
            while not stop.is_set():
                try:
                    seen.append(shared.transform(probe))
                except RuntimeError as e:
                    seen.append(str(e))

        t = threading.Thread(target=reader)
        t.start()
        try:
            finishes(lambda: run_threads(lambda i: shared.fit((a, b)[i]), 2), timeout=300)
        finally:
            stop.set()
            t.join()

        def same(u, v):
            return u == v if isinstance(u, str) or isinstance(v, str) else np.array_equal(u, v, equal_nan=True)

        try:
            final = shared.transform(probe)
        except RuntimeError as e:
            final = str(e)
        assert any(same(final, r) for r in results)
        unfitted = f"{type(shared).__name__} is not fitted yet -- call fit() first"
        for s in seen:
            assert (isinstance(s, str) and s == unfitted) or any(same(s, r) for r in results)

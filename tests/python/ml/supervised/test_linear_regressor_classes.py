"""The fourteen linear regressor classes: constructors and their
conversions, get_params, __repr__, the shared fit / predict / score paths,
the class surface, and one object shared by threads."""
import sys
import threading
import time

import numpy as np
import pytest

import quorvel.ml as ml
from thread_support import finishes, run_threads

RNG = np.random.default_rng(3)
X = RNG.normal(size=(40, 3))
Y = X @ np.array([1.5, -2.0, 0.5]) + 3.0 + RNG.normal(scale=0.1, size=40)
POSITIVE_Y = np.exp(0.2 * X[:, 0]) + 0.5

CLASSES = [
    ml.LinearRegression, ml.Ridge, ml.RidgeCV, ml.Lasso, ml.ElasticNet, ml.BayesianRidge, ml.ARDRegression,
    ml.HuberRegressor, ml.RANSACRegressor, ml.TheilSenRegressor, ml.PoissonRegressor, ml.GammaRegressor,
    ml.TweedieRegressor, ml.SGDRegressor,
]


def target_for(cls):
    return POSITIVE_Y if cls in (ml.PoissonRegressor, ml.GammaRegressor) else Y


# ---------------------------------------------------------------------------
# get_params: the engine record's own names, in byte order

@pytest.mark.parametrize("make, expected", [
    (lambda: ml.LinearRegression(), {"fit_intercept": True}),
    (lambda: ml.Ridge(alpha=2.5), {"alpha": 2.5, "fit_intercept": True}),
    (lambda: ml.RidgeCV(), {"fit_intercept": True}),
    (lambda: ml.Lasso(alpha=0.5, max_iter=50), {"alpha": 0.5, "fit_intercept": True, "l1_ratio": 1.0}),
    (lambda: ml.ElasticNet(0.1, 0.9), {"alpha": 0.1, "fit_intercept": True, "l1_ratio": 0.9}),
    (lambda: ml.BayesianRidge(), {"fit_intercept": True, "max_iter": 300, "tol": 0.001}),
    (lambda: ml.ARDRegression(max_iter=7, tol=0.5), {"fit_intercept": True, "max_iter": 7, "tol": 0.5}),
    (lambda: ml.HuberRegressor(2.0), {"alpha": 0.0001, "epsilon": 2.0, "fit_intercept": True, "max_iter": 100}),
    (lambda: ml.RANSACRegressor(), {"fit_intercept": True, "max_trials": 100}),
    (lambda: ml.TheilSenRegressor(), {"fit_intercept": True, "max_subpopulation": 10000}),
    (lambda: ml.PoissonRegressor(), {"alpha": 1.0, "fit_intercept": True}),
    (lambda: ml.GammaRegressor(fit_intercept=False), {"alpha": 1.0, "fit_intercept": False}),
    (lambda: ml.TweedieRegressor(1.5), {"alpha": 1.0, "fit_intercept": True, "max_iter": 100, "power": 1.5}),
    (lambda: ml.SGDRegressor(),
     {"alpha": 0.0001, "eta0": 0.01, "fit_intercept": True, "max_iter": 1000, "tol": 0.001}),
    (lambda: ml.Ridge(alpha=True, fit_intercept=np.bool_(False)), {"alpha": 1.0, "fit_intercept": False}),
    (lambda: ml.Lasso(max_iter=True), {"alpha": 1.0, "fit_intercept": True, "l1_ratio": 1.0}),
    (lambda: ml.ElasticNet(alpha=-1.0, l1_ratio=2.0, max_iter=0),
     {"alpha": -1.0, "fit_intercept": True, "l1_ratio": 2.0}),
])
def test_get_params_reports_the_record_names_in_byte_order(make, expected):
    params = make().get_params()
    assert params == expected
    assert list(params) == sorted(params)
    assert [type(v) for v in params.values()] == [type(v) for v in expected.values()]


def test_counts_keep_their_value_and_bools_count_as_ints():
    assert ml.TweedieRegressor(max_iter=True).get_params()["max_iter"] == 1
    assert type(ml.TweedieRegressor(max_iter=True).get_params()["max_iter"]) is int


# ---------------------------------------------------------------------------
# Constructor refusals

@pytest.mark.parametrize("make, error, text, note", [
    (lambda: ml.Lasso(max_iter=-1), OverflowError, None, "max_iter"),
    (lambda: ml.Lasso(max_iter=2 ** 64), OverflowError, None, "max_iter"),
    (lambda: ml.Lasso(max_iter=2 ** 63), OverflowError, None, "max_iter"),
    (lambda: ml.Lasso(max_iter=10.0), TypeError, None, "max_iter"),
    (lambda: ml.Lasso(max_iter=None), TypeError, None, "max_iter"),
    (lambda: ml.Ridge(alpha="1"), TypeError, None, "alpha"),
    (lambda: ml.Ridge(alpha=None), TypeError, None, "alpha"),
    (lambda: ml.Ridge(fit_intercept=1), TypeError, "'int' object is not an instance of 'bool'", "fit_intercept"),
    (lambda: ml.Ridge(fit_intercept=None), TypeError, "'None' is not an instance of 'bool'", "fit_intercept"),
    (lambda: ml.SGDRegressor(loss="Huber"), ValueError,
     "unknown loss: 'Huber' \u2014 use squared_error, huber, epsilon_insensitive", None),
    (lambda: ml.SGDRegressor(penalty="L2"), ValueError,
     "unknown penalty: 'L2' \u2014 use l1, l2, elasticnet, none", None),
    (lambda: ml.SGDRegressor(loss="x", penalty="y"), ValueError,
     "unknown loss: 'x' \u2014 use squared_error, huber, epsilon_insensitive", None),
    (lambda: ml.SGDRegressor(loss="Huber", max_iter=1.5), TypeError, None, "max_iter"),
    (lambda: ml.SGDRegressor(penalty=None), TypeError, "'None' is not an instance of 'str'", "penalty"),
    (lambda: ml.SGDRegressor(loss=3), TypeError, "'int' object is not an instance of 'str'", "loss"),
    (lambda: ml.RidgeCV(alphas="abc"), TypeError, None, "alphas"),
    (lambda: ml.RidgeCV(alphas=5), TypeError, "'int' object is not an instance of 'Sequence'", "alphas"),
    (lambda: ml.RidgeCV(alphas=[1.0, "a"]), TypeError, None, "alphas"),
    (lambda: ml.Ridge(1.0, True, 3), TypeError, None, None),
    (lambda: ml.Ridge(X=1), TypeError, None, None),
])
def test_constructor_refusals(make, error, text, note):
    with pytest.raises(error) as raised:
        make()
    if text is not None:
        assert str(raised.value) == text
    notes = getattr(raised.value, "__notes__", [])
    if note is None:
        assert not any("while processing" in n for n in notes)
    else:
        assert f"while processing '{note}'" in notes


def test_sgd_regressor_accepts_each_option_text():
    for loss in ("squared_error", "huber", "epsilon_insensitive"):
        for penalty in ("l1", "l2", "elasticnet", "none"):
            ml.SGDRegressor(loss=loss, penalty=penalty)


def test_ridge_cv_alphas_take_any_sequence_and_fail_at_fit_when_empty():
    for alphas in (None, (1, 2), [0.5], range(1, 3), np.array([1.0, 2.0])):
        ml.RidgeCV(alphas=alphas).fit(X, Y)
    empty = ml.RidgeCV(alphas=[])
    with pytest.raises(RuntimeError, match="must have at least one alpha"):
        empty.fit(X, Y)


def test_ranges_are_checked_by_fit_not_the_constructor():
    model = ml.ElasticNet(alpha=-1.0)
    with pytest.raises(RuntimeError, match="alpha"):
        model.fit(X, Y)
    assert repr(model) == "ElasticNet(unfitted)"


# ---------------------------------------------------------------------------
# The shared paths

@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_each_class_fits_predicts_scores_and_reprs(cls):
    model = cls()
    assert repr(model) == f"{cls.__name__}(unfitted)"
    with pytest.raises(RuntimeError) as raised:
        model.predict(X)
    assert str(raised.value) == f"{cls.__name__} is not fitted yet -- call fit() first"
    with pytest.raises(RuntimeError) as raised:
        model.score(X, Y)
    who = "LinearRegression" if cls is ml.LinearRegression else "Estimator"
    assert str(raised.value) == f"{who} is not fitted yet -- call fit() first"
    y = target_for(cls)
    assert model.fit(X, y) is None
    assert repr(model) == f"{cls.__name__}(fitted)"
    p = model.predict(X)
    assert p.dtype == np.float64 and p.shape == (40,) and p.flags.writeable
    assert not np.shares_memory(p, X)
    assert np.all(np.isfinite(p))
    assert isinstance(model.score(X, y), float)
    # the fixed seeds: the same data gives the same model
    again = cls()
    again.fit(X, y)
    np.testing.assert_array_equal(again.predict(X), p)


def test_a_refused_fit_keeps_the_earlier_model():
    model = ml.Ridge()
    model.fit(X, Y)
    before = model.predict(X)
    with pytest.raises(RuntimeError) as raised:
        model.fit(X[:3], Y[:2])
    assert str(raised.value) == "dimension mismatch: expected X has 3 samples, got y has 2 samples"
    np.testing.assert_array_equal(model.predict(X), before)
    with pytest.raises(RuntimeError, match="invalid input: X has 0 samples"):
        model.fit(X[:0], Y[:0])


def test_a_failed_first_fit_stays_unfitted():
    model = ml.GammaRegressor()
    with pytest.raises(RuntimeError):
        model.fit(X, -np.abs(Y) - 1.0)
    assert repr(model) == "GammaRegressor(unfitted)"
    model.fit(X, POSITIVE_Y)
    assert repr(model) == "GammaRegressor(fitted)"


@pytest.mark.parametrize("bad, what", [
    (X.tolist(), "'list' object is not an instance of 'ndarray'"),
    (X.astype(np.int64), "'ndarray' object is not an instance of 'ndarray'"),
    (X.astype(np.float32), "'ndarray' object is not an instance of 'ndarray'"),
    (X[None], "'ndarray' object is not an instance of 'ndarray'"),
])
def test_arrays_other_than_float64_of_the_right_rank_are_refused(bad, what):
    model = ml.Lasso()
    with pytest.raises(TypeError) as raised:
        model.fit(bad, Y)
    assert str(raised.value) == what
    assert "while processing 'x'" in raised.value.__notes__
    with pytest.raises(TypeError) as raised:
        model.fit(X, Y.tolist())
    assert "while processing 'y'" in raised.value.__notes__


def test_strided_arrays_are_read_in_place():
    model = ml.LinearRegression()
    model.fit(X, Y)
    flipped = np.asfortranarray(X)[::-1]
    np.testing.assert_allclose(model.predict(flipped), model.predict(X)[::-1], rtol=0, atol=1e-12)
    model.fit(X.T.copy().T[::-1], Y[::-1])


def test_r2_score_rules():
    model = ml.LinearRegression()
    model.fit(X, Y)
    assert model.score(X, np.full(40, 2.0)) == 0.0
    # predictions paired up to the shorter; mean and total sum over all of y
    p = model.predict(X[:2])
    y = np.array([p[0], p[1], p[0] + 3.0])
    m = y.mean()
    expected = 1.0 - 0.0 / float(np.sum((y - m) ** 2))
    assert model.score(X[:2], y) == pytest.approx(expected, abs=1e-12)
    y2 = Y[:2].copy()
    p3 = model.predict(X[:3])
    expected = 1.0 - float(np.sum((y2 - p3[:2]) ** 2)) / float(np.sum((y2 - y2.mean()) ** 2))
    assert model.score(X[:3], y2) == pytest.approx(expected, rel=1e-12)
    ours = model.score(X, Y)
    assert ours == pytest.approx(ml.r2_score(Y, model.predict(X)), abs=1e-12)


# ---------------------------------------------------------------------------
# The class surface

@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_the_surface_of_each_class(cls):
    assert cls.__module__ == "quorvel.ml"
    assert cls.fit.__text_signature__ == "($self, x, y)"
    assert cls.predict.__text_signature__ == "($self, x)"
    assert cls.score.__text_signature__ == "($self, x, y)"
    assert cls.get_params.__text_signature__ == "($self)"
    public = sorted(n for n in dir(cls) if not n.startswith("_"))
    assert public == ["fit", "get_params", "predict", "score"]
    model = cls()
    with pytest.raises(TypeError):
        model.get_params(deep=False)
    with pytest.raises(TypeError):
        model.fit(X=X, y=Y)
    with pytest.raises(AttributeError):
        model.set_params(alpha=1.0)
    with pytest.raises(AttributeError):
        model.extra = 1
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert cls.__doc__.splitlines()[0]
    if cls not in (ml.LinearRegression, ml.Ridge):
        for name in ("fit", "predict", "score", "get_params"):
            assert getattr(cls, name).__doc__ in (None, "")


def test_method_texts_of_ridge_and_linear_regression():
    assert ml.Ridge.fit.__doc__ == "Fit the model on training data."
    assert ml.Ridge.predict.__doc__ == "Predict target values."
    assert ml.Ridge.score.__doc__ == "Return R^2 score."
    assert ml.Ridge.get_params.__doc__ in (None, "")
    assert ml.LinearRegression.get_params.__doc__ == "Get hyperparameters as a dict."
    assert ml.LinearRegression.fit.__doc__.startswith("Fit the model on training data.")
    assert "shape (n_samples,)" in ml.LinearRegression.predict.__doc__
    assert ml.LinearRegression.score.__doc__.startswith("Return R^2 score on test data.")
    assert "Example:" in ml.LinearRegression.__doc__


def test_fit_returns_none_so_chaining_fails():
    with pytest.raises(AttributeError):
        ml.Ridge().fit(X, Y).predict(X)


# ---------------------------------------------------------------------------
# Threads

def test_threads_sharing_one_ridge_see_whole_models():
    model = ml.Ridge()
    targets = [Y * (k + 1) for k in range(4)]
    fits = []
    for t in targets:
        ref = ml.Ridge()
        ref.fit(X, t)
        fits.append(ref.predict(X))
    model.fit(X, targets[0])

    def worker(k):
        for i in range(30):
            if (i + k) % 2:
                model.fit(X, targets[(i + k) % 4])
            else:
                p = model.predict(X)
                assert any(np.array_equal(p, f) for f in fits)

    finishes(lambda: run_threads(worker, 8))


def test_a_large_fit_lets_other_threads_run_and_keeps_its_arrays():
    rng = np.random.default_rng(11)
    x = rng.normal(size=(200_000, 50))
    y = x @ rng.normal(size=50)
    model = ml.Ridge()
    state = {"in_fit": False, "ticks": 0, "resize": None}
    stop = threading.Event()

    def counter():
        # Runs only while the fit has given the interpreter lock up: the
        # switch interval below keeps it from taking it any other way.
        while not stop.is_set():
            if state["in_fit"]:
                state["ticks"] += 1
                if state["resize"] is None:
                    try:
                        x.resize((10, 10), refcheck=True)
                        state["resize"] = "resized"
                    except ValueError as e:
                        state["resize"] = e
            time.sleep(0)

    old = sys.getswitchinterval()
    sys.setswitchinterval(5.0)
    c = threading.Thread(target=counter)
    try:
        c.start()
        state["in_fit"] = True
        model.fit(x, y)
        state["in_fit"] = False
    finally:
        stop.set()
        sys.setswitchinterval(old)
        c.join(30)
    assert state["ticks"] > 0
    assert isinstance(state["resize"], ValueError), state["resize"]
    assert x.shape == (200_000, 50)


# ---------------------------------------------------------------------------
# Taken as an estimator elsewhere: a copy of the parameters, never the model

@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_the_server_fits_a_copy_and_leaves_the_instance(cls):
    y = target_for(cls)
    model = cls()
    reference = cls()
    reference.fit(X, y)
    server = ml.InferenceServer()
    server.load_model("m", model, X, y)
    assert repr(model) == f"{cls.__name__}(unfitted)"
    served = np.asarray(server.predict("m", X[:1].copy()))
    np.testing.assert_allclose(served.ravel(), reference.predict(X[:1]), rtol=0, atol=1e-9)

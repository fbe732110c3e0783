"""GridSearchCV and RandomizedSearchCV: candidate order and ranks, the
grid reader's conversions and refusals, the not-fitted texts, the text
forms, refits, and what fit leaves behind when it fails."""
import gc

import numpy as np
import pytest

import quorvel.ml as ml

RNG = np.random.default_rng(3)
X = RNG.normal(size=(60, 4))
Y = X @ np.array([1.0, -0.5, 2.0, 0.0]) + RNG.normal(scale=0.3, size=60)


def raises(exc, text, f, *args, **kwargs):
    with pytest.raises(exc) as info:
        f(*args, **kwargs)
    assert str(info.value) == text
    return info.value


def test_grid_order_ranks_and_results():
    gs = ml.GridSearchCV(ml.Ridge(), {"fit_intercept": [True, False], "alpha": [0.1, 1.0]})
    assert repr(gs) == "GridSearchCV(scoring='r2', cv=5, unfitted)"
    assert gs.fit(X, Y) is None
    assert repr(gs) == "GridSearchCV(scoring='r2', cv=5, fitted)"
    rows = gs.cv_results_
    assert [list(r) for r in rows] == [["params", "mean_test_score", "std_test_score", "rank"]] * 4
    assert [r["params"] for r in rows] == [
        {"alpha": 0.1, "fit_intercept": True}, {"alpha": 0.1, "fit_intercept": False},
        {"alpha": 1.0, "fit_intercept": True}, {"alpha": 1.0, "fit_intercept": False}]
    assert sorted(r["rank"] for r in rows) == [1, 2, 3, 4]
    best = min(rows, key=lambda r: r["rank"])
    assert gs.best_params_ == best["params"] and list(gs.best_params_) == ["alpha", "fit_intercept"]
    assert gs.best_score_ == best["mean_test_score"] == max(r["mean_test_score"] for r in rows)
    # The best candidate refitted on every row.
    refit = ml.Ridge(**{k: v for k, v in gs.best_params_.items()})
    refit.fit(X, Y)
    np.testing.assert_allclose(gs.predict(X), refit.predict(X), atol=1e-12)
    # Each read is a new object.
    gs.best_params_["alpha"] = 99
    assert gs.best_params_ == best["params"]


def test_equal_means_rank_the_earlier_first():
    gs = ml.GridSearchCV(ml.LinearRegression(), {"unknown_name": [1, 2, 3]})
    gs.fit(X, Y)
    assert [r["rank"] for r in gs.cv_results_] == [1, 2, 3]
    assert gs.best_params_ == {"unknown_name": 1}


def test_negated_scorer_and_empty_grid():
    gs = ml.GridSearchCV(ml.Ridge(), {"alpha": [1000.0, 0.01]}, scoring="neg_mean_squared_error", cv=3)
    gs.fit(X, Y)
    assert all(r["mean_test_score"] <= 0 for r in gs.cv_results_)
    assert gs.best_params_ == {"alpha": 0.01}
    assert repr(gs) == "GridSearchCV(scoring='neg_mean_squared_error', cv=3, fitted)"
    once = ml.GridSearchCV(ml.Ridge(alpha=2.0), {})
    once.fit(X, Y)
    assert len(once.cv_results_) == 1 and once.best_params_ == {}
    plain = ml.Ridge(alpha=2.0)
    plain.fit(X, Y)
    np.testing.assert_allclose(once.predict(X), plain.predict(X), atol=1e-12)


def test_grid_reader_conversions_and_refusals():
    gs = ml.GridSearchCV(ml.LinearRegression(), {"alpha": [0.1, 1, True, None, "x", np.bool_(False), np.int64(7),
                                                           2 ** 70, np.float32(0.5)]})
    gs.fit(X, Y)
    values = [r["params"]["alpha"] for r in gs.cv_results_]
    assert values == [0.1, 1, True, None, "x", False, 7, float(2 ** 70), 0.5]
    assert [type(v) for v in values] == [float, int, bool, type(None), str, bool, int, float, float]
    cases = [
        ({"alpha": (0.1, 1.0)}, TypeError, "param_grid values must be lists, got tuple for key 'alpha'"),
        ({"alpha": [{}]}, TypeError, "unsupported parameter value type: dict"),
        ({"alpha": [[1]]}, TypeError, "unsupported parameter value type: list"),
        ({1: [1]}, TypeError, None),
    ]
    for grid, exc, text in cases:
        with pytest.raises(exc) as info:
            ml.GridSearchCV(ml.Ridge(), grid)
        if text is not None:
            assert str(info.value) == text
    with pytest.raises(TypeError):
        ml.GridSearchCV(ml.Ridge(), [("alpha", [1.0])])
    with pytest.raises(TypeError):
        ml.RandomizedSearchCV(ml.Ridge(), None)
    raises(TypeError, "param_grid values must be lists, got tuple for key 'a'",
           ml.RandomizedSearchCV, ml.Ridge(), {"a": (1,)})


def test_unfitted_texts_and_attributes():
    gs = ml.GridSearchCV(ml.Ridge(), {"alpha": [1.0]})
    rs = ml.RandomizedSearchCV(ml.Ridge(), {"alpha": [1.0]})
    for name in ("best_params_", "best_score_", "cv_results_"):
        raises(RuntimeError, "GridSearchCV is not fitted yet", getattr, gs, name)
    for name in ("best_params_", "best_score_"):
        raises(RuntimeError, "Not fitted yet", getattr, rs, name)
    with pytest.raises(AttributeError):
        rs.cv_results_
    raises(RuntimeError, "GridSearchCV is not fitted yet -- call fit() first", gs.predict, X)
    raises(RuntimeError, "RandomizedSearchCV is not fitted yet -- call fit() first", rs.predict, X)
    with pytest.raises(AttributeError):
        gs.best_score_ = 1.0


def test_fit_failures_keep_the_previous_result():
    gs = ml.GridSearchCV(ml.Ridge(), {"alpha": [0.5, 5.0]}, scoring="nope")
    raises(RuntimeError, "invalid input: unknown scorer: 'nope'", gs.fit, X, Y)
    assert repr(gs).endswith("unfitted)")
    good = ml.GridSearchCV(ml.Ridge(), {"alpha": [0.5, 5.0]})
    good.fit(X, Y)
    before = good.cv_results_
    with pytest.raises(RuntimeError) as info:
        good.fit(X, Y[:-1])
    assert "dimension mismatch" in str(info.value)
    assert good.cv_results_ == before
    raises(RuntimeError, "invalid input: param_grid is empty",
           ml.GridSearchCV(ml.Ridge(), {"alpha": []}).fit, X, Y)
    with pytest.raises(RuntimeError):
        ml.GridSearchCV(ml.Ridge(), {"alpha": [1.0]}, cv=1).fit(X, Y)
    with pytest.raises(RuntimeError):
        ml.GridSearchCV(ml.Ridge(), {"alpha": [1.0]}, cv=61).fit(X, Y)


def test_searches_refit_any_number_of_times():
    gs = ml.GridSearchCV(ml.Ridge(), {"alpha": [0.1, 10.0]})
    gs.fit(X, Y)
    gs.fit(X, -Y)
    ridge = ml.Ridge(**gs.best_params_)
    ridge.fit(X, -Y)
    np.testing.assert_allclose(gs.predict(X), ridge.predict(X), atol=1e-12)


def test_randomized_draws_repeat_with_a_seed():
    grid = {"alpha": [0.01, 0.1, 1.0, 10.0], "fit_intercept": [True, False]}
    rs = ml.RandomizedSearchCV(ml.Ridge(), grid, n_iter=6, random_state=11)
    assert repr(rs) == "RandomizedSearchCV(n_iter=6, scoring='r2', cv=5, unfitted)"
    rs.fit(X, Y)
    first = (rs.best_params_, rs.best_score_)
    rs.fit(X, Y)
    assert (rs.best_params_, rs.best_score_) == first
    assert rs.best_params_["alpha"] in grid["alpha"]
    assert repr(rs) == "RandomizedSearchCV(n_iter=6, scoring='r2', cv=5, fitted)"
    assert repr(ml.RandomizedSearchCV(ml.Ridge(), {})) == "RandomizedSearchCV(n_iter=10, scoring='r2', cv=5, unfitted)"
    raises(RuntimeError, "invalid input: param_distributions produced no samples",
           ml.RandomizedSearchCV(ml.Ridge(), grid, n_iter=0).fit, X, Y)
    # A list with nothing to draw is refused, never drawn from.
    raises(RuntimeError, "invalid input: param_grid is empty",
           ml.RandomizedSearchCV(ml.Ridge(), {"alpha": [1.0], "tol": []}, random_state=1).fit, X, Y)


def test_constructor_argument_kinds():
    cases = [
        (lambda: ml.GridSearchCV(ml.Ridge(), {}, scoring=1), TypeError),
        (lambda: ml.GridSearchCV(ml.Ridge(), {}, cv=-1), OverflowError),
        (lambda: ml.GridSearchCV(ml.Ridge(), {}, cv=2.0), TypeError),
        (lambda: ml.RandomizedSearchCV(ml.Ridge(), {}, n_iter=-1), OverflowError),
        (lambda: ml.RandomizedSearchCV(ml.Ridge(), {}, random_state="x"), TypeError),
        (lambda: ml.GridSearchCV(ml.RandomForestClassifier(), {}), TypeError),
    ]
    for make, exc in cases:
        with pytest.raises(exc):
            make()
    ok = ml.RandomizedSearchCV(estimator=ml.Ridge(), param_distributions={}, n_iter=2, scoring="r2", cv=3,
                               random_state=None)
    assert repr(ok) == "RandomizedSearchCV(n_iter=2, scoring='r2', cv=3, unfitted)"


class Scaled:
    """A registered predictor whose fits are seen from outside."""
    fits = 0

    def __init__(self, scale=1.0):
        self.scale = scale

    def get_params(self):
        return {"scale": self.scale}

    def set_params(self, **params):
        for k, v in params.items():
            setattr(self, k, v)
        return self

    def fit(self, x, y):
        Scaled.fits += 1
        self.coef = np.linalg.lstsq(x, y, rcond=None)[0] * self.scale
        return self

    def predict(self, x):
        return np.asarray(x) @ self.coef


def test_registered_estimator_search_fits_copies():
    gc.collect()
    ml.register_estimator(Scaled)
    try:
        original = Scaled(scale=1.0)
        gs = ml.GridSearchCV(original, {"scale": [0.5, 1.0, 2.0, 4.0]}, cv=3)
        gs.fit(X, Y)
        assert gs.best_params_ == {"scale": 1.0}
        assert [r["rank"] for r in gs.cv_results_][1] == 1
        assert not hasattr(original, "coef") and original.scale == 1.0
        np.testing.assert_allclose(gs.predict(X), X @ np.linalg.lstsq(X, Y, rcond=None)[0], atol=1e-9)
    finally:
        ml.unregister_py_estimator(Scaled)

"""MlEngine and MlWorkflow: the engine's directory, the workflow factory's
conversions and refusals, a run's result, tracking and registration with
their partial effects, predict and the fitted-model lock."""
import gc

import numpy as np
import pytest

import quorvel.ml as ml
from quorvel import _quorvel as q

RNG = np.random.default_rng(3)
X = RNG.normal(size=(40, 3))
Y_REG = X @ np.array([1.5, -2.0, 0.5]) + 0.1 * RNG.normal(size=40)
Y_CLS = (X[:, 0] + X[:, 1] > 0).astype(np.float64)


def test_engine_directory_and_repr(tmp_path, monkeypatch):
    e = ml.MlEngine()
    assert e.model_dir() is None
    assert repr(e) == "MlEngine(model_dir=None, models=0, runs=0)"
    monkeypatch.chdir(tmp_path)
    d = ml.MlEngine("some/dir")
    assert d.model_dir() == "some/dir" and (tmp_path / "some" / "dir").is_dir()
    assert repr(d) == 'MlEngine(model_dir=Some("some/dir"), models=0, runs=0)'
    assert ml.MlEngine(model_dir="some/dir").model_dir() == "some/dir"  # an existing directory is accepted


def test_engine_constructor_refusals(tmp_path):
    with pytest.raises(TypeError) as info:
        ml.MlEngine(5)
    assert "while processing 'model_dir'" in "".join(getattr(info.value, "__notes__", []))
    blocker = tmp_path / "file"
    blocker.write_text("x")
    with pytest.raises(RuntimeError, match=r"^I/O error: "):
        ml.MlEngine(str(blocker / "below"))
    for cls in (ml.MlWorkflow, ml.AutoMl):
        with pytest.raises(TypeError):
            cls()
    with pytest.raises(TypeError):
        type("Sub", (ml.MlEngine,), {})


def test_new_workflow_repr_and_predict_before_run():
    wf = ml.MlEngine().workflow(ml.Ridge(), {"alpha": [0.1]})
    assert repr(wf) == "MlWorkflow(scoring='accuracy', cv=5, register=None, track=None, not-run)"
    named = ml.MlEngine().workflow(ml.Ridge(), {}, scoring="r2", cv=3, register_as="m", track_experiment="t")
    assert repr(named) == "MlWorkflow(scoring='r2', cv=3, register=Some(\"m\"), track=Some(\"t\"), not-run)"
    with pytest.raises(RuntimeError, match=r"^MlWorkflow has not been run yet -- call run\(x, y, engine\) first$"):
        wf.predict(X)


@pytest.mark.parametrize("kwargs, error, text, note", [
    ({"param_grid": {"alpha": 0.1}}, TypeError, "param_grid values must be lists, got float for key 'alpha'", None),
    ({"param_grid": {"alpha": [object()]}}, TypeError, "unsupported parameter value type: object", None),
    ({"param_grid": {1: [0.1]}}, TypeError, "'int' object is not an instance of 'str'", None),
    ({"param_grid": [("alpha", [0.1])]}, TypeError, None, "param_grid"),
    ({"scoring": None}, TypeError, None, "scoring"),
    ({"cv": None}, TypeError, None, "cv"),
    ({"cv": -1}, OverflowError, None, "cv"),
    ({"cv_shuffle": None}, TypeError, None, "cv_shuffle"),
    ({"cv_seed": -3}, OverflowError, None, "cv_seed"),
    ({"register_as": 7}, TypeError, None, "register_as"),
    ({"estimator": object()}, TypeError, "Pipeline final estimator must be a built-in supervised estimator", None),
])
def test_workflow_refusals(kwargs, error, text, note):
    args = {"estimator": ml.Ridge(), "param_grid": {"alpha": [0.1]}}
    args.update(kwargs)
    with pytest.raises(error) as info:
        ml.MlEngine().workflow(**args)
    if text is not None:
        assert text in str(info.value)
    if note is not None:
        assert f"while processing '{note}'" in "".join(getattr(info.value, "__notes__", []))


def test_grid_values_keep_their_kinds():
    class Echo:
        """Reads its parameters back through get_params; predicts their kinds."""
        def __init__(self):
            self.p = {}

        def get_params(self):
            return dict(self.p)

        def set_params(self, **kw):
            self.p.update(kw)
            return self

        def fit(self, X, y):
            return self

        def predict(self, X):
            return np.zeros(len(X))

    ml.register_estimator(Echo)
    try:
        grid = {"b": [True], "i": [2 ** 40], "big": [2 ** 70], "f": [0.5], "s": ["x"], "n": [None]}
        out = ml.MlEngine().workflow(Echo(), grid, scoring="r2", cv=2).run(X, Y_REG, ml.MlEngine())
        best = out["best_params"]
        assert list(best) == sorted(grid)
        assert best == {"b": True, "i": 2 ** 40, "big": float(2 ** 70), "f": 0.5, "s": "x", "n": None}
        assert [type(best[k]) for k in ("b", "i", "big", "f", "s")] == [bool, int, float, float, str]
    finally:
        ml.unregister_py_estimator(Echo)


def test_untracked_unregistered_run_leaves_the_engine_empty():
    e = ml.MlEngine()
    wf = e.workflow(ml.Ridge(), {"alpha": [0.01, 1.0, 100.0]}, scoring="r2", cv=4, cv_seed=1)
    out = wf.run(X, Y_REG, e)
    assert list(out) == ["best_params", "best_score", "scoring", "registered_model_name",
                         "registered_version", "tracker_run_id"]
    assert out["scoring"] == "r2" and out["best_params"] == {"alpha": 0.01} and out["best_score"] > 0.9
    assert out["registered_model_name"] is None and out["registered_version"] is None
    assert out["tracker_run_id"] is None
    assert repr(e) == "MlEngine(model_dir=None, models=0, runs=0)"
    assert repr(wf).endswith(", run)")
    pred = wf.predict(X)
    assert pred.dtype == np.float64 and pred.shape == (40,)
    assert np.corrcoef(pred, Y_REG)[0, 1] > 0.95


def test_empty_grid_searches_the_estimator_once():
    out = ml.MlEngine().workflow(ml.Ridge(alpha=2.0), {}, scoring="r2", cv=3).run(X, Y_REG, ml.MlEngine())
    assert out["best_params"] == {}


def test_registered_and_tracked_runs_number_on(tmp_path):
    e = ml.MlEngine(str(tmp_path / "models"))
    wf = e.workflow(ml.LogisticRegression(), {"C": [0.1, 1.0]}, cv=3, register_as="clf", track_experiment="exp")
    first, second = wf.run(X, Y_CLS, e), wf.run(X, Y_CLS, e)
    assert (first["registered_version"], second["registered_version"]) == (1, 2)
    assert (first["tracker_run_id"], second["tracker_run_id"]) == ("run-1", "run-2")
    assert first["registered_model_name"] == "clf"
    assert repr(e) == f'MlEngine(model_dir=Some("{tmp_path / "models"}"), models=1, runs=2)'
    entry = ml.ModelRegistry(str(tmp_path / "models")).get("clf", 2)
    assert entry["artifact"]["metadata"]["n_samples"] == 40 and entry["artifact"]["metadata"]["n_features"] == 3
    assert entry["artifact"]["algorithm_name"] == "clf"


@pytest.mark.parametrize("kwargs, text, models, runs", [
    ({"param_grid": {"alpha": []}}, "invalid input: param_grid is empty", 0, 0),
    ({"scoring": "nope"}, "invalid input: unknown scorer: 'nope'", 0, 0),
    ({"register_as": ""}, "invalid input: model name must not be empty", 0, 0),
    ({"track_experiment": ""}, "invalid input: run name must not be empty", 0, 0),
    # The tracker run was made before the registration refused its name.
    ({"track_experiment": "t", "register_as": ""}, "invalid input: model name must not be empty", 0, 1),
    ({"cv": 1}, "n_splits must be >= 2, got 1", 0, 0),
    ({"cv": 41}, "n_splits (41) > n_samples (40)", 0, 0),
])
def test_run_failures_keep_the_earlier_model(kwargs, text, models, runs):
    e = ml.MlEngine()
    args = {"estimator": ml.Ridge(), "param_grid": {"alpha": [1.0]}, "scoring": "r2", "cv": 3}
    args.update(kwargs)
    wf = e.workflow(**args)
    with pytest.raises(RuntimeError) as info:
        wf.run(X, Y_REG, e)
    assert str(info.value) == text
    assert repr(e) == f"MlEngine(model_dir=None, models={models}, runs={runs})"
    assert repr(wf).endswith("not-run)")


def test_a_mismatched_run_keeps_the_fitted_model():
    e = ml.MlEngine()
    wf = e.workflow(ml.Ridge(), {"alpha": [1.0]}, scoring="r2", cv=2)
    wf.run(X, Y_REG, e)
    before = wf.predict(X)
    with pytest.raises(RuntimeError, match=r"^dimension mismatch"):
        wf.run(X[:5], Y_REG[:4], e)
    assert repr(wf).endswith(", run)")
    np.testing.assert_array_equal(wf.predict(X), before)


def test_run_argument_refusals():
    wf = ml.MlEngine().workflow(ml.Ridge(), {"alpha": [1.0]})
    for args, note in [((X.tolist(), Y_REG, ml.MlEngine()), "x"), ((X, Y_REG[:, None], ml.MlEngine()), "y"),
                       ((X, Y_REG, "engine"), "engine")]:
        with pytest.raises(TypeError) as info:
            wf.run(*args)
        assert f"while processing '{note}'" in "".join(getattr(info.value, "__notes__", []))
    with pytest.raises(TypeError):
        wf.run(X, Y_REG)


def test_runs_on_different_engines_are_independent():
    a, b = ml.MlEngine(), ml.MlEngine()
    wf = a.workflow(ml.Ridge(), {"alpha": [1.0]}, scoring="r2", cv=2, track_experiment="t")
    assert wf.run(X, Y_REG, a)["tracker_run_id"] == "run-1"
    assert wf.run(X, Y_REG, b)["tracker_run_id"] == "run-1"
    del a
    gc.collect()
    assert wf.run(X, Y_REG, b)["tracker_run_id"] == "run-2"


def test_the_prototype_estimator_is_never_fitted():
    ridge = ml.Ridge()
    ml.MlEngine().workflow(ridge, {"alpha": [1.0]}, scoring="r2", cv=2).run(X, Y_REG, ml.MlEngine())
    with pytest.raises(RuntimeError):
        ridge.predict(X)


class Mean:
    def __init__(self, shift=0.0):
        self.shift = shift

    def get_params(self):
        return {"shift": self.shift}

    def set_params(self, **kw):
        for k, v in kw.items():
            setattr(self, k, v)
        return self

    def fit(self, X, y):
        self.mean = float(np.mean(y)) + self.shift
        return self

    def predict(self, X):
        return np.full(len(X), self.mean)


@pytest.fixture
def registered_mean():
    ml.register_estimator(Mean)
    yield Mean
    ml.unregister_py_estimator(Mean)
    gc.collect()


def test_python_estimator_candidates_fit_their_own_copies(registered_mean):
    proto = Mean()
    e = ml.MlEngine()
    shifts = [3.0, -2.0, 0.0, 1.0, 5.0]
    out = e.workflow(proto, {"shift": shifts}, scoring="neg_mean_absolute_error", cv=4, cv_seed=0).run(X, Y_REG, e)
    assert out["best_params"] == {"shift": 0.0}
    # The caller's object is neither fitted nor re-parameterised.
    assert proto.shift == 0.0 and not hasattr(proto, "mean")


def test_fold_counts_are_refused_before_any_fit(registered_mean):
    fits = []

    class Counted(Mean):
        def fit(self, X, y):
            fits.append(len(y))
            return super().fit(X, y)

    ml.register_estimator(Counted)
    try:
        e = ml.MlEngine()
        for cv in (0, 1, 41):
            with pytest.raises(RuntimeError, match=r"n_splits"):
                e.workflow(Counted(), {"shift": [0.0, 1.0]}, scoring="r2", cv=cv).run(X, Y_REG, e)
        assert fits == []
        e.workflow(Counted(), {"shift": [0.0]}, scoring="r2", cv=2).run(X, Y_REG, e)
        assert sorted(fits) == [20, 20, 40]  # two folds, then the refit on every row
    finally:
        ml.unregister_py_estimator(Counted)


def test_a_model_reaching_back_into_its_workflow_is_refused(registered_mean):
    class Nosy(Mean):
        def predict(self, X):
            repr(holder["wf"])
            return super().predict(X)

    ml.register_estimator(Nosy)
    try:
        e = ml.MlEngine()
        holder = {"wf": None}
        wf = e.workflow(Nosy(), {}, scoring="r2", cv=2)
        # During the run the model predicts folds while no lock is held.
        holder["wf"] = wf
        wf.run(X, Y_REG, e)
        with pytest.raises(RuntimeError, match=r"Already borrowed"):
            wf.predict(X)
        assert repr(wf).endswith(", run)")  # the lock was let go
    finally:
        ml.unregister_py_estimator(Nosy)


def test_poisoned_fitted_lock():
    e = ml.MlEngine()
    wf = e.workflow(ml.Ridge(), {"alpha": [1.0]}, scoring="r2", cv=2, register_as="m")
    q._ml_poison_workflow_lock(wf)
    for call in (lambda: wf.run(X, Y_REG, e), lambda: wf.predict(X), lambda: repr(wf)):
        with pytest.raises(RuntimeError, match=r"^internal state corrupted \(lock poisoned\)$"):
            call()
    # The registration made before the lock was reached stays.
    assert repr(e) == "MlEngine(model_dir=None, models=1, runs=0)"


def test_nan_candidate_scores_rank_last(registered_mean):
    class Unstable(Mean):
        def predict(self, X):
            if self.shift < 0:
                return np.full(len(X), np.nan)
            return super().predict(X)

    ml.register_estimator(Unstable)
    try:
        e = ml.MlEngine()
        out = e.workflow(Unstable(), {"shift": [-1.0, 0.5, -2.0]}, scoring="neg_mean_absolute_error",
                         cv=3).run(X, Y_REG, e)
        assert out["best_params"] == {"shift": 0.5} and np.isfinite(out["best_score"])
    finally:
        ml.unregister_py_estimator(Unstable)

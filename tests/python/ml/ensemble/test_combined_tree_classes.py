"""The voting and stacking classes (trees given as (max_depth,
min_samples_split) tuples) and IsolationForest: constructors and their
conversions, get_params, reprs, the fit-time refusals that leave the state
as it was, the numbers the engine gives back through both frames, the
anomaly labels and scores, the class surface and the interpreter lock."""
import sys
import threading
import time

import numpy as np
import pytest

import quorvel.ml as ml
from refusal_support import assert_refused

RNG = np.random.default_rng(11)
X = RNG.normal(size=(40, 3))
Y = X @ np.array([2.0, -1.0, 0.5]) + RNG.normal(scale=0.05, size=40)
LABELS = (X[:, 0] > 0).astype(np.float64)

COMBINED = [ml.VotingClassifier, ml.VotingRegressor, ml.StackingClassifier, ml.StackingRegressor]


def target_for(cls):
    return LABELS if cls.__name__.endswith("Classifier") else Y


# ---------------------------------------------------------------------------
# Constructors, get_params, repr

@pytest.mark.parametrize("make, params, text", [
    (lambda: ml.VotingClassifier(), {"n_estimators": 3}, "VotingClassifier(n_estimators=3, unfitted)"),
    (lambda: ml.VotingClassifier([(None, 2)]), {"n_estimators": 1}, "VotingClassifier(n_estimators=1, unfitted)"),
    (lambda: ml.VotingClassifier(estimators=[]), {"n_estimators": 0}, "VotingClassifier(n_estimators=0, unfitted)"),
    (lambda: ml.VotingRegressor(), {"n_estimators": 3}, "VotingRegressor(unfitted)"),
    (lambda: ml.VotingRegressor(((1, 2), (2, 2))), {"n_estimators": 2}, "VotingRegressor(unfitted)"),
    (lambda: ml.StackingClassifier(), {"cv": 5, "n_estimators": 2, "passthrough": False},
     "StackingClassifier(cv=5, unfitted)"),
    (lambda: ml.StackingClassifier(cv=0, passthrough=np.bool_(True)), {"cv": 0, "n_estimators": 2,
                                                                        "passthrough": True},
     "StackingClassifier(cv=0, unfitted)"),
    (lambda: ml.StackingRegressor(), {"cv": 5, "n_estimators": 2, "passthrough": False}, "StackingRegressor(unfitted)"),
    (lambda: ml.StackingRegressor([(2, 2)] * 4, (None, 4), 3, True), {"cv": 3, "n_estimators": 4, "passthrough": True},
     "StackingRegressor(unfitted)"),
    (lambda: ml.IsolationForest(), {"contamination": 0.1, "n_estimators": 100},
     "IsolationForest(n_estimators=100, contamination=0.1, unfitted)"),
    (lambda: ml.IsolationForest(contamination=1.0), {"contamination": 1.0, "n_estimators": 100},
     "IsolationForest(n_estimators=100, contamination=1, unfitted)"),
    (lambda: ml.IsolationForest(7, 1e-7, 32, 2 ** 64 - 1), {"contamination": 1e-7, "n_estimators": 7},
     "IsolationForest(n_estimators=7, contamination=0.0000001, unfitted)"),
    (lambda: ml.IsolationForest(0, contamination=2), {"contamination": 2.0, "n_estimators": 0},
     "IsolationForest(n_estimators=0, contamination=2, unfitted)"),
])
def test_params_and_repr_of_new_objects(make, params, text):
    model = make()
    got = model.get_params()
    assert got == params
    assert list(got) == list(params)
    assert [type(v) for v in got.values()] == [type(v) for v in params.values()]
    assert repr(model) == text


@pytest.mark.parametrize("make, error, note", [
    (lambda: ml.VotingClassifier([[3, 2]]), TypeError, "estimators"),
    (lambda: ml.VotingClassifier([(3,)]), TypeError, "estimators"),
    (lambda: ml.VotingRegressor([(3, 2, 1)]), TypeError, "estimators"),
    (lambda: ml.VotingRegressor("ab"), TypeError, "estimators"),
    (lambda: ml.VotingRegressor(3), TypeError, "estimators"),
    (lambda: ml.VotingClassifier([(3.0, 2)]), TypeError, "estimators"),
    (lambda: ml.VotingClassifier([(3, None)]), TypeError, "estimators"),
    (lambda: ml.VotingClassifier([(-1, 2)]), OverflowError, "estimators"),
    (lambda: ml.VotingClassifier([(1, 2 ** 64)]), OverflowError, "estimators"),
    (lambda: ml.VotingRegressor(weights="12"), TypeError, "weights"),
    (lambda: ml.VotingRegressor(weights=1.0), TypeError, "weights"),
    (lambda: ml.VotingRegressor(weights=[1.0, "x"]), TypeError, "weights"),
    (lambda: ml.StackingClassifier(passthrough=1), TypeError, "passthrough"),
    (lambda: ml.StackingRegressor(cv=None), TypeError, "cv"),
    (lambda: ml.StackingRegressor(cv=-1), OverflowError, "cv"),
    (lambda: ml.StackingRegressor(final_estimator=[3, 2]), TypeError, "final_estimator"),
    (lambda: ml.StackingRegressor(final_estimator=(3,)), TypeError, "final_estimator"),
    # the first failure in signature order is the one reported
    (lambda: ml.StackingRegressor(estimators="x", cv=None), TypeError, "estimators"),
    (lambda: ml.IsolationForest(n_estimators=None), TypeError, "n_estimators"),
    (lambda: ml.IsolationForest(contamination=None), TypeError, "contamination"),
    (lambda: ml.IsolationForest(max_samples=-1), OverflowError, "max_samples"),
    (lambda: ml.IsolationForest(random_state=-1), OverflowError, "random_state"),
    (lambda: ml.IsolationForest(1, 0.1, None, None, 5), TypeError, None),
])
def test_constructor_refusals(make, error, note):
    assert_refused(make, error, None, note)


def test_tree_configs_are_read_from_any_sequence_and_an_error_while_iterating_passes_on():
    class Items:
        def __len__(self):
            raise RuntimeError("no length")

        def __getitem__(self, i):
            if i < 2:
                return (i + 1, 2)
            raise IndexError

    assert ml.VotingRegressor(Items()).get_params() == {"n_estimators": 2}

    class Broken(Items):
        def __getitem__(self, i):
            raise KeyError("broken")

    with pytest.raises(KeyError):
        ml.VotingRegressor(Broken())


# ---------------------------------------------------------------------------
# Fit-time refusals: the engine's texts; the object keeps what it held

@pytest.mark.parametrize("make, text", [
    (lambda: ml.VotingClassifier(estimators=[]), "invalid input: VotingClassifier requires at least one estimator"),
    (lambda: ml.VotingRegressor(estimators=[]), "invalid input: VotingRegressor requires at least one estimator"),
    (lambda: ml.VotingRegressor(weights=[1.0, 2.0]),
     "invalid input: weights length (2) must match estimators length (3)"),
    (lambda: ml.VotingClassifier(weights=[1, 2, 3, 4]),
     "invalid input: weights length (4) must match estimators length (3)"),
    (lambda: ml.StackingClassifier(cv=1), "invalid parameter `cv`: must be >= 2"),
    (lambda: ml.StackingRegressor(cv=0), "invalid parameter `cv`: must be >= 2"),
    (lambda: ml.StackingRegressor(estimators=[], cv=1),
     "invalid input: StackingRegressor requires at least one base estimator"),
    (lambda: ml.StackingClassifier(estimators=[]),
     "invalid input: StackingClassifier requires at least one base estimator"),
])
def test_fit_refusals_leave_the_object_unfitted_then_fitted(make, text):
    model = make()
    cls = type(model)
    y = target_for(cls)
    with pytest.raises(RuntimeError) as raised:
        model.fit(X, y)
    assert str(raised.value) == text
    assert repr(model).endswith("unfitted)")
    with pytest.raises(RuntimeError, match="is not fitted yet -- call fit\\(\\) first"):
        model.predict(X)


@pytest.mark.parametrize("cls", [ml.StackingClassifier, ml.StackingRegressor], ids=lambda c: c.__name__)
def test_a_stacking_fit_on_one_row_fails_and_keeps_the_fitted_model(cls):
    model = cls()
    y = target_for(cls)
    model.fit(X, y)
    before = model.predict(X)
    with pytest.raises(RuntimeError):
        model.fit(X[:1], y[:1])
    assert repr(model).endswith("fitted)") and not repr(model).endswith("unfitted)")
    np.testing.assert_array_equal(model.predict(X), before)


@pytest.mark.parametrize("cls, predict_text, score_text", [
    (ml.VotingClassifier, "VotingClassifier is not fitted yet -- call fit() first",
     "VotingClassifier is not fitted yet -- call fit() first"),
    (ml.StackingClassifier, "StackingClassifier is not fitted yet -- call fit() first",
     "StackingClassifier is not fitted yet -- call fit() first"),
    (ml.VotingRegressor, "VotingRegressor is not fitted yet -- call fit() first",
     "Estimator is not fitted yet -- call fit() first"),
    (ml.StackingRegressor, "StackingRegressor is not fitted yet -- call fit() first",
     "Estimator is not fitted yet -- call fit() first"),
], ids=lambda v: getattr(v, "__name__", None))
def test_unfitted_texts(cls, predict_text, score_text):
    model = cls()
    with pytest.raises(RuntimeError) as raised:
        model.predict(X)
    assert str(raised.value) == predict_text
    with pytest.raises(RuntimeError) as raised:
        model.score(X, target_for(cls))
    assert str(raised.value) == score_text


# ---------------------------------------------------------------------------
# What the fitted models give back

@pytest.mark.parametrize("cls", COMBINED, ids=lambda c: c.__name__)
def test_fit_predict_score_and_a_column_mismatch(cls):
    model = cls()
    y = target_for(cls)
    assert model.fit(X, y) is None
    assert repr(model).endswith("(fitted)") or repr(model).endswith(", fitted)")
    p = model.predict(X)
    assert p.dtype == np.float64 and p.shape == (40,)
    s = model.score(X, y)
    assert isinstance(s, float)
    if cls.__name__.endswith("Classifier"):
        assert set(np.unique(p)) <= {0.0, 1.0}
        assert s == pytest.approx(np.mean(np.abs(p - y) < 1e-10))
        assert s > 0.8
    else:
        r2 = 1 - np.sum((y - p) ** 2) / np.sum((y - y.mean()) ** 2)
        assert s == pytest.approx(r2)
        assert s > 0.2  # 40 rows: a depth-3 meta tree over two columns learns a coarse fit
    with pytest.raises(RuntimeError) as raised:
        model.predict(X[:, :2])
    assert str(raised.value) == "dimension mismatch: expected 3 features, got 2 features"


def test_voting_ties_go_to_the_larger_label_and_weights_shift_the_mean():
    # Depth 0 trees predict the majority / the mean of all rows; a stump
    # predicts per side, so the vote and the mean can be worked by hand.
    x = np.array([[0.0], [1.0], [2.0], [3.0]])
    y = np.array([0.0, 0.0, 0.0, 1.0])
    stump_and_root = ml.VotingClassifier([(0, 2), (1, 2)])
    stump_and_root.fit(x, y)
    # the root says 0 everywhere; the stump splits off row 3 and says 1
    # there: a tie of equal weights for row 3 goes to the larger label
    np.testing.assert_array_equal(stump_and_root.predict(x), [0.0, 0.0, 0.0, 1.0])
    heavier_root = ml.VotingClassifier([(0, 2), (1, 2)], weights=[2, 1])
    heavier_root.fit(x, y)
    np.testing.assert_array_equal(heavier_root.predict(x), [0.0, 0.0, 0.0, 0.0])

    yr = np.array([2.0, 2.0, 6.0, 6.0])
    reg = ml.VotingRegressor([(0, 2), (1, 2)], weights=[1.0, 3.0])
    reg.fit(x, yr)
    # root: 4.0 everywhere; stump: 2.0 / 6.0 -> (4 + 3 * 2) / 4 and (4 + 3 * 6) / 4
    np.testing.assert_allclose(reg.predict(x), [2.5, 2.5, 5.5, 5.5])


def test_stacking_with_passthrough_and_more_folds_than_rows():
    x = np.array([[0.0, 1.0, 2.0], [1.0, 0.0, 2.0], [2.0, 1.0, 0.0], [3.0, 3.0, 3.0]])
    y = np.array([0.0, 1.0, 2.0, 3.0])
    # cv 10 on four rows uses four folds, one row held out each
    model = ml.StackingRegressor(cv=10, passthrough=True)
    model.fit(x, y)
    assert model.predict(x).shape == (4,)
    with pytest.raises(RuntimeError, match="expected 3 features, got 4 features"):
        model.predict(np.zeros((2, 4)))


def test_refits_replace_the_model():
    model = ml.VotingRegressor()
    model.fit(X, Y)
    first = model.predict(X)
    model.fit(X, -Y)
    np.testing.assert_allclose(model.predict(X), -first)


# ---------------------------------------------------------------------------
# IsolationForest

OUTLIERS = np.vstack([RNG.normal(size=(97, 2)), [[8.0, 8.0], [-9.0, 7.0], [10.0, -10.0]]])


def test_labels_scores_and_decision_function():
    forest = ml.IsolationForest(random_state=4)
    assert forest.fit(OUTLIERS) is None
    scores = forest.score_samples(OUTLIERS)
    assert len(np.unique(scores)) == 100
    np.testing.assert_array_equal(forest.decision_function(OUTLIERS), scores)
    assert np.all((scores >= -1.0) & (scores < 0.0))
    labels = forest.predict(OUTLIERS)
    assert set(np.unique(labels)) == {-1.0, 1.0}
    assert np.sum(labels == -1.0) == 11
    # the planted far rows are the most anomalous
    assert set(np.argsort(scores)[:3]) == {97, 98, 99}
    assert np.all(labels[97:] == -1.0)
    again = ml.IsolationForest(random_state=4)
    np.testing.assert_array_equal(again.fit_predict(OUTLIERS), labels)
    np.testing.assert_array_equal(again.score_samples(OUTLIERS), scores)
    assert repr(again) == "IsolationForest(n_estimators=100, contamination=0.1, fitted)"


@pytest.mark.parametrize("contamination, flagged", [(0.0, 1), (0.05, 6), (1.0, 100), (3.0, 100)])
def test_contamination_sets_how_many_training_rows_are_flagged(contamination, flagged):
    forest = ml.IsolationForest(contamination=contamination, random_state=1)
    assert np.sum(forest.fit_predict(OUTLIERS) == -1.0) == flagged


@pytest.mark.parametrize("x, text", [
    (np.zeros((0, 2)), "invalid input: X has 0 samples"),
    (np.array([[1.0, np.nan], [0.0, 1.0]]), None),
    (np.array([[1.0, np.inf], [0.0, 1.0]]), None),
])
def test_isolation_fit_refusals_keep_the_forest(x, text):
    forest = ml.IsolationForest(n_estimators=5, random_state=0)
    for call in (forest.fit, forest.fit_predict):
        with pytest.raises(RuntimeError) as raised:
            call(x)
        if text is not None:
            assert str(raised.value) == text
        assert repr(forest).endswith("unfitted)")
    forest.fit(OUTLIERS)
    before = forest.score_samples(OUTLIERS)
    with pytest.raises(RuntimeError):
        forest.fit_predict(x)
    np.testing.assert_array_equal(forest.score_samples(OUTLIERS), before)


def test_isolation_forest_before_a_fit_and_on_the_wrong_shape():
    forest = ml.IsolationForest(n_estimators=5, random_state=0)
    for call in (forest.predict, forest.score_samples, forest.decision_function):
        with pytest.raises(RuntimeError) as raised:
            call(OUTLIERS)
        assert str(raised.value) == "IsolationForest is not fitted yet -- call fit() first"
    forest.fit(OUTLIERS)
    for call in (forest.predict, forest.score_samples, forest.decision_function):
        with pytest.raises(RuntimeError) as raised:
            call(np.zeros((3, 3)))
        assert str(raised.value) == "dimension mismatch: expected 2 features, got 3 features"
    with pytest.raises(TypeError):
        forest.fit(OUTLIERS, np.zeros(100))
    with pytest.raises(TypeError):
        forest.predict(OUTLIERS.astype(np.float32))
    with pytest.raises(TypeError):
        forest.score_samples(OUTLIERS[:, 0].copy())
    with pytest.raises(AttributeError):
        ml.IsolationForest().score
    assert forest.fit(x=OUTLIERS) is None


def test_a_large_isolation_fit_lets_other_threads_run():
    big = np.random.default_rng(3).normal(size=(20000, 10))
    forest = ml.IsolationForest(n_estimators=300, random_state=0)
    state = {"in_fit": False, "ticks": 0}
    stop = threading.Event()

    def counter():
        while not stop.is_set():
            if state["in_fit"]:
                state["ticks"] += 1
            time.sleep(0)

    old = sys.getswitchinterval()
    sys.setswitchinterval(5.0)
    c = threading.Thread(target=counter)
    try:
        c.start()
        state["in_fit"] = True
        forest.fit(big)
        forest.score_samples(big)
        state["in_fit"] = False
    finally:
        stop.set()
        sys.setswitchinterval(old)
        c.join(30)
    assert state["ticks"] > 0


# ---------------------------------------------------------------------------
# The class surface

DOCS = {
    "VotingClassifier": ("(estimators=None, weights=None)",
                         "Voting classifier: combines predictions from multiple tree configs via majority vote."
                         "\n\nArgs:\n    estimators: List of (max_depth, min_samples_split) tuples for base trees.\n"
                         "    weights: Optional per-estimator weights (None = equal)."),
    "VotingRegressor": ("(estimators=None, weights=None)",
                        "Voting regressor: averages predictions from multiple tree configs."
                        "\n\nArgs:\n    estimators: List of (max_depth, min_samples_split) tuples for base trees.\n"
                        "    weights: Optional per-estimator weights (None = equal)."),
    "StackingClassifier": ("(estimators=None, final_estimator=None, cv=5, passthrough=False)",
                           "Stacking classifier: combines base decision tree classifiers via a meta-learner."
                           "\n\nArgs:\n    estimators: List of (max_depth, min_samples_split) tuples for base trees.\n"
                           "    final_estimator: (max_depth, min_samples_split) tuple for the meta-learner.\n"
                           "    cv: Number of cross-validation folds (default 5).\n"
                           "    passthrough: Include original features alongside meta-features (default False)."),
    "StackingRegressor": ("(estimators=None, final_estimator=None, cv=5, passthrough=False)",
                          "Stacking regressor: combines base decision tree regressors via a meta-learner."
                          "\n\nArgs:\n    estimators: List of (max_depth, min_samples_split) tuples for base trees.\n"
                          "    final_estimator: (max_depth, min_samples_split) tuple for the meta-learner.\n"
                          "    cv: Number of cross-validation folds (default 5).\n"
                          "    passthrough: Include original features alongside meta-features (default False)."),
    "IsolationForest": ("(n_estimators=100, contamination=0.1, max_samples=None, random_state=None)",
                        "Isolation Forest for anomaly detection.\n\nArgs:\n"
                        "    n_estimators: Number of isolation trees (default 100).\n"
                        "    contamination: Expected proportion of outliers (default 0.1).\n"
                        "    max_samples: Number of samples per tree (None = min(256, n_samples)).\n"
                        "    random_state: Random seed (None = non-deterministic)."),
}

METHODS = {
    "IsolationForest": [
        ("fit", "($self, x)", "Fit on data (unsupervised)."),
        ("predict", "($self, x)", "Predict anomaly labels: -1.0 for anomalies, 1.0 for normal."),
        ("score_samples", "($self, x)", "Return anomaly scores (more negative = more anomalous)."),
        ("decision_function", "($self, x)", "Return the decision function (raw anomaly scores)."),
        ("fit_predict", "($self, x)", "Convenience: fit and predict in one call."),
        ("get_params", "($self)", None),
    ],
}
SUPERVISED_METHODS = [("fit", "($self, x, y)", None), ("predict", "($self, x)", None),
                      ("score", "($self, x, y)", None), ("get_params", "($self)", None)]


@pytest.mark.parametrize("name", sorted(DOCS))
def test_the_surface_of_each_class(name):
    cls = getattr(ml, name)
    signature, doc = DOCS[name]
    assert cls.__module__ == "quorvel.ml"
    assert cls.__text_signature__ == signature
    assert cls.__doc__ == doc
    methods = METHODS.get(name, SUPERVISED_METHODS)
    assert [n for n in vars(cls) if not n.startswith("_")] == [m[0] for m in methods]
    for method, sig, text in methods:
        assert getattr(cls, method).__text_signature__ == sig
        assert getattr(cls, method).__doc__ == text or (text is None and getattr(cls, method).__doc__ in (None, ""))
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(AttributeError):
        cls().extra = 1


def test_a_tree_without_depth_limit_grows_to_pure_leaves():
    unlimited = ml.VotingRegressor([(None, 2)])
    unlimited.fit(X, Y)
    assert unlimited.score(X, Y) == 1.0
    stump = ml.VotingRegressor([(1, 2)])
    stump.fit(X, Y)
    assert stump.score(X, Y) < 0.9
    # integer weights are read as floats: the same mean as the float ones
    a = ml.VotingRegressor([(1, 2), (None, 2)], weights=[1, 3])
    b = ml.VotingRegressor([(1, 2), (None, 2)], weights=[1.0, 3.0])
    a.fit(X, Y)
    b.fit(X, Y)
    np.testing.assert_array_equal(a.predict(X), b.predict(X))
    np.testing.assert_allclose(a.predict(X), (stump.predict(X) + 3 * Y) / 4)

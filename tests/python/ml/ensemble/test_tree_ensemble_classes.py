"""The fifteen tree and ensemble classes: constructors and their
conversions, get_params, the unfitted and refit paths of both frames,
labels, the score rules, the class surface, threads and the interpreter
lock, and extraction by the inference server."""
import sys
import threading
import time

import numpy as np
import pytest

import quorvel.ml as ml
from refusal_support import assert_refused
from thread_support import finishes, run_threads

RNG = np.random.default_rng(5)
X = RNG.normal(size=(60, 4))
Y = X @ np.array([1.0, -2.0, 0.5, 0.0]) + RNG.normal(scale=0.1, size=60)
LABELS = (X[:, 0] + X[:, 1] > 0).astype(np.float64)

REGRESSORS = [
    ml.DecisionTreeRegressor, ml.RandomForestRegressor, ml.ExtraTreesRegressor, ml.BaggingRegressor,
    ml.GradientBoostingRegressor, ml.DartRegressor, ml.HistGradientBoostingRegressor, ml.AdaBoostRegressor,
]
CLASSIFIERS = [
    ml.DecisionTreeClassifier, ml.BaggingClassifier, ml.GradientBoostingClassifier,
    ml.HistGradientBoostingClassifier, ml.AdaBoostClassifier,
]
SELF_CONTAINED = [ml.RandomForestClassifier, ml.ExtraTreesClassifier]
SUPERVISED = REGRESSORS + CLASSIFIERS
CLASSES = SUPERVISED + SELF_CONTAINED
EXTRACTED = [
    ml.DecisionTreeClassifier, ml.DecisionTreeRegressor, ml.RandomForestRegressor, ml.GradientBoostingClassifier,
    ml.GradientBoostingRegressor, ml.DartRegressor, ml.HistGradientBoostingRegressor,
    ml.HistGradientBoostingClassifier,
]


def target_for(cls):
    return Y if cls in REGRESSORS else LABELS


def seeded(cls):
    """An instance whose fits repeat (the seed set where there is one)."""
    if cls in (ml.RandomForestRegressor, ml.ExtraTreesRegressor, ml.RandomForestClassifier,
               ml.ExtraTreesClassifier):
        return cls(n_estimators=10, random_state=3)
    if cls in (ml.BaggingRegressor, ml.BaggingClassifier, ml.AdaBoostRegressor, ml.AdaBoostClassifier):
        return cls(random_state=3)
    if cls is ml.DartRegressor:
        return None
    return cls()


# ---------------------------------------------------------------------------
# get_params: the subsets each class reports, in byte order

@pytest.mark.parametrize("make, expected", [
    (lambda: ml.DecisionTreeRegressor(), {"max_depth": None, "min_samples_split": 2}),
    (lambda: ml.DecisionTreeRegressor(4, 7), {"max_depth": 4, "min_samples_split": 7}),
    (lambda: ml.DecisionTreeRegressor(max_depth=0, min_samples_split=0), {"max_depth": 0, "min_samples_split": 0}),
    (lambda: ml.DecisionTreeClassifier(min_samples_split=10), {"max_depth": None}),
    (lambda: ml.DecisionTreeClassifier(max_depth=None), {"max_depth": None}),
    (lambda: ml.RandomForestRegressor(max_depth=4, min_samples_split=3), {"n_estimators": 100, "oob_score": False}),
    (lambda: ml.RandomForestClassifier(max_depth=3), {"n_estimators": 100, "oob_score": False}),
    (lambda: ml.ExtraTreesRegressor(n_estimators=0), {"n_estimators": 0}),
    (lambda: ml.ExtraTreesClassifier(), {"n_estimators": 100}),
    (lambda: ml.ExtraTreesClassifier(n_estimators=7), {"n_estimators": 7}),
    (lambda: ml.BaggingClassifier(), {"max_features": 1.0, "max_samples": 1.0, "n_estimators": 10}),
    (lambda: ml.BaggingRegressor(max_samples=1), {"max_features": 1.0, "max_samples": 1.0, "n_estimators": 10}),
    (lambda: ml.BaggingRegressor(3, 2.5, -1.0, None, None), {"max_features": -1.0, "max_samples": 2.5,
                                                              "n_estimators": 3}),
    (lambda: ml.GradientBoostingClassifier(), {"learning_rate": 0.1, "max_depth": 3, "n_estimators": 100}),
    (lambda: ml.GradientBoostingRegressor(n_estimators=0, learning_rate=1),
     {"learning_rate": 1.0, "max_depth": 3, "n_estimators": 0}),
    (lambda: ml.DartRegressor(), {"drop_rate": 0.1, "learning_rate": 0.1, "max_depth": 3, "n_estimators": 100,
                                  "skip_drop": 0.5}),
    (lambda: ml.DartRegressor(drop_rate=1.5), {"drop_rate": 1.5, "learning_rate": 0.1, "max_depth": 3,
                                               "n_estimators": 100, "skip_drop": 0.5}),
    (lambda: ml.HistGradientBoostingRegressor(), {"learning_rate": 0.1, "max_bins": 255, "max_iter": 100}),
    (lambda: ml.HistGradientBoostingClassifier(max_depth=2, max_bins=0),
     {"learning_rate": 0.1, "max_bins": 0, "max_iter": 100}),
    (lambda: ml.AdaBoostClassifier(), {"learning_rate": 1.0, "n_estimators": 50}),
    (lambda: ml.AdaBoostRegressor(7, 0.5, 2, 9), {"learning_rate": 0.5, "n_estimators": 7}),
])
def test_get_params_reports_each_class_subset_in_byte_order(make, expected):
    params = make().get_params()
    assert params == expected
    assert list(params) == sorted(params)
    assert [type(v) for v in params.values()] == [type(v) for v in expected.values()]


# ---------------------------------------------------------------------------
# Constructor refusals: the conversion's error, noted with the argument

@pytest.mark.parametrize("make, error, text, note", [
    (lambda: ml.DecisionTreeRegressor(max_depth=-1), OverflowError, None, "max_depth"),
    (lambda: ml.DecisionTreeRegressor(max_depth=3.0), TypeError, None, "max_depth"),
    (lambda: ml.DecisionTreeClassifier(min_samples_split=None), TypeError, None, "min_samples_split"),
    (lambda: ml.RandomForestRegressor(n_estimators=None), TypeError, None, "n_estimators"),
    (lambda: ml.RandomForestClassifier(n_estimators=None), TypeError, None, "n_estimators"),
    (lambda: ml.ExtraTreesClassifier(random_state=-1), OverflowError, None, "random_state"),
    (lambda: ml.ExtraTreesRegressor(random_state=2 ** 64), OverflowError, None, "random_state"),
    (lambda: ml.RandomForestRegressor(n_estimators=2 ** 63), OverflowError, None, "n_estimators"),
    (lambda: ml.BaggingClassifier(max_samples=None), TypeError, None, "max_samples"),
    (lambda: ml.BaggingRegressor(max_features="1"), TypeError, None, "max_features"),
    (lambda: ml.GradientBoostingRegressor(max_depth=None), TypeError, None, "max_depth"),
    (lambda: ml.GradientBoostingRegressor(n_estimators=-1), OverflowError, None, "n_estimators"),
    (lambda: ml.DartRegressor(drop_rate=None), TypeError, None, "drop_rate"),
    (lambda: ml.HistGradientBoostingRegressor(max_bins=256), OverflowError,
     "out of range integral type conversion attempted", "max_bins"),
    (lambda: ml.HistGradientBoostingClassifier(max_bins=-1), OverflowError,
     "out of range integral type conversion attempted", "max_bins"),
    (lambda: ml.HistGradientBoostingClassifier(max_depth=None), TypeError, None, "max_depth"),
    (lambda: ml.HistGradientBoostingRegressor(max_bins=2.0), TypeError, None, "max_bins"),
    (lambda: ml.AdaBoostRegressor(random_state=-1), OverflowError, None, "random_state"),
    (lambda: ml.AdaBoostClassifier(max_depth=None), TypeError, None, "max_depth"),
    # the first failure in signature order is the one reported
    (lambda: ml.AdaBoostClassifier(n_estimators=-1, max_depth=None), OverflowError, None, "n_estimators"),
    (lambda: ml.DecisionTreeRegressor(1, 2, 3), TypeError, None, None),
    (lambda: ml.RandomForestClassifier(seed=1), TypeError, None, None),
])
def test_constructor_refusals(make, error, text, note):
    assert_refused(make, error, text, note)


def test_none_and_absent_seeds_are_the_same_configuration():
    for cls in (ml.AdaBoostRegressor, ml.BaggingClassifier, ml.RandomForestRegressor):
        assert cls(random_state=None).get_params() == cls().get_params()


# ---------------------------------------------------------------------------
# The shared paths of both frames

@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_each_class_fits_predicts_scores_and_reprs(cls):
    model = cls()
    name = cls.__name__
    contained = cls in SELF_CONTAINED
    state = "(n_estimators=100, {})" if contained else "({})"
    assert repr(model) == name + state.format("unfitted")
    with pytest.raises(RuntimeError) as raised:
        model.predict(X)
    assert str(raised.value) == f"{name} is not fitted yet -- call fit() first"
    with pytest.raises(RuntimeError) as raised:
        model.score(X, target_for(cls))
    who = name if contained else "Estimator"
    assert str(raised.value) == f"{who} is not fitted yet -- call fit() first"
    y = target_for(cls)
    assert model.fit(X, y) is None
    assert repr(model) == name + state.format("fitted")
    p = model.predict(X)
    assert p.dtype == np.float64 and p.shape == (60,) and p.flags.writeable
    assert not np.shares_memory(p, X)
    assert np.all(np.isfinite(p))
    s = model.score(X, y)
    assert isinstance(s, float)
    if cls in REGRESSORS:
        assert s == pytest.approx(ml.r2_score(y, p), abs=1e-12)
    else:
        assert set(np.unique(p)) <= {0.0, 1.0}
        assert s == pytest.approx(float(np.mean(np.abs(p - y) < 1e-10)), abs=1e-15)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_failed_refit_keeps_the_first_model(cls):
    model = cls()
    y = target_for(cls)
    model.fit(X, y)
    before = model.predict(X)
    with pytest.raises(RuntimeError, match="dimension mismatch|samples"):
        model.fit(X[:5], y[:4])
    assert repr(model).endswith("fitted)") and not repr(model).endswith("unfitted)")
    np.testing.assert_array_equal(model.predict(X), before)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_arrays_other_than_float64_of_the_right_rank_are_refused(cls):
    model = cls()
    y = target_for(cls)
    for bad in (X.tolist(), X.astype(np.int64), X[:, 0], X[None]):
        with pytest.raises(TypeError) as raised:
            model.fit(bad, y)
        assert "while processing 'x'" in raised.value.__notes__
    with pytest.raises(TypeError) as raised:
        model.fit(X, y.reshape(-1, 1))
    assert "while processing 'y'" in raised.value.__notes__
    assert "unfitted" in repr(model)


def test_strided_arrays_are_read_in_place():
    model = ml.DecisionTreeRegressor(max_depth=5)
    model.fit(X, Y)
    flipped = np.asfortranarray(X)[::-1]
    np.testing.assert_array_equal(model.predict(flipped), model.predict(X)[::-1])
    # the same rows in the same order, through negative strides
    again = ml.DecisionTreeRegressor(max_depth=5)
    again.fit(np.asfortranarray(X[::-1])[::-1], Y[::-1].copy()[::-1])
    np.testing.assert_array_equal(again.predict(X), model.predict(X))


@pytest.mark.parametrize("cls", [c for c in CLASSES if seeded(c) is not None], ids=lambda c: c.__name__)
def test_refits_with_a_fixed_seed_predict_identically(cls):
    a, b = seeded(cls), seeded(cls)
    y = target_for(cls)
    a.fit(X, y)
    first = a.predict(X)
    a.fit(X, y)
    b.fit(X, y)
    np.testing.assert_array_equal(a.predict(X), first)
    np.testing.assert_array_equal(b.predict(X), first)


def test_an_ada_boost_regressor_seeded_7_and_the_boosting_regressors_repeat():
    for make in (ml.GradientBoostingRegressor, ml.HistGradientBoostingRegressor,
                 lambda: ml.AdaBoostRegressor(random_state=7)):
        m = make()
        m.fit(X, Y)
        p = m.predict(X)
        m.fit(X, Y)
        np.testing.assert_array_equal(m.predict(X), p)


# ---------------------------------------------------------------------------
# Labels

def test_boosting_classifiers_truncate_labels_to_integers():
    y = np.where(LABELS > 0, 1.2, 0.7)
    gbc = ml.GradientBoostingClassifier()
    gbc.fit(X, y)
    assert set(np.unique(gbc.predict(X))) == {0.0, 1.0}
    assert gbc.score(X, y) == 0.0
    hgb = ml.HistGradientBoostingClassifier()
    hgb.fit(X, np.where(LABELS > 0, 5.0, 2.9))
    assert set(np.unique(hgb.predict(X))) == {2.0, 5.0}
    signed = ml.GradientBoostingClassifier()
    signed.fit(X, LABELS * 2 - 1)
    assert set(np.unique(signed.predict(X))) == {-1.0, 1.0}
    one = ml.GradientBoostingClassifier(n_estimators=5)
    one.fit(X, np.full(60, 3.0))
    assert set(np.unique(one.predict(X))) == {3.0}


def test_ada_boost_classifier_labels_and_its_single_class_refusal():
    model = ml.AdaBoostClassifier(random_state=1)
    with pytest.raises(RuntimeError) as raised:
        model.fit(X, np.ones(60))
    assert str(raised.value) == "invalid input: AdaBoost requires at least 2 classes"
    with pytest.raises(RuntimeError, match="AdaBoostClassifier is not fitted yet"):
        model.predict(X)
    model.fit(X, LABELS * 2 - 1)
    assert set(np.unique(model.predict(X))) <= {-1.0, 1.0}


# ---------------------------------------------------------------------------
# Score rules

def test_scores_of_both_kinds():
    reg = ml.DecisionTreeRegressor()
    reg.fit(X, Y)
    assert reg.score(X, np.full(60, 2.0)) == 0.0
    # an empty y against a prediction of no rows
    assert reg.score(X[:0], Y[:0]) == 0.0
    # labels 0..3 at rows 0..3: the tree reproduces them exactly
    x = np.arange(8.0).reshape(4, 2)
    labels = np.array([0.0, 1.0, 2.0, 3.0])
    for cls in (ml.DecisionTreeClassifier, ml.RandomForestClassifier):
        clf = cls() if cls is ml.DecisionTreeClassifier else cls(n_estimators=1, random_state=0)
        clf.fit(np.repeat(x, 5, axis=0), np.repeat(labels, 5))
        p = clf.predict(x[:2])
        # two predictions, both matching, against four labels
        assert clf.score(x[:2], np.array([p[0], p[1], 9.0, 9.0])) == 0.5
        assert clf.score(x[:1], np.array([p[0] + 1e-11])) == 1.0
        assert clf.score(x[:1], np.array([p[0] + 1e-10])) == 0.0


# ---------------------------------------------------------------------------
# The class surface

DOCS = {
    "DecisionTreeRegressor": ("(max_depth=None, min_samples_split=2)",
                              "Decision tree regressor.\n\nArgs:\n    max_depth: Maximum depth (None = unlimited).\n"
                              "    min_samples_split: Minimum samples to split a node (default 2)."),
    "BaggingRegressor": ("(n_estimators=10, max_samples=1.0, max_features=1.0, max_depth=None, random_state=None)",
                         "Args:\n    n_estimators: Number of base estimators (default 10).\n"
                         "    max_samples: Fraction of samples per bootstrap (default 1.0).\n"
                         "    max_features: Fraction of features per estimator (default 1.0).\n"
                         "    max_depth: Max tree depth (None = unlimited).\n"
                         "    random_state: Random seed (None = non-deterministic)."),
    "BaggingClassifier": ("(n_estimators=10, max_samples=1.0, max_features=1.0, max_depth=None, random_state=None)",
                          None),
    "RandomForestClassifier": ("(n_estimators=100, max_depth=None, min_samples_split=2, random_state=None)",
                               "Random forest classifier.\n\nArgs:\n    n_estimators: Number of trees (default 100).\n"
                               "    max_depth: Maximum depth per tree (None = unlimited).\n"
                               "    min_samples_split: Minimum samples to split (default 2).\n"
                               "    random_state: Random seed (None = non-deterministic)."),
    "DartRegressor": ("(n_estimators=100, learning_rate=0.1, max_depth=3, drop_rate=0.1)",
                      "DART (Dropouts meet Multiple Additive Regression Trees) regressor.\n\nArgs:\n"
                      "    n_estimators: Number of boosting stages (default 100).\n"
                      "    learning_rate: Shrinkage factor (default 0.1).\n"
                      "    max_depth: Maximum depth per tree (default 3).\n"
                      "    drop_rate: Fraction of trees to drop per iteration (default 0.1)."),
    "HistGradientBoostingClassifier": ("(max_iter=100, learning_rate=0.1, max_depth=6, max_bins=255)",
                                       "Histogram-based Gradient Boosting Classifier (LightGBM-style).\n\nArgs:\n"
                                       "    max_iter: Number of boosting iterations (default 100).\n"
                                       "    learning_rate: Shrinkage factor (default 0.1).\n"
                                       "    max_depth: Maximum tree depth (default 6).\n"
                                       "    max_bins: Maximum number of histogram bins (default 255)."),
    "AdaBoostRegressor": ("(n_estimators=50, learning_rate=1.0, max_depth=3, random_state=None)", None),
    "AdaBoostClassifier": ("(n_estimators=50, learning_rate=1.0, max_depth=1, random_state=None)", None),
    "GradientBoostingClassifier": ("(n_estimators=100, learning_rate=0.1, max_depth=3)",
                                   "Gradient Boosting Classifier.\n\nArgs:\n"
                                   "    n_estimators: Number of boosting stages (default 100).\n"
                                   "    learning_rate: Shrinkage factor (default 0.1).\n"
                                   "    max_depth: Maximum depth per tree (default 3)."),
}


@pytest.mark.parametrize("name", sorted(DOCS))
def test_class_texts(name):
    cls = getattr(ml, name)
    signature, doc = DOCS[name]
    assert cls.__text_signature__ == signature
    assert cls.__doc__ == doc or (doc is None and cls.__doc__ in (None, ""))


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_the_surface_of_each_class(cls):
    assert cls.__module__ == "quorvel.ml"
    assert cls.fit.__text_signature__ == "($self, x, y)"
    assert cls.predict.__text_signature__ == "($self, x)"
    assert cls.score.__text_signature__ == "($self, x, y)"
    assert cls.get_params.__text_signature__ == "($self)"
    for name in ("fit", "predict", "score", "get_params"):
        assert getattr(cls, name).__doc__ in (None, "")
    assert sorted(n for n in dir(cls) if not n.startswith("_")) == ["fit", "get_params", "predict", "score"]
    assert [n for n in vars(cls) if not n.startswith("_")] == ["fit", "predict", "score", "get_params"]
    model = cls()
    with pytest.raises(AttributeError):
        model.extra = 1
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        model.get_params(deep=True)
    with pytest.raises(AttributeError):
        model.set_params(n_estimators=1)


# ---------------------------------------------------------------------------
# Threads and the interpreter lock

LARGE = np.random.default_rng(9).normal(size=(2000, 20))
LARGE_Y = LARGE[:, 0] - LARGE[:, 1] + 0.1 * LARGE[:, 2]


# Arrays past the frame's release threshold, so that the fits and
# predictions run with the interpreter lock given up and truly overlap.
@pytest.mark.parametrize("make, targets", [
    (lambda: ml.RandomForestClassifier(n_estimators=10, max_depth=5, random_state=1),
     [(LARGE_Y > 0) * 1.0, (LARGE_Y < 0.5) * 1.0]),
    (lambda: ml.RandomForestRegressor(n_estimators=10, max_depth=5, random_state=2), [LARGE_Y, -LARGE_Y]),
], ids=["fitted-record", "supervised"])
def test_threads_predicting_a_forest_another_refits_see_whole_forests(make, targets):
    answers = []
    for t in targets:
        ref = make()
        ref.fit(LARGE, t)
        answers.append(ref.predict(LARGE))
    model = make()
    model.fit(LARGE, targets[0])

    def worker(k):
        for i in range(12):
            if k == 0:
                model.fit(LARGE, targets[i % 2])
            else:
                p = model.predict(LARGE)
                assert any(np.array_equal(p, a) for a in answers)

    finishes(lambda: run_threads(worker, 9))


@pytest.mark.parametrize("make, y", [
    (lambda: ml.RandomForestRegressor(n_estimators=100, max_depth=6, random_state=0), LARGE_Y),
    (lambda: ml.RandomForestClassifier(n_estimators=100, max_depth=6, random_state=0), (LARGE_Y > 0) * 1.0),
    (lambda: ml.BaggingRegressor(n_estimators=100, max_depth=6, random_state=0), LARGE_Y),
    (lambda: ml.GradientBoostingRegressor(n_estimators=100), LARGE_Y),
    (lambda: ml.HistGradientBoostingClassifier(max_iter=100), (LARGE_Y > 0) * 1.0),
], ids=["forest", "forest-classifier", "bagging", "gradient", "histogram"])
def test_a_100_tree_fit_lets_other_threads_run(make, y):
    model = make()
    state = {"in_fit": False, "ticks": 0}
    stop = threading.Event()

    def counter():
        # Runs only while the fit has given the interpreter lock up: the
        # switch interval below keeps it from taking it any other way.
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
        model.fit(LARGE, y)
        state["in_fit"] = False
    finally:
        stop.set()
        sys.setswitchinterval(old)
        c.join(30)
    assert state["ticks"] > 0
    assert repr(model).endswith("fitted)")


# ---------------------------------------------------------------------------
# Taken as an estimator elsewhere: a copy of the configuration, never the model

@pytest.mark.parametrize("cls", EXTRACTED, ids=lambda c: c.__name__)
def test_the_server_fits_a_copy_and_leaves_the_instance(cls):
    y = target_for(cls)
    make = (lambda: cls(random_state=4)) if cls is ml.RandomForestRegressor else cls
    model = make()
    reference = make()
    reference.fit(X, y)
    server = ml.InferenceServer()
    server.load_model("m", model, X, y)
    assert repr(model) == f"{cls.__name__}(unfitted)"
    served = np.asarray(server.predict("m", X[:3].copy())).ravel()
    if cls is ml.DartRegressor:
        # unseeded dropout: a model of the same data, not the same model
        assert served.shape == (3,) and np.all(np.isfinite(served))
    else:
        np.testing.assert_array_equal(served, reference.predict(X[:3]))


@pytest.mark.parametrize("cls", [c for c in CLASSES if c not in EXTRACTED], ids=lambda c: c.__name__)
def test_classes_outside_the_extraction_table_are_refused(cls):
    server = ml.InferenceServer()
    with pytest.raises(TypeError, match=f"Got '{cls.__name__}'"):
        server.load_model("m", cls(), X, target_for(cls))

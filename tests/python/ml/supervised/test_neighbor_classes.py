"""The five neighbour classes: constructors, get_params, __repr__, their own
fit / predict / score with their own not-fitted texts, and the engine's
checks as Python sees them."""

import numpy as np
import pytest

import quorvel.ml as ml
from refusal_support import assert_refused
from thread_support import finishes, run_threads

RNG = np.random.default_rng(13)
X = np.vstack([RNG.normal(loc=-2.0, size=(25, 2)), RNG.normal(loc=2.0, size=(25, 2))])
LABELS = np.repeat([0.0, 1.0], 25)
TARGET = X[:, 0] * 2.0 + X[:, 1]

CLASSES = [ml.KNeighborsClassifier, ml.KNeighborsRegressor, ml.RadiusNeighborsClassifier,
           ml.RadiusNeighborsRegressor, ml.NearestCentroid]
REGRESSORS = (ml.KNeighborsRegressor, ml.RadiusNeighborsRegressor)


@pytest.mark.parametrize("make, params, text", [
    (lambda: ml.KNeighborsClassifier(), {"n_neighbors": 5}, "KNeighborsClassifier(n_neighbors=5, unfitted)"),
    (lambda: ml.KNeighborsRegressor(n_neighbors=0), {"n_neighbors": 0}, "KNeighborsRegressor(n_neighbors=0, unfitted)"),
    (lambda: ml.KNeighborsClassifier(True), {"n_neighbors": 1}, "KNeighborsClassifier(n_neighbors=1, unfitted)"),
    (lambda: ml.RadiusNeighborsClassifier(), {"radius": 1.0}, "RadiusNeighborsClassifier(radius=1, unfitted)"),
    (lambda: ml.RadiusNeighborsClassifier(2.5), {"radius": 2.5}, "RadiusNeighborsClassifier(radius=2.5, unfitted)"),
    (lambda: ml.RadiusNeighborsRegressor(radius=2.5e-7), {"radius": 2.5e-7},
     "RadiusNeighborsRegressor(radius=0.00000025, unfitted)"),
    (lambda: ml.RadiusNeighborsRegressor(radius=-1), {"radius": -1.0}, "RadiusNeighborsRegressor(radius=-1, unfitted)"),
    (lambda: ml.NearestCentroid(), {"shrink_threshold": None}, "NearestCentroid(unfitted)"),
    (lambda: ml.NearestCentroid(0.5), {"shrink_threshold": 0.5}, "NearestCentroid(unfitted)"),
])
def test_get_params_and_repr(make, params, text):
    model = make()
    assert model.get_params() == params
    assert [type(v) for v in model.get_params().values()] == [type(v) for v in params.values()]
    assert repr(model) == text


@pytest.mark.parametrize("make, error, note", [
    (lambda: ml.KNeighborsClassifier(n_neighbors=-1), OverflowError, "n_neighbors"),
    (lambda: ml.KNeighborsRegressor(n_neighbors=2 ** 63), OverflowError, "n_neighbors"),
    (lambda: ml.KNeighborsClassifier(n_neighbors=5.0), TypeError, "n_neighbors"),
    (lambda: ml.KNeighborsClassifier(n_neighbors=None), TypeError, "n_neighbors"),
    (lambda: ml.RadiusNeighborsClassifier(radius="1"), TypeError, "radius"),
    (lambda: ml.RadiusNeighborsRegressor(radius=None), TypeError, "radius"),
    (lambda: ml.NearestCentroid(shrink_threshold="x"), TypeError, "shrink_threshold"),
    (lambda: ml.KNeighborsClassifier(5, 3), TypeError, None),
    (lambda: ml.KNeighborsClassifier(k=3), TypeError, None),
])
def test_constructor_refusals(make, error, note):
    assert_refused(make, error, None, note)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_each_class_fits_predicts_and_scores(cls):
    model = cls(3.0) if cls.__name__.startswith("Radius") else cls()
    for call in (lambda: model.predict(X), lambda: model.score(X, LABELS)):
        with pytest.raises(RuntimeError) as raised:
            call()
        assert str(raised.value) == f"{cls.__name__} is not fitted yet -- call fit() first"
    # the arrays are looked at before the fitted state
    with pytest.raises(TypeError) as raised:
        model.score(X, LABELS.astype(np.float32))
    assert "while processing 'y'" in raised.value.__notes__
    y = TARGET if cls in REGRESSORS else LABELS
    assert model.fit(X, y) is None
    assert repr(model).endswith("fitted)") and not repr(model).endswith("unfitted)")
    p = model.predict(X)
    assert p.dtype == np.float64 and p.shape == (50,)
    if cls in REGRESSORS:
        r2 = 1 - np.sum((y - p) ** 2) / np.sum((y - y.mean()) ** 2)
        assert model.score(X, y) == pytest.approx(r2, abs=1e-12)
    else:
        assert model.score(X, y) == pytest.approx(np.mean(p == y)) and model.score(X, y) > 0.95


def test_a_second_fit_replaces_the_first_and_a_failed_one_keeps_it():
    model = ml.KNeighborsRegressor(n_neighbors=1)
    model.fit(X, TARGET)
    model.fit(X, -TARGET)
    np.testing.assert_array_equal(model.predict(X), -TARGET)
    with pytest.raises(RuntimeError) as raised:
        model.fit(X[:3], TARGET[:2])
    assert str(raised.value) == "dimension mismatch: expected X has 3 samples, got y has 2 samples"
    with pytest.raises(RuntimeError, match="^invalid input: X has 0 samples$"):
        model.fit(X[:0], TARGET[:0])
    bad = X.copy()
    bad[1, 1] = np.nan
    with pytest.raises(RuntimeError) as raised:
        model.fit(bad, TARGET)
    assert str(raised.value) == "invalid input: input contains NaN \u2014 preprocess with imputation or removal"
    assert repr(model) == "KNeighborsRegressor(n_neighbors=1, fitted)"
    np.testing.assert_array_equal(model.predict(X), -TARGET)


def test_the_engine_s_parameter_and_query_checks():
    cases = [
        (lambda: ml.KNeighborsClassifier(n_neighbors=0).fit(X, LABELS),
         "invalid parameter `n_neighbors`: must be >= 1, got 0"),
        (lambda: ml.KNeighborsRegressor(n_neighbors=0).fit(X, TARGET),
         "invalid parameter `n_neighbors`: must be >= 1, got 0"),
        (lambda: ml.KNeighborsRegressor().fit(X[:3], TARGET[:3]),
         "invalid parameter `n_neighbors`: must be <= n_samples (3), got 5"),
        (lambda: ml.RadiusNeighborsClassifier(0.0).fit(X, LABELS), "invalid parameter `radius`: must be positive, got 0"),
        (lambda: ml.RadiusNeighborsRegressor(-1.0).fit(X, TARGET),
         "invalid parameter `radius`: must be positive, got -1"),
    ]
    for call, text in cases:
        with pytest.raises(RuntimeError) as raised:
            call()
        assert str(raised.value) == text
    model = ml.RadiusNeighborsRegressor()
    model.fit(X, TARGET)
    queries = X[:5].copy()
    queries[4] = [100.0, 100.0]
    for call in (lambda: model.predict(queries), lambda: model.score(queries, TARGET[:5])):
        with pytest.raises(RuntimeError) as raised:
            call()
        assert str(raised.value) == "invalid input: no neighbors found within radius 1 for sample 4"
    with pytest.raises(RuntimeError, match="dimension mismatch: expected 2 features, got 3 features"):
        model.predict(np.zeros((2, 3)))


def test_a_classifier_with_more_neighbours_than_rows_votes_over_all_of_them():
    x = np.array([[0.0], [1.0], [2.0], [10.0]])
    y = np.array([4.0, 4.0, 4.0, 7.0])
    model = ml.KNeighborsClassifier(n_neighbors=50)
    model.fit(x, y)
    np.testing.assert_array_equal(model.predict(np.array([[10.0], [-3.0]])), [4.0, 4.0])


def test_classifiers_vote_on_whole_labels():
    y = LABELS + 0.7
    for model in (ml.KNeighborsClassifier(), ml.RadiusNeighborsClassifier(3.0)):
        model.fit(X, y)
        p = model.predict(X)
        assert np.all(p == np.trunc(p)) and set(np.unique(p)) <= {0.0, 1.0}


def test_scores_pair_up_to_the_shorter():
    model = ml.NearestCentroid()
    model.fit(X, LABELS)
    p = model.predict(X[:3])
    assert model.score(X[:3], p) == 1.0
    assert model.score(X[:3], np.array([p[0], 1.0 - p[1], p[2]])) == pytest.approx(2 / 3)
    shrunk = ml.NearestCentroid(0.5)
    shrunk.fit(X, LABELS)
    assert shrunk.score(X, LABELS) > 0.95


def test_documentation_texts():
    signatures = {
        ml.KNeighborsClassifier: "(n_neighbors=5)", ml.KNeighborsRegressor: "(n_neighbors=5)",
        ml.RadiusNeighborsClassifier: "(radius=1.0)", ml.RadiusNeighborsRegressor: "(radius=1.0)",
        ml.NearestCentroid: "(shrink_threshold=None)",
    }
    for cls, signature in signatures.items():
        assert cls.__text_signature__ == signature
        lines = cls.__doc__.splitlines()
        assert lines[0] and lines[1] == "" and lines[2] == "Args:" and len(lines) == 4
    assert "None = no shrinkage" in ml.NearestCentroid.__doc__


def test_threads_sharing_one_model_see_whole_records():
    rng = np.random.default_rng(37)
    x = rng.normal(size=(6000, 3))
    targets = [x[:, 0] * (k + 1) for k in range(3)]
    model = ml.KNeighborsRegressor(n_neighbors=1)
    model.fit(x, targets[0])

    def worker(k):
        for i in range(12):
            if (i + k) % 3 == 0:
                model.fit(x, targets[(i + k) % 3])
            else:
                p = model.predict(x[:50])
                assert any(np.array_equal(p, t[:50]) for t in targets)
            repr(model)

    finishes(lambda: run_threads(worker, 6))

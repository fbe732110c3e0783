"""OneVsRestClassifier and OneVsOneClassifier: the template taken through
extract_estimator, the reductions' texts, the fitted record and its
lifecycle, Python templates (each class's model its own, the wrapper
readable from inside their fit), and the class surface."""
import math

import numpy as np
import pytest

import quorvel.ml as ml
from thread_support import finishes

RNG = np.random.default_rng(17)
CENTRES = np.array([[0.0, 0.0], [5.0, 0.0], [0.0, 5.0], [5.0, 5.0]])
X = np.vstack([c + RNG.normal(scale=0.6, size=(20, 2)) for c in CENTRES])
Y = np.repeat([0.0, 1.0, 2.0, 3.0], 20)
WRAPPERS = [ml.OneVsRestClassifier, ml.OneVsOneClassifier]


@pytest.fixture
def registered():
    """Registers the classes a test passes and takes them off again."""
    added = []

    def register(cls):
        ml.register_estimator(cls)
        added.append(cls)
        return cls

    yield register
    for cls in added:
        ml.unregister_py_estimator(cls)


class LeastSquares:
    """A Python regressor: linear least squares with an intercept."""

    def fit(self, X, y):
        a = np.hstack([X, np.ones((len(X), 1))])
        self.w = np.linalg.lstsq(a, y, rcond=None)[0]
        return self

    def predict(self, X):
        return np.hstack([X, np.ones((len(X), 1))]) @ self.w


@pytest.mark.parametrize("cls", WRAPPERS, ids=lambda c: c.__name__)
def test_fit_predict_score_and_repr(cls):
    model = cls(ml.LogisticRegression())
    assert repr(model) == f"{cls.__name__}(unfitted)"
    with pytest.raises(RuntimeError) as raised:
        model.predict(X)
    assert str(raised.value) == f"{cls.__name__} is not fitted yet -- call fit() first"
    with pytest.raises(RuntimeError) as raised:
        model.score(X, Y)
    assert str(raised.value) == f"{cls.__name__} is not fitted yet"
    assert model.fit(X, Y) is None
    assert repr(model) == f"{cls.__name__}(fitted)"
    p = model.predict(X)
    assert p.dtype == np.float64 and p.shape == (80,) and set(np.unique(p)) <= {0.0, 1.0, 2.0, 3.0}
    assert model.score(X, Y) == pytest.approx(np.mean(p == Y)) and model.score(X, Y) > 0.95
    np.testing.assert_array_equal(model.predict(CENTRES.copy()), [0.0, 1.0, 2.0, 3.0])
    assert model.score(CENTRES.copy(), np.array([0.0, 1.0])) == 1.0
    assert model.score(CENTRES[:2].copy(), np.array([0.0, 1.0, 2.0, 3.0])) == 0.5
    assert math.isnan(model.score(CENTRES.copy(), np.array([])))


@pytest.mark.parametrize("cls", WRAPPERS, ids=lambda c: c.__name__)
def test_the_reductions_refusals_keep_the_earlier_model(cls):
    model = cls(ml.LinearRegression())
    for x, y, text in [
        (X[:4], np.ones(4), "invalid input: need at least 2 classes for multi-class classification"),
        (X[:4], Y[:3], "dimension mismatch: expected 4 samples, got 3 labels"),
    ]:
        with pytest.raises(RuntimeError) as raised:
            model.fit(x, y)
        assert str(raised.value) == text
        assert repr(model) == f"{cls.__name__}(unfitted)"
    model.fit(X, Y)
    before = model.predict(X)
    with pytest.raises(RuntimeError):
        model.fit(X[:4], np.ones(4))
    assert repr(model) == f"{cls.__name__}(fitted)"
    np.testing.assert_array_equal(model.predict(X), before)
    with pytest.raises(TypeError) as raised:
        model.fit(X.astype(np.float32), Y)
    assert "while processing 'x'" in raised.value.__notes__


@pytest.mark.parametrize("cls", WRAPPERS, ids=lambda c: c.__name__)
@pytest.mark.parametrize("estimator", [object(), 3, None, ml.KNeighborsClassifier(),
                                       ml.OneVsRestClassifier(ml.Ridge()), ml.OneVsOneClassifier(ml.Ridge())],
                         ids=lambda e: type(e).__name__)
def test_estimators_extract_estimator_refuses_fail_at_construction(cls, estimator):
    name = type(estimator).__name__
    with pytest.raises(TypeError) as raised:
        cls(estimator)
    assert str(raised.value).startswith("Pipeline final estimator must be a built-in supervised estimator")
    assert f"Got '{name}'" in str(raised.value)
    assert not any("while processing" in n for n in getattr(raised.value, "__notes__", []))


@pytest.mark.parametrize("cls", WRAPPERS, ids=lambda c: c.__name__)
def test_the_template_is_a_copy_and_never_fitted(cls):
    template = ml.LinearRegression()
    model = cls(template)
    model.fit(X, Y)
    assert repr(template) == "LinearRegression(unfitted)"
    template.fit(X, Y * 0.0 + X[:, 0])
    again = cls(ml.LinearRegression())
    again.fit(X, Y)
    np.testing.assert_array_equal(model.predict(X), again.predict(X))


@pytest.mark.parametrize("cls", WRAPPERS, ids=lambda c: c.__name__)
def test_the_surface(cls):
    assert cls.__module__ == "quorvel.ml"
    assert cls.__text_signature__ == "(estimator)"
    assert sorted(n for n in dir(cls) if not n.startswith("_")) == ["fit", "predict", "score"]
    model = cls(estimator=ml.Ridge())
    with pytest.raises(AttributeError):
        model.get_params()
    with pytest.raises(AttributeError):
        model.estimator
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    lines = cls.__doc__.splitlines()
    assert lines[1:3] == ["", "Args:"] and lines[3].strip().startswith("estimator: A supervised estimator to clone")


def test_two_classes_and_the_tie_rules():
    x = np.array([[0.0], [1.0], [2.0], [3.0]])
    y = np.array([5.0, 5.0, 9.0, 9.0])
    for cls in WRAPPERS:
        model = cls(ml.LinearRegression())
        model.fit(x, y)
        np.testing.assert_array_equal(model.predict(x), y)


class NaNPredictor:
    def fit(self, X, y):
        return self

    def predict(self, X):
        return np.full(len(X), np.nan)


def test_a_nan_pair_vote_goes_to_the_larger_class_and_nan_rest_scores_to_the_first(registered):
    registered(NaNPredictor)
    ovo = ml.OneVsOneClassifier(NaNPredictor())
    ovo.fit(X, Y)
    np.testing.assert_array_equal(ovo.predict(X[:3]), [3.0, 3.0, 3.0])
    ovr = ml.OneVsRestClassifier(NaNPredictor())
    ovr.fit(X, Y)
    np.testing.assert_array_equal(ovr.predict(X[:3]), [0.0, 0.0, 0.0])


def ten_class_data():
    rng = np.random.default_rng(23)
    centres = rng.normal(scale=6.0, size=(10, 3))
    x = np.vstack([c + rng.normal(size=(15, 3)) for c in centres])
    y = np.repeat(np.arange(10, dtype=np.float64), 15)
    return x, y


def test_each_class_of_a_python_template_gets_a_model_of_its_own(registered):
    registered(LeastSquares)
    x, y = ten_class_data()
    classes = np.unique(y)

    def fit_both():
        ovr = ml.OneVsRestClassifier(LeastSquares())
        ovr.fit(x, y)
        ovo = ml.OneVsOneClassifier(LeastSquares())
        ovo.fit(x, y)
        return ovr.predict(x), ovo.predict(x)

    ovr_labels, ovo_labels = finishes(fit_both, timeout=60)
    scores = np.column_stack([LeastSquares().fit(x, (np.abs(y - c) < 1e-10) * 1.0).predict(x) for c in classes])
    np.testing.assert_array_equal(ovr_labels, classes[np.argmax(scores, axis=1)])
    votes = np.zeros((len(x), len(classes)))
    for i in range(len(classes)):
        for j in range(i + 1, len(classes)):
            rows = (y == classes[i]) | (y == classes[j])
            out = LeastSquares().fit(x[rows], (y[rows] == classes[i]) * 1.0).predict(x)
            votes[:, i] += out >= 0.5
            votes[:, j] += ~(out >= 0.5)
    np.testing.assert_array_equal(ovo_labels, classes[np.argmax(votes, axis=1)])
    assert np.mean(ovr_labels == y) > 0.5


# The larger fit gives the interpreter lock up while it trains; the template
# takes it back for its own fit.
@pytest.mark.parametrize("rows_per_class", [20, 6000])
def test_a_python_template_may_read_the_wrapper_while_it_fits(registered, rows_per_class):
    x = np.vstack([c + RNG.normal(scale=0.6, size=(rows_per_class, 2)) for c in CENTRES])
    y = np.repeat([0.0, 1.0, 2.0, 3.0], rows_per_class)
    seen = []
    holder = {}

    class Peeking(LeastSquares):
        def fit(self, X, y):
            seen.append(repr(holder["wrapper"]))
            return super().fit(X, y)

    registered(Peeking)
    for cls in WRAPPERS:
        seen.clear()
        holder["wrapper"] = cls(Peeking())
        finishes(lambda: holder["wrapper"].fit(x, y), timeout=60)
        assert seen and set(seen) == {f"{cls.__name__}(unfitted)"}
        assert repr(holder["wrapper"]) == f"{cls.__name__}(fitted)"


def test_a_failing_python_template_reports_its_error(registered):
    class Failing(LeastSquares):
        def fit(self, X, y):
            raise ValueError("no luck")

    registered(Failing)
    model = ml.OneVsRestClassifier(Failing())
    with pytest.raises(RuntimeError, match=r"invalid input: Failing.fit\(\) raised: no luck"):
        model.fit(X, Y)
    assert repr(model) == "OneVsRestClassifier(unfitted)"


@pytest.mark.parametrize("cls", WRAPPERS, ids=lambda c: c.__name__)
@pytest.mark.parametrize("make", [ml.SVC, ml.LinearSVC, ml.SGDClassifier, ml.RidgeClassifier, ml.OneClassSVM],
                         ids=lambda c: c.__name__)
def test_two_class_templates_become_four_class_classifiers(cls, make):
    # SVC alone takes two classes; wrapped, each binary problem is its own.
    model = cls(make())
    model.fit(X, Y)
    p = model.predict(X)
    assert set(np.unique(p)) <= {0.0, 1.0, 2.0, 3.0}
    if make is not ml.OneClassSVM:
        assert model.score(X, Y) > 0.9


def test_a_python_model_reading_the_wrapper_from_its_predict_is_refused_not_hung(registered):
    holder = {}

    class PeekingPredict(LeastSquares):
        def predict(self, X):
            repr(holder["wrapper"])
            return super().predict(X)

    registered(PeekingPredict)
    holder["wrapper"] = ml.OneVsRestClassifier(PeekingPredict())
    holder["wrapper"].fit(X, Y)

    def predict():
        with pytest.raises(RuntimeError, match=r"PeekingPredict.predict\(\) raised: .*Already borrowed"):
            holder["wrapper"].predict(X)

    finishes(predict, timeout=60)
    assert repr(holder["wrapper"]) == "OneVsRestClassifier(fitted)"

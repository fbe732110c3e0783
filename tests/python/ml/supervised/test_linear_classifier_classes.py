"""The four linear classifier classes: constructors and their conversions,
get_params, __repr__, the shared fit / predict / score paths with the
accuracy score, and their documentation texts."""
import math

import numpy as np
import pytest

import quorvel.ml as ml
from refusal_support import assert_refused

RNG = np.random.default_rng(5)
CENTRES = np.array([[0.0, 0.0], [6.0, 0.0], [0.0, 6.0]])
X3 = np.vstack([c + RNG.normal(scale=0.5, size=(30, 2)) for c in CENTRES])
Y3 = np.repeat([1.0, 2.0, 3.0], 30)
X2, Y2 = X3[:60], Y3[:60]

CLASSES = [ml.LogisticRegression, ml.RidgeClassifier, ml.SGDClassifier, ml.Perceptron]


@pytest.mark.parametrize("make, expected", [
    (lambda: ml.LogisticRegression(),
     {"C": 1.0, "fit_intercept": True, "l1_ratio": 0.5, "max_iter": 100, "tol": 0.0001}),
    (lambda: ml.LogisticRegression(2.0),
     {"C": 2.0, "fit_intercept": True, "l1_ratio": 0.5, "max_iter": 100, "tol": 0.0001}),
    (lambda: ml.LogisticRegression(c=True, max_iter=7, fit_intercept=np.bool_(False)),
     {"C": 1.0, "fit_intercept": False, "l1_ratio": 0.5, "max_iter": 7, "tol": 0.0001}),
    (lambda: ml.LogisticRegression(c=0), {"C": 0.0, "fit_intercept": True, "l1_ratio": 0.5, "max_iter": 100,
                                          "tol": 0.0001}),
    (lambda: ml.RidgeClassifier(), {"alpha": 1.0, "fit_intercept": True}),
    (lambda: ml.RidgeClassifier(-1.0, False), {"alpha": -1.0, "fit_intercept": False}),
    (lambda: ml.SGDClassifier(),
     {"alpha": 0.0001, "eta0": 0.01, "fit_intercept": True, "l1_ratio": 0.15, "max_iter": 1000, "tol": 0.001}),
    (lambda: ml.SGDClassifier("perceptron", "elasticnet", 0.5, 3),
     {"alpha": 0.5, "eta0": 0.01, "fit_intercept": True, "l1_ratio": 0.15, "max_iter": 3, "tol": 0.001}),
    (lambda: ml.Perceptron(), {"eta0": 1.0, "fit_intercept": True, "max_iter": 1000, "tol": 0.001}),
    (lambda: ml.Perceptron(eta0=0.5), {"eta0": 0.5, "fit_intercept": True, "max_iter": 1000, "tol": 0.001}),
])
def test_get_params_reports_the_record_names_in_byte_order(make, expected):
    params = make().get_params()
    assert params == expected
    assert list(params) == sorted(params)
    assert [type(v) for v in params.values()] == [type(v) for v in expected.values()]


LOSS_TEXT = "unknown loss: '{}' \u2014 use hinge, log_loss, modified_huber, squared_hinge, perceptron"


@pytest.mark.parametrize("make, error, text, note", [
    (lambda: ml.LogisticRegression(C=2.0), TypeError, None, None),
    (lambda: ml.LogisticRegression(**ml.LogisticRegression().get_params()), TypeError, None, None),
    (lambda: ml.LogisticRegression(1.0, 100, True, 4), TypeError, None, None),
    (lambda: ml.LogisticRegression(c="1"), TypeError, None, "c"),
    (lambda: ml.LogisticRegression(c=None), TypeError, None, "c"),
    (lambda: ml.LogisticRegression(max_iter=-1), OverflowError, None, "max_iter"),
    (lambda: ml.LogisticRegression(max_iter=10.0), TypeError, None, "max_iter"),
    (lambda: ml.Perceptron(max_iter=2 ** 64), OverflowError, None, "max_iter"),
    (lambda: ml.RidgeClassifier(fit_intercept=1), TypeError, "'int' object is not an instance of 'bool'",
     "fit_intercept"),
    (lambda: ml.SGDClassifier(loss="Hinge"), ValueError, LOSS_TEXT.format("Hinge"), None),
    (lambda: ml.SGDClassifier(loss="log"), ValueError, LOSS_TEXT.format("log"), None),
    (lambda: ml.SGDClassifier(penalty="L1"), ValueError,
     "unknown penalty: 'L1' \u2014 use l1, l2, elasticnet, none", None),
    (lambda: ml.SGDClassifier(loss="x", penalty="y"), ValueError, LOSS_TEXT.format("x"), None),
    (lambda: ml.SGDClassifier(loss="Hinge", max_iter=1.5), TypeError, None, "max_iter"),
    (lambda: ml.SGDClassifier(loss=None), TypeError, "'None' is not an instance of 'str'", "loss"),
    (lambda: ml.SGDClassifier(penalty=2), TypeError, "'int' object is not an instance of 'str'", "penalty"),
])
def test_constructor_refusals(make, error, text, note):
    assert_refused(make, error, text, note)


def test_every_sgd_text_is_taken():
    for loss in ("hinge", "log_loss", "modified_huber", "squared_hinge", "perceptron"):
        for penalty in ("l1", "l2", "elasticnet", "none"):
            model = ml.SGDClassifier(loss=loss, penalty=penalty)
            model.fit(X2, Y2)
            assert model.score(X2, Y2) > 0.9, (loss, penalty)


def test_ranges_are_the_fit_s_to_check():
    model = ml.LogisticRegression(c=0)
    with pytest.raises(RuntimeError) as raised:
        model.fit(X3, Y3)
    assert "`C`" in str(raised.value) and "must be > 0" in str(raised.value)
    assert repr(model) == "LogisticRegression(unfitted)"


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_each_class_fits_predicts_and_scores_three_classes(cls):
    model = cls()
    assert repr(model) == f"{cls.__name__}(unfitted)"
    with pytest.raises(RuntimeError) as raised:
        model.predict(X3)
    assert str(raised.value) == f"{cls.__name__} is not fitted yet -- call fit() first"
    with pytest.raises(RuntimeError) as raised:
        model.score(X3, Y3)
    assert str(raised.value) == "Estimator is not fitted yet -- call fit() first"
    assert model.fit(X3, Y3) is None
    assert repr(model) == f"{cls.__name__}(fitted)"
    p = model.predict(X3)
    assert p.dtype == np.float64 and p.shape == (90,)
    assert set(np.unique(p)) <= {1.0, 2.0, 3.0}
    assert model.score(X3, Y3) == pytest.approx(np.mean(p == Y3))
    assert model.score(X3, Y3) > 0.9
    again = cls()
    again.fit(X3, Y3)
    np.testing.assert_array_equal(again.predict(X3), p)


def test_a_failed_first_fit_stays_unfitted_and_a_later_one_keeps_the_model():
    model = ml.RidgeClassifier()
    bad = X3.copy()
    bad[4, 1] = np.nan
    with pytest.raises(RuntimeError, match="input contains NaN"):
        model.fit(bad, Y3)
    assert repr(model) == "RidgeClassifier(unfitted)"
    model.fit(X3, Y3)
    before = model.predict(X3)
    with pytest.raises(RuntimeError, match="dimension mismatch"):
        model.fit(X3[:5], Y3[:4])
    assert repr(model) == "RidgeClassifier(fitted)"
    np.testing.assert_array_equal(model.predict(X3), before)


def test_accuracy_pairs_up_to_the_shorter_and_divides_by_len_y():
    model = ml.LogisticRegression()
    model.fit(X3, Y3)
    centres = CENTRES.copy()
    np.testing.assert_array_equal(model.predict(centres), [1.0, 2.0, 3.0])
    assert model.score(centres, np.array([1.0, 2.0])) == 1.0
    assert model.score(centres[:2], np.array([1.0, 2.0, 3.0])) == pytest.approx(2 / 3)
    assert math.isnan(model.score(centres, np.array([])))
    assert model.score(centres[:1], np.array([1.0 + 1e-11])) == 1.0
    assert model.score(centres[:1], np.array([1.0 + 1e-9])) == 0.0
    assert model.score(centres, np.array([3.0, 1.0, 2.0])) == 0.0


def test_documentation_texts():
    assert ml.LogisticRegression.__text_signature__ == "(c=1.0, max_iter=100, fit_intercept=True)"
    assert ml.RidgeClassifier.__text_signature__ == "(alpha=1.0, fit_intercept=True)"
    assert ml.SGDClassifier.__text_signature__ == \
        '(loss="hinge", penalty="l2", alpha=1e-4, max_iter=1000, fit_intercept=True)'
    assert ml.Perceptron.__text_signature__ == "(max_iter=1000, eta0=1.0, fit_intercept=True)"
    assert ml.LogisticRegression.score.__doc__ == "Return accuracy score for classifiers."
    for cls in CLASSES:
        lines = cls.__doc__.splitlines()
        assert lines[0] and lines[1] == "" and lines[2] == "Args:"
        for name in ("fit", "predict", "get_params"):
            assert getattr(cls, name).__doc__ in (None, "")
    assert '"log_loss"' in ml.SGDClassifier.__doc__ and "inverse" in ml.LogisticRegression.__doc__.lower()

"""The seven support-vector classes: constructors, the kernel texts and the
degree range, get_params, __repr__ and the shared paths (accuracy for the
classifiers and OneClassSVM, R² for the regressors)."""
import numpy as np
import pytest

import quorvel.ml as ml
from refusal_support import assert_refused

RNG = np.random.default_rng(9)
X = np.vstack([RNG.normal(loc=-1.5, size=(40, 3)), RNG.normal(loc=1.5, size=(40, 3))])
LABELS = np.repeat([0.0, 1.0], 40)
TARGET = X @ np.array([1.0, -0.5, 0.25]) + RNG.normal(scale=0.05, size=80)

KERNEL_TEXT = "unknown kernel: '{}' \u2014 use rbf, linear, poly, sigmoid"
CLASSIFIERS = [ml.SVC, ml.NuSVC, ml.LinearSVC]
REGRESSORS = [ml.SVR, ml.NuSVR, ml.LinearSVR]


@pytest.mark.parametrize("make, expected", [
    (lambda: ml.SVC(), {"C": 1.0, "coef0": 0.0, "degree": 3, "max_iter": 10000, "tol": 0.001}),
    (lambda: ml.SVC(2.0, "linear", 0.5, 4294967295, 1.5),
     {"C": 2.0, "coef0": 1.5, "degree": 4294967295, "max_iter": 10000, "tol": 0.001}),
    (lambda: ml.SVC(c=-1, kernel="poly", degree=True),
     {"C": -1.0, "coef0": 0.0, "degree": 1, "max_iter": 10000, "tol": 0.001}),
    (lambda: ml.NuSVC(), {"coef0": 0.0, "degree": 3, "max_iter": 10000, "nu": 0.5, "tol": 0.001}),
    (lambda: ml.NuSVC(nu=3.0, kernel="sigmoid", gamma=-1.0),
     {"coef0": 0.0, "degree": 3, "max_iter": 10000, "nu": 3.0, "tol": 0.001}),
    (lambda: ml.NuSVR(0.25, 3), {"C": 3.0, "coef0": 0.0, "degree": 3, "max_iter": 10000, "nu": 0.25, "tol": 0.001}),
    (lambda: ml.SVR(), {"C": 1.0, "coef0": 0.0, "degree": 3, "epsilon": 0.1, "max_iter": 10000, "tol": 0.001}),
    (lambda: ml.OneClassSVM(0.1), {"coef0": 0.0, "degree": 3, "max_iter": 10000, "nu": 0.1, "tol": 0.001}),
    (lambda: ml.LinearSVC(c=2, max_iter=50), {"C": 2.0, "max_iter": 50, "tol": 0.0001}),
    (lambda: ml.LinearSVC(c=True), {"C": 1.0, "max_iter": 1000, "tol": 0.0001}),
    (lambda: ml.LinearSVR(), {"C": 1.0, "epsilon": 0.0, "max_iter": 1000, "tol": 0.0001}),
])
def test_get_params_reports_the_record_names_in_byte_order(make, expected):
    params = make().get_params()
    assert params == expected
    assert list(params) == sorted(params)
    assert [type(v) for v in params.values()] == [type(v) for v in expected.values()]
    assert "kernel" not in params and "gamma" not in params


RANGE = "out of range integral type conversion attempted"


@pytest.mark.parametrize("make, error, text, note", [
    (lambda: ml.SVC(kernel="RBF"), ValueError, KERNEL_TEXT.format("RBF"), None),
    (lambda: ml.SVC(kernel=" rbf"), ValueError, KERNEL_TEXT.format(" rbf"), None),
    (lambda: ml.NuSVR(kernel="gaussian"), ValueError, KERNEL_TEXT.format("gaussian"), None),
    (lambda: ml.OneClassSVM(kernel=""), ValueError, KERNEL_TEXT.format(""), None),
    (lambda: ml.SVC(kernel=None), TypeError, "'None' is not an instance of 'str'", "kernel"),
    (lambda: ml.SVR(kernel=1), TypeError, "'int' object is not an instance of 'str'", "kernel"),
    (lambda: ml.SVC(kernel="RBF", degree=1.5), TypeError, None, "degree"),
    (lambda: ml.SVC(kernel="RBF", coef0="x"), TypeError, None, "coef0"),
    (lambda: ml.SVC(degree=-1), OverflowError, RANGE, "degree"),
    (lambda: ml.SVC(degree=4294967296), OverflowError, RANGE, "degree"),
    (lambda: ml.SVC(degree=2 ** 64), OverflowError, None, "degree"),
    (lambda: ml.SVC(gamma="scale"), TypeError, None, "gamma"),
    (lambda: ml.NuSVC(nu=None), TypeError, None, "nu"),
    (lambda: ml.LinearSVC(max_iter=-1), OverflowError, None, "max_iter"),
    (lambda: ml.LinearSVR(max_iter=10.0), TypeError, None, "max_iter"),
    (lambda: ml.NuSVC(**ml.NuSVC().get_params()), TypeError, None, None),
    (lambda: ml.SVC(C=1.0), TypeError, None, None),
    (lambda: ml.SVC(max_iter=5), TypeError, None, None),
    (lambda: ml.LinearSVC(1.0, 10, 3), TypeError, None, None),
])
def test_constructor_refusals(make, error, text, note):
    assert_refused(make, error, text, note)


def test_positional_keywords_follow_the_signature():
    by_position, by_name = ml.SVC(2.0, "linear"), ml.SVC(c=2.0, kernel="linear")
    by_position.fit(X, LABELS)
    by_name.fit(X, LABELS)
    np.testing.assert_array_equal(by_position.predict(X), by_name.predict(X))
    assert by_position.get_params() == by_name.get_params()


@pytest.mark.parametrize("cls", CLASSIFIERS + REGRESSORS + [ml.OneClassSVM], ids=lambda c: c.__name__)
def test_each_class_fits_predicts_and_scores(cls):
    model = cls()
    assert repr(model) == f"{cls.__name__}(unfitted)"
    with pytest.raises(RuntimeError) as raised:
        model.predict(X)
    assert str(raised.value) == f"{cls.__name__} is not fitted yet -- call fit() first"
    with pytest.raises(RuntimeError) as raised:
        model.score(X, LABELS)
    assert str(raised.value) == "Estimator is not fitted yet -- call fit() first"
    y = TARGET if cls in REGRESSORS else LABELS
    assert model.fit(X, y) is None
    assert repr(model) == f"{cls.__name__}(fitted)"
    p = model.predict(X)
    assert p.dtype == np.float64 and p.shape == (80,)
    if cls in CLASSIFIERS:
        assert set(np.unique(p)) <= {0.0, 1.0}
        assert model.score(X, y) == pytest.approx(np.mean(p == y)) and model.score(X, y) > 0.95
    elif cls in REGRESSORS:
        r2 = 1 - np.sum((y - p) ** 2) / np.sum((y - y.mean()) ** 2)
        assert model.score(X, y) == pytest.approx(r2, abs=1e-12) and r2 > 0.8
    else:
        assert set(np.unique(p)) <= {-1.0, 1.0}


def test_one_class_svm_takes_y_and_reads_nothing_of_it():
    reference = ml.OneClassSVM(nu=0.2)
    reference.fit(X, LABELS)
    for y in (np.zeros(1), np.full(3, np.nan), np.array([])):
        model = ml.OneClassSVM(nu=0.2)
        model.fit(X, y)
        np.testing.assert_array_equal(model.predict(X), reference.predict(X))
    with pytest.raises(TypeError):
        ml.OneClassSVM().fit(X)
    outliers = reference.predict(X)
    assert reference.score(X, outliers) == 1.0


def test_gamma_none_is_one_over_the_feature_count():
    implicit, explicit = ml.SVC(gamma=None), ml.SVC(gamma=1.0 / 3)
    implicit.fit(X, LABELS)
    explicit.fit(X, LABELS)
    np.testing.assert_array_equal(implicit.predict(X), explicit.predict(X))


def test_a_failed_first_fit_stays_unfitted():
    model = ml.SVR()
    bad = X.copy()
    bad[0, 0] = np.inf
    with pytest.raises(RuntimeError, match="input contains Inf"):
        model.fit(bad, TARGET)
    assert repr(model) == "SVR(unfitted)"
    model.fit(X, TARGET)
    assert repr(model) == "SVR(fitted)"
    with pytest.raises(RuntimeError, match="nu"):
        ml.NuSVC(nu=3.0).fit(X, LABELS)


def test_documentation_texts():
    signatures = {
        ml.SVC: '(c=1.0, kernel="rbf", gamma=None, degree=3, coef0=0.0)',
        ml.NuSVC: '(nu=0.5, kernel="rbf", gamma=None)',
        ml.NuSVR: '(nu=0.5, c=1.0, kernel="rbf", gamma=None)',
        ml.LinearSVC: "(c=1.0, max_iter=1000)",
        ml.SVR: '(c=1.0, epsilon=0.1, kernel="rbf", gamma=None)',
        ml.LinearSVR: "(c=1.0, epsilon=0.0, max_iter=1000)",
        ml.OneClassSVM: '(nu=0.5, kernel="rbf", gamma=None)',
    }
    for cls, signature in signatures.items():
        assert cls.__text_signature__ == signature
        lines = cls.__doc__.splitlines()
        assert lines[0] and lines[1] == "" and lines[2] == "Args:"
        assert len(lines) - 3 == signature.count("=")
    assert "None = 1/n_features" in ml.SVC.__doc__

"""The fourteen supervised probabilistic and neural classes: what their
constructors keep and refuse, what their fits refuse and in which order,
what predict and score give, and that a failed fit keeps the model held."""
import math

import numpy as np
import pytest

import quorvel.ml as ml

RNG = np.random.default_rng(11)
X2 = np.vstack([RNG.normal(-2.0, 1.0, size=(20, 3)), RNG.normal(2.0, 1.0, size=(20, 3))])
Y2 = np.repeat([0.0, 1.0], 20)
XR = RNG.normal(size=(40, 3))
YR = XR @ np.array([1.5, -2.0, 0.5]) + 0.1 * RNG.normal(size=40)
SCORES = np.linspace(-3.0, 3.0, 40).reshape(-1, 1)  # one column of decision values
SCORE_LABELS = (SCORES[:, 0] + RNG.normal(scale=0.7, size=40) > 0).astype(np.float64)

NAN_TEXT = "invalid input: input contains NaN \u2014 preprocess with imputation or removal"
INF_TEXT = "invalid input: input contains Inf \u2014 scale or clip extreme values"


def error_of(call):
    with pytest.raises(BaseException) as info:
        call()
    return info.value


# Each class with data it fits on: (make, x, y, its kind).
CLASSES = {
    "CalibratedClassifierCV": (ml.CalibratedClassifierCV, SCORES, SCORE_LABELS, "classifier"),
    "MLPClassifier": (lambda: ml.MLPClassifier([8], max_iter=50, random_state=0), X2, Y2, "classifier"),
    "MLPRegressor": (lambda: ml.MLPRegressor([8], max_iter=50, random_state=0), XR, YR, "regressor"),
    "GaussianProcessRegressor": (lambda: ml.GaussianProcessRegressor(random_state=0), XR, YR, "regressor"),
    "LinearDiscriminantAnalysis": (ml.LinearDiscriminantAnalysis, X2, Y2, "classifier"),
    "QuadraticDiscriminantAnalysis": (ml.QuadraticDiscriminantAnalysis, X2, Y2, "classifier"),
    "LabelSpreading": (ml.LabelSpreading, X2, Y2, "classifier"),
    "LabelPropagation": (ml.LabelPropagation, X2, Y2, "classifier"),
    "IsotonicRegression": (ml.IsotonicRegression, SCORES, SCORES[:, 0] ** 3, "regressor"),
    "PLSRegression": (ml.PLSRegression, XR, YR, "regressor"),
    "CCA": (ml.CCA, XR, YR, "regressor"),
    "MultinomialNB": (ml.MultinomialNB, np.abs(X2), Y2, "classifier"),
    "BernoulliNB": (ml.BernoulliNB, X2, Y2, "classifier"),
    "GaussianNB": (ml.GaussianNB, X2, Y2, "classifier"),
}
NAMES = pytest.mark.parametrize("name", list(CLASSES))


DEFAULTS = [
    (ml.CalibratedClassifierCV(), {"cv": 5, "method": "sigmoid"}),
    (ml.CalibratedClassifierCV("isotonic", 3), {"cv": 3, "method": "isotonic"}),
    (ml.MLPClassifier(), {"alpha": 1e-4, "learning_rate_init": 0.001, "max_iter": 200, "tol": 1e-4}),
    (ml.MLPRegressor(None, "tanh", "sgd", 0.5, 0.25, 3, 7),
     {"alpha": 0.5, "learning_rate_init": 0.25, "max_iter": 3, "tol": 1e-4}),
    (ml.GaussianProcessRegressor(), {"alpha": 1e-10, "n_restarts_optimizer": 5, "optimize_hyperparameters": True}),
    (ml.GaussianProcessRegressor("matern", 0.5, 0), {"alpha": 0.5, "n_restarts_optimizer": 0,
                                                      "optimize_hyperparameters": True}),
    (ml.LinearDiscriminantAnalysis(), {}),
    (ml.LinearDiscriminantAnalysis(None, None), {}),
    (ml.LinearDiscriminantAnalysis(1, 0.5), {"n_components": 1, "shrinkage": 0.5}),
    (ml.LinearDiscriminantAnalysis(shrinkage=-1), {"shrinkage": -1.0}),
    (ml.QuadraticDiscriminantAnalysis(), {"reg_param": 0.0}),
    (ml.QuadraticDiscriminantAnalysis(2), {"reg_param": 2.0}),
    (ml.LabelSpreading(), {"alpha": 0.2, "gamma": 20.0, "max_iter": 30, "n_neighbors": 7, "tol": 0.001}),
    (ml.LabelPropagation(3, 4, 0.5, 1), {"gamma": 1.0, "max_iter": 4, "n_neighbors": 3, "tol": 0.5}),
    (ml.IsotonicRegression(), {"increasing": True}),
    (ml.IsotonicRegression(np.bool_(False), "error"), {"increasing": False}),
    (ml.PLSRegression(), {"max_iter": 500, "n_components": 2, "scale": True, "tol": 1e-06}),
    (ml.CCA(), {"max_iter": 500, "n_components": 2, "tol": 1e-06}),
    (ml.MultinomialNB(), {"alpha": 1.0}),
    (ml.BernoulliNB(binarize=0.5), {"alpha": 1.0}),
    (ml.GaussianNB(), {"var_smoothing": 1e-9}),
]


@pytest.mark.parametrize("model,want", DEFAULTS, ids=lambda v: repr(v) if not isinstance(v, dict) else "")
def test_get_params_gives_the_engine_map_in_key_order_with_its_kinds(model, want):
    got = model.get_params()
    assert got == want
    assert list(got) == sorted(got)
    assert [type(v) for v in got.values()] == [type(v) for v in want.values()]
    assert repr(model) == f"{type(model).__name__}(unfitted)"


@pytest.mark.filterwarnings("ignore:In future, it will be an error for .np.bool_.:DeprecationWarning")
def test_constructor_refusals():
    cases = [
        # The choice texts are matched only once every argument converted.
        (lambda: ml.MLPClassifier(activation="ReLU", solver="x"), ValueError,
         "Unknown activation 'ReLU': expected 'relu', 'tanh', or 'logistic'", None),
        (lambda: ml.MLPRegressor(solver="lbfgs"), ValueError, "Unknown solver 'lbfgs': expected 'adam' or 'sgd'", None),
        (lambda: ml.MLPClassifier(activation="bad", max_iter=-1), OverflowError, None, "max_iter"),
        (lambda: ml.MLPClassifier(hidden_layer_sizes="100"), TypeError, None, "hidden_layer_sizes"),
        (lambda: ml.MLPClassifier(hidden_layer_sizes=[10, -1]), OverflowError, None, "hidden_layer_sizes"),
        (lambda: ml.MLPClassifier(hidden_layer_sizes=[1.5]), TypeError, None, "hidden_layer_sizes"),
        (lambda: ml.MLPClassifier(hidden_layer_sizes=7), TypeError, None, "hidden_layer_sizes"),
        (lambda: ml.MLPClassifier(activation=None), TypeError, None, "activation"),
        (lambda: ml.MLPClassifier(random_state=-1), OverflowError, None, "random_state"),
        (lambda: ml.MLPRegressor(alpha="0.1"), TypeError, None, "alpha"),
        (lambda: ml.GaussianProcessRegressor(kernel="Matern"), ValueError,
         "Unknown kernel 'Matern': expected 'rbf', 'matern', 'white', or 'constant'", None),
        (lambda: ml.GaussianProcessRegressor(kernel="bad", n_restarts_optimizer=-1), OverflowError, None,
         "n_restarts_optimizer"),
        (lambda: ml.CalibratedClassifierCV(method="Sigmoid"), ValueError,
         "Unknown method 'Sigmoid': expected 'sigmoid' or 'isotonic'", None),
        (lambda: ml.CalibratedClassifierCV(cv=-1), OverflowError, None, "cv"),
        (lambda: ml.QuadraticDiscriminantAnalysis(reg_param=None), TypeError, None, "reg_param"),
        (lambda: ml.LinearDiscriminantAnalysis(n_components=1.5), TypeError, None, "n_components"),
        (lambda: ml.LinearDiscriminantAnalysis(shrinkage="x"), TypeError, None, "shrinkage"),
        (lambda: ml.LabelSpreading(n_neighbors=2.0), TypeError, None, "n_neighbors"),
        (lambda: ml.LabelPropagation(alpha=0.5), TypeError,
         "LabelPropagation.__new__() got an unexpected keyword argument 'alpha'", None),
        (lambda: ml.IsotonicRegression(out_of_bounds="Clip"), ValueError,
         "Unknown out_of_bounds 'Clip': expected 'clip', 'nan', or 'error'", None),
        (lambda: ml.IsotonicRegression(out_of_bounds=" clip"), ValueError,
         "Unknown out_of_bounds ' clip': expected 'clip', 'nan', or 'error'", None),
        (lambda: ml.IsotonicRegression(out_of_bounds=None), TypeError, None, "out_of_bounds"),
        (lambda: ml.IsotonicRegression(increasing=1), TypeError, None, "increasing"),
        (lambda: ml.PLSRegression(scale=1), TypeError, None, "scale"),
        (lambda: ml.PLSRegression(n_components=-1), OverflowError, None, "n_components"),
        (lambda: ml.CCA(scale=True), TypeError, "CCA.__new__() got an unexpected keyword argument 'scale'", None),
        (lambda: ml.BernoulliNB(binarize=None), TypeError, None, "binarize"),
        (lambda: ml.MultinomialNB(1.0, 2.0), TypeError, "MultinomialNB.__new__() takes from 0 to 1 positional arguments but 2 were given", None),
        (lambda: ml.GaussianNB(alpha=1.0), TypeError, "GaussianNB.__new__() got an unexpected keyword argument 'alpha'", None),
    ]
    for call, kind, text, note in cases:
        e = error_of(call)
        assert type(e) is kind, (call, e)
        if text is not None:
            assert str(e) == text
        assert getattr(e, "__notes__", None) == ([f"while processing '{note}'"] if note else None), (text, note)


def test_no_range_is_tested_before_fit():
    for make in (lambda: ml.MLPClassifier([], alpha=-1.0, learning_rate_init=0.0),
                 lambda: ml.MLPRegressor([10, 0]), lambda: ml.CalibratedClassifierCV(cv=0),
                 lambda: ml.QuadraticDiscriminantAnalysis(-1.0), lambda: ml.LabelSpreading(0, alpha=1.5),
                 lambda: ml.LabelPropagation(tol=-1.0, gamma=float("nan")), lambda: ml.PLSRegression(0),
                 lambda: ml.MultinomialNB(-1.0), lambda: ml.GaussianNB(-1.0), lambda: ml.BernoulliNB(-1.0)):
        assert repr(make()).endswith("(unfitted)")


def fit_error(model, x, y):
    e = error_of(lambda: model.fit(x, y))
    assert type(e) is RuntimeError
    return str(e)


def test_fit_refusals_in_the_engines_order():
    one_label = np.zeros(40)
    cases = [
        (ml.MLPClassifier([10, 0]), X2, Y2, "invalid parameter `hidden_layer_sizes`: layer 1 has size 0"),
        (ml.MLPClassifier([]), X2, Y2, "invalid parameter `hidden_layer_sizes`: must have at least one hidden layer"),
        (ml.MLPRegressor([], alpha=-1.0), XR, YR,
         "invalid parameter `hidden_layer_sizes`: must have at least one hidden layer"),
        (ml.MLPRegressor(alpha=-1.0, learning_rate_init=0.0), XR, YR, "invalid parameter `alpha`: must be >= 0"),
        (ml.MLPRegressor(learning_rate_init=0.0), XR, YR, "invalid parameter `learning_rate_init`: must be > 0"),
        (ml.MLPClassifier([4]), X2, one_label, "invalid input: MLPClassifier requires at least 2 classes"),
        (ml.LinearDiscriminantAnalysis(), X2, one_label, "invalid input: LDA requires at least 2 classes"),
        (ml.QuadraticDiscriminantAnalysis(), X2, one_label, "invalid input: QDA requires at least 2 classes"),
        (ml.CalibratedClassifierCV(), X2[:, :2].copy(), Y2,
         "dimension mismatch: expected 1 feature (decision function values), got 2 features"),
        (ml.LabelSpreading(alpha=1.5), X2, Y2, "invalid parameter `alpha`: must be in [0, 1]"),
        (ml.LabelSpreading(alpha=float("nan")), X2, Y2, "invalid parameter `alpha`: must be in [0, 1]"),
        (ml.LabelPropagation(0), X2, Y2, "invalid parameter `n_neighbors`: must be >= 1"),
        (ml.LabelPropagation(), X2[:5].copy(), Y2[:5].copy(), "invalid parameter `n_neighbors`: must be < n_samples (5), got 7"),
        (ml.LabelSpreading(), X2, -np.ones(40), "invalid input: no labeled samples found (all y == -1)"),
        (ml.IsotonicRegression(), X2[:, :2].copy(), Y2,
         "dimension mismatch: expected 1 feature (1-D isotonic regression), got 2 features"),
        (ml.IsotonicRegression(), SCORES, Y2[:39].copy(), "dimension mismatch: expected x has 40 samples, got y has 39 samples"),
        (ml.IsotonicRegression(), np.zeros((0, 1)), np.zeros(0), "invalid input: x has 0 samples"),
        (ml.PLSRegression(0), XR, YR, "invalid parameter `n_components`: must be >= 1"),
        (ml.CCA(), XR[:, :1].copy(), YR, "invalid parameter `n_components`: must be <= n_features (1), got 2"),
        (ml.MultinomialNB(-1.0), np.abs(X2), Y2, "invalid parameter `alpha`: must be >= 0"),
    ]
    for model, x, y, text in cases:
        assert fit_error(model, x, y) == text


@NAMES
def test_every_fit_checks_lengths_first_and_refuses_nan_and_inf_in_x(name):
    make, x, y, _ = CLASSES[name]
    if name != "IsotonicRegression":
        n = x.shape[0]
        assert fit_error(make(), x, y[:-1].copy()) == \
            f"dimension mismatch: expected X has {n} samples, got y has {n - 1} samples"
        assert fit_error(make(), np.zeros((0, x.shape[1])), np.zeros(0)) == "invalid input: X has 0 samples"
    for value, text in ((np.nan, NAN_TEXT), (np.inf, INF_TEXT)):
        bad = x.copy()
        bad[5, 0] = value
        if name == "BernoulliNB" and value == np.inf:
            make().fit(bad, y)  # a threshold still reads an infinity rightly: it is above it
            continue
        assert fit_error(make(), bad, y) == text, value


@NAMES
def test_predict_and_score_before_fit_and_after_a_failed_fit(name):
    make, x, y, kind = CLASSES[name]
    model = make()
    assert str(error_of(lambda: model.predict(x))) == f"{name} is not fitted yet -- call fit() first"
    assert str(error_of(lambda: model.score(x, y))) == "Estimator is not fitted yet -- call fit() first"
    assert model.fit(x, y) is None
    assert repr(model) == f"{name}(fitted)"
    before = model.predict(x)
    assert before.dtype == np.float64 and before.shape == (x.shape[0],)
    bad = x.copy()
    bad[0, 0] = np.nan
    with pytest.raises(RuntimeError):
        model.fit(bad, y)
    assert repr(model) == f"{name}(fitted)"
    np.testing.assert_array_equal(model.predict(x), before)
    score = model.score(x, y)
    if kind == "classifier":
        assert score == np.mean(np.abs(before - y) < 1e-10)
        assert set(np.unique(before)) <= set(np.trunc(y[y >= 0]))
    else:
        assert score == pytest.approx(1 - np.sum((y - before) ** 2) / np.sum((y - y.mean()) ** 2), abs=1e-12)
    if x.shape[1] > 1:
        e = error_of(lambda: model.predict(x[:, :-1].copy()))
        assert str(e) == f"dimension mismatch: expected {x.shape[1]} features, got {x.shape[1] - 1} features"


def test_a_regressor_scores_zero_on_a_constant_target():
    for model in (ml.PLSRegression(1), ml.IsotonicRegression(), ml.MLPRegressor([4], max_iter=5, random_state=1)):
        x = SCORES if isinstance(model, ml.IsotonicRegression) else XR
        model.fit(x, YR)
        assert model.score(x, np.full(40, 3.0)) == 0.0


def test_perceptrons_fit_their_data_and_reproduce_with_a_seed():
    a = ml.MLPClassifier([16], max_iter=200, random_state=3)
    b = ml.MLPClassifier([16], max_iter=200, random_state=3)
    a.fit(X2, Y2)
    b.fit(X2, Y2)
    assert a.score(X2, Y2) >= 0.95
    np.testing.assert_array_equal(a.predict(XR), b.predict(XR))
    r = ml.MLPRegressor([32], max_iter=300, learning_rate_init=0.01, random_state=3)
    r.fit(XR, YR)
    assert r.score(XR, YR) > 0.9
    # None is the same as leaving the layers out: one layer of 100.
    c, d = ml.MLPClassifier(None, random_state=5, max_iter=3), ml.MLPClassifier(random_state=5, max_iter=3)
    c.fit(X2, Y2)
    d.fit(X2, Y2)
    probe = RNG.normal(size=(200, 3))
    np.testing.assert_array_equal(c.predict(probe), d.predict(probe))
    e = ml.MLPClassifier([100], random_state=5, max_iter=3)
    e.fit(X2, Y2)
    np.testing.assert_array_equal(c.predict(probe), e.predict(probe))


def test_gaussian_process_kernels_interpolate_their_training_data():
    x = np.linspace(0.0, 4.0, 15).reshape(-1, 1)
    y = np.sin(x[:, 0])
    for kernel in ("rbf", "matern"):
        gp = ml.GaussianProcessRegressor(kernel, random_state=0)
        gp.fit(x, y)
        np.testing.assert_allclose(gp.predict(x), y, atol=1e-4)
    # A constant kernel sees one shared value: every prediction the same.
    gp = ml.GaussianProcessRegressor("constant", alpha=1e-2, random_state=0)
    gp.fit(x, y)
    p = gp.predict(np.array([[-50.0], [2.0], [50.0]]))
    assert p[0] == pytest.approx(p[2]) and p[0] == pytest.approx(p[1])


def test_discriminant_analysis_separates_and_keeps_labels_as_given():
    y = np.where(Y2 > 0, 7.0, -3.0)
    for model in (ml.LinearDiscriminantAnalysis(), ml.QuadraticDiscriminantAnalysis(0.1),
                  ml.LinearDiscriminantAnalysis(1, 0.3)):
        model.fit(X2, y)
        assert set(np.unique(model.predict(X2))) == {-3.0, 7.0}
        assert model.score(X2, y) >= 0.95


def test_calibration_folds_and_the_single_calibrator():
    def predictions(**kw):
        m = ml.CalibratedClassifierCV(**kw)
        m.fit(SCORES, SCORE_LABELS)
        return m.predict(np.linspace(-4, 4, 81).reshape(-1, 1))
    # cv 0, 1 and above the row count all fit one calibrator on every row.
    single = predictions(cv=1)
    for cv in (0, 41, 1000):
        np.testing.assert_array_equal(predictions(cv=cv), single)
    assert set(np.unique(single)) == {0.0, 1.0}
    # Two folds of four rows whose labels disagree. Fold one's isotonic fit
    # rises from 0 (knot at x 0) to 1 (knot at x 3), fold two pools flat at
    # 0.5: at x 1 the mean of the two is (1/3 + 1/2) / 2 < 0.5. One
    # calibrator on all eight rows pools 0, 0.5, 0.6 with knots at x 0, 0.5
    # and 3, so at x 1 it gives 0.52.
    x = np.array([[0.0], [1.0], [2.0], [3.0], [0.0], [1.0], [2.0], [3.0]])
    y = np.array([0.0, 0.0, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0])
    probe = np.array([[0.0], [1.0], [2.0], [3.0]])
    m = ml.CalibratedClassifierCV("isotonic", 2)
    m.fit(x, y)
    np.testing.assert_array_equal(m.predict(probe), [0.0, 0.0, 1.0, 1.0])
    whole = ml.CalibratedClassifierCV("isotonic", 1)
    whole.fit(x, y)
    np.testing.assert_array_equal(whole.predict(probe), [0.0, 1.0, 1.0, 1.0])
    assert str(error_of(lambda: m.predict(np.zeros((1, 2))))) == \
        "dimension mismatch: expected 1 feature (decision function values), got 2 features"


def test_label_propagation_truncates_labels_and_fills_the_unlabeled():
    x = np.vstack([RNG.normal(0.0, 0.2, size=(10, 2)), RNG.normal(5.0, 0.2, size=(10, 2))])
    y = -np.ones(20)
    y[0], y[10] = -0.5, 1.9  # truncated: class 0 and class 1
    y[1] = -1.5              # truncated to -1: unlabeled
    for model in (ml.LabelPropagation(3, gamma=1.0), ml.LabelSpreading(3, gamma=1.0)):
        model.fit(x, y)
        p = model.predict(x)
        np.testing.assert_array_equal(p, np.repeat([0.0, 1.0], 10))
        # Unlabeled rows count as misses against their -1.
        assert model.score(x, y) == 0.0
        assert model.score(x, np.repeat([0.0, 1.0], 10)) == 1.0


def test_isotonic_out_of_bounds_rules():
    x = np.array([[1.0], [2.0], [3.0]])
    y = np.array([1.0, 3.0, 2.0])
    outside = np.array([[0.0], [10.0]])
    clip = ml.IsotonicRegression()
    clip.fit(x, y)
    # The pooled run of x 2 and 3 is one knot at its last x: x 2 lies
    # between the knots (1, 1) and (3, 2.5).
    np.testing.assert_array_equal(clip.predict(x), [1.0, 1.75, 2.5])
    np.testing.assert_array_equal(clip.predict(outside), [1.0, 2.5])
    nan = ml.IsotonicRegression(out_of_bounds="nan")
    nan.fit(x, y)
    assert np.isnan(nan.predict(outside)).all()
    error = ml.IsotonicRegression(out_of_bounds="error")
    error.fit(x, y)
    assert str(error_of(lambda: error.predict(outside))) == "invalid input: input 0 is outside training range [1, 3]"
    assert str(error_of(lambda: error.predict(np.array([[2.0], [3.5]])))) == \
        "invalid input: input 3.5 is outside training range [1, 3]"
    down = ml.IsotonicRegression(False)
    down.fit(x, y)
    p = down.predict(np.array([[1.0], [1.5], [3.0]]))
    assert p[0] >= p[1] >= p[2]


def test_cross_decomposition_predicts_in_the_units_of_y():
    y = 100.0 + 10.0 * (XR @ np.array([1.0, 2.0, 0.0]))
    for model in (ml.PLSRegression(3), ml.PLSRegression(3, scale=False), ml.CCA(1)):
        model.fit(XR, y)
        p = model.predict(XR)
        assert p.shape == (40,)
        assert abs(p.mean() - y.mean()) < 1e-8
    pls = ml.PLSRegression(3)
    pls.fit(XR, y)
    np.testing.assert_allclose(pls.predict(XR), y, atol=1e-8)
    nan = XR.copy()
    nan[2, 2] = np.nan
    assert str(error_of(lambda: pls.predict(nan[:, 1:].copy()))) == NAN_TEXT  # finiteness before the columns


def test_naive_bayes_classes_and_binarising():
    # Every distinct truncated label is a class, negative ones included.
    y = np.array([-1.0, 2.0] * 10)
    # Class 2 is heavy in the first column, class -1 in the second.
    x = np.where(y[:, None] > 0, [3.0, 0.0], [0.0, 3.0]) + RNG.uniform(0.0, 0.5, size=(20, 2))
    for model in (ml.GaussianNB(), ml.MultinomialNB(), ml.BernoulliNB(binarize=1.0)):
        model.fit(x, y)
        np.testing.assert_array_equal(model.predict(x), y)
    # The default threshold 0.0: 0.5 is one, 0.0 is zero, in fit and in predict.
    xb = np.array([[0.0], [0.5], [0.0], [0.7]])
    yb = np.array([0.0, 1.0, 0.0, 1.0])
    b = ml.BernoulliNB()
    b.fit(xb, yb)
    np.testing.assert_array_equal(b.predict(np.array([[0.0], [0.5], [-3.0], [2.0], [np.nan]])),
                                  [0.0, 1.0, 0.0, 1.0, 0.0])
    half = ml.BernoulliNB(binarize=0.5)
    half.fit(np.array([[0.5], [0.6], [0.4], [0.9]]), yb)
    np.testing.assert_array_equal(half.predict(np.array([[0.5], [0.6]])), [0.0, 1.0])
    # Neither BernoulliNB's alpha nor GaussianNB's var_smoothing is range-tested.
    ml.BernoulliNB(-1.0).fit(xb, yb)
    ml.GaussianNB(-1.0).fit(x, y)


def test_dense_buffers_past_the_engine_limit_are_refused_not_allocated():
    wide = ml.MLPClassifier([2 ** 40], random_state=0)
    assert "result is too large to allocate" in fit_error(wide, X2, Y2)
    deep = ml.MLPRegressor([4, 2 ** 62], random_state=0)
    assert "result is too large to allocate" in fit_error(deep, XR, YR)
    # The N x N kernel of 50,000 rows: 2.5e9 entries.
    x = np.zeros((50_000, 1))
    x[:, 0] = np.arange(50_000.0)
    gp = ml.GaussianProcessRegressor(random_state=0)
    assert fit_error(gp, x, x[:, 0].copy()) == "invalid input: 50000 x 50000 result is too large to allocate"
    assert repr(gp) == "GaussianProcessRegressor(unfitted)"
    labels = np.zeros(50_000)
    for graph in (ml.LabelPropagation(), ml.LabelSpreading()):
        assert fit_error(graph, x, labels) == "invalid input: 50000 x 50000 result is too large to allocate"
    gp.fit(XR, YR)  # the object is still whole
    assert math.isfinite(gp.score(XR, YR))

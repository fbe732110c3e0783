"""train_test_split and cross_val_score: the split sizes and orders, the
argument refusals and their order, the classes cross_val_score accepts
and refuses, its fixed folds, scorers and sign rule, the refusals of a cv
no fold builder can meet, the estimator left as it was, and threads."""
import sys
import threading

import numpy as np
import pytest

import quorvel.ml as ml

RNG = np.random.default_rng(21)
X10 = RNG.normal(size=(10, 3))
Y10 = X10 @ np.array([1.0, 2.0, -1.0]) + 0.1 * RNG.normal(size=10)
LABELS10 = np.array([0.0, 1.0] * 5)


# ---------------------------------------------------------------------------
# train_test_split

@pytest.mark.parametrize("n, kwargs, n_test", [
    (10, {}, 2),
    (10, {"test_size": 0.25}, 3),  # 2.5 rounds away from zero
    (10, {"test_size": 0.01}, 1),
    (10, {"test_size": 0.99}, 9),
    (10, {"test_size": 1 / 3}, 3),
    (1, {}, 0),
    (2, {"test_size": 0.01}, 1),
    (7, {"test_size": 0.5, "shuffle": False}, 4),  # 3.5 rounds up
])
def test_split_sizes(n, kwargs, n_test):
    x = np.arange(n * 2, dtype=np.float64).reshape(n, 2)
    y = np.arange(n, dtype=np.float64)
    x_train, x_test, y_train, y_test = ml.train_test_split(x, y, **kwargs)
    assert x_train.shape == (n - n_test, 2) and x_test.shape == (n_test, 2)
    assert y_train.shape == (n - n_test,) and y_test.shape == (n_test,)
    # rows stay paired with their targets, and together they are all rows
    np.testing.assert_array_equal(x_train[:, 1], 2 * y_train + 1)
    np.testing.assert_array_equal(x_test[:, 1], 2 * y_test + 1)
    assert sorted(np.concatenate([y_train, y_test])) == list(range(n))


def test_unshuffled_splits_keep_row_order_and_seeded_ones_repeat():
    x = np.arange(20, dtype=np.float64).reshape(10, 2)
    y = np.arange(10, dtype=np.float64)
    x_train, x_test, y_train, y_test = ml.train_test_split(x, y, shuffle=False, random_state=5)
    np.testing.assert_array_equal(x_test, x[8:])
    np.testing.assert_array_equal(y_train, y[:8])
    a = ml.train_test_split(x, y, random_state=3)
    b = ml.train_test_split(x, y, 0.2, 3, True)
    for p, q in zip(a, b):
        np.testing.assert_array_equal(p, q)
    orders = {tuple(ml.train_test_split(x, y, random_state=s)[3]) for s in range(20)}
    assert len(orders) > 1
    # the output arrays are new: writing one leaves the input as it was
    a[0][:] = -1.0
    assert x.min() == 0.0


@pytest.mark.parametrize("call, error, text", [
    (lambda: ml.train_test_split(X10, Y10, test_size=1.0), RuntimeError,
     "invalid parameter `test_size`: must be in (0, 1), got 1"),
    (lambda: ml.train_test_split(X10, Y10, test_size=0.0), RuntimeError,
     "invalid parameter `test_size`: must be in (0, 1), got 0"),
    (lambda: ml.train_test_split(X10, Y10, test_size=-0.5), RuntimeError,
     "invalid parameter `test_size`: must be in (0, 1), got -0.5"),
    (lambda: ml.train_test_split(X10, Y10, test_size=float("nan")), RuntimeError, None),
    (lambda: ml.train_test_split(X10[:5], Y10[:4]), RuntimeError,
     "dimension mismatch: expected 5 samples in X, got 4 samples in y"),
    (lambda: ml.train_test_split(np.zeros((0, 3)), np.zeros(0)), RuntimeError, "invalid input: X has 0 samples"),
    # test_size is checked before the lengths
    (lambda: ml.train_test_split(X10[:5], Y10[:4], test_size=2), RuntimeError,
     "invalid parameter `test_size`: must be in (0, 1), got 2"),
    (lambda: ml.train_test_split(X10.astype(np.float32), Y10), TypeError, None),
    (lambda: ml.train_test_split(X10, X10), TypeError, None),
    (lambda: ml.train_test_split(X10, Y10, test_size="0.2"), TypeError, None),
    (lambda: ml.train_test_split(X10, Y10, random_state=-1), OverflowError, None),
    (lambda: ml.train_test_split(X10, Y10, shuffle=1), TypeError, None),
])
def test_split_refusals(call, error, text):
    with pytest.raises(error) as raised:
        call()
    if text is not None:
        assert str(raised.value) == text


# ---------------------------------------------------------------------------
# cross_val_score

ACCEPTED = [
    "LinearRegression", "Ridge", "Lasso", "LogisticRegression", "ElasticNet", "RidgeCV", "RidgeClassifier",
    "SGDClassifier", "SGDRegressor", "Perceptron", "BayesianRidge", "ARDRegression", "DecisionTreeClassifier",
    "DecisionTreeRegressor", "RandomForestRegressor", "AdaBoostClassifier", "AdaBoostRegressor",
    "GradientBoostingClassifier", "GradientBoostingRegressor", "HuberRegressor", "RANSACRegressor",
    "TheilSenRegressor", "TweedieRegressor", "PoissonRegressor", "GammaRegressor", "HistGradientBoostingRegressor",
    "HistGradientBoostingClassifier", "DartRegressor", "SVC", "LinearSVC", "SVR", "LinearSVR", "BaggingClassifier",
    "BaggingRegressor", "ExtraTreesRegressor", "StackingRegressor", "VotingRegressor",
]
REFUSED = ["NuSVC", "NuSVR", "OneClassSVM", "RandomForestClassifier", "ExtraTreesClassifier", "VotingClassifier",
           "StackingClassifier", "IsolationForest", "KNeighborsClassifier", "GaussianNB", "KMeans"]
REFUSAL = "cross_val_score requires a supervised estimator with Mutex<SupervisedState> inner field"

XC = RNG.normal(size=(30, 2)) + 3.0  # positive targets, for the Poisson and Gamma fits
YC = np.abs(XC @ np.array([1.0, 0.5])) + 0.5
LC = (XC[:, 0] > 3.0).astype(np.float64)


@pytest.mark.parametrize("name", ACCEPTED)
def test_every_accepted_class_is_cross_validated_and_left_unfitted(name):
    cls = getattr(ml, name)
    estimator = cls()
    before = sys.getrefcount(estimator)
    y = LC if "Classifier" in name or name in ("LogisticRegression", "Perceptron", "SVC", "LinearSVC") else YC
    scoring = "accuracy" if y is LC else "neg_mean_absolute_error"
    try:
        scores = ml.cross_val_score(estimator, XC, y, cv=3, scoring=scoring)
    except RuntimeError as e:
        # a fold's own fit refusal (too few rows for a class's rule) is
        # still a fold outcome, never a class refusal
        assert REFUSAL not in str(e)
    else:
        assert scores.shape == (3,) and scores.dtype == np.float64
        if scoring.startswith("neg_"):
            assert np.all(scores <= 0.0)
        else:
            assert np.all((scores >= 0.0) & (scores <= 1.0))
    assert sys.getrefcount(estimator) == before
    assert repr(estimator).endswith("unfitted)")


@pytest.mark.parametrize("make", [lambda n=n: getattr(ml, n)() for n in REFUSED] + [object, lambda: "Ridge"],
                         ids=REFUSED + ["object", "str"])
def test_other_objects_are_refused(make):
    with pytest.raises(TypeError) as raised:
        ml.cross_val_score(make(), X10, LABELS10)
    assert str(raised.value) == REFUSAL


def test_a_plain_object_with_fit_and_predict_is_refused():
    class Duck:
        def fit(self, x, y):
            return self

        def predict(self, x):
            return np.zeros(len(x))

    with pytest.raises(TypeError, match="inner field"):
        ml.cross_val_score(Duck(), X10, Y10, scoring="r2")


def test_ridge_scores_repeat_and_come_from_fixed_shuffled_folds():
    first = ml.cross_val_score(ml.Ridge(), X10, Y10, cv=5, scoring="r2")
    assert first.shape == (5,) and first.dtype == np.float64
    # a fitted estimator is cross-validated from its configuration and keeps
    # its own model
    fitted = ml.Ridge()
    fitted.fit(X10[:4], Y10[:4])
    own = fitted.predict(X10)
    np.testing.assert_array_equal(ml.cross_val_score(fitted, X10, Y10, 5, "r2"), first)
    np.testing.assert_array_equal(fitted.predict(X10), own)
    # the folds are KFold(cv, shuffle=True, random_state=0)'s
    folds = ml.KFold(n_splits=5, shuffle=True, random_state=0).split(10)
    for score, (train, test) in zip(first, folds):
        model = ml.Ridge()
        model.fit(X10[train], Y10[train])
        assert score == pytest.approx(ml.r2_score(Y10[test], model.predict(X10[test])), abs=1e-12)


@pytest.mark.parametrize("n, cv, sizes", [(10, 3, [4, 3, 3]), (7, 3, [3, 2, 2]), (4, 4, [1, 1, 1, 1])])
def test_fold_sizes(n, cv, sizes):
    # A tree of depth 0 predicts the training mean: with the negated mean
    # squared error the score of a fold reveals nothing of its size, but
    # the folds of the same KFold do.
    x = RNG.normal(size=(n, 2))
    y = RNG.normal(size=n)
    scores = ml.cross_val_score(ml.DecisionTreeRegressor(max_depth=0), x, y, cv=cv, scoring="neg_mean_squared_error")
    folds = ml.KFold(n_splits=cv, shuffle=True, random_state=0).split(n)
    assert [len(test) for _, test in folds] == sizes
    for score, (train, test) in zip(scores, folds):
        assert score == pytest.approx(-np.mean((y[test] - y[train].mean()) ** 2), abs=1e-12)


@pytest.mark.parametrize("scoring, check", [
    ("neg_mean_squared_error", lambda s: np.all(s <= 0)),
    ("neg_mean_absolute_error", lambda s: np.all(s <= 0)),
    ("neg_root_mean_squared_error", lambda s: np.all(s <= 0)),
    ("r2", lambda s: np.all(s <= 1)),
    ("explained_variance", lambda s: np.all(s <= 1)),
])
def test_regression_scorers_and_their_sign(scoring, check):
    scores = ml.cross_val_score(ml.LinearRegression(), X10, Y10, cv=2, scoring=scoring)
    assert scores.shape == (2,) and check(scores)


def test_the_default_scorer_is_accuracy():
    x = np.vstack([RNG.normal(size=(10, 2)) - 3, RNG.normal(size=(10, 2)) + 3])
    y = np.array([0.0] * 10 + [1.0] * 10)
    np.testing.assert_array_equal(ml.cross_val_score(ml.DecisionTreeClassifier(), x, y), np.ones(5))


@pytest.mark.parametrize("cv, text", [
    (0, "n_splits must be >= 2, got 0"),
    (1, "n_splits must be >= 2, got 1"),
    (11, "n_splits (11) > n_samples (10)"),
    (2 ** 64 - 1, f"n_splits ({2 ** 64 - 1}) > n_samples (10)"),
])
def test_a_cv_no_fold_builder_meets_is_refused_and_the_estimator_stays_usable(cv, text):
    model = ml.Ridge()
    model.fit(X10, Y10)
    expected = model.predict(X10)
    with pytest.raises(RuntimeError) as raised:
        ml.cross_val_score(model, X10, Y10, cv=cv, scoring="r2")
    assert str(raised.value) == text
    np.testing.assert_array_equal(model.predict(X10), expected)
    model.fit(X10[:5], Y10[:5])
    assert repr(model) == "Ridge(fitted)"


@pytest.mark.parametrize("call, error, text", [
    (lambda: ml.cross_val_score(ml.Ridge(), X10, Y10, scoring="Accuracy"), RuntimeError,
     "invalid input: unknown scorer: 'Accuracy'"),
    (lambda: ml.cross_val_score(ml.Ridge(), X10, Y10, scoring="f2"), RuntimeError,
     "invalid input: unknown scorer: 'f2'"),
    (lambda: ml.cross_val_score(ml.Ridge(), X10, Y10[:9]), RuntimeError, None),
    (lambda: ml.cross_val_score(ml.Ridge(), np.zeros((0, 3)), np.zeros(0)), RuntimeError,
     "invalid input: X has 0 samples"),
    # the lengths are checked before the scorer's name and the folds
    (lambda: ml.cross_val_score(ml.Ridge(), X10, Y10[:9], cv=1, scoring="f2"), RuntimeError, None),
    # the arguments are converted before the class is looked at
    (lambda: ml.cross_val_score(object(), X10.astype(np.float32), Y10), TypeError, None),
    (lambda: ml.cross_val_score(object(), X10, Y10, cv=-1), OverflowError, None),
    (lambda: ml.cross_val_score(object(), X10, Y10, scoring=None), TypeError, None),
    (lambda: ml.cross_val_score(ml.Ridge(), X10, Y10, cv=2.0), TypeError, None),
])
def test_cross_validation_refusals(call, error, text):
    with pytest.raises(error) as raised:
        call()
    if text is not None:
        assert str(raised.value) == text
    if error is RuntimeError and text is None:
        assert "dimension mismatch" in str(raised.value)


def test_a_failing_fold_reports_its_error_and_the_fitted_model_stays():
    # Every fold of a classifier on one label fails in its own fit rule or
    # succeeds; a NaN in x fails every fold's fit.
    x = X10.copy()
    x[0, 0] = np.nan
    model = ml.LinearRegression()
    model.fit(X10, Y10)
    expected = model.predict(X10)
    with pytest.raises(RuntimeError):
        ml.cross_val_score(model, x, Y10, cv=2, scoring="r2")
    np.testing.assert_array_equal(model.predict(X10), expected)


BIG = np.random.default_rng(2).normal(size=(4000, 20))
BIG_Y = BIG @ np.linspace(-1, 1, 20) + 0.1 * np.random.default_rng(3).normal(size=4000)


def test_threads_cross_validating_at_once_get_their_one_thread_scores():
    makers = [lambda: ml.Ridge(), lambda: ml.LinearRegression(), lambda: ml.Lasso(),
              lambda: ml.DecisionTreeRegressor(max_depth=4)]
    alone = [ml.cross_val_score(m(), BIG, BIG_Y, cv=5, scoring="r2") for m in makers]
    got = [None] * 4
    errors = []

    def worker(i):
        try:
            for _ in range(3):
                got[i] = ml.cross_val_score(makers[i](), BIG, BIG_Y, cv=5, scoring="r2")
                np.testing.assert_array_equal(got[i], alone[i])
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert not errors and all(not t.is_alive() for t in threads)


def test_cross_validation_lets_other_threads_run():
    state = {"in_call": False, "ticks": 0}
    stop = threading.Event()

    def counter():
        while not stop.is_set():
            if state["in_call"]:
                state["ticks"] += 1
            threading.Event().wait(0)

    old = sys.getswitchinterval()
    sys.setswitchinterval(5.0)
    c = threading.Thread(target=counter)
    try:
        c.start()
        state["in_call"] = True
        ml.cross_val_score(ml.RandomForestRegressor(n_estimators=30, random_state=0), BIG, BIG_Y, cv=5, scoring="r2")
        state["in_call"] = False
    finally:
        stop.set()
        sys.setswitchinterval(old)
        c.join(30)
    assert state["ticks"] > 0


def test_the_function_texts():
    assert ml.train_test_split.__text_signature__ == "(x, y, test_size=0.2, random_state=None, shuffle=True)"
    assert ml.cross_val_score.__text_signature__ == '(estimator, x, y, cv=5, scoring="accuracy")'
    assert ml.train_test_split.__doc__.startswith("Split arrays into random train and test subsets.")
    assert ml.cross_val_score.__doc__.startswith(
        "Cross-validation score: evaluate an estimator with cross-validation.")
    assert ml.cross_val_score.__doc__.endswith("numpy array of scores, shape (n_folds,).")


def served(estimator):
    """Whether the estimator extraction (through InferenceServer.load_model)
    takes the estimator."""
    try:
        ml.InferenceServer().load_model("m", estimator, XC, YC)
    except TypeError as e:
        assert "Pipeline final estimator must be" in str(e)
        return False
    except RuntimeError:
        return True  # taken, then refused by its own fit
    return True


@pytest.mark.parametrize("name, extracted, cross_validated", [
    ("NuSVC", True, False),
    ("NuSVR", True, False),
    ("OneClassSVM", True, False),
    ("SVC", True, True),
    ("Perceptron", True, True),
    ("AdaBoostClassifier", False, True),
    ("BaggingClassifier", False, True),
    ("StackingRegressor", False, True),
    ("VotingRegressor", False, True),
    ("VotingClassifier", False, False),
])
def test_the_two_class_tables_differ_as_their_callers_need(name, extracted, cross_validated):
    estimator = getattr(ml, name)()
    before = sys.getrefcount(estimator)
    assert served(estimator) is extracted
    try:
        ml.cross_val_score(estimator, XC, YC, cv=2, scoring="r2")
    except TypeError as e:
        assert str(e) == REFUSAL
        took = False
    except RuntimeError:
        took = True  # a fold's own refusal: the class was accepted
    else:
        took = True
    assert took is cross_validated
    assert sys.getrefcount(estimator) == before

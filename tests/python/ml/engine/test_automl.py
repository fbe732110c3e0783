"""AutoMl.classify and regress: the configuration dict and its refusals,
the candidate cuts, the budget and trial limits, rankings and their
parameter kinds, and the fold checks made before anything is fitted."""
import numpy as np
import pytest

import quorvel.ml as ml

RNG = np.random.default_rng(11)
X = RNG.normal(size=(60, 3))
Y_CLS = (X[:, 0] - X[:, 2] > 0).astype(np.float64)
Y_REG = X @ np.array([2.0, -1.0, 0.5]) + 0.05 * RNG.normal(size=60)

CLASSIFIERS = ["LogisticRegression", "DecisionTreeClassifier", "RandomForestClassifier", "KNeighborsClassifier",
               "GaussianNB"]
REGRESSORS = ["LinearRegression", "Ridge", "ElasticNet", "DecisionTreeRegressor", "RandomForestRegressor",
              "KNeighborsRegressor"]


def names(result):
    return sorted(r["estimator_name"] for r in result["rankings"])


def test_classify_defaults():
    out = ml.AutoMl.classify(X, Y_CLS)
    assert list(out) == ["rankings", "best_estimator_name", "best_score", "scoring", "elapsed_secs", "early_stop"]
    assert out["scoring"] == "accuracy" and out["early_stop"] is False
    assert names(out) == sorted(CLASSIFIERS)
    assert [r["rank"] for r in out["rankings"]] == list(range(1, 6))
    assert list(out["rankings"][0]) == ["estimator_name", "best_params", "best_score", "rank"]
    scores = [r["best_score"] for r in out["rankings"]]
    assert scores == sorted(scores, reverse=True)
    assert out["best_estimator_name"] == out["rankings"][0]["estimator_name"]
    assert out["best_score"] == scores[0] and out["elapsed_secs"] >= 0.0
    forest = next(r for r in out["rankings"] if r["estimator_name"] == "RandomForestClassifier")
    assert list(forest["best_params"]) == ["max_depth", "n_estimators"]
    assert all(type(v) is int for v in forest["best_params"].values())


def test_regress_defaults_and_parameter_kinds():
    out = ml.AutoMl.regress(X, Y_REG)
    assert out["scoring"] == "r2" and names(out) == sorted(REGRESSORS)
    by_name = {r["estimator_name"]: r for r in out["rankings"]}
    assert by_name["LinearRegression"]["best_params"] == {}
    net = by_name["ElasticNet"]["best_params"]
    assert list(net) == ["alpha", "l1_ratio"] and all(type(v) is float for v in net.values())
    assert out["best_score"] > 0.95


@pytest.mark.parametrize("config, expected", [
    ({"max_estimators": 2}, ["DecisionTreeClassifier", "LogisticRegression"]),
    ({"max_estimators": 9}, sorted(CLASSIFIERS)),
    ({"max_trials": 1}, ["LogisticRegression"]),
    ({"max_trials": 5}, ["DecisionTreeClassifier", "LogisticRegression"]),
    ({"time_budget_secs": 1e9}, sorted(CLASSIFIERS)),
    ({"unknown_key": object()}, sorted(CLASSIFIERS)),
])
def test_candidate_cuts(config, expected):
    out = ml.AutoMl.classify(X, Y_CLS, config)
    assert names(out) == expected
    assert out["early_stop"] is ("max_trials" in config)


@pytest.mark.parametrize("config, error, text", [
    ({"max_estimators": 0}, RuntimeError,
     "invalid input: no candidate estimators available \u2014 enable the required features"),
    ({"max_trials": 0}, RuntimeError,
     "invalid input: all candidate estimators failed \u2014 check data quality and scoring metric"),
    ({"time_budget_secs": 0}, RuntimeError,
     "invalid input: all candidate estimators failed \u2014 check data quality and scoring metric"),
    ({"scoring": "nope"}, RuntimeError,
     "invalid input: all candidate estimators failed \u2014 check data quality and scoring metric"),
    ({"cv_folds": 1}, RuntimeError, "n_splits must be >= 2, got 1"),
    ({"cv_folds": 61}, RuntimeError, "n_splits (61) > n_samples (60)"),
    ({"scoring": None}, TypeError, None),
    ({"scoring": 3}, TypeError, None),
    ({"cv_folds": -1}, OverflowError, None),
    ({"random_state": None}, TypeError, None),
    ({"time_budget_secs": "1"}, TypeError, None),
    ({"max_trials": 1.5}, TypeError, None),
])
def test_config_refusals(config, error, text):
    with pytest.raises(error) as info:
        ml.AutoMl.classify(X, Y_CLS, config)
    if text:
        assert str(info.value) == text
    else:
        assert not getattr(info.value, "__notes__", None)


def test_argument_refusals():
    for args, note in [((X.tolist(), Y_CLS), "x"), ((X, Y_CLS[:, None]), "y"), ((X, Y_CLS, [1]), "config")]:
        with pytest.raises(TypeError) as info:
            ml.AutoMl.regress(*args)
        assert f"while processing '{note}'" in "".join(getattr(info.value, "__notes__", []))
    with pytest.raises(RuntimeError, match=r"^dimension mismatch"):
        ml.AutoMl.regress(X, Y_REG[:-1])


def test_seeded_searches_repeat():
    a = ml.AutoMl.regress(X, Y_REG, {"random_state": 7, "max_estimators": 4})
    b = ml.AutoMl.regress(X, Y_REG, {"random_state": 7, "max_estimators": 4})
    assert [(r["estimator_name"], r["best_params"], r["best_score"]) for r in a["rankings"]] == \
           [(r["estimator_name"], r["best_params"], r["best_score"]) for r in b["rankings"]]


def test_equal_scores_keep_list_order():
    # A zero target: both linear models predict it exactly, so the list
    # order decides.
    out = ml.AutoMl.regress(X, np.zeros(60), {"max_estimators": 2, "scoring": "neg_mean_absolute_error"})
    assert out["rankings"][0]["best_score"] == out["rankings"][1]["best_score"] == 0.0
    assert [r["estimator_name"] for r in out["rankings"]] == ["LinearRegression", "Ridge"]


def test_static_methods_on_the_class_only():
    assert ml.AutoMl.classify.__text_signature__ == "(x, y, config=None)"
    assert ml.AutoMl.regress.__text_signature__ == "(x, y, config=None)"
    assert ml.AutoMl.__module__ == "quorvel.ml"

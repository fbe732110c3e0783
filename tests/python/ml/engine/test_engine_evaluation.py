"""MlEngine.evaluate_classification and evaluate_regression: the dict
layouts built from the evaluation record's JSON form, the conversions and
their refusals, the curve that is dropped rather than failing, and the
fail-closed tracker run id."""
import numpy as np
import pytest

import quorvel.ml as ml

A = np.array


def notes(info):
    return "".join(getattr(info.value, "__notes__", []))


def test_classification_layout_and_figures():
    out = ml.MlEngine().evaluate_classification(A([0.0, 1, 1]), A([0.0, 1, 0]), [0.0, 1.0])
    assert list(out) == ["auc", "classification_report", "confusion_matrix", "feature_importance", "roc_curve"]
    assert out["confusion_matrix"] == {"labels": [0.0, 1.0], "matrix": {"data": [1, 0, 1, 1], "dim": [2, 2], "v": 1}}
    report = out["classification_report"]
    assert list(report) == ["accuracy", "classes", "macro_f1", "macro_precision", "macro_recall", "total_support",
                            "weighted_f1", "weighted_precision", "weighted_recall"]
    assert report["accuracy"] == pytest.approx(2 / 3) and report["total_support"] == 3
    assert list(report["classes"][0]) == ["f1_score", "label", "precision", "recall", "support"]
    assert [c["support"] for c in report["classes"]] == [1, 2]
    assert report["classes"][1]["recall"] == 0.5 and report["classes"][0]["precision"] == 0.5
    assert out["roc_curve"] is None and out["auc"] is None and out["feature_importance"] is None


def test_classification_curve():
    y = A([0.0, 0, 1, 1])
    out = ml.MlEngine().evaluate_classification(y, y, (0, 1), y_scores=A([0.1, 0.4, 0.35, 0.8]))
    curve = out["roc_curve"]
    assert list(curve) == ["fpr", "thresholds", "tpr"]
    assert curve["thresholds"][0] is None and curve["fpr"][0] == 0.0 and curve["tpr"][0] == 0.0
    assert curve["fpr"] == [0.0, 0.0, 0.5, 0.5, 1.0] and curve["tpr"] == [0.0, 0.5, 0.5, 1.0, 1.0]
    assert curve["thresholds"][1:] == [0.8, 0.4, 0.35, 0.1]
    assert out["auc"] == 0.75


@pytest.mark.parametrize("y_true, scores", [
    (A([1.0, 1, 1]), A([0.2, 0.5, 0.9])),   # one class only
    (A([0.0, 1, 1]), A([0.2, 0.5])),        # a length the curve refuses
])
def test_a_curve_that_cannot_be_drawn_is_left_out(y_true, scores):
    out = ml.MlEngine().evaluate_classification(y_true, y_true, [0.0, 1.0], y_scores=scores)
    assert out["roc_curve"] is None and out["auc"] is None


def test_labels_outside_the_list():
    # actual 2 is no label: counted nowhere but as a false positive of 1.
    out = ml.MlEngine().evaluate_classification(A([0.0, 2, 1]), A([0.0, 1, 1]), [0.0, 1.0])
    report = out["classification_report"]
    assert out["confusion_matrix"]["matrix"]["data"] == [1, 0, 0, 1]
    assert report["total_support"] == 2 and report["classes"][1]["precision"] == 0.5
    # predicted 5 is no label: a false negative of its actual label.
    out = ml.MlEngine().evaluate_classification(A([1.0, 1]), A([5.0, 1]), [1.0])
    assert out["classification_report"]["classes"][0]["recall"] == 0.5


def test_feature_importances():
    out = ml.MlEngine().evaluate_regression(A([1.0, 2]), A([1.0, 2]), feature_importances=([0.2, 0.5], ["a", "b"]))
    assert out["feature_importance"] == [{"importance": 0.5, "name": "b", "rank": 1},
                                         {"importance": 0.2, "name": "a", "rank": 2}]
    with pytest.raises(RuntimeError, match=r"^dimension mismatch: expected 3 importances, got 2 feature names$"):
        ml.MlEngine().evaluate_regression(A([1.0]), A([1.0]), feature_importances=([1.0, 2.0, 3.0], ["a", "b"]))


@pytest.mark.parametrize("value, error, text", [
    ([[0.2], ["a"]], TypeError, None),
    (([0.2], ["a"], 1), ValueError, "expected tuple of length 2, but got tuple of length 3"),
    (("ab", ["a"]), TypeError, "Can't extract `str` to `Vec`"),
    (([0.2], "a"), TypeError, "Can't extract `str` to `Vec`"),
    (([0.2], [1]), TypeError, None),
])
def test_feature_importance_refusals(value, error, text):
    for call in (lambda: ml.MlEngine().evaluate_regression(A([1.0]), A([1.0]), feature_importances=value),
                 lambda: ml.MlEngine().evaluate_classification(A([1.0]), A([1.0]), [1.0], feature_importances=value)):
        with pytest.raises(error) as info:
            call()
        if text:
            assert str(info.value) == text
        assert "while processing 'feature_importances'" in notes(info)


def test_regression_layout_and_figures():
    y = A([1.0, 2, 3])
    out = ml.MlEngine().evaluate_regression(y, y)
    assert list(out) == ["feature_importance", "prediction_scatter", "residual_distribution"]
    s = out["prediction_scatter"]
    assert list(s) == ["r_squared", "rmse", "y_pred", "y_true"]
    assert (s["r_squared"], s["rmse"], s["y_true"], s["y_pred"]) == (1.0, 0.0, [1.0, 2.0, 3.0], [1.0, 2.0, 3.0])
    d = out["residual_distribution"]
    assert list(d) == ["bins", "max", "mean", "min", "std_dev"]
    assert d["bins"] == [{"count": 3, "left": 0.0, "right": 0.0}]
    assert ml.MlEngine().evaluate_regression(A([2.0, 2, 2]), A([1.0, 2, 3]))["prediction_scatter"]["r_squared"] == 0.0
    spread = ml.MlEngine().evaluate_regression(A([0.0, 0, 0, 0]), A([0.0, -1, -2, -4]), n_bins=4)
    assert [b["count"] for b in spread["residual_distribution"]["bins"]] == [1, 1, 1, 1]


@pytest.mark.parametrize("n_bins, error, text", [
    (0, RuntimeError, "invalid input: n_bins must be > 0"),
    (None, TypeError, None),
    (-1, OverflowError, None),
])
def test_n_bins(n_bins, error, text):
    with pytest.raises(error) as info:
        ml.MlEngine().evaluate_regression(A([1.0]), A([1.0]), n_bins=n_bins)
    if text:
        assert str(info.value) == text
    else:
        assert "while processing 'n_bins'" in notes(info)


@pytest.mark.parametrize("call, text", [
    (lambda e: e.evaluate_regression(A([1.0] * 5), A([1.0] * 4)),
     "dimension mismatch: expected y_true has 5 elements, got y_pred has 4 elements"),
    (lambda e: e.evaluate_regression(A([]), A([])), "invalid input: input arrays are empty"),
    (lambda e: e.evaluate_classification(A([1.0]), A([1.0]), []), "invalid input: labels array is empty"),
    (lambda e: e.evaluate_classification(A([1.0]), A([1.0]), [1.0], tracker_run_id="run-7"),
     "invalid input: run 'run-7' not found"),
    (lambda e: e.evaluate_regression(A([1.0]), A([1.0]), tracker_run_id="run-1"),
     "invalid input: run 'run-1' not found"),
])
def test_engine_failures(call, text):
    with pytest.raises(RuntimeError) as info:
        call(ml.MlEngine())
    assert str(info.value) == text


@pytest.mark.parametrize("call, note", [
    (lambda e: e.evaluate_classification([0.0], A([0.0]), [0.0]), "y_true"),
    (lambda e: e.evaluate_classification(A([0.0]), A([0], dtype=np.int64), [0.0]), "y_pred"),
    (lambda e: e.evaluate_classification(A([0.0]), A([0.0]), "01"), "labels"),
    (lambda e: e.evaluate_classification(A([0.0]), A([0.0]), [0.0], y_scores=[0.5]), "y_scores"),
    (lambda e: e.evaluate_classification(A([0.0]), A([0.0]), [0.0], tracker_run_id=3), "tracker_run_id"),
])
def test_argument_refusals(call, note):
    with pytest.raises(TypeError) as info:
        call(ml.MlEngine())
    assert f"while processing '{note}'" in notes(info)


def test_metrics_land_in_a_tracked_run():
    rng = np.random.default_rng(0)
    x = rng.normal(size=(30, 2))
    y = (x[:, 0] > 0).astype(np.float64)
    e = ml.MlEngine()
    run = e.workflow(ml.LogisticRegression(), {"C": [1.0]}, cv=3, track_experiment="t").run(x, y, e)
    assert run["tracker_run_id"] == "run-1"
    e.evaluate_classification(y, y, [0.0, 1.0], y_scores=y, tracker_run_id="run-1")
    e.evaluate_regression(y, y, tracker_run_id="run-1")
    # The fail-closed check logs nothing when the id is unknown.
    with pytest.raises(RuntimeError):
        e.evaluate_regression(y, y, tracker_run_id="run-2")
    assert repr(e) == "MlEngine(model_dir=None, models=0, runs=1)"

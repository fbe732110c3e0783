"""ModelVisualizer: the six static methods' layouts and figures, label
matching, the ROC walk and its area, and the refusals."""
import math

import numpy as np
import pytest

import quorvel.ml as ml
from quorvel import _quorvel as q

A = np.array
V = ml.ModelVisualizer


def test_class_surface():
    assert V.__module__ == "quorvel._quorvel" and q.ModelVisualizer is V
    assert V.confusion_matrix.__text_signature__ == "(y_true, y_pred, labels)"
    inst = V()
    for owner in (V, inst):
        assert owner.prediction_scatter(A([1.0, 2]), A([1.0, 2]))["rmse"] == 0.0
    with pytest.raises(TypeError):
        V(1)


@pytest.mark.parametrize("labels, matrix", [
    ([0, 1], [[1, 0], [1, 1]]),
    ([1, 0], [[1, 1], [0, 1]]),
    ([0, 1, 0], [[0, 0, 0], [0, 1, 1], [0, 0, 1]]),
    (A([0.0, 1.0]), [[1, 0], [1, 1]]),
    ((0.0, 5.0), [[1, 0], [0, 0]]),
])
def test_confusion_matrix(labels, matrix):
    out = V.confusion_matrix(A([0.0, 1, 1]), A([0.0, 1, 0]), labels)
    assert list(out) == ["matrix", "labels"]
    assert out["matrix"] == matrix and out["labels"] == [float(v) for v in labels]


def test_classification_report():
    out = V.classification_report(A([0.0, 2, 1, 1]), A([0.0, 1, 1, 0]), [0, 1])
    assert list(out) == ["classes", "macro_precision", "macro_recall", "macro_f1", "weighted_precision",
                         "weighted_recall", "weighted_f1", "accuracy", "total_support"]
    c0, c1 = out["classes"]
    assert list(c0) == ["label", "precision", "recall", "f1_score", "support"]
    assert (c0["support"], c1["support"], out["total_support"]) == (1, 2, 3)
    assert c1["precision"] == 0.5 and c1["recall"] == 0.5 and c0["precision"] == 0.5
    assert out["accuracy"] == pytest.approx(2 / 3)
    none = V.classification_report(A([7.0, 8]), A([0.0, 1]), [0, 1])
    assert [c["support"] for c in none["classes"]] == [0, 0]
    assert none["accuracy"] == 0.0 and none["weighted_f1"] == 0.0 and none["weighted_precision"] == 0.0


def test_feature_importance():
    out = V.feature_importance([0.2, 0.5, 0.2], ["a", "b", "c"])
    assert out == [{"feature": "b", "importance": 0.5, "rank": 1}, {"feature": "a", "importance": 0.2, "rank": 2},
                   {"feature": "c", "importance": 0.2, "rank": 3}]
    assert V.feature_importance(A([]), []) == []
    with pytest.raises(RuntimeError, match=r"^dimension mismatch: expected 3 importances, got 2 feature names$"):
        V.feature_importance([1, 2, 3], ["a", "b"])


def test_scatter_and_residuals():
    s = V.prediction_scatter(A([1.0, 2, 3]), A([1.0, 2, 5]))
    assert list(s) == ["y_true", "y_pred", "r_squared", "rmse"]
    assert s["r_squared"] == pytest.approx(1 - 4 / 2) and s["rmse"] == pytest.approx(math.sqrt(4 / 3))
    assert V.prediction_scatter(A([2.0, 2]), A([1.0, 3]))["r_squared"] == 0.0
    same = V.residual_distribution(A([3.0, 4, 5]), A([1.0, 2, 3]), 10)
    assert list(same) == ["bins", "mean", "std_dev", "min", "max"]
    assert same["bins"] == [{"left": 2.0, "right": 2.0, "count": 3}]
    spread = V.residual_distribution(A([0.0, 1, 2, 3, 4]), A([0.0] * 5), 2)
    assert [b["count"] for b in spread["bins"]] == [2, 3]
    assert spread["bins"][1]["right"] == 4.0 and spread["std_dev"] == pytest.approx(math.sqrt(2))


def test_roc_curve():
    out = V.roc_curve(A([0.0, 0, 1, 1]), A([0.1, 0.4, 0.35, 0.8]))
    assert list(out) == ["fpr", "tpr", "thresholds", "auc"]
    assert out["fpr"] == [0, 0, 0.5, 0.5, 1] and out["tpr"] == [0, 0.5, 0.5, 1, 1]
    assert out["thresholds"] == [math.inf, 0.8, 0.4, 0.35, 0.1] and out["auc"] == 0.75
    tied = V.roc_curve(A([0.0, 1, 0, 1]), A([0.5, 0.5, 0.2, 0.9]))
    assert len(tied["fpr"]) == 4  # the two scores of 0.5 share one point
    # 2.0 is a negative
    assert V.roc_curve(A([2.0, 1]), A([0.1, 0.9]))["auc"] == 1.0


@pytest.mark.parametrize("call, error, text", [
    (lambda: V.roc_curve(A([1.0, 1]), A([0.1, 0.2])), RuntimeError,
     "invalid input: ROC curve requires both positive and negative samples"),
    (lambda: V.prediction_scatter(A([1.0, 2, 3]), A([1.0, 2])), RuntimeError,
     "dimension mismatch: expected y_true has 3 elements, got y_pred has 2 elements"),
    (lambda: V.roc_curve(A([1.0, 2, 3]), A([1.0, 2])), RuntimeError,
     "dimension mismatch: expected y_true has 3 elements, got y_scores has 2 elements"),
    (lambda: V.confusion_matrix(A([]), A([]), [1]), RuntimeError, "invalid input: input arrays are empty"),
    (lambda: V.classification_report(A([1.0]), A([1.0]), []), RuntimeError, "invalid input: labels array is empty"),
    (lambda: V.residual_distribution(A([1.0]), A([1.0]), 0), RuntimeError, "invalid input: n_bins must be > 0"),
    (lambda: V.confusion_matrix(A([1.0]), A([1.0]), "01"), TypeError, "Can't extract `str` to `Vec`"),
    (lambda: V.feature_importance("ab", ["a", "b"]), TypeError, "Can't extract `str` to `Vec`"),
    (lambda: V.feature_importance([1.0], [1]), TypeError, None),
    (lambda: V.feature_importance([object()], ["a"]), TypeError, None),
    (lambda: V.residual_distribution(A([1.0]), A([1.0]), -1), OverflowError, None),
    (lambda: V.prediction_scatter([1.0], A([1.0])), TypeError, None),
    (lambda: V.prediction_scatter(A([1], dtype=np.int64), A([1.0])), TypeError, None),
])
def test_refusals(call, error, text):
    with pytest.raises(error) as info:
        call()
    if text:
        assert str(info.value) == text
    if error is not RuntimeError:
        assert "while processing" in "".join(getattr(info.value, "__notes__", []))

"""The 25 metric functions: their values on small hand-checked inputs, the
length rules, the engine's failures and the NaN behaviour each one has."""
import math

import numpy as np
import pytest

import quorvel.ml as ml

A = np.array


def f(values):
    return A(values, dtype=np.float64)


VALUES = [
    # (function, y_true, second array, expected)
    ("accuracy_score", [1.0, 2.0], [1.0 + 1e-11, 2.5], 0.5),
    ("zero_one_loss", [1.0, 2.0], [1.0 + 1e-11, 2.5], 0.5),
    ("hamming_loss", [1.0, 2.0], [1.0 + 1e-11, 2.5], 0.5),
    ("precision_score", [0.5, 1.0], [1.0, 0.6], 0.5),
    ("recall_score", [1.0, 1.0, 0.0], [1.0, 0.0, 1.0], 0.5),
    ("f1_score", [1.0, 1.0, 0.0], [1.0, 0.0, 1.0], 0.5),
    ("jaccard_score", [1.0, 1.0, 0.0], [1.0, 0.0, 1.0], 1 / 3),
    ("mean_squared_error", [1.0, 2.0, 3.0], [1.0, 2.0, 5.0], 4 / 3),
    ("root_mean_squared_error", [1.0, 2.0, 3.0], [1.0, 2.0, 5.0], math.sqrt(4 / 3)),
    ("mean_absolute_error", [1.0, 2.0, 3.0], [1.0, 4.0, 5.0], 4 / 3),
    ("median_absolute_error", [1.0, 2.0, 3.0, 4.0], [1.0, 3.0, 6.0, 8.0], 2.0),
    ("median_absolute_error", [1.0, 2.0, 3.0], [1.0, 3.0, 6.0], 1.0),
    ("max_error", [1.0, 2.0], [1.0, 2.0], 0.0),
    ("max_error", [1.0, -2.0], [1.5, 2.0], 4.0),
    ("mean_absolute_percentage_error", [0.0, 2.0], [1.0, 1.0], 0.25),
    ("mean_squared_log_error", [0.0, math.e - 1], [0.0, 0.0], 0.5),
    ("mean_squared_log_error", [-0.0], [0.0], 0.0),
    ("r2_score", [3.0, 3.0], [3.0, 3.0], 0.0),
    ("r2_score", [1.0, 2.0, 3.0], [1.0, 2.0, 4.0], 0.5),
    ("explained_variance_score", [3.0, 3.0], [3.0, 3.0], 0.0),
    ("explained_variance_score", [1.0, 2.0, 3.0], [2.0, 3.0, 4.0], 1.0),
    ("matthews_corrcoef", [1.0, 1.0], [1.0, 1.0], 0.0),
    ("matthews_corrcoef", [0.0, 1.0, 0.0, 1.0], [0.0, 1.0, 0.0, 1.0], 1.0),
    ("cohen_kappa_score", [2.0, 2.0], [2.0, 2.0], 1.0),
    ("cohen_kappa_score", [0.0, 1.0, 0.0, 1.0], [0.0, 1.0, 1.0, 1.0], 0.5),
    ("log_loss", [1.0], [1.0], -math.log(1 - 1e-15)),
    ("log_loss", [0.0], [0.0], -math.log(1 - 1e-15)),
    ("brier_score_loss", [1.0, 0.0], [1.5, 0.0], 0.125),
    ("hinge_loss", [0.0, 1.0], [-2.0, 0.5], 0.25),
    ("balanced_accuracy_score", [0.0, 1.0], [0.0, 0.0], 0.5),
    ("roc_auc_score", [0.0, 1.0], [0.3, 0.3], 0.5),
    ("roc_auc_score", [2.0, 1.0], [0.9, 0.1], 0.0),
    ("roc_auc_score", [0.0, 0.0, 1.0, 1.0], [0.1, 0.4, 0.35, 0.8], 0.75),
    ("average_precision_score", [1.0, 0.0], [0.5, 0.5], 1.0),
    ("average_precision_score", [0.0, 1.0], [0.5, 0.5], 0.5),
]


@pytest.mark.parametrize("name,t,p,expected", VALUES, ids=[f"{v[0]}-{i}" for i, v in enumerate(VALUES)])
def test_values(name, t, p, expected):
    got = getattr(ml, name)(f(t), f(p))
    assert type(got) is float
    assert got == pytest.approx(expected, rel=1e-12, abs=1e-15)


def test_confusion_matrix_gives_a_row_and_column_to_every_label():
    m = ml.confusion_matrix(f([0, 1, 1]), f([0, 1, 2]))
    assert m.tolist() == [[1.0, 0.0, 0.0], [0.0, 1.0, 1.0], [0.0, 0.0, 0.0]]


def test_balanced_accuracy_adjusted():
    t, p = f([0, 1]), f([0, 0])
    assert ml.balanced_accuracy_score(t, p, adjusted=True) == 0.0
    assert ml.balanced_accuracy_score(t, p, np.bool_(True)) == 0.0
    assert ml.balanced_accuracy_score(t, p, False) == 0.5
    # One label: the unadjusted score.
    assert ml.balanced_accuracy_score(f([3, 3]), f([3, 3]), adjusted=True) == 1.0
    for refused in (None, 1, "yes"):
        with pytest.raises(TypeError) as e:
            ml.balanced_accuracy_score(t, p, adjusted=refused)
        assert e.value.__notes__ == ["while processing 'adjusted'"]


RULE_S = ["accuracy_score", "zero_one_loss", "hamming_loss", "jaccard_score", "mean_squared_error",
          "root_mean_squared_error", "mean_absolute_error", "median_absolute_error", "max_error",
          "mean_absolute_percentage_error", "mean_squared_log_error", "r2_score", "explained_variance_score",
          "confusion_matrix", "matthews_corrcoef", "cohen_kappa_score", "log_loss", "brier_score_loss",
          "hinge_loss", "balanced_accuracy_score"]


@pytest.mark.parametrize("name", RULE_S)
def test_shared_length_rule(name):
    fn = getattr(ml, name)
    with pytest.raises(RuntimeError) as e:
        fn(f([]), f([]))
    assert str(e.value) == "invalid input: y_true is empty"
    with pytest.raises(RuntimeError) as e:
        fn(f([1, 0, 1]), f([1, 0]))
    assert str(e.value) == "dimension mismatch: expected y_true has 3 elements, got y_pred has 2 elements"


@pytest.mark.parametrize("name", ["roc_auc_score", "average_precision_score"])
def test_ranking_length_rule(name):
    fn = getattr(ml, name)
    with pytest.raises(RuntimeError, match="^invalid input: input arrays are empty$"):
        fn(f([]), f([]))
    with pytest.raises(RuntimeError) as e:
        fn(f([1, 0, 1]), f([0.1, 0.2]))
    assert str(e.value) == "dimension mismatch: expected y_true has 3 elements, got y_score has 2 elements"


@pytest.mark.parametrize("name", ["precision_score", "recall_score", "f1_score"])
def test_binary_scores_pair_up_to_the_shorter_array_and_never_fail(name):
    fn = getattr(ml, name)
    assert fn(f([]), f([])) == 0.0
    longer, shorter = f([1, 1, 0, 0, 1]), f([1, 0, 1])
    assert fn(longer, shorter) == fn(longer[:3], shorter)
    assert fn(f([math.nan, 1.0]), f([1.0, math.nan])) == 0.0


FAILURES = [
    ("mean_squared_log_error", [1.0, -0.5], [1.0, 1.0],
     "invalid input: mean_squared_log_error requires non-negative y_true values"),
    ("mean_squared_log_error", [1.0, 2.0], [1.0, -1.0],
     "invalid input: mean_squared_log_error requires non-negative y_pred values"),
    # y_true is tested first within a pair, the pairs in order.
    ("mean_squared_log_error", [1.0, -1.0], [-1.0, 1.0],
     "invalid input: mean_squared_log_error requires non-negative y_pred values"),
    ("roc_auc_score", [1.0, 1.0], [0.2, 0.4], "invalid input: ROC curve requires both positive and negative samples"),
    ("average_precision_score", [0.0, 0.5], [0.2, 0.4],
     "invalid input: precision-recall curve requires positive samples"),
]


@pytest.mark.parametrize("name,t,p,message", FAILURES)
def test_engine_failures_are_runtime_errors_with_its_text(name, t, p, message):
    with pytest.raises(RuntimeError) as e:
        getattr(ml, name)(f(t), f(p))
    assert str(e.value) == message


def test_nan_pairs_count_by_the_formulas():
    t, p = f([1.0, math.nan]), f([1.0, 1.0])
    assert ml.accuracy_score(t, p) == 0.5
    assert ml.zero_one_loss(t, p) == 0.5
    assert ml.hamming_loss(t, p) == 0.0  # not different by 1e-10 or more either
    assert ml.max_error(f([1.0, math.nan]), f([3.0, 0.0])) == 2.0
    assert math.isnan(ml.mean_squared_error(t, p))
    assert math.isnan(ml.brier_score_loss(t, p))


@pytest.mark.parametrize("name", ["median_absolute_error", "confusion_matrix", "roc_auc_score", "hinge_loss"])
def test_metrics_that_order_or_group_refuse_nan(name):
    with pytest.raises(RuntimeError, match="input contains NaN"):
        getattr(ml, name)(f([1.0, math.nan]), f([0.0, 1.0]))


def test_strided_inputs_score_as_their_values():
    t = f([0, 9, 1, 9, 1, 9, 0, 9])[::2]
    s = f([0.8, 0.1, 0.4, 0.35])[::-1]
    assert ml.roc_auc_score(t, s) == ml.roc_auc_score(t.copy(), s.copy())
    assert ml.confusion_matrix(t, t[::-1]).tolist() == ml.confusion_matrix(t.copy(), t[::-1].copy()).tolist()

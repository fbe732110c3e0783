"""The metric functions beside scikit-learn's on the same float64 data,
where both define the metric alike (labels 0/1, distinct scores, a
non-constant and non-zero y_true)."""
import numpy as np
import pytest

import quorvel.ml as ml
from peer_support import assert_close, peer

RNG = np.random.default_rng(7)
N = 2000
LABELS = RNG.integers(0, 2, N).astype(np.float64)
PREDICTED = np.where(RNG.random(N) < 0.8, LABELS, 1.0 - LABELS)
MULTI_TRUE = RNG.integers(0, 4, N).astype(np.float64)
MULTI_PRED = np.where(RNG.random(N) < 0.6, MULTI_TRUE, RNG.integers(0, 4, N).astype(np.float64))
SCORES = np.clip(LABELS * 0.3 + RNG.random(N) * 0.7, 1e-6, 1 - 1e-6)
TARGET = RNG.normal(5.0, 2.0, N) + 10.0
ESTIMATE = TARGET + RNG.normal(0.0, 0.5, N)


def cases(m):
    return [
        ("accuracy_score", LABELS, PREDICTED, m.accuracy_score),
        ("precision_score", LABELS, PREDICTED, m.precision_score),
        ("recall_score", LABELS, PREDICTED, m.recall_score),
        ("f1_score", LABELS, PREDICTED, m.f1_score),
        ("jaccard_score", LABELS, PREDICTED, m.jaccard_score),
        ("hamming_loss", MULTI_TRUE, MULTI_PRED, m.hamming_loss),
        ("zero_one_loss", MULTI_TRUE, MULTI_PRED, m.zero_one_loss),
        ("matthews_corrcoef", MULTI_TRUE, MULTI_PRED, m.matthews_corrcoef),
        ("cohen_kappa_score", MULTI_TRUE, MULTI_PRED, m.cohen_kappa_score),
        ("balanced_accuracy_score", MULTI_TRUE, MULTI_PRED, m.balanced_accuracy_score),
        ("log_loss", LABELS, SCORES, m.log_loss),
        ("brier_score_loss", LABELS, SCORES, m.brier_score_loss),
        ("hinge_loss", LABELS, SCORES * 4 - 2, m.hinge_loss),
        ("roc_auc_score", LABELS, SCORES, m.roc_auc_score),
        ("average_precision_score", LABELS, SCORES, m.average_precision_score),
        ("r2_score", TARGET, ESTIMATE, m.r2_score),
        ("mean_squared_error", TARGET, ESTIMATE, m.mean_squared_error),
        ("root_mean_squared_error", TARGET, ESTIMATE, lambda t, p: m.mean_squared_error(t, p, squared=False)),
        ("mean_absolute_error", TARGET, ESTIMATE, m.mean_absolute_error),
        ("median_absolute_error", TARGET, ESTIMATE, m.median_absolute_error),
        ("explained_variance_score", TARGET, ESTIMATE, m.explained_variance_score),
        ("max_error", TARGET, ESTIMATE, m.max_error),
        ("mean_absolute_percentage_error", TARGET, ESTIMATE, m.mean_absolute_percentage_error),
        ("mean_squared_log_error", TARGET, ESTIMATE, m.mean_squared_log_error),
        ("confusion_matrix", MULTI_TRUE, MULTI_PRED, m.confusion_matrix),
    ]


def test_every_metric_matches_the_peer():
    metrics = peer().metrics
    checked = []
    for name, t, p, theirs in cases(metrics):
        assert_close(getattr(ml, name)(t, p), theirs(t.copy(), p.copy()), 1e-10, name)
        checked.append(name)
    # The metrics run from accuracy_score to average_precision_score in the module's ML entries.
    metric_names = ml.__all__[ml.__all__.index("accuracy_score") : ml.__all__.index("average_precision_score") + 1]
    assert sorted(checked) == sorted(metric_names)


@pytest.mark.parametrize("adjusted", [False, True])
def test_balanced_accuracy_adjusted_matches_the_peer(adjusted):
    metrics = peer().metrics
    ours = ml.balanced_accuracy_score(MULTI_TRUE, MULTI_PRED, adjusted=adjusted)
    assert_close(ours, metrics.balanced_accuracy_score(MULTI_TRUE, MULTI_PRED, adjusted=adjusted), 1e-12, "balanced")

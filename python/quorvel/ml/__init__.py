"""Machine-learning tools of quorvel: the ML classes and functions of the
native module, under the names the ML messages use."""

from .._quorvel import (  # noqa: F401 (re-exported)
    AlertConfig,
    DataExplorer,
    ExperimentTracker,
    FeatureStore,
    ModelRegistry,
    accuracy_score,
    average_precision_score,
    balanced_accuracy_score,
    brier_score_loss,
    cohen_kappa_score,
    confusion_matrix,
    data_profile,
    device,
    explained_variance_score,
    f1_score,
    hamming_loss,
    hinge_loss,
    jaccard_score,
    log_loss,
    matthews_corrcoef,
    max_error,
    mean_absolute_error,
    mean_absolute_percentage_error,
    mean_squared_error,
    mean_squared_log_error,
    median_absolute_error,
    precision_score,
    r2_score,
    recall_score,
    roc_auc_score,
    root_mean_squared_error,
    use_device,
    zero_one_loss,
)

# Each ML entry of the native module, in its order, as it is bound;
# `register_estimator` (register_py_estimator) joins them with its row.
__all__ = [
    "accuracy_score", "precision_score", "recall_score", "f1_score", "r2_score", "mean_squared_error",
    "mean_absolute_error", "root_mean_squared_error", "median_absolute_error", "explained_variance_score",
    "max_error", "mean_absolute_percentage_error", "mean_squared_log_error", "confusion_matrix",
    "matthews_corrcoef", "cohen_kappa_score", "log_loss", "hamming_loss", "jaccard_score", "hinge_loss",
    "brier_score_loss", "zero_one_loss", "balanced_accuracy_score", "roc_auc_score", "average_precision_score",
    "data_profile", "DataExplorer", "AlertConfig", "ExperimentTracker", "ModelRegistry", "FeatureStore",
    "device", "use_device",
]

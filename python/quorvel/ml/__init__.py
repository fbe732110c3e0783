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
    DriftMonitor,
    InferenceServer,
    data_profile,
    device,
    estimator_count,
    explained_variance_score,
    f1_score,
    hamming_loss,
    hinge_loss,
    jaccard_score,
    list_estimators,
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
    register_py_estimator,
    registered_estimator_ids,
    roc_auc_score,
    root_mean_squared_error,
    unregister_py_estimator,
    use_device,
    zero_one_loss,
)

# The name the registry's messages and documentation give users.
register_estimator = register_py_estimator

# Each ML entry of the native module, in its order, as it is bound.
__all__ = [
    "accuracy_score", "precision_score", "recall_score", "f1_score", "r2_score", "mean_squared_error",
    "mean_absolute_error", "root_mean_squared_error", "median_absolute_error", "explained_variance_score",
    "max_error", "mean_absolute_percentage_error", "mean_squared_log_error", "confusion_matrix",
    "matthews_corrcoef", "cohen_kappa_score", "log_loss", "hamming_loss", "jaccard_score", "hinge_loss",
    "brier_score_loss", "zero_one_loss", "balanced_accuracy_score", "roc_auc_score", "average_precision_score",
    "data_profile", "DataExplorer", "AlertConfig", "list_estimators", "estimator_count", "ExperimentTracker",
    "ModelRegistry", "InferenceServer", "DriftMonitor", "FeatureStore", "register_py_estimator",
    "unregister_py_estimator", "registered_estimator_ids",
    "device", "use_device",
]

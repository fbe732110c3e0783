"""data_profile, DataExplorer and AlertConfig: the config's values and
representations, the thresholds an explorer passes on, the dict shapes and
the refusals."""
import numpy as np
import pytest

import quorvel.ml as ml


def correlated(r, n=400, seed=3):
    rng = np.random.default_rng(seed)
    a = rng.normal(size=n)
    b = r * a + np.sqrt(1 - r * r) * rng.normal(size=n)
    b = (b - b.mean()) / b.std()
    return np.column_stack([a, b])


def kinds(profile):
    return [a["type"] for a in profile["alerts"]]


def test_alert_config():
    c = ml.AlertConfig()
    assert repr(c) == ("AlertConfig(high_correlation_threshold=0.9, high_null_pct_threshold=0.05, constant_threshold=1, "
                       "high_cardinality_ratio=0.9, skewness_threshold=2, zero_pct_threshold=0.5, "
                       "imbalance_ratio_threshold=0.1, duplicate_pct_threshold=0)")
    c3 = ml.AlertConfig(skewness_threshold=3, constant_threshold=5, zero_pct_threshold=-1)
    assert c3.skewness_threshold == 3.0 and type(c3.skewness_threshold) is float
    assert c3.constant_threshold == 5 and c3.zero_pct_threshold == -1.0
    assert "skewness_threshold=3," in repr(c3)
    with pytest.raises(AttributeError):
        c3.skewness_threshold = 1.0
    with pytest.raises(OverflowError):
        ml.AlertConfig(constant_threshold=-1)
    with pytest.raises(TypeError) as e:
        ml.AlertConfig(high_null_pct_threshold="x")
    assert "high_null_pct_threshold" in str(e.value.__notes__)
    assert repr(ml.DataExplorer()) == "DataExplorer(alert_config=AlertConfig(high_corr=0.9, high_null=0.05, ...))"
    with pytest.raises(TypeError) as e:
        ml.DataExplorer(alert_config={})
    assert "alert_config" in str(e.value.__notes__)


def test_the_dicts():
    x = correlated(0.5)
    p = ml.data_profile(x, feature_names=["a", "b"])
    assert list(p) == ["n_rows", "n_columns", "duplicate_rows", "duplicate_pct", "memory_bytes", "columns",
                       "correlations", "alerts"]
    assert (p["n_rows"], p["n_columns"], p["duplicate_rows"]) == (400, 2, 0)
    col = p["columns"][0]
    assert list(col) == ["name", "count", "null_count", "null_pct", "unique_count", "cardinality_ratio", "mean", "std",
                         "min", "max", "median", "q25", "q75", "skewness", "kurtosis", "dtype"]
    assert col["name"] == "a" and col["mean"] == pytest.approx(x[:, 0].mean())
    assert p["correlations"].shape == (2, 2) and p["correlations"][0, 1] == pytest.approx(np.corrcoef(x.T)[0, 1])
    one = ml.data_profile(np.array([[1.0], [2.0], [np.nan]]))
    assert "correlations" not in one and len(one["columns"]) == 1 and one["columns"][0]["name"] == "col_0"
    empty = ml.data_profile(np.full((3, 1), np.nan))
    assert empty["columns"][0]["mean"] is None
    dtypes = ml.data_profile(np.column_stack([np.arange(30) % 2, np.arange(30) % 3, np.linspace(0, 1, 30)]))
    assert {c["dtype"] for c in dtypes["columns"]} <= {"numeric", "categorical", "boolean", "datetime", "text"}
    for a in ml.data_profile(np.zeros((10, 2)))["alerts"]:
        assert list(a) == ["column", "type", "severity", "message"]


def test_thresholds_reach_the_alerts():
    x = correlated(0.92)
    assert "high_correlation" in kinds(ml.DataExplorer().profile(x))
    assert "high_correlation" not in kinds(ml.data_profile(x))
    base, explored = ml.data_profile(x), ml.DataExplorer().profile(x)
    assert {k: v for k, v in base.items() if k not in ("alerts", "correlations")} == {
        k: v for k, v in explored.items() if k not in ("alerts", "correlations")}
    # 15 categories over 100 rows: the profiler's top share bound is 86/100,
    # imbalanced past 0.7, not past 0.9.
    col = (np.arange(100) % 15).astype(np.float64).reshape(-1, 1)
    assert "imbalanced" in kinds(ml.DataExplorer(ml.AlertConfig(imbalance_ratio_threshold=0.3)).profile(col))
    assert "imbalanced" not in kinds(ml.DataExplorer().profile(col))
    const = np.column_stack([np.ones(50), np.arange(50.0)])
    assert (ml.DataExplorer(ml.AlertConfig(constant_threshold=7)).profile(const)["alerts"]
            == ml.DataExplorer().profile(const)["alerts"])


def test_drift():
    x = correlated(0.1)
    e = ml.DataExplorer()
    assert e.detect_drift(x, x.copy()) == []
    shifted = e.detect_drift(x + 5.0, x, ["a", "b"], ["a", "b"])
    assert shifted and all(list(a) == ["column", "type", "severity", "message"] for a in shifted)


def test_refusals():
    e = ml.DataExplorer()
    for call, kind, text in [
        (lambda: ml.data_profile(np.zeros((0, 3))), RuntimeError, "invalid input: cannot profile an empty array"),
        (lambda: e.profile(np.zeros((3, 0))), RuntimeError, "invalid input: cannot profile an empty array"),
        (lambda: e.detect_drift(np.zeros((0, 3)), np.zeros((2, 3))), RuntimeError,
         "invalid input: cannot profile an empty array"),
        (lambda: ml.data_profile([[1.0, 2.0]]), TypeError, None),
        (lambda: ml.data_profile(np.zeros((2, 2), np.float32)), TypeError, None),
        (lambda: ml.data_profile(np.zeros(3)), TypeError, None),
        (lambda: ml.data_profile(np.zeros((2, 2)), feature_names="ab"), TypeError, None),
        (lambda: ml.data_profile(np.zeros((2, 2)), feature_names=["a", 1]), TypeError, None),
    ]:
        with pytest.raises(kind) as err:
            call()
        if text:
            assert str(err.value) == text
    with pytest.raises(RuntimeError, match="^dimension mismatch: "):
        ml.data_profile(np.zeros((2, 2)), feature_names=["a"])

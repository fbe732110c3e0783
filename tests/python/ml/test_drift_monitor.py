"""DriftMonitor from Python: its configuration and the engine's refusals,
the report, history, snapshot and prediction dicts, the history window, and
inputs at the edges (constant columns, huge bin counts, non-finite values)."""
import numpy as np
import pytest

import quorvel.ml as ml

NAMES = ["a", "b", "c"]
REF = np.random.default_rng(0).normal(size=(200, 3))
DEFAULTS = {"psi_threshold": 0.2, "ks_threshold": 0.05, "num_bins": 10, "window_size": 100}


def monitor(config=None, ref=REF, names=NAMES):
    return ml.DriftMonitor(ref, names, config)


@pytest.mark.parametrize("config", [None, {}, {"psi": 1.0}])
def test_defaults_and_key_order(config):
    c = monitor(config).config()
    assert c == DEFAULTS and list(c) == list(DEFAULTS)
    assert ml.DriftMonitor(REF, NAMES).config() == DEFAULTS


class FloatLike:
    def __float__(self):
        return 0.5


@pytest.mark.parametrize("config, changed", [
    ({"psi_threshold": 1}, {"psi_threshold": 1.0}),
    ({"ks_threshold": FloatLike()}, {"ks_threshold": 0.5}),
    ({"num_bins": 4, "window_size": 0}, {"num_bins": 4, "window_size": 0}),
    ({"window_size": 2**64 - 1}, {"window_size": 2**64 - 1}),
])
def test_a_key_changes_only_its_value(config, changed):
    assert monitor(config).config() == dict(DEFAULTS, **changed)


@pytest.mark.parametrize("config, error, text", [
    ({"num_bins": None}, TypeError, None),
    ({"num_bins": 2.0}, TypeError, None),
    ({"num_bins": -1}, OverflowError, None),
    ({"window_size": 2**64}, OverflowError, None),
    ({"psi_threshold": "x"}, TypeError, None),
    ([("num_bins", 3)], TypeError, "config must be a dict"),
    ("num_bins", TypeError, "config must be a dict"),
    ({"num_bins": 0}, RuntimeError, "invalid input: num_bins must be at least 1"),
    ({"num_bins": 2**64 - 1}, RuntimeError, "invalid input: num_bins must be at most 16777216"),
    ({"psi_threshold": 0}, RuntimeError, "invalid input: psi_threshold must be a finite positive number"),
    ({"psi_threshold": float("inf")}, RuntimeError, "invalid input: psi_threshold must be a finite positive number"),
    ({"ks_threshold": 1}, RuntimeError, "invalid input: ks_threshold must be in the range (0, 1)"),
    ({"ks_threshold": float("nan")}, RuntimeError, "invalid input: ks_threshold must be in the range (0, 1)"),
])
def test_configuration_refusals(config, error, text):
    with pytest.raises(error) as e:
        monitor(config)
    if text is not None:
        assert str(e.value) == text
    assert getattr(e.value, "__notes__", []) == []


@pytest.mark.parametrize("ref, names, error, text", [
    (REF, ["a", "b"], RuntimeError, "dimension mismatch: expected 3 features, got 2 feature names"),
    (np.empty((0, 3)), NAMES, RuntimeError, "invalid input: reference data must have at least one row"),
    # rows are checked before the column count, which is checked before num_bins
    (np.empty((0, 3)), ["a"], RuntimeError, "invalid input: reference data must have at least one row"),
    (REF, "abc", TypeError, "Can't extract `str` to `Vec`"),
    (REF.tolist(), NAMES, TypeError, "'list' object is not an instance of 'ndarray'"),
    (REF[:, 0], NAMES, TypeError, "'ndarray' object is not an instance of 'ndarray'"),
])
def test_construction_refusals(ref, names, error, text):
    with pytest.raises(error) as e:
        ml.DriftMonitor(ref, names, {"num_bins": 0})
    assert str(e.value) == text


def test_a_copy_of_the_reference_has_not_drifted():
    m = monitor()
    report = m.check(REF.copy())
    assert list(report) == ["features", "prediction_drift", "overall_drifted"]
    assert sorted(report["features"]) == NAMES
    for name, r in report["features"].items():
        assert list(r) == ["feature_name", "psi", "ks_statistic", "ks_p_value", "drifted"]
        assert r == {"feature_name": name, "psi": 0.0, "ks_statistic": 0.0, "ks_p_value": 1.0, "drifted": False}
    assert report["prediction_drift"] is None and report["overall_drifted"] is False
    assert m.history() == [report]


def test_a_shifted_column_drifts():
    current = REF.copy()
    current[:, 1] += 3.0
    report = monitor().check(current)
    assert report["features"]["b"]["drifted"] is True and report["features"]["b"]["psi"] > 0.2
    assert report["features"]["a"]["drifted"] is False
    assert report["overall_drifted"] is True


def test_checks_that_fail_add_nothing():
    m = monitor()
    with pytest.raises(RuntimeError) as e:
        m.check(REF[:, :2].copy())
    assert str(e.value) == "dimension mismatch: expected 3 columns, got 2 columns"
    with pytest.raises(RuntimeError) as e:
        m.check(np.empty((0, 3)))
    assert str(e.value) == "invalid input: current data must have at least one row"
    with pytest.raises(TypeError) as e:
        m.check(REF.astype(np.float32))
    assert e.value.__notes__ == ["while processing 'current'"]
    assert m.history() == []


def test_the_history_window():
    m = monitor({"window_size": 2})
    shifts = [0.0, 1.0, 2.0]
    for s in shifts:
        m.check(REF + s)
    kept = [r["features"]["a"]["psi"] for r in m.history()]
    assert len(kept) == 2 and kept[0] > 0 and kept[1] > kept[0]
    assert repr(m) == "DriftMonitor(features=3, history=2)"
    none_kept = monitor({"window_size": 0})
    assert none_kept.check(REF)["overall_drifted"] is False
    assert none_kept.history() == []


def test_predictions():
    m = monitor()
    with pytest.raises(RuntimeError) as e:
        m.check_predictions(np.empty(0))
    assert str(e.value) == "invalid input: predictions array must not be empty"
    no_reference = ("invalid input: no reference prediction distribution set \u2014 call set_prediction_reference "
                    "first")
    with pytest.raises(RuntimeError) as e:
        m.check_predictions(np.ones(3))
    assert str(e.value) == no_reference
    with pytest.raises(RuntimeError) as e:
        m.set_prediction_reference(np.empty(0))
    assert str(e.value) == "invalid input: prediction reference must have at least one value"
    preds = REF[:, 0].copy()
    assert m.set_prediction_reference(preds) is None
    r = m.check_predictions(preds)
    assert r == {"feature_name": "predictions", "psi": 0.0, "ks_statistic": 0.0, "ks_p_value": 1.0,
                 "drifted": False}
    assert m.check_predictions(preds + 5)["drifted"] is True
    assert m.history() == []
    dist = m.reference_snapshot()["prediction_distribution"]
    assert sum(dist["counts"]) == len(preds)
    m.reset_reference(REF[:50].copy())
    with pytest.raises(RuntimeError) as e:
        m.check_predictions(preds)
    assert str(e.value) == no_reference


def test_the_reference_snapshot():
    m = monitor({"num_bins": 4})
    snap = m.reference_snapshot()
    assert list(snap) == ["feature_distributions", "prediction_distribution", "sample_count"]
    assert snap["prediction_distribution"] is None and snap["sample_count"] == 200
    assert sorted(snap["feature_distributions"]) == NAMES
    for j, name in enumerate(NAMES):
        d = snap["feature_distributions"][name]
        col = REF[:, j]
        assert list(d) == ["bins", "counts", "mean", "std_dev", "min", "max"]
        assert len(d["bins"]) == 5 and len(d["counts"]) == 4 and sum(d["counts"]) == 200
        assert d["bins"] == sorted(d["bins"]) and d["bins"][0] == col.min()
        assert all(isinstance(c, int) for c in d["counts"])
        np.testing.assert_allclose([d["mean"], d["std_dev"]], [col.mean(), col.std()], rtol=1e-12)
        assert (d["min"], d["max"]) == (col.min(), col.max())
        assert d["counts"] == np.histogram(col, bins=d["bins"])[0].tolist()


def test_a_constant_column_and_a_reset():
    ref = np.column_stack([np.full(5, 2.0), np.arange(5.0)])
    m = ml.DriftMonitor(ref, ["k", "i"], {"num_bins": 2})
    d = m.reference_snapshot()["feature_distributions"]["k"]
    assert (d["bins"], d["counts"], d["std_dev"]) == ([1.0, 2.0, 3.0], [5, 0], 0.0)
    m.check(ref)
    m.reset_reference(ref[:3].copy())
    assert m.history() == [] and m.reference_snapshot()["sample_count"] == 3
    with pytest.raises(RuntimeError) as e:
        m.reset_reference(np.empty((0, 2)))
    assert str(e.value) == "invalid input: reference data must have at least one row"
    assert m.reference_snapshot()["sample_count"] == 3


def test_feature_names_duplicates_and_input_copies():
    ref = REF.copy()
    m = ml.DriftMonitor(ref, ("x", "x", "y"))
    names = m.feature_names()
    assert names == ["x", "x", "y"] and names is not m.feature_names()
    assert sorted(m.check(REF)["features"]) == ["x", "y"]
    ref[:] = 100.0  # the monitor keeps its own copy
    assert m.check(REF)["overall_drifted"] is False
    # Names differing only after a NUL stay two names in every dict.
    nul = ["a\0b", "a\0c", "c"]
    m = ml.DriftMonitor(REF, nul)
    assert m.feature_names() == nul
    assert sorted(m.check(REF)["features"]) == sorted(nul)
    assert sorted(m.reference_snapshot()["feature_distributions"]) == sorted(nul)


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_non_finite_values_are_refused_cleanly(bad):
    current = REF.copy()
    current[3, 1] = bad
    m = monitor()
    with pytest.raises(RuntimeError) as e:
        m.check(current)
    assert str(e.value).startswith("invalid input: input contains")
    assert m.history() == []
    with pytest.raises(RuntimeError):
        ml.DriftMonitor(current, NAMES)
    with pytest.raises(RuntimeError):
        m.set_prediction_reference(current[:, 1].copy())


def test_large_checks_release_the_interpreter_lock():
    from thread_support import releases_gil
    big = np.random.default_rng(1).normal(size=(100_000, 3))
    m = monitor(ref=big)
    assert releases_gil(lambda: m.check(big), attempts=20)

"""RuntimeConfig and ExecuteOpts: validation, text forms, deprecation warnings."""
import math
import os
import warnings

import pytest

from quorvel import _quorvel as q
from runtime_helpers import one_node

CPUS = len(os.sched_getaffinity(0))


def test_default_config_text_form_and_no_warning():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        cfg = q.RuntimeConfig()
    assert repr(cfg) == f"RuntimeConfig(debug=false, max_concurrent_nodes={CPUS}, enable_cycles=false)"
    assert (cfg.node_timeout, cfg.workflow_timeout, cfg.conditional_execution) == (None, None, "skip")


def test_too_many_positional_arguments():
    with pytest.raises(TypeError, match=r"^RuntimeConfig.__new__\(\) takes from 0 to 11 positional arguments but 12 were given$"):
        q.RuntimeConfig(*([None] * 12))


@pytest.mark.parametrize("given, read", [("skip", "skip"), ("SkipBranches", "skip"),
                                         ("evaluate_all", "evaluate_all"), ("EvaluateAll", "evaluate_all")])
def test_conditional_execution_aliases(given, read):
    assert q.RuntimeConfig(conditional_execution=given).conditional_execution == read


@pytest.mark.parametrize("given", ["Skip", "evaluate-all", ""])
def test_conditional_execution_refused(given):
    with pytest.raises(ValueError) as e:
        q.RuntimeConfig(conditional_execution=given)
    assert str(e.value) == f'conditional_execution must be one of ["skip", "evaluate_all"], got "{given}"'


def test_conditional_execution_is_read_only():
    with pytest.raises(AttributeError):
        q.RuntimeConfig().conditional_execution = "skip"


def test_connection_validation_warns_on_write_and_read():
    with pytest.warns(DeprecationWarning, match=r"^RuntimeConfig.connection_validation has no effect") as rec:
        cfg = q.RuntimeConfig(connection_validation="Warn")
    assert len(rec) == 1
    with pytest.warns(DeprecationWarning):
        assert cfg.connection_validation == "warn"
    with pytest.warns(DeprecationWarning):
        assert q.RuntimeConfig().connection_validation == "strict"
    with pytest.raises(ValueError, match=r'^connection_validation must be one of \["strict", "warn", "off"\], got "WARN"$'):
        q.RuntimeConfig(connection_validation="WARN")


def test_deprecated_flags_warn_and_read_back():
    with pytest.warns(DeprecationWarning, match="enable_audit"):
        cfg = q.RuntimeConfig(enable_audit=True)
    with pytest.warns(DeprecationWarning):
        assert cfg.enable_audit is True
    with pytest.warns(DeprecationWarning):
        assert q.RuntimeConfig().enable_monitoring is False
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning):
            q.RuntimeConfig(enable_security=False)


def test_max_concurrent_nodes():
    cfg = q.RuntimeConfig(max_concurrent_nodes=3)
    assert cfg.max_concurrent_nodes == 3
    cfg.max_concurrent_nodes = 0
    assert cfg.max_concurrent_nodes == CPUS
    with pytest.raises(OverflowError) as e:
        q.RuntimeConfig(max_concurrent_nodes=-1)
    assert e.value.__notes__ == ["while processing 'max_concurrent_nodes'"]
    with pytest.raises(ValueError, match="at most 2305843009213693951"):
        q.RuntimeConfig(max_concurrent_nodes=2**61)
    with pytest.raises(AttributeError, match="property has no deleter"):
        del cfg.debug


def test_bool_arguments_refuse_ints():
    with pytest.raises(TypeError) as e:
        q.RuntimeConfig(debug=1)
    assert e.value.__notes__ == ["while processing 'debug'"]


@pytest.mark.parametrize("field", ["node_timeout", "workflow_timeout"])
def test_timeouts_read_back(field):
    assert getattr(q.RuntimeConfig(**{field: 1.5}), field) == 1.5
    assert getattr(q.RuntimeConfig(**{field: None}), field) is None
    assert getattr(q.RuntimeConfig(**{field: 2}), field) == 2.0


@pytest.mark.parametrize("field", ["node_timeout", "workflow_timeout"])
@pytest.mark.parametrize("value", [1e10, 1e12, 9.2e18, 1.8e19])
def test_timeouts_beyond_the_clock_are_no_deadline(field, value, registry):
    # Any finite limit below 2^64 s is accepted and read back; one the
    # monotonic clock cannot reach simply never fires.
    cfg = q.RuntimeConfig(**{field: value})
    assert getattr(cfg, field) == value
    result = q.Runtime(registry, cfg).execute(one_node(registry, "Upper"), {"text": "x"})
    assert result["results"] == {"n": {"result": "X"}}


@pytest.mark.parametrize("field", ["node_timeout", "workflow_timeout"])
@pytest.mark.parametrize("value, message", [
    (float("nan"), "must be a non-negative finite number of seconds, got NaN"),
    (-1.0, "must be a non-negative finite number of seconds, got -1"),
    (float("inf"), "must be a non-negative finite number of seconds, got inf"),
    (1e30, "could not be converted to a Duration"),
])
def test_timeouts_refused(field, value, message):
    with pytest.raises(ValueError) as e:
        q.RuntimeConfig(**{field: value})
    assert str(e.value).startswith(f"RuntimeConfig.{field} {message}")


@pytest.mark.parametrize("soft, hard, text", [
    (None, None, "ExecuteOpts(soft_time_limit=None, time_limit=None)"),
    (300, None, "ExecuteOpts(soft_time_limit=Some(300.0), time_limit=None)"),
    (None, 1.5, "ExecuteOpts(soft_time_limit=None, time_limit=Some(1.5))"),
    (1e16, 1e-5, "ExecuteOpts(soft_time_limit=Some(1e16), time_limit=Some(1e-5))"),
])
def test_execute_opts_text_form(soft, hard, text):
    assert repr(q.ExecuteOpts(soft, hard)) == text


def test_execute_opts_reads_back():
    assert q.ExecuteOpts(1e16).soft_time_limit == 1e16
    assert q.ExecuteOpts(time_limit=0.25).time_limit == 0.25
    zero = q.ExecuteOpts(-0.0).soft_time_limit
    assert zero == 0.0 and math.copysign(1, zero) == 1
    assert q.ExecuteOpts.__module__ == "quorvel"
    with pytest.raises(AttributeError):
        q.ExecuteOpts().time_limit = 1.0


@pytest.mark.parametrize("kwargs, message", [
    ({"soft_time_limit": float("nan")}, "ExecuteOpts.soft_time_limit must be a non-negative finite number of seconds, got NaN"),
    ({"time_limit": -1.5}, "ExecuteOpts.time_limit must be a non-negative finite number of seconds, got -1.5"),
    ({"time_limit": float("inf")}, "ExecuteOpts.time_limit must be a non-negative finite number of seconds, got inf"),
    ({"time_limit": 1e20}, "ExecuteOpts.time_limit could not be converted to a Duration (got 100000000000000000000 seconds): "
                           "cannot convert float seconds to Duration: value is either too big or NaN"),
])
def test_execute_opts_refused(kwargs, message):
    with pytest.raises(ValueError) as e:
        q.ExecuteOpts(**kwargs)
    assert str(e.value) == message


def test_execute_opts_conversion_error_has_note():
    with pytest.raises(TypeError) as e:
        q.ExecuteOpts("soon")
    assert e.value.__notes__ == ["while processing 'soft_time_limit'"]

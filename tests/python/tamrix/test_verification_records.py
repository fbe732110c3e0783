"""Verification configurations, usage snapshots and verification results."""
import math

import pytest

from quorvel import _quorvel as q

CAPABILITY_NAMES = ["llm_call", "tool_call", "external_api_call", "file_read", "file_write", "database_read",
                    "database_write", "delegation", "code_execution", "trust_management"]
VALID = ". Valid values: " + ", ".join(CAPABILITY_NAMES)


def test_default_config():
    c = q.VerificationConfig()
    assert repr(c) == "VerificationConfig(flag=0.80, hold=0.95)"
    assert (c.flag_threshold, c.hold_threshold, c.fail_open_on_hold) == (0.80, 0.95, False)
    c = q.VerificationConfig(0, 1, True)
    assert (c.flag_threshold, c.hold_threshold, c.fail_open_on_hold) == (0.0, 1.0, True)
    assert type(c.flag_threshold) is float
    assert repr(q.VerificationConfig(0.125, 0.5)) == "VerificationConfig(flag=0.12, hold=0.50)"


@pytest.mark.parametrize("flag, hold, detail", [
    (0.9, 0.9, "flag_threshold (0.9) must be strictly less than hold_threshold (0.9)"),
    (0.96, None, "flag_threshold (0.96) must be strictly less than hold_threshold (0.95)"),
    (1.5, 2.0, "flag_threshold (1.5) must be between 0.0 and 1.0"),
    (0.5, 1.5, "hold_threshold (1.5) must be between 0.0 and 1.0"),
    (math.nan, 0.95, "flag_threshold (NaN) must be between 0.0 and 1.0"),
    (-1, 0.5, "flag_threshold (-1) must be between 0.0 and 1.0"),
    (0.5, math.inf, "hold_threshold (inf) must be between 0.0 and 1.0"),
    (1, 0, "flag_threshold (1) must be strictly less than hold_threshold (0)"),
])
def test_config_checks_in_order(flag, hold, detail):
    with pytest.raises(ValueError) as e:
        q.VerificationConfig(flag, hold)
    assert str(e.value) == "invalid configuration: " + detail


@pytest.mark.parametrize("kwargs, name", [
    ({"flag_threshold": "0.5"}, "flag_threshold"),
    ({"hold_threshold": [1]}, "hold_threshold"),
    ({"fail_open_on_hold": 1}, "fail_open_on_hold"),
    ({"fail_open_on_hold": "yes"}, "fail_open_on_hold"),
])
def test_config_type_errors_name_the_argument(kwargs, name):
    with pytest.raises(TypeError) as e:
        q.VerificationConfig(**kwargs)
    assert name in " ".join(getattr(e.value, "__notes__", [])) + str(e.value)


def test_snapshot_counts():
    s = q.ResourceUsageSnapshot(llm_calls_used=50, tool_calls_used=10)
    assert repr(s) == "ResourceUsageSnapshot(llm=50, tools=10, tokens=0, secs=0)"
    assert (s.llm_calls_used, s.tool_calls_used, s.tokens_used, s.execution_secs) == (50, 10, 0, 0)
    empty = q.ResourceUsageSnapshot()
    assert (empty.llm_calls_used, empty.tool_calls_used, empty.tokens_used, empty.execution_secs) == (0, 0, 0, 0)
    big = q.ResourceUsageSnapshot(1, 2, 3, 2**64 - 1)
    assert big.execution_secs == 2**64 - 1
    assert repr(big) == "ResourceUsageSnapshot(llm=1, tools=2, tokens=3, secs=18446744073709551615)"
    assert q.ResourceUsageSnapshot(True).llm_calls_used == 1


@pytest.mark.parametrize("kwargs, error, name", [
    ({"llm_calls_used": -1}, OverflowError, "llm_calls_used"),
    ({"tool_calls_used": 2**64}, OverflowError, "tool_calls_used"),
    ({"tokens_used": 1.0}, TypeError, "tokens_used"),
    ({"execution_secs": "3"}, TypeError, "execution_secs"),
    ({"llm_calls_used": None}, TypeError, "llm_calls_used"),
])
def test_snapshot_refuses_what_is_no_count(kwargs, error, name):
    with pytest.raises(error) as e:
        q.ResourceUsageSnapshot(**kwargs)
    assert name in " ".join(getattr(e.value, "__notes__", []))


@pytest.mark.parametrize("make, variant, allowed", [
    (q.VerificationResult.auto_approved, "auto_approved", True),
    (q.VerificationResult.blocked, "blocked", False),
])
@pytest.mark.parametrize("capability", CAPABILITY_NAMES)
def test_results_from_python(make, variant, allowed, capability):
    r = make(capability, "why")
    assert r.variant == variant
    assert r.capability == capability
    assert r.is_allowed() is allowed
    assert repr(r) == "VerificationResult." + variant
    assert make(capability=capability, reason="") is not r


@pytest.mark.parametrize("text, shown", [
    ("LLM_CALL", '"LLM_CALL"'),
    (" llm_call", '" llm_call"'),
    ("", '""'),
    ('a"b\\c\n', '"a\\"b\\\\c\\n"'),
    ("\x01", '"\\u{1}"'),
])
def test_unknown_capability_names_are_quoted(text, shown):
    for make in (q.VerificationResult.auto_approved, q.VerificationResult.blocked):
        with pytest.raises(ValueError) as e:
            make(text, "r")
        assert str(e.value) == "unknown capability: " + shown + VALID


def test_result_arguments_and_identity():
    with pytest.raises(TypeError):
        q.VerificationResult()
    with pytest.raises(TypeError):
        q.VerificationResult.blocked(1, "r")
    with pytest.raises(TypeError):
        q.VerificationResult.blocked("llm_call", None)
    a = q.VerificationResult.blocked("llm_call", "r")
    assert a != q.VerificationResult.blocked("llm_call", "r")
    assert a == a
    assert isinstance(hash(a), int)
    for cls in (q.VerificationConfig, q.VerificationResult, q.ResourceUsageSnapshot):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})

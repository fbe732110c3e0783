"""The dereliction detector: three limits measured from one activity time,
severities counted per agent and duty, and the configuration's checks."""
import math
import re

import pytest

from quorvel import _quorvel as q

RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")
AGENT = "0f8fad5b-d9cb-469f-a165-70867728950e"


def zero_limits():
    return q.OrchDerelictionDetector(q.OrchDerelictionConfig(0.0, 0.0, 0.0))


def test_no_activity_or_fresh_activity_gives_nothing():
    d = q.OrchDerelictionDetector()
    assert d.check_agent(AGENT) == []
    d.record_activity(AGENT)
    assert d.check_agent(AGENT) == []
    assert repr(d) == "OrchDerelictionDetector()"


def test_zero_limits_report_all_three_in_order():
    d = zero_limits()
    d.record_activity(AGENT)
    w = d.check_agent(AGENT)
    assert [x.evidence for x in w] == ["no activity for 0s (heartbeat timeout: 0s)",
                                       "no progress report for 0s (interval: 0s)", "idle for 0s (max idle: 0s)"]
    assert {x.detected_at for x in w} == {w[0].detected_at} and RFC3339.match(w[0].detected_at)
    assert all(x.agent_id == AGENT for x in w)
    assert repr(w[0]) == f"OrchDerelictionWarning(agent={AGENT}, evidence='no activity for 0s (heartbeat timeout: 0s)')"


def test_only_reached_limits_are_reported():
    d = q.OrchDerelictionDetector(q.OrchDerelictionConfig(0.0, 0.0, 3600.0))
    d.record_activity("{" + AGENT.upper() + "}")
    w = d.check_agent("urn:uuid:" + AGENT)
    assert [x.evidence for x in w] == ["no activity for 0s (heartbeat timeout: 0s)",
                                       "no progress report for 0s (interval: 0s)"]
    assert w[0].agent_id == AGENT


def test_config_and_repr():
    assert repr(q.OrchDerelictionConfig()) == "OrchDerelictionConfig(heartbeat=60s, overspend=1.10)"
    c = q.OrchDerelictionConfig(heartbeat_timeout_secs=90.4, budget_overspend_threshold=2)
    assert repr(c) == "OrchDerelictionConfig(heartbeat=90s, overspend=2.00)"
    assert c.budget_overspend_threshold == 2.0
    assert repr(q.OrchDerelictionConfig(1e19)) == "OrchDerelictionConfig(heartbeat=10000000000000000000s, overspend=1.10)"


@pytest.mark.parametrize("ratio", [math.inf, -math.inf, math.nan])
def test_overspend_must_be_finite_and_is_checked_first(ratio):
    with pytest.raises(ValueError) as e:
        q.OrchDerelictionConfig(-1.0, math.nan, math.inf, ratio)
    assert str(e.value) == "budget_overspend_threshold must be finite (not NaN or Inf)"


@pytest.mark.parametrize("args,name", [
    ((-1.0,), "heartbeat_timeout_secs"), ((math.nan,), "heartbeat_timeout_secs"),
    ((1.0, math.inf), "progress_interval_secs"), ((1.0, 1.0, 2.0**64), "max_idle_time_secs"),
    ((1.0, -0.5, -1.0), "progress_interval_secs"),
])
def test_limits_must_form_durations(args, name):
    with pytest.raises(ValueError) as e:
        q.OrchDerelictionConfig(*args)
    assert str(e.value) == f"{name} must be a finite, non-negative number of seconds below 2^64"


def test_argument_refusals():
    with pytest.raises(TypeError) as e:
        q.OrchDerelictionDetector("x")
    assert e.value.__notes__ == ["while processing 'config'"]
    d = q.OrchDerelictionDetector()
    for method in (d.record_activity, d.check_agent):
        with pytest.raises(ValueError, match="^invalid UUID: "):
            method("nope")


@pytest.mark.parametrize("text,name", [("CRITICAL", "Critical"), ("warning", "Warning"), ("Serious", "Serious")])
def test_severity(text, name):
    s = q.OrchDerelictionSeverity(text)
    assert s.name == name and repr(s) == f"OrchDerelictionSeverity('{name}')"


@pytest.mark.parametrize("name", ["respond_to_messages", "report_progress", "respect_budget",
                                  "complete_assigned_tasks"])
def test_duty(name):
    d = q.OrchDutyType(name)
    assert d.name == name and repr(d) == f"OrchDutyType('{name}')"


@pytest.mark.parametrize("cls,text,message", [
    (q.OrchDerelictionSeverity, "fatal", "unknown dereliction severity: 'fatal'"),
    (q.OrchDutyType, "Report_Progress", "unknown duty type: 'Report_Progress'"),
])
def test_vocabulary_refusals(cls, text, message):
    with pytest.raises(ValueError) as e:
        cls(text)
    assert str(e.value) == message

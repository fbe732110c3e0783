"""StrictEnforcer with its checks, the enforcement value classes, and the
shadow enforcer's evaluate."""
import json

import pytest

from quorvel import _quorvel as q


def envelope(blocked=(), patterns=(), session_limit=None):
    e = q.ConstraintEnvelope()
    e.set_blocked_actions(list(blocked))
    e.set_blocked_patterns(list(patterns))
    e.set_max_cost_per_session(session_limit)
    return e


def test_a_fresh_enforcer_and_its_session():
    e = q.StrictEnforcer(q.ConstraintEnvelope())
    assert (e.session_cost, e.session_start, repr(e)) == (0.0, None, "StrictEnforcer(session_cost=0.00)")
    assert e.reset_session() is None and e.session_cost == 0.0
    assert e.check("anything", estimated_cost=2.5) == "auto_approved"
    assert e.session_cost == 2.5 and e.session_start.endswith("+00:00") and repr(e).endswith("=2.50)")
    e.reset_session()
    assert (e.session_cost, e.session_start) == (0.0, None)


def test_the_enforcer_works_on_its_own_copy():
    env = envelope(blocked=["deploy"])
    e = q.StrictEnforcer(env)
    env.set_blocked_actions(["read"])
    assert (e.check("deploy"), e.check("read")) == ("blocked", "auto_approved")


@pytest.mark.parametrize("action, kwargs, verdict", [
    ("deploy", {}, "blocked"),
    ("read", {}, "auto_approved"),
    ("read", {"resource_path": "/srv/secret/key.pem"}, "blocked"),
    ("read", {"resource_path": "/srv/public/a.txt"}, "auto_approved"),
    ("pay", {"estimated_cost": 11}, "blocked"),
    ("pay", {"estimated_cost": 10.0}, "auto_approved"),
])
def test_check_and_check_detailed_agree(action, kwargs, verdict):
    make = lambda: q.StrictEnforcer(envelope(blocked=["deploy"], patterns=["*.pem"], session_limit=10))
    assert make().check(action, **kwargs) == verdict
    detail = make().check_detailed(action, **kwargs)
    assert detail.verdict == verdict
    assert (detail.reason is None) == (verdict == "auto_approved")
    assert repr(detail).startswith(f"VerdictDetail(verdict='{verdict}', reason=")


@pytest.mark.parametrize("kwargs, name", [
    ({"estimated_cost": "5"}, "estimated_cost"), ({"channel": 3}, "channel"),
    ({"resource_path": b"/x"}, "resource_path"),
])
def test_check_argument_refusals_name_the_argument(kwargs, name):
    e = q.StrictEnforcer(q.ConstraintEnvelope())
    with pytest.raises(TypeError) as err:
        e.check("a", **kwargs)
    assert name in str(err.value) + "".join(getattr(err.value, "__notes__", []))
    with pytest.raises(TypeError):
        e.check(None)


def test_a_bad_glob_fails_construction():
    with pytest.raises(RuntimeError) as e:
        q.StrictEnforcer(envelope(patterns=["[a-"]))
    assert str(e.value).startswith("constraint violation: invalid glob pattern '[a-': ")
    with pytest.raises(TypeError):
        q.StrictEnforcer("{}")


def test_check_record_forms_and_verdict_refusals():
    r = q.CheckRecord("deploy", "blocked", "operational")
    assert repr(r) == 'CheckRecord(action=\'deploy\', verdict=\'blocked\', dim=Some("operational"))'
    assert repr(q.CheckRecord("deploy", "held")).endswith("dim=None)")
    assert (r.action, r.verdict, r.dimension_triggered) == ("deploy", "blocked", "operational")
    assert r.timestamp.endswith("+00:00")
    assert repr(q.CheckRecord("a", "flagged", 'x"\n')).endswith('dim=Some("x\\"\\n"))')
    with pytest.raises(ValueError) as e:
        q.CheckRecord("a", "Blocked")
    assert str(e.value) == ("unknown variant `Blocked`, expected one of `auto_approved`, `flagged`, `held`, "
                            "`blocked` at line 1 column 9")
    for bad in ("blocked ", "", '"'):
        with pytest.raises(ValueError):
            q.CheckRecord("a", bad)


@pytest.mark.parametrize("details, shown", [
    ('{"b":1,"a":[1,2]}', '{"a":[1,2],"b":1}'),
    (' { "z" : "\\u00e9" , "y" : 1.5e0 } ', '{"y":1.5,"z":"é"}'),
    ("null", "null"),
    (None, None),
])
def test_action_result_keeps_details_parsed(details, shown):
    r = q.ActionResult(True, "ok", "auto_approved", details)
    assert r.details == shown and (r.success, r.message, r.verdict) == (True, "ok", "auto_approved")
    assert repr(r) == "ActionResult(success=true, verdict='auto_approved', message='ok')"


@pytest.mark.parametrize("args, error", [
    ((True, "m", "auto_approved", "{x"), ValueError),
    ((True, "m", "auto_approved", "1 2"), ValueError),
    ((True, "m", "Held"), ValueError),
    ((1, "m", "held"), TypeError),
    ((True, "m", "held", {"a": 1}), TypeError),
])
def test_action_result_refusals(args, error):
    with pytest.raises(error):
        q.ActionResult(*args)


def test_small_value_classes():
    c = q.EnforcementContext("email", estimated_cost=5)
    assert (c.channel, c.resource_path, c.estimated_cost) == ("email", None, 5.0)
    assert repr(c) == 'EnforcementContext(channel=Some("email"), resource_path=None, estimated_cost=Some(5.0))'
    assert repr(q.EnforcementContext(estimated_cost=1e16)).endswith("estimated_cost=Some(1e16))")
    h = q.HeldBehavior()
    assert repr(h) == "HeldBehavior(wait=true, timeout=None, notify=true)"
    h = q.HeldBehavior(False, 30, notify_delegates=False)
    assert (h.wait_for_approval, h.timeout_seconds, h.notify_delegates) == (False, 30, False)
    assert repr(h) == "HeldBehavior(wait=false, timeout=Some(30), notify=false)"
    for bad, error in ((-1, OverflowError), (2 ** 64, OverflowError), ("3", TypeError)):
        with pytest.raises(error):
            q.HeldBehavior(timeout_seconds=bad)
    with pytest.raises(TypeError):
        q.HeldBehavior(wait_for_approval=1)
    p = q.PostureTransitionRequest("nowhere", "why")
    assert (p.target_posture, p.reason, repr(p)) == (
        "nowhere", "why", "PostureTransitionRequest(target='nowhere', reason='why')")
    with pytest.raises(AttributeError):
        p.reason = "x"


def test_shadow_evaluate_returns_production_and_records_both():
    s = q.ShadowEnforcer(envelope(blocked=["deploy"]), envelope(blocked=["deploy", "delete"]))
    assert s.evaluate("delete") == "auto_approved"
    assert s.evaluate("deploy") == "blocked"
    records = s.records()
    assert [(r.action, r.candidate_verdict, r.divergent) for r in records] == [
        ("delete", "blocked", True), ("deploy", "blocked", False)]
    with pytest.raises(TypeError) as e:
        s.evaluate("x", estimated_cost="1")
    assert e.value.__notes__ == ["while processing 'estimated_cost'"]


def test_shadow_report_shares_and_recommendations():
    s = q.ShadowEnforcer(envelope(blocked=["a"]), envelope(blocked=["b"]))
    s.evaluate("a")
    s.evaluate("b")
    r = s.report()
    assert (r.false_positive_increase, r.false_negative_decrease) == (0.5, 0.5)
    for config, want in ((None, "keep"), (q.ShadowConfig(min_samples_for_recommend=0), "revert")):
        s = q.ShadowEnforcer(envelope(), envelope(blocked=["x"]), config)
        for _ in range(10):
            s.evaluate("x")
        assert s.report().recommendation == want

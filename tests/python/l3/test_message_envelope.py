"""MessageEnvelope: the six static constructors, the properties, the
correlation id and the time-to-live, and expiry."""
import datetime
import json
import uuid

import pytest

from quorvel import _quorvel as q

M, P, E, R = q.MessageEnvelope, q.Priority, q.EscalationSeverity, q.ResourceSnapshot
A, B = str(uuid.uuid4()), str(uuid.uuid4())


def payload(env):
    (name, content), = json.loads(env.to_json())["payload"].items()
    return name, content


ZERO = {"financial_spent": 0.0, "actions_executed": 0, "elapsed_seconds": 0.0, "messages_sent": 0}


def test_constructors_build_their_payloads():
    cases = [
        (M.delegation(A, B, "index the repo"), "Delegation",
         lambda c: c["task_description"] == "index the repo" and c["context_snapshot"] == {}
         and c["priority"] == "Normal" and "deadline" not in c and c["envelope"]["signed_by"] is None),
        (M.delegation(A, B, "t", P.high()), "Delegation", lambda c: c["priority"] == "High"),
        (M.delegation(A, B, "t", priority=None), "Delegation", lambda c: c["priority"] == "Normal"),
        (M.status(A, B, "analyzing"), "Status",
         lambda c: "progress_pct" not in c and c["resource_usage"] == ZERO and c["phase"] == "analyzing"),
        (M.status(A, B, "p", 0.0), "Status", lambda c: c["progress_pct"] == 0.0),
        (M.status(A, B, "p", progress_pct=150, resource_usage=R(1.5, 2, 3.0, 4)), "Status",
         lambda c: c["progress_pct"] == 150.0 and c["resource_usage"] == {
             "financial_spent": 1.5, "actions_executed": 2, "elapsed_seconds": 3.0, "messages_sent": 4}),
        (M.clarification(A, B, "which?"), "Clarification",
         lambda c: c == {"question": "which?", "blocking": True, "is_response": False}),
        (M.clarification(A, B, "q", False, True, []), "Clarification",
         lambda c: c == {"question": "q", "options": [], "blocking": False, "is_response": True}),
        (M.clarification(A, B, "q", options=("a", "b")), "Clarification", lambda c: c["options"] == ["a", "b"]),
        (M.completion(A, B, {"b": 1, "a": (1, 2)}, True), "Completion",
         lambda c: c == {"result": {"a": "(1, 2)", "b": 1}, "context_updates": {}, "resource_consumed": ZERO,
                         "success": True}),
        (M.completion(A, B, None, False, R(), "broke"), "Completion",
         lambda c: c["result"] is None and c["error_detail"] == "broke" and c["success"] is False),
        (M.escalation(A, B, E.budget_alert(), "over budget"), "Escalation",
         lambda c: c == {"severity": "BudgetAlert", "problem_description": "over budget",
                         "attempted_mitigations": []}),
        (M.escalation(A, B, E.critical(), "p", "stop"), "Escalation", lambda c: c["suggested_action"] == "stop"),
        (M.termination_notice(A, B, "done"), "System", lambda c: c == {"TerminationNotice": {"reason": "done"}}),
    ]
    for env, label, check in cases:
        name, content = payload(env)
        assert (env.payload_type, name) == (label, label)
        assert check(content), (label, content)
        assert (env.from_id, env.to_id, env.correlation_id) == (A, B, None)
        assert env.is_expired() is False
        assert repr(env) == f"MessageEnvelope(id={env.message_id}, type={label}, from={A}, to={B})"


def test_priority_property():
    assert str(M.delegation(A, B, "t", P.high()).priority) == "High"
    assert M.delegation(A, B, "t", P.critical()).priority == P.critical()
    for env in [M.status(A, B, "p"), M.clarification(A, B, "q"), M.completion(A, B, 1, True),
                M.escalation(A, B, E.blocked(), "p"), M.termination_notice(A, B, "r")]:
        assert env.priority == P.normal()
    env = M.delegation(A, B, "t", P.low())
    p = env.priority
    assert p is not env.priority and p == env.priority


def test_ids_in_every_text_form_read_back_canonical():
    u = uuid.uuid4()
    for form in (u.hex, u.hex.upper(), "{%s}" % u, "urn:uuid:%s" % u, str(u).upper()):
        env = M.status(form, form, "p")
        assert env.from_id == env.to_id == str(u)
    ids = {M.status(A, B, "p").message_id for _ in range(50)}
    assert len(ids) == 50
    for i in ids:
        parsed = uuid.UUID(i)
        assert (str(parsed), parsed.version, parsed.variant) == (i, 4, uuid.RFC_4122)


@pytest.mark.parametrize("text, detail", [
    ("", "invalid length: found 0"),
    ("not-a-uuid", "invalid"),
    ("g" * 32, "invalid character: found `g` at 1"),
    ("67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 5: expected 12, found 11"),
    ("{67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid"),
    ("67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"),
])
def test_bad_ids_are_value_errors(text, detail):
    for call in (lambda: M.status(text, B, "p"), lambda: M.status(A, text, "p"),
                 lambda: M.completion(A, text, {"never": "converted"}, True)):
        with pytest.raises(ValueError, match="^invalid UUID: ") as info:
            call()
        assert detail in str(info.value)


def test_argument_conversion_errors_name_the_parameter():
    cases = [
        (lambda: M.delegation(1, B, "t"), TypeError, "from_id"),
        (lambda: M.delegation(A, B, "t", "High"), TypeError, "priority"),
        (lambda: M.status(A, B, "p", "half"), TypeError, "progress_pct"),
        (lambda: M.status(A, B, "p", resource_usage={}), TypeError, "resource_usage"),
        (lambda: M.clarification(A, B, "q", 1), TypeError, "blocking"),
        (lambda: M.clarification(A, B, "q", options="ab"), TypeError, "options"),
        (lambda: M.clarification(A, B, "q", options=["a", 1]), TypeError, "options"),
        (lambda: M.completion(A, B, 1, 1), TypeError, "success"),
        (lambda: M.completion(A, B, 1, True, error_detail=2), TypeError, "error_detail"),
        (lambda: M.escalation(A, B, None, "p"), TypeError, "severity"),
        (lambda: M.escalation(A, B, P.high(), "p"), TypeError, "severity"),
        (lambda: M.termination_notice(A, B, None), TypeError, "reason"),
        (lambda: M.from_json(b"{}"), TypeError, "s"),
    ]
    for call, error, name in cases:
        with pytest.raises(error) as info:
            call()
        assert f"while processing '{name}'" in info.value.__notes__, name
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        M.clarification(A, B, "q", options="ab")
    with pytest.raises(TypeError):
        M.status(A, B)
    with pytest.raises(TypeError):
        M()
    with pytest.raises(KeyError):
        class Bad:
            def __repr__(self):
                raise KeyError("x")
        M.completion(A, B, [Bad()], True)


def test_correlation_id():
    env = M.status(A, B, "p")
    u = uuid.uuid4()
    assert env.with_correlation_id(u.hex.upper()) is None
    assert env.correlation_id == str(u)
    before = env.to_json()
    with pytest.raises(ValueError, match="^invalid UUID: "):
        env.with_correlation_id("nope")
    assert (env.correlation_id, env.to_json()) == (str(u), before)
    with pytest.raises(TypeError) as info:
        env.with_correlation_id(None)
    assert "while processing 'correlation_id'" in info.value.__notes__
    v = uuid.uuid4()
    env.with_correlation_id(str(v))
    assert env.correlation_id == str(v)
    assert json.loads(env.to_json())["correlation_id"] == str(v)


def test_ttl_and_expiry():
    env = M.status(A, B, "p")
    assert env.with_ttl_secs(3600) is None
    assert json.loads(env.to_json())["ttl"] == {"secs": 3600, "nanos": 0}
    assert env.is_expired() is False
    env.with_ttl_secs(1.5)
    assert json.loads(env.to_json())["ttl"] == {"secs": 1, "nanos": 500000000}
    env.with_ttl_secs(0)
    sent = datetime.datetime.fromisoformat(json.loads(env.to_json())["sent_at"].replace("Z", "+00:00"))
    while datetime.datetime.now(datetime.timezone.utc) <= sent + datetime.timedelta(microseconds=2):
        pass
    assert env.is_expired() is True

    class Floaty:
        def __float__(self):
            return 2.25

    env.with_ttl_secs(Floaty())
    assert json.loads(env.to_json())["ttl"] == {"secs": 2, "nanos": 250000000}


@pytest.mark.parametrize("secs, message", [
    (-1, "cannot convert float seconds to Duration: value is negative"),
    (-1e-12, "cannot convert float seconds to Duration: value is negative"),
    (float("-inf"), "cannot convert float seconds to Duration: value is negative"),
    (float("nan"), "cannot convert float seconds to Duration: value is either too big or NaN"),
    (float("inf"), "cannot convert float seconds to Duration: value is either too big or NaN"),
    (2.0**64, "cannot convert float seconds to Duration: value is either too big or NaN"),
])
def test_refused_ttls_leave_the_envelope_unchanged(secs, message):
    env = M.status(A, B, "p")
    env.with_ttl_secs(60)
    before = env.to_json()
    with pytest.raises(ValueError) as info:
        env.with_ttl_secs(secs)
    assert str(info.value) == message
    assert env.to_json() == before


def test_largest_ttl_never_expires():
    env = M.status(A, B, "p")
    env.with_ttl_secs(2.0**64 - 2048)
    assert json.loads(env.to_json())["ttl"] == {"secs": 2**64 - 2048, "nanos": 0}
    assert env.is_expired() is False
    text = env.to_json().replace(str(2**64 - 2048), str(2**64 - 1))
    assert M.from_json(text).is_expired() is False


def test_old_envelopes_expire_by_their_ttl():
    d = json.loads(M.status(A, B, "p").to_json())
    hour_ago = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=1)
    d["sent_at"] = hour_ago.isoformat()
    assert M.from_json(json.dumps(d)).is_expired() is False  # no TTL: never
    d["ttl"] = {"secs": 1, "nanos": 0}
    assert M.from_json(json.dumps(d)).is_expired() is True
    d["ttl"] = {"secs": 7200, "nanos": 0}
    assert M.from_json(json.dumps(d)).is_expired() is False
    # an expiry past the last representable instant: never expired
    d["sent_at"] = "9999-12-31T23:59:59Z"
    d["ttl"] = {"secs": 2**64 - 1, "nanos": 999999999}
    assert M.from_json(json.dumps(d)).is_expired() is False


def test_two_envelopes_from_the_same_arguments_differ():
    a, b = M.status(A, B, "p"), M.status(A, B, "p")
    assert a.message_id != b.message_id
    assert a != b and a == a  # identity only
    with pytest.raises(TypeError):
        a < b

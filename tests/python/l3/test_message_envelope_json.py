"""The JSON form of MessageEnvelope: what to_json writes and from_json reads."""
import json
import uuid

import pytest

from quorvel import _quorvel as q

M, P, E, R = q.MessageEnvelope, q.Priority, q.EscalationSeverity, q.ResourceSnapshot
A, B, C = (str(uuid.UUID(int=i)) for i in (1, 2, 3))
SNAP = {"financial_spent": 0.0, "actions_executed": 0, "elapsed_seconds": 0.0, "messages_sent": 0}


def envelope(payload, **top):
    d = {"message_id": C, "from": A, "to": B, "payload": payload, "sent_at": "2025-01-01T12:00:00.500Z"}
    d.update(top)
    return json.dumps(d)


STATUS = {"Status": {"phase": "analyzing", "resource_usage": SNAP}}


def test_the_written_form_member_by_member():
    env = M.from_json(envelope(STATUS))
    assert env.to_json() == (
        '{"message_id":"%s","from":"%s","to":"%s","payload":{"Status":{"phase":"analyzing","resource_usage":'
        '{"financial_spent":0.0,"actions_executed":0,"elapsed_seconds":0.0,"messages_sent":0}}},'
        '"sent_at":"2025-01-01T12:00:00.500Z"}' % (C, A, B))
    env.with_correlation_id(A)
    env.with_ttl_secs(2.5)
    d = json.loads(env.to_json())
    assert list(d) == ["message_id", "from", "to", "correlation_id", "payload", "sent_at", "ttl"]
    assert d["ttl"] == {"secs": 2, "nanos": 500000000}
    assert " " not in env.to_json()


def every_kind():
    u = str(uuid.uuid4())
    out = [
        M.delegation(A, B, "task", P.critical()),
        M.status(A, B, "p", 0.25, R(1.5, 2, 3.25, 4)),
        M.clarification(A, B, "q", True, False, ["a", "b"]),
        M.clarification(A, B, "q"),
        M.completion(A, B, {"z": [1, 2.5, None, {"y": "é\n", "x": True}]}, False, R(), "broke"),
        M.escalation(A, B, E.warning(), "problem", "retry"),
        M.termination_notice(A, B, "bye"),
    ]
    for system in ['"HeartbeatRequest"', '{"HeartbeatResponse":{"instance_id":"%s"}}' % u,
                   '{"EnvelopeViolation":{"dimension":"cost","detail":"over"}}', '{"ChannelClosing":{"reason":"r"}}']:
        out.append(M.from_json(envelope({"System": json.loads(system)})))
    out.append(M.from_json(envelope({"Delegation": {
        "task_description": "t", "context_snapshot": {"k": {"b": 1, "a": [2]}, "j": None},
        "envelope": json.loads(M.delegation(A, B, "x").to_json())["payload"]["Delegation"]["envelope"],
        "deadline": "2026-02-03T04:05:06.123456Z", "priority": "Low"}})))
    out.append(M.from_json(envelope({"Escalation": {
        "severity": "BudgetAlert", "problem_description": "p", "attempted_mitigations": ["a", "b"],
        "violating_dimension": "financial"}})))
    for env in out[:7]:
        env.with_correlation_id(C)
        env.with_ttl_secs(10.000000001)
    return out


def test_every_kind_round_trips_to_the_same_text():
    for env in every_kind():
        text = env.to_json()
        again = M.from_json(text)
        assert (again.to_json(), again.message_id, again.from_id, again.to_id, again.correlation_id,
                again.payload_type, again.priority) == (
            text, env.message_id, env.from_id, env.to_id, env.correlation_id, env.payload_type, env.priority)
        assert repr(again) == repr(env)


def test_heartbeat_request_both_forms():
    for system in ('"HeartbeatRequest"', '{"HeartbeatRequest":null}'):
        env = M.from_json(envelope({"System": json.loads(system)}))
        assert (env.payload_type, env.priority) == ("System", P.normal())
        assert '"payload":{"System":"HeartbeatRequest"}' in env.to_json()


@pytest.mark.parametrize("top, written", [
    ({"correlation_id": None, "ttl": None}, {}),
    ({"sent_at": "2025-01-01T14:00:00+02:00"}, {"sent_at": "2025-01-01T12:00:00Z"}),
    ({"sent_at": "2025-01-01T12:00:00.123456789-00:30"}, {"sent_at": "2025-01-01T12:30:00.123456789Z"}),
    ({"sent_at": "2025-01-01T12:00:00.120Z"}, {"sent_at": "2025-01-01T12:00:00.120Z"}),
    ({"sent_at": "2025-01-01T12:00:00.000001Z"}, {"sent_at": "2025-01-01T12:00:00.000001Z"}),
    ({"ttl": {"secs": 1, "nanos": 1500000000}}, {"ttl": {"secs": 2, "nanos": 500000000}}),
    ({"ttl": [3, 4]}, {"ttl": {"secs": 3, "nanos": 4}}),
    ({"note": {"a": [1]}}, {}),
    ({"message_id": "{%s}" % C.upper()}, {"message_id": C}),
    ({"from": "urn:uuid:" + A}, {"from": A}),
])
def test_reader_accepts_more_than_the_writer_writes(top, written):
    env = M.from_json(envelope(STATUS, **top))
    d = json.loads(env.to_json())
    expected = json.loads(envelope(STATUS))
    expected.update(written)
    assert d == expected


def test_records_in_their_positional_form():
    snap = [1.5, 2, 3.0, 4]
    cases = [
        ({"Status": [None, "p", snap]}, {"Status": {"phase": "p", "resource_usage": dict(zip(SNAP, snap))}}),
        ({"Status": [50, "p", snap]}, {"Status": {"progress_pct": 50.0, "phase": "p",
                                                  "resource_usage": dict(zip(SNAP, snap))}}),
        ({"Clarification": ["q", None, True, False]}, {"Clarification": {"question": "q", "blocking": True,
                                                                         "is_response": False}}),
        ({"Completion": [None, {}, snap, True]}, {"Completion": {"result": None, "context_updates": {},
                                                                 "resource_consumed": dict(zip(SNAP, snap)),
                                                                 "success": True}}),
        ({"Escalation": ["Blocked", "p", []]}, {"Escalation": {"severity": "Blocked", "problem_description": "p",
                                                               "attempted_mitigations": []}}),
        ({"System": {"TerminationNotice": ["r"]}}, {"System": {"TerminationNotice": {"reason": "r"}}}),
        ({"System": {"EnvelopeViolation": ["d", "x"]}}, {"System": {"EnvelopeViolation": {"dimension": "d",
                                                                                          "detail": "x"}}}),
    ]
    for given, want in cases:
        assert json.loads(M.from_json(envelope(given)).to_json())["payload"] == want
    whole = [C, A, B, None, STATUS, "2025-01-01T12:00:00Z"]
    env = M.from_json(json.dumps(whole))
    assert (env.message_id, env.correlation_id, env.payload_type) == (C, None, "Status")
    env = M.from_json(json.dumps(whole + [{"secs": 5, "nanos": 0}]))
    assert json.loads(env.to_json())["ttl"] == {"secs": 5, "nanos": 0}


@pytest.mark.parametrize("text, reason", [
    (json.dumps([C, A, B]), "invalid length 4, expected struct MessageEnvelope with 7 elements"),
    (json.dumps([C, A, B, None, STATUS]), "invalid length 5, expected struct MessageEnvelope with 7 elements"),
    (json.dumps([C, A, B, None, STATUS, "2025-01-01T12:00:00Z", None, 1]), "trailing characters"),
    (envelope({"Status": [None, "p"]}), "invalid length 2, expected struct StatusPayload with 3 elements"),
    (envelope({"Status": ["p"]}), 'invalid type: string "p", expected f64'),
    (envelope({"Delegation": ["t", {}]}), "invalid length 2, expected struct DelegationPayload with 5 elements"),
    (envelope({"Clarification": ["q"]}), "invalid length 2, expected struct ClarificationPayload with 4 elements"),
    (envelope({"Completion": [1, {}]}), "invalid length 2, expected struct CompletionPayload with 5 elements"),
    (envelope({"Escalation": ["Blocked"]}), "invalid length 1, expected struct EscalationPayload with 5 elements"),
    (envelope({"Status": [None, "p", [1.0, 2]]}), "invalid length 2, expected struct ResourceSnapshot with 4 elements"),
    (envelope({"System": {"TerminationNotice": []}}),
     "invalid length 0, expected struct variant SystemPayload::TerminationNotice with 1 element"),
    (envelope({"System": {"EnvelopeViolation": ["d"]}}),
     "invalid length 1, expected struct variant SystemPayload::EnvelopeViolation with 2 elements"),
    (envelope({"System": {"HeartbeatResponse": []}}),
     "invalid length 0, expected struct variant SystemPayload::HeartbeatResponse with 1 element"),
    (envelope({"System": {"ChannelClosing": []}}),
     "invalid length 0, expected struct variant SystemPayload::ChannelClosing with 1 element"),
    (envelope({"Status": {"phase": "p", "resource_usage": SNAP}, "Completion": {}}), "expected value"),
    (envelope("Status"), "invalid type: unit variant, expected newtype variant"),
    (envelope("Chat"), "unknown variant `Chat`, expected one of `Delegation`, `Status`, `Clarification`, "
                       "`Completion`, `Escalation`, `System`"),
    (envelope({"Chat": {}}), "unknown variant `Chat`"),
    (envelope({}), "expected value"),
    (envelope([]), "expected value"),
    (envelope({"System": "TerminationNotice"}), "invalid type: unit variant, expected struct variant"),
    (envelope({"System": "Ping"}), "unknown variant `Ping`, expected one of `TerminationNotice`, "
                                   "`EnvelopeViolation`, `HeartbeatRequest`, `HeartbeatResponse`, `ChannelClosing`"),
    (envelope({"System": {"HeartbeatRequest": 1}}), "invalid type"),
    (envelope({"Clarification": {"question": "q", "is_response": False}}), "missing field `blocking`"),
    (envelope({"Clarification": {"question": "q", "blocking": True, "is_response": False}}).replace(
        '"blocking": true', '"blocking": true, "blocking": false'), "duplicate field `blocking`"),
    (envelope(STATUS).replace('"to"', '"from": "%s", "to"' % A), "duplicate field `from`"),
    (envelope({"Escalation": {"severity": "Fatal", "problem_description": "p", "attempted_mitigations": []}}),
     "unknown variant `Fatal`, expected one of `Blocked`, `Warning`, `BudgetAlert`, `Critical`"),
    (envelope({"Delegation": {"task_description": "t", "context_snapshot": {}, "envelope": None,
                              "priority": "Normal"}}), "invalid type"),
    (envelope(STATUS, ttl={"secs": 1, "nanos": 0, "note": 1}), "unknown field `note`, expected `secs` or `nanos`"),
    (envelope(STATUS, ttl={"secs": 1}), "missing field `nanos`"),
    (envelope(STATUS, ttl={"secs": 2**64 - 1, "nanos": 1000000000}), "overflow deserializing Duration"),
    (envelope(STATUS, ttl={"secs": -1, "nanos": 0}), "u64"),
    (envelope(STATUS, message_id="nope"), "UUID parsing failed: "),
    (envelope(STATUS, to=7), "invalid type: integer `7`, expected a formatted UUID string"),
    (envelope(STATUS, sent_at=1), "expected an RFC 3339 formatted date and time string"),
    (envelope(STATUS, sent_at="2025-01-01"), "premature end of input"),
    (envelope(STATUS, sent_at="2025-13-01T00:00:00Z"), "input is out of range"),
    (envelope(STATUS, sent_at="yesterday"), "input contains invalid characters"),
    (envelope({"Status": {"phase": "p", "resource_usage": dict(SNAP, actions_executed=-1)}}), "u64"),
    (envelope({"Status": {"phase": "p", "resource_usage": dict(SNAP, actions_executed=1.5)}}), "invalid type"),
    (envelope({"Status": {"phase": "p", "resource_usage": dict(SNAP, financial_spent=None)}}), "invalid type"),
    (envelope({"Status": {"phase": "p", "resource_usage": SNAP}}) + "x", "trailing characters"),
    ("7", "invalid type: integer `7`, expected struct MessageEnvelope"),
    ("", "EOF"),
    (envelope(STATUS).replace('"to"', '"note": %s, "to"' % ("[" * 127 + "]" * 127)), "recursion limit exceeded"),
    ("[" * 130 + "]" * 130, "invalid type: sequence, expected a formatted UUID string"),
    # the envelope, the payload and its record are three levels: 125 more are 128
    (envelope({"Completion": {"result": json.loads("[" * 125 + "]" * 125), "context_updates": {},
                              "resource_consumed": SNAP, "success": True}}), "recursion limit exceeded"),
])
def test_reading_refusals(text, reason):
    with pytest.raises(ValueError, match=None) as info:
        M.from_json(text)
    assert reason in str(info.value), str(info.value)


def test_nesting_up_to_the_bound_reads():
    text = envelope({"Completion": {"result": json.loads("[" * 124 + "]" * 124), "context_updates": {},
                                    "resource_consumed": SNAP, "success": True}})
    assert M.from_json(text).to_json().count("[") == 124


def test_refusals_carry_the_position():
    text = envelope({"Clarification": {"question": "q", "is_response": False}})
    with pytest.raises(ValueError) as info:
        M.from_json(text)
    assert str(info.value).startswith("missing field `blocking` at line 1 column ")
    with pytest.raises(ValueError, match="at line 2 column 1$"):
        M.from_json(envelope(STATUS) + "\nx")


def test_numbers_and_values():
    env = M.from_json(envelope({"Status": {"phase": "p", "resource_usage": dict(SNAP, financial_spent=3),
                                           "progress_pct": None}}))
    content = json.loads(env.to_json())["payload"]["Status"]
    assert "progress_pct" not in content
    assert '"financial_spent":3.0' in env.to_json()
    # non-finite floats are written null: a snapshot so written is refused, a progress reads back absent
    env = M.status(A, B, "p", float("nan"), R(float("inf"), 1, 1e16, 2))
    text = env.to_json()
    assert '"progress_pct":null' in text and '"financial_spent":null' in text and '"elapsed_seconds":1e16' in text
    with pytest.raises(ValueError, match="invalid type"):
        M.from_json(text)
    again = M.from_json(M.status(A, B, "p", float("inf")).to_json())
    assert "progress_pct" not in json.loads(again.to_json())["payload"]["Status"]
    env = M.completion(A, B, {"b": 1, "a": 2}, True)
    assert '"result":{"a":2,"b":1}' in env.to_json()
    # a repeated member inside a JSON value: the last one wins
    env = M.from_json(envelope({"Completion": {"result": None, "context_updates": {}, "resource_consumed": SNAP,
                                               "success": True}}).replace('"result": null', '"result": {"k": 1, "k": 2}'))
    assert '"result":{"k":2}' in env.to_json()
    env = M.from_json(envelope({"Completion": {"result": 1, "context_updates": {}, "resource_consumed": SNAP,
                                               "success": True}}).replace('"context_updates": {}',
                                                                          '"context_updates": {"k": 1, "k": [2]}'))
    assert '"context_updates":{"k":[2]}' in env.to_json()
    big = M.from_json(envelope({"Status": {"phase": "p", "resource_usage": dict(SNAP, messages_sent=2**64 - 1)}}))
    assert '"messages_sent":18446744073709551615' in big.to_json()


def test_unknown_members_are_skipped_outside_the_ttl():
    text = envelope({"Status": {"phase": "p", "note": 1, "resource_usage": dict(SNAP, note=[1])}}, note=None)
    assert M.from_json(text).to_json() == M.from_json(envelope({"Status": {"phase": "p", "resource_usage": SNAP}})).to_json()

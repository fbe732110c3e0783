"""SuspensionReason and SuspensionRecord: values and JSON forms."""
import json
import math

import pytest

from quorvel import _quorvel as q

R = q.SuspensionReason
REC = q.SuspensionRecord

REASONS = [
    (R.human_approval_gate("review_node", "high-risk action"), "human_approval_gate",
     '{"kind":"human_approval_gate","held_node":"review_node","reason":"high-risk action"}'),
    (R.circuit_breaker_tripped("cb-1", "n"), "circuit_breaker_tripped",
     '{"kind":"circuit_breaker_tripped","breaker_id":"cb-1","triggering_node":"n"}'),
    (R.budget_exceeded("cost", 150, "n"), "budget_exceeded",
     '{"kind":"budget_exceeded","dimension":"cost","usage_pct":150.0,"triggering_node":"n"}'),
    (R.explicit_cancellation("pause", "resume at 9"), "explicit_cancellation",
     '{"kind":"explicit_cancellation","reason":"pause","resume_hint":"resume at 9"}'),
    (R.human_approval_gate("", ""), "human_approval_gate", '{"kind":"human_approval_gate","held_node":"","reason":""}'),
    (R.budget_exceeded("c\u00e9", 1e300, 'q"\n'), "budget_exceeded",
     '{"kind":"budget_exceeded","dimension":"c\u00e9","usage_pct":1e+300,"triggering_node":"q\\"\\n"}'),
]


@pytest.mark.parametrize("reason, kind, text", REASONS)
def test_reason_forms(reason, kind, text):
    assert (reason.kind, reason.to_json(), repr(reason)) == (kind, text, f"SuspensionReason(kind={kind})")
    assert R.from_json(text).to_json() == text
    d = reason.to_dict()
    assert list(d) == sorted(json.loads(text))
    assert d == json.loads(text)


def test_to_dict_of_budget_exceeded():
    d = R.budget_exceeded("cost", 150, "n").to_dict()
    assert list(d) == ["dimension", "kind", "triggering_node", "usage_pct"]
    assert type(d["usage_pct"]) is float and d["usage_pct"] == 150.0
    nan = R.budget_exceeded("cost", float("nan"), "n")
    assert nan.to_dict()["usage_pct"] is None
    assert '"usage_pct":null' in nan.to_json()
    with pytest.raises(ValueError):
        R.from_json(nan.to_json())


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda: R.budget_exceeded("cost", "150", "n"), "usage_pct"),
        (lambda: R.human_approval_gate(None, "r"), "held_node"),
        (lambda: R.circuit_breaker_tripped("b", b"n"), "triggering_node"),
        (lambda: R.explicit_cancellation("r", 1), "resume_hint"),
        (lambda: R.from_json(None), "s"),
        (lambda: REC.from_json(1), "s"),
    ],
)
def test_factory_refusals(call, name):
    with pytest.raises(TypeError) as info:
        call()
    assert f"while processing '{name}'" in info.value.__notes__


def test_no_constructors():
    for cls in (R, REC):
        with pytest.raises(TypeError):
            cls()


@pytest.mark.parametrize(
    "text, expected",
    [
        ('{"held_node":"h","reason":"r","kind":"human_approval_gate"}',
         '{"kind":"human_approval_gate","held_node":"h","reason":"r"}'),
        ('{"kind":"human_approval_gate","held_node":"h","reason":"r","dimension":"x"}',
         '{"kind":"human_approval_gate","held_node":"h","reason":"r"}'),
        ('["explicit_cancellation", "r", "h"]', '{"kind":"explicit_cancellation","reason":"r","resume_hint":"h"}'),
        ('["budget_exceeded","d",5,"n"]', '{"kind":"budget_exceeded","dimension":"d","usage_pct":5.0,"triggering_node":"n"}'),
        ('{"kind":"circuit_breaker_tripped","breaker_id":"b","triggering_node":"t"}  \n',
         '{"kind":"circuit_breaker_tripped","breaker_id":"b","triggering_node":"t"}'),
    ],
)
def test_reason_reader_accepts(text, expected):
    assert R.from_json(text).to_json() == expected


@pytest.mark.parametrize(
    "text, reason",
    [
        ('{"kind":"Human_Approval_Gate","held_node":"h","reason":"r"}',
         "unknown variant `Human_Approval_Gate`, expected one of `human_approval_gate`, `circuit_breaker_tripped`, "
         "`budget_exceeded`, `explicit_cancellation`"),
        ('{"kind":"human_approval_gate","held_node":"h"}', "missing field `reason`"),
        ('{"held_node":"h","reason":"r"}', "missing field `kind`"),
        ('{"kind":"human_approval_gate","kind":"human_approval_gate","held_node":"h","reason":"r"}',
         "duplicate field `kind`"),
        ('{"kind":"human_approval_gate","held_node":"h","held_node":"h","reason":"r"}', "duplicate field `held_node`"),
        ('{"kind":1}', "invalid type"),
        ('"human_approval_gate"', "expected internally tagged enum SuspensionReason"),
        ('{"kind":"budget_exceeded","dimension":"d","usage_pct":null,"triggering_node":"n"}', "expected f64"),
        ('{"kind":"human_approval_gate","held_node":1,"reason":"r"}', "expected a string"),
        ('["budget_exceeded","d",5]',
         "invalid length 2, expected struct variant SuspensionReason::BudgetExceeded with 3 elements"),
        ('{"kind":"human_approval_gate","held_node":"h","reason":"r"},', "trailing characters"),
        ('{"kind":"human_approval_gate","held_node":"h","reason":"r"} {}', "trailing characters"),
        ("", "EOF"),
    ],
)
def test_reason_reader_refuses(text, reason):
    with pytest.raises(ValueError) as info:
        R.from_json(text)
    assert reason in str(info.value)
    assert " at line " in str(info.value)


RECORD = ('{"reason":{"kind":"human_approval_gate","held_node":"h","reason":"r"},'
          '"suspended_at":"2025-01-31T09:30:00Z","running_nodes":["a","b"],"ready_nodes":["c"],'
          '"pending_nodes":[],"resume_context":null}')


def test_record_round_trip_and_properties():
    r = REC.from_json(RECORD)
    assert r.to_json() == RECORD
    assert repr(r) == "SuspensionRecord(reason=human_approval_gate, running=2, ready=1, pending=0)"
    assert (r.running_nodes, r.ready_nodes, r.pending_nodes, r.resume_context) == (["a", "b"], ["c"], [], None)
    assert r.suspended_at == "2025-01-31T09:30:00+00:00"
    assert r.reason is not r.reason and r.reason.to_json() == json.dumps(json.loads(RECORD)["reason"], separators=(",", ":"))
    assert r.running_nodes is not r.running_nodes


@pytest.mark.parametrize(
    "when, written, shown",
    [
        ("2025-01-31T10:30:00+01:00", "2025-01-31T09:30:00Z", "2025-01-31T09:30:00+00:00"),
        ("2025-01-31T09:30:00.250Z", "2025-01-31T09:30:00.250Z", "2025-01-31T09:30:00.250+00:00"),
        ("2025-01-31T09:30:00.000001Z", "2025-01-31T09:30:00.000001Z", "2025-01-31T09:30:00.000001+00:00"),
        ("2025-01-31T09:30:00.123456789-02:00", "2025-01-31T11:30:00.123456789Z", "2025-01-31T11:30:00.123456789+00:00"),
        ("2025-01-31T09:30:00.000Z", "2025-01-31T09:30:00Z", "2025-01-31T09:30:00+00:00"),
    ],
)
def test_record_times(when, written, shown):
    r = REC.from_json(RECORD.replace("2025-01-31T09:30:00Z", when))
    assert r.suspended_at == shown
    assert f'"suspended_at":"{written}"' in r.to_json()


def test_record_resume_context_and_lists():
    d = json.loads(RECORD)
    d["resume_context"] = {"b": 1, "a": [2**63, 1.5, "x"]}
    d["pending_nodes"] = ["a"]
    del d["ready_nodes"]
    d["ready_nodes"] = ["c", "c"]
    r = REC.from_json(json.dumps(d))
    assert list(r.resume_context) == ["a", "b"]
    assert r.resume_context == {"a": [float(2**63), 1.5, "x"], "b": 1}
    assert '"resume_context":{"a":' in r.to_json()
    assert (r.running_nodes, r.ready_nodes, r.pending_nodes) == (["a", "b"], ["c", "c"], ["a"])
    del d["resume_context"]
    assert REC.from_json(json.dumps(d)).resume_context is None
    positional = json.dumps([d["reason"], d["suspended_at"], ["x"], [], ["y"]])
    assert repr(REC.from_json(positional)) == "SuspensionRecord(reason=human_approval_gate, running=1, ready=0, pending=1)"
    assert REC.from_json(json.dumps([d["reason"], d["suspended_at"], [], [], [], [1]])).resume_context == [1]


@pytest.mark.parametrize(
    "mutate, reason",
    [
        (lambda d: (d.pop("suspended_at"), d.pop("pending_nodes")), "missing field `suspended_at`"),
        (lambda d: d.pop("reason"), "missing field `reason`"),
        (lambda d: d.update(suspended_at="2025-01-31T09:30:00"), ""),
        (lambda d: d.update(suspended_at="yesterday"), ""),
        (lambda d: d.update(suspended_at=5), "invalid type"),
        (lambda d: d.update(running_nodes="a"), "invalid type"),
        (lambda d: d.update(running_nodes=[1]), "invalid type"),
        (lambda d: d.update(reason={"kind": "explicit_cancellation", "reason": "r"}), "missing field `resume_hint`"),
    ],
)
def test_record_reader_refuses(mutate, reason):
    d = json.loads(RECORD)
    mutate(d)
    with pytest.raises(ValueError) as info:
        REC.from_json(json.dumps(d))
    assert reason in str(info.value)
    assert " at line " in str(info.value)


@pytest.mark.parametrize(
    "text, reason",
    [
        (RECORD[:-1] + ',"ready_nodes":[]}', "duplicate field `ready_nodes`"),
        ('[{"kind":"human_approval_gate","held_node":"h","reason":"r"},"2025-01-31T09:30:00Z",[],[]]',
         "invalid length 4, expected struct SuspensionRecord with 6 elements"),
        ('"record"', "invalid type"),
        (RECORD + "]", "trailing characters"),
        (RECORD[:-1] + ',"stray":' + "[" * 130 + "]" * 130 + "}", "recursion limit exceeded"),
    ],
)
def test_record_reader_refuses_texts(text, reason):
    with pytest.raises(ValueError) as info:
        REC.from_json(text)
    assert reason in str(info.value)

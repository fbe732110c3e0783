"""AuditLog, AuditEntry, AuditEventType and ChainVerificationResult."""
import hashlib
import re

import pytest

from quorvel import _quorvel as q

BUILT_IN = [
    "WorkflowStarted", "WorkflowCompleted", "WorkflowFailed", "NodeStarted", "NodeCompleted", "NodeFailed",
    "AccessGranted", "AccessDenied", "ConfigChanged", "ResourceCreated", "ResourceDeleted",
]
T = q.AuditEventType
TIMESTAMP = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00")


def hash_text(e):
    """The hash input as an external verifier would build it from an entry's attributes."""
    meta = ";".join(f"{k}={v}" for k, v in sorted(e.metadata.items(), key=lambda kv: kv[0].encode()))
    return ":".join(
        [str(e.sequence_number), e.prev_hash, e.timestamp, e.event_type.name, e.actor, e.action, e.resource, e.outcome,
         meta])


def filled(n):
    log = q.AuditLog()
    for i in range(n):
        log.append(T("NodeStarted"), f"user-{i}", "run", f"wf-{i}", "success")
    return log


@pytest.mark.parametrize("name", ["AuditEntry", "ChainVerificationResult", "AuditComplianceReport"])
def test_classes_without_constructor(name):
    with pytest.raises(TypeError):
        getattr(q, name)()


def test_empty_log():
    log = q.AuditLog()
    assert (log.len(), len(log), log.is_empty(), bool(log)) == (0, 0, True, False)
    assert log.last_entry() is None and log.get(0) is None and log.entries() == []
    assert repr(log) == "AuditLog(entries=0)"
    v = log.verify_chain()
    assert (v.status, v.is_verified, v.is_not_determined, v.entries_checked, bool(v)) == (
        "not_determined", False, True, None, False)
    assert repr(v) == "ChainVerificationResult(status=not_determined)"
    assert log.verify_range(5, 9).is_not_determined
    assert not hasattr(v, "valid")


def test_entries_chain_and_hash_their_text():
    log = q.AuditLog()
    first = log.append(T("WorkflowStarted"), "user-1", "start_workflow", "wf-001", "success", {"b": "2", "a": "1"})
    second = log.append(event_type=T.custom("deploy:prod"), actor="a:b", action="x=y;z", resource="", outcome="ok")
    assert (first.sequence_number, first.prev_hash) == (0, "")
    assert (second.sequence_number, second.prev_hash) == (1, first.hash)
    assert TIMESTAMP.fullmatch(first.timestamp)
    assert first.metadata == {"a": "1", "b": "2"} and list(first.metadata) == ["a", "b"]
    assert hash_text(first).endswith(":WorkflowStarted:user-1:start_workflow:wf-001:success:a=1;b=2")
    assert hash_text(first).startswith("0::")
    for e in (first, second):
        # Fields go into the hash text unescaped, colons and all.
        assert e.hash == hashlib.sha256(hash_text(e).encode()).hexdigest()
    assert repr(first) == "AuditEntry(seq=0, type=WorkflowStarted, actor=user-1, resource=wf-001)"
    assert repr(second) == "AuditEntry(seq=1, type=Custom(deploy:prod), actor=a:b, resource=)"
    assert (len(log), repr(log), bool(log)) == (2, "AuditLog(entries=2)", True)
    assert log.last_entry().hash == second.hash and log.get(1).hash == second.hash
    assert log.verify_chain().is_verified and log.verify_chain().entries_checked == 2


def test_metadata_none_and_empty_hash_alike():
    log = q.AuditLog()
    a = log.append(T("NodeFailed"), "u", "a", "r", "o")
    b = log.append(T("NodeFailed"), "u", "a", "r", "o", {})
    c = log.append(T("NodeFailed"), "u", "a", "r", "o", None)

    class Meta(dict):
        pass

    d = log.append(T("NodeFailed"), "u", "a", "r", "o", Meta(k="v"))
    assert hash_text(a).endswith(":o:") and hash_text(b).endswith(":o:") and hash_text(c).endswith(":o:")
    assert d.metadata == {"k": "v"} and type(d.metadata) is dict


@pytest.mark.parametrize(
    "metadata, note",
    [
        ({"k": 1}, None),
        ({1: "v"}, None),
        ([("k", "v")], "metadata"),
        ("k=v", "metadata"),
    ],
)
def test_bad_metadata_appends_nothing(metadata, note):
    log = filled(1)
    with pytest.raises(TypeError) as info:
        log.append(T("NodeFailed"), "u", "a", "r", "o", metadata)
    assert getattr(info.value, "__notes__", None) == ([f"while processing '{note}'"] if note else None)
    assert len(log) == 1 and log.verify_chain().is_verified


@pytest.mark.parametrize(
    "call, error, note",
    [
        (lambda log: log.append("NodeFailed", "u", "a", "r", "o"), TypeError, "event_type"),
        (lambda log: log.append(T("NodeFailed"), 1, "a", "r", "o"), TypeError, "actor"),
        (lambda log: log.append(T("NodeFailed"), "u", "a", "r", None), TypeError, "outcome"),
        (lambda log: log.get(-1), OverflowError, "sequence_number"),
        (lambda log: log.get("0"), TypeError, "sequence_number"),
        (lambda log: log.verify_range(0, -1), OverflowError, "end"),
        (lambda log: log.verify_range(0.5, 1), TypeError, "start"),
    ],
)
def test_argument_errors_name_the_parameter(call, error, note):
    log = filled(1)
    with pytest.raises(error) as info:
        call(log)
    assert info.value.__notes__ == [f"while processing '{note}'"]
    assert len(log) == 1


def test_reads_hand_out_copies():
    log = filled(3)
    entries = log.entries()
    assert [e.sequence_number for e in entries] == [0, 1, 2]
    assert log.get(3) is None and log.get(2**64 - 1) is None
    assert log.get(1) is not log.get(1) and log.get(1).hash == entries[1].hash
    e = entries[0]
    assert e.event_type is not e.event_type and e.metadata is not e.metadata
    with pytest.raises(AttributeError):
        e.actor = "mallory"
    log.append(T("NodeStarted"), "late", "run", "wf", "success")
    assert len(entries) == 3


@pytest.mark.parametrize(
    "start, end, status, checked, first_invalid, message",
    [
        (0, 4, "verified", 5, None, None),
        (1, 3, "verified", 3, None, None),
        (4, 4, "verified", 1, None, None),
        (3, 1, "failed", 0, 3, "Invalid range: start=3, end=1, log length=5"),
        (0, 5, "failed", 0, 0, "Invalid range: start=0, end=5, log length=5"),
        (2**64 - 1, 2**64 - 1, "failed", 0, 2**64 - 1,
         f"Invalid range: start={2**64 - 1}, end={2**64 - 1}, log length=5"),
    ],
)
def test_verify_range(start, end, status, checked, first_invalid, message):
    v = filled(5).verify_range(start, end)
    assert (v.status, v.entries_checked, v.first_invalid_sequence, v.error_message) == (
        status, checked, first_invalid, message)
    assert v.is_verified is bool(v) is (status == "verified")
    assert v.is_not_determined is False
    assert repr(v) == f"ChainVerificationResult(status={status}, entries_checked={checked})"


def test_verify_range_over_everything_equals_verify_chain():
    log = filled(4)
    a, b = log.verify_range(0, 3), log.verify_chain()
    assert (a.status, a.entries_checked) == (b.status, b.entries_checked) == ("verified", 4)


@pytest.mark.parametrize("name", BUILT_IN)
def test_built_in_event_types(name):
    t = T(name)
    assert (t.name, str(t), repr(t)) == (name, name, f"AuditEventType({name})")
    assert t == T(name=name) and not (t != T(name))
    assert t != T.custom(name) and T.custom(name).name == f"Custom({name})"
    assert t != name


@pytest.mark.parametrize(
    "make, name",
    [
        (lambda: T("workflowstarted"), "Custom(workflowstarted)"),
        (lambda: T(""), "Custom()"),
        (lambda: T(" NodeStarted"), "Custom( NodeStarted)"),
        (lambda: T.custom("my_event"), "Custom(my_event)"),
        (lambda: T.custom(name="Custom(x)"), "Custom(Custom(x))"),
    ],
)
def test_custom_event_types(make, name):
    t = make()
    assert (t.name, str(t), repr(t)) == (name, name, f"AuditEventType({name})")


def test_event_type_comparison():
    assert T("my_event") == T.custom("my_event") != T.custom("My_event")
    assert T("WorkflowStarted") != T("workflowstarted")
    with pytest.raises(TypeError):
        hash(T("NodeStarted"))
    with pytest.raises(TypeError):
        T("NodeStarted") < T("NodeFailed")
    with pytest.raises(TypeError):
        T(1)

"""Retention policies, legal holds and compliance reports of AuditLog."""
import datetime
import json
import math
import re

import pytest

from quorvel import _quorvel as q

T = q.AuditEventType
A = q.AuditRetentionAction
P = q.AuditRetentionPolicy


def log_of(*types):
    log = q.AuditLog()
    for i, t in enumerate(types):
        log.append(T(t), f"actor-{i % 2}", "act", f"res-{i}", "success")
    return log


def seqs(entries):
    return [e.sequence_number for e in entries]


def remove_all(t="NodeStarted"):
    return [P(T(t), 0, A("delete"))]


# ---------------------------------------------------------------------------
# Actions and policies


@pytest.mark.parametrize("name", ["archive", "delete"])
def test_actions(name):
    a = A(name)
    assert (a.name, str(a), repr(a)) == (name, name, f"RetentionAction({name})")
    assert a == A(action=name) and not (a != A(name))
    assert a != name


@pytest.mark.parametrize(
    "text, shown",
    [("Delete", '"Delete"'), ("", '""'), ('ar"chive', '"ar\\"chive"'), ("a\\b\n", '"a\\\\b\\n"')],
)
def test_unknown_action_is_refused(text, shown):
    with pytest.raises(ValueError) as info:
        A(text)
    assert str(info.value) == f"retention action must be 'archive' or 'delete', got {shown}"


def test_action_comparison():
    assert A("archive") != A("delete")
    with pytest.raises(TypeError):
        hash(A("delete"))
    with pytest.raises(TypeError):
        A("archive") < A("delete")


@pytest.mark.parametrize(
    "max_age, read_back, shown",
    [
        (86400, 86400.0, "86400"),
        (0.5, 0.5, "0.5"),
        (0, 0.0, "0"),
        (1.25e-7, 1.25e-7, "0.000000125"),
        (1e-10, 0.0, "0"),
        (1e19, 1e19, "10000000000000000000"),
        (True, 1.0, "1"),
    ],
)
def test_policy_max_age(max_age, read_back, shown):
    p = P(T("AccessDenied"), max_age, A("delete"))
    assert p.max_age_secs == read_back
    assert repr(p) == f"RetentionPolicy(event_type=AccessDenied, max_age_secs={shown}, action=delete)"
    assert p.event_type == T("AccessDenied") and p.action == A("delete")


def test_policy_max_age_reads_any_float_like():
    class Seconds:
        def __float__(self):
            return 2.5

    p = P(event_type=T.custom("x"), max_age_secs=Seconds(), action=A("archive"))
    assert p.max_age_secs == 2.5
    assert repr(p) == "RetentionPolicy(event_type=Custom(x), max_age_secs=2.5, action=archive)"


@pytest.mark.parametrize("max_age", [math.nan, -1, -1e-9, math.inf, -math.inf, 2.0**64, 1e300])
def test_policy_refuses_ages_that_are_no_age(max_age):
    with pytest.raises(ValueError, match=r"^max_age_secs must be a finite, non-negative number of seconds below 2\^64"):
        P(T("NodeStarted"), max_age, A("delete"))


@pytest.mark.parametrize(
    "args, param",
    [
        (("NodeStarted", 1, A("delete")), "event_type"),
        ((T("NodeStarted"), "1", A("delete")), "max_age_secs"),
        ((T("NodeStarted"), None, A("delete")), "max_age_secs"),
        ((T("NodeStarted"), 1, "delete"), "action"),
    ],
)
def test_policy_argument_types(args, param):
    with pytest.raises(TypeError) as info:
        P(*args)
    assert info.value.__notes__ == [f"while processing '{param}'"]


# ---------------------------------------------------------------------------
# Retention


def test_nothing_due_changes_nothing():
    log = log_of("NodeStarted", "NodeFailed")
    before = [e.hash for e in log.entries()]
    assert log.apply_retention([]) == []
    assert log.apply_retention(()) == []
    assert log.apply_retention([P(T("AccessDenied"), 0, A("delete"))]) == []
    assert log.apply_retention([P(T("NodeStarted"), 3600, A("delete"))]) == []
    assert [e.hash for e in log.entries()] == before


def test_zero_max_age_removes_every_older_entry_of_its_type_only():
    log = log_of("WorkflowStarted", "NodeStarted", "WorkflowStarted", "WorkflowFailed")
    removed = log.apply_retention([P(T("WorkflowStarted"), 0, A("delete"))])
    assert seqs(removed) == [0, 2]
    assert seqs(log.entries()) == [1, 3]


def test_archive_removes_like_delete():
    for action in ["archive", "delete"]:
        log = log_of("NodeStarted", "NodeFailed")
        removed = log.apply_retention((P(T("NodeStarted"), 0, A(action)),))
        assert seqs(removed) == [0] and seqs(log.entries()) == [1]


def test_removed_entries_keep_their_fields_and_the_chain_goes_on():
    log = log_of("NodeStarted", "NodeStarted", "NodeFailed")
    hashes = [e.hash for e in log.entries()]
    removed = log.apply_retention(remove_all())
    assert seqs(removed) == [0, 1] and [e.hash for e in removed] == hashes[:2]
    assert log.get(0).sequence_number == 2  # positions count what is left
    e = log.append(T("NodeFailed"), "u", "a", "r", "o")
    assert e.sequence_number == 3 and e.prev_hash == hashes[2]


def test_retention_breaks_the_reported_chain():
    oldest_gone = log_of("NodeStarted", "NodeFailed", "NodeFailed")
    oldest_gone.apply_retention(remove_all())
    v = oldest_gone.verify_chain()
    assert (v.status, v.error_message, v.entries_checked, v.first_invalid_sequence) == (
        "failed", "Genesis entry (seq 0) has non-empty prev_hash", 0, 0)
    assert oldest_gone.get(0).sequence_number == 1

    middle_gone = log_of("NodeFailed", "NodeFailed", "NodeStarted", "NodeFailed")
    middle_gone.apply_retention(remove_all())
    v = middle_gone.verify_chain()
    assert (v.status, v.error_message, v.entries_checked, v.first_invalid_sequence) == (
        "failed", "Linkage broken at sequence 2: prev_hash does not match entry 1's hash", 2, 2)


def test_legal_holds_protect_until_removed():
    log = log_of(*["NodeStarted"] * 5)
    hold = q.LegalHold("case-1", "litigation", 0, 1)
    assert log.add_legal_hold(hold) is None
    assert seqs(log.apply_retention(remove_all())) == [2, 3, 4]
    assert seqs(log.entries()) == [0, 1]
    assert log.remove_legal_hold("case-1") is None
    assert seqs(log.apply_retention(remove_all())) == [0, 1]
    assert len(log) == 0


def test_inverted_hold_protects_nothing_and_ids_may_repeat():
    log = log_of(*["NodeStarted"] * 3)
    log.add_legal_hold(q.LegalHold("h", "inverted", 2, 0))
    log.add_legal_hold(q.LegalHold("dup", "first", 0, 0))
    log.add_legal_hold(q.LegalHold("dup", "second", 1, 1))
    assert [h.reason for h in log.legal_holds()] == ["inverted", "first", "second"]
    log.remove_legal_hold("dup")
    log.remove_legal_hold("no-such-hold")
    assert [h.hold_id for h in log.legal_holds()] == ["h"]
    assert seqs(log.apply_retention(remove_all())) == [0, 1, 2]


@pytest.mark.parametrize(
    "policies, param_error",
    [
        ("abc", TypeError),
        (P(T("NodeStarted"), 0, A("delete")), TypeError),
        ({P(T("NodeStarted"), 0, A("delete"))}, TypeError),
        ((p for p in remove_all()), TypeError),
        ([P(T("NodeStarted"), 0, A("delete")), "x"], TypeError),
    ],
)
def test_apply_retention_takes_a_sequence_of_policies(policies, param_error):
    log = log_of("NodeStarted")
    with pytest.raises(param_error) as info:
        log.apply_retention(policies)
    assert info.value.__notes__ == ["while processing 'policies'"]
    assert len(log) == 1


def test_a_held_log_still_reports_argument_mistakes_first():
    # apply_retention holds the log exclusively while it reads the policies:
    # a wrong call shape is reported as such, a wrong value or a read only
    # meets the borrow.
    log = log_of("NodeStarted")
    seen = []

    class Policies:
        def __len__(self):
            return 1

        def __getitem__(self, i):
            for call in (
                lambda: log.remove_legal_hold(),
                lambda: log.append(T("NodeStarted"), "a", "b", "c", "d", None, "surplus"),
                lambda: log.remove_legal_hold(1),
                lambda: log.append(1, "a", "b", "c", "d"),
                lambda: log.get(0),
            ):
                try:
                    call()
                except (TypeError, RuntimeError) as e:
                    seen.append((type(e).__name__, str(e)))
            return remove_all()[i]

    assert seqs(log.apply_retention(Policies())) == [0]
    assert seen == [
        ("TypeError", "AuditLog.remove_legal_hold() missing 1 required positional argument: 'hold_id'"),
        ("TypeError", "AuditLog.append() takes from 5 to 6 positional arguments but 7 were given"),
        ("RuntimeError", "Already borrowed"),
        ("RuntimeError", "Already borrowed"),
        ("RuntimeError", "Already mutably borrowed"),
    ]
    assert len(log) == 0


def test_legal_hold_values():
    hold = q.LegalHold(hold_id="h-1", reason="litigation", start_seq=3, end_seq=2**64 - 1)
    assert (hold.hold_id, hold.reason, hold.start_seq, hold.end_seq) == ("h-1", "litigation", 3, 2**64 - 1)
    assert repr(hold) == f"LegalHold(id=h-1, range=(3, {2**64 - 1}), reason=litigation)"
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00", hold.created_at)
    made = datetime.datetime.fromisoformat(hold.created_at)
    assert abs((datetime.datetime.now(datetime.timezone.utc) - made).total_seconds()) < 3600
    log = q.AuditLog()
    log.add_legal_hold(hold)
    copy = log.legal_holds()[0]
    assert copy is not hold and copy.created_at == hold.created_at
    with pytest.raises(OverflowError):
        q.LegalHold("h", "r", -1, 0)
    with pytest.raises(TypeError):
        log.add_legal_hold("h")


# ---------------------------------------------------------------------------
# Reports


def test_report_of_an_empty_log():
    r = q.AuditLog().generate_report("2024-01-01T00:00:00Z", "2030-01-01T00:00:00Z")
    assert (r.total_entries, r.event_summary, r.actor_summary, r.violation_count, r.legal_holds_active) == (
        0, {}, {}, 0, 0)
    assert r.chain_verification.is_not_determined and r.chain_is_verified is False
    assert repr(r) == "ComplianceReport(total_entries=0, chain_status=not_determined, violations=0)"
    text = r.to_json()
    assert '  "event_summary": {},\n  "actor_summary": {},\n' in text
    assert '  "chain_verification": {\n    "status": "not_determined"\n  },\n' in text
    doc = json.loads(text)
    assert list(doc) == ["generated_at", "period_start", "period_end", "total_entries", "chain_verification",
                         "event_summary", "actor_summary", "violation_count", "legal_holds_active"]
    assert doc["chain_verification"] == {"status": "not_determined"}
    assert doc["period_start"] == "2024-01-01T00:00:00Z"


def test_report_counts_the_half_open_period():
    log = q.AuditLog()
    first = log.append(T("AccessDenied"), "bob", "read", "r", "denied")
    log.append(T("AccessGranted"), "alice", "read", "r", "success")
    log.append(T.custom("my_event"), "alice", "x", "r", "success")
    log.append(T.custom("my_event"), "alice", "x", "r", "success")
    last = log.append(T("AccessDenied"), "carol", "read", "r", "denied")
    log.add_legal_hold(q.LegalHold("h", "r", 0, 0))
    assert first.timestamp != last.timestamp
    r = log.generate_report(first.timestamp, last.timestamp)  # the end entry is outside
    assert r.total_entries == 4
    assert r.event_summary == {"AccessDenied": 1, "AccessGranted": 1, "Custom(my_event)": 2}
    assert list(r.event_summary) == ["AccessDenied", "AccessGranted", "Custom(my_event)"]
    assert r.actor_summary == {"alice": 3, "bob": 1}
    assert (r.violation_count, r.legal_holds_active) == (1, 1)
    assert r.chain_is_verified and r.chain_verification.entries_checked == 5
    assert r.period_start == first.timestamp and r.period_end == last.timestamp
    assert repr(r) == "ComplianceReport(total_entries=4, chain_status=verified, violations=1)"
    doc = json.loads(r.to_json())
    assert doc["chain_verification"] == {"status": "verified", "entries_checked": 5}
    assert doc["period_start"] == first.timestamp.replace("+00:00", "Z")
    assert doc["event_summary"] == {"AccessDenied": 1, "AccessGranted": 1, "Custom(my_event)": 2}

    # An empty period still verifies the whole chain.
    empty = log.generate_report(last.timestamp, first.timestamp)
    assert (empty.total_entries, empty.event_summary, empty.chain_verification.entries_checked) == (0, {}, 5)


def test_report_of_a_broken_chain():
    log = log_of("NodeStarted", "NodeFailed")
    log.apply_retention(remove_all())
    r = log.generate_report("2000-01-01T00:00:00Z", "2999-01-01T00:00:00Z")
    assert r.chain_is_verified is False and r.chain_verification.status == "failed"
    assert json.loads(r.to_json())["chain_verification"] == {
        "status": "failed",
        "entries_checked": 0,
        "first_invalid_sequence": 0,
        "error_message": "Genesis entry (seq 0) has non-empty prev_hash",
    }


def test_report_bounds_are_converted_to_utc():
    r = q.AuditLog().generate_report("2024-06-15T02:00:00+02:00", "2024-06-15 23:30:00.5-01:00")
    assert r.period_start == "2024-06-15T00:00:00+00:00"
    assert r.period_end == "2024-06-16T00:30:00.500+00:00"
    doc = json.loads(r.to_json())
    assert (doc["period_start"], doc["period_end"]) == ("2024-06-15T00:00:00Z", "2024-06-16T00:30:00.500Z")
    assert doc["generated_at"].endswith("Z") and r.generated_at.endswith("+00:00")


@pytest.mark.parametrize(
    "start, end, message",
    [
        ("2024-01-01", "2024-01-02T00:00:00Z", "invalid start_iso timestamp: premature end of input"),
        ("2024-01-01T00:00:00Z", "2024-01-02", "invalid end_iso timestamp: premature end of input"),
        ("bad", "also bad", "invalid start_iso timestamp: input contains invalid characters"),
        ("2024-01-01T00:00:00Zjunk", "2024-01-02T00:00:00Z", "invalid start_iso timestamp: trailing input"),
        ("2024-01-01T00:00:00Z", "2024-02-30T00:00:00Z", "invalid end_iso timestamp: input is out of range"),
    ],
)
def test_report_refuses_unparsable_bounds(start, end, message):
    with pytest.raises(ValueError) as info:
        q.AuditLog().generate_report(start, end)
    assert str(info.value) == message

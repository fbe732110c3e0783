"""Held actions and their decisions: approval by a visibly named principal
before the time-out, rejection by anyone not blank, and the time-outs the
hold refuses."""
import re

import pytest

from quorvel import _quorvel as q

A = "6f1c2e4a-8b3d-4c5e-9f70-112233445566"
NOBODY = ("governance violation: approved_by must contain at least one letter or digit (an identifier that is "
          "empty, whitespace-only, punctuation-only, or made only of invisible characters attributes the action to "
          "nobody) (anonymous bypass is blocked)")
DISGUISED = ("governance violation: approved_by contains a control or invisible formatting character, so the "
             "recorded identifier would render as a principal other than the one it names (anonymous bypass is "
             "blocked)")
RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")


@pytest.fixture
def m():
    return q.OrchBypassManager()


def counts(m):
    return m.pending_count(), m.approved_count(), m.rejected_count()


def test_new_manager(m):
    assert counts(m) == (0, 0, 0) and m.pending_holds() == []
    assert repr(m) == "OrchBypassManager(pending=0, approved=0, rejected=0)"


@pytest.mark.parametrize("timeout, shown", [(1.5, 1.5), (300, 300.0), (0.000000001, 1e-9), (1e12, 1e12),
                                            (0.0000000004, 0.0)])
def test_hold_shows_its_time_out_to_the_nanosecond(m, timeout, shown):
    h = m.hold(A.upper(), "wire funds", timeout)
    [held] = m.pending_holds()
    assert (held.id, held.agent_id, held.action_description, held.timeout_secs) == (h, A, "wire funds", shown)
    assert RFC3339.match(held.held_at)
    assert repr(held) == f"OrchHeldAction(id={h}, agent={A})"


@pytest.mark.parametrize("bad", [-1, -0.5, float("nan"), float("inf"), float("-inf"), 2.0**64, 1e30])
def test_hold_refuses_time_outs_it_cannot_hold(m, bad):
    with pytest.raises(ValueError, match=r"^timeout_secs must be a finite, non-negative number of seconds below "
                                         r"2\^64, got "):
        m.hold(A, "x", bad)
    assert counts(m) == (0, 0, 0)


def test_hold_argument_refusals(m):
    with pytest.raises(TypeError) as e:
        m.hold(A, "x", "10")
    assert e.value.__notes__ == ["while processing 'timeout_secs'"]
    with pytest.raises(ValueError, match="^invalid UUID: "):
        m.hold("", "x", 1)
    assert m.pending_count() == 0


def test_approve_trims_and_moves_the_hold(m):
    h = m.hold(A, "x", 60)
    r = m.approve(h, "  alice  ", "ok")
    assert (r.held_action_id, r.approved_by, r.justification) == (h, "alice", "ok")
    assert RFC3339.match(r.approved_at)
    assert repr(r) == f"OrchBypassRecord(held={h}, by='alice')"
    assert counts(m) == (0, 1, 0)


# (approved_by, expected refusal)
BAD_APPROVERS = [("", NOBODY), ("   ", NOBODY), ("--!", NOBODY), ("\talice", DISGUISED), ("alice\n", DISGUISED),
                 ("al\u200bice", DISGUISED)]


@pytest.mark.parametrize("who, refusal", BAD_APPROVERS)
def test_approver_must_name_somebody_visibly(m, who, refusal):
    h = m.hold(A, "x", 60)
    with pytest.raises(RuntimeError) as e:
        m.approve(h, who, "ok")
    assert str(e.value) == refusal
    assert counts(m) == (1, 0, 0)


def test_approver_is_checked_before_the_queue(m):
    with pytest.raises(RuntimeError) as e:
        m.approve("00000000-0000-4000-8000-000000000009", " ", "ok")
    assert str(e.value) == NOBODY


def test_reject_keeps_the_name_as_given(m):
    h = m.hold(A, "x", 60)
    with pytest.raises(RuntimeError) as e:
        m.reject(h, "   ", "r")
    assert str(e.value) == "governance violation: rejected_by must not be empty (no anonymous rejections)"
    assert m.reject(h, "  bob  ", "too risky") is None
    assert counts(m) == (0, 0, 1)
    h2 = m.hold(A, "y", 60)
    m.reject(h2, "--!", "punctuation is somebody here")
    assert counts(m) == (0, 0, 2)


def test_a_second_decision_finds_nothing(m):
    for first, second in ((m.approve, m.reject), (m.reject, m.approve), (m.approve, m.approve)):
        h = m.hold(A, "x", 60)
        first(h, "alice", "j")
        with pytest.raises(RuntimeError) as e:
            second(h, "alice", "j")
        assert str(e.value) == f"governance violation: held action {h} not found in pending queue"


def test_zero_time_out_expires_an_approval_but_not_a_rejection(m):
    h = m.hold(A, "x", 0)
    keep = m.hold(A, "y", 0)
    with pytest.raises(RuntimeError) as e:
        m.approve(h, "alice", "late")
    assert str(e.value) == f"governance violation: held action {h} has timed out and can no longer be approved"
    assert counts(m) == (1, 0, 0)
    with pytest.raises(RuntimeError, match="not found in pending queue"):
        m.approve(h, "alice", "late")
    m.reject(keep, "bob", "late")
    assert counts(m) == (0, 0, 1)


def test_deadline_past_the_time_range_cannot_be_approved_and_stays_pending(m):
    h = m.hold(A, "x", 2.0**64 - 2**12)  # the largest double below 2^64
    assert m.pending_holds()[0].timeout_secs == 2.0**64 - 2**12
    with pytest.raises(RuntimeError) as e:
        m.approve(h, "alice", "j")
    assert str(e.value) == (f"governance violation: held action {h} has a time-out beyond the representable time "
                            "range and cannot be approved")
    assert counts(m) == (1, 0, 0)
    m.reject(h, "bob", "r")
    assert counts(m) == (0, 0, 1)


def test_rejection_record_of_the_manager_is_not_exposed_but_counted(m):
    h = m.hold(A, "x", 60)
    m.reject(h, "  bob ", "r")
    assert repr(m) == "OrchBypassManager(pending=0, approved=0, rejected=1)"


def test_pending_holds_is_a_snapshot_in_queue_order(m):
    ids = [m.hold(A, f"a{i}", 60) for i in range(3)]
    snap = m.pending_holds()
    m.approve(ids[1], "alice", "j")
    assert [h.id for h in snap] == ids
    assert [h.id for h in m.pending_holds()] == [ids[0], ids[2]]

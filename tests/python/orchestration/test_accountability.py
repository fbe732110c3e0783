"""The accountability tracker: agents held at D/T/R addresses, sorted and
once each, and the append-only log of what was done there."""
import re

import pytest

from quorvel import _quorvel as q

RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")
A = "0f8fad5b-d9cb-469f-a165-70867728950e"
B = "7c9e6679-7425-40de-944b-e07fc1f90ae7"
OK = q.OrchAccountabilityOutcome("success")


@pytest.mark.parametrize("address", ["D1-R1", "D1-T1-R1", "D1-T1-T2-R3", "D1-R1-D2-R1", "D1-R1-T3-R2", "R1", "R1-R2",
                                     "d1-r1", "D12-R034", "D\u0661-R1", "D1-R\u0967"])
def test_accepted_addresses(address):
    t = q.OrchAccountabilityTracker()
    t.assign(address, A)
    assert t.lookup(address) == [A]


@pytest.mark.parametrize("address", ["D1", "D1-T1", "T1-R1", "D1-R1-R2", "D1-R1-T1", "D1_R1", " D1-R1", "D1-R1\n",
                                     "D1-R1 ", "D-R1", "D\u00b2-R1", "DA-R1"])
def test_refused_addresses(address):
    t = q.OrchAccountabilityTracker()
    message = (f"governance violation: invalid D/T/R address format: '{address}'. "
               "Expected VIRN pattern like D1-R1 or D1-T1-R1")
    for call in (lambda: t.assign(address, A), lambda: t.record_action(address, A, "x", OK),
                 lambda: t.record_outcome(A, OK, address, "x")):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == message
    assert (t.assignment_count(), t.record_count()) == (0, 0)
    assert t.lookup(address) == [] and t.records_for_address(address) == [] and t.unassign(address, A) is False


def test_empty_address():
    t = q.OrchAccountabilityTracker()
    with pytest.raises(ValueError) as e:
        t.assign("", A)
    assert str(e.value) == "governance violation: address must not be empty"


def test_assignments_sorted_once_each_and_removed():
    t = q.OrchAccountabilityTracker()
    t.assign("D1-R1", B)
    t.assign("D1-R1", A.upper())
    t.assign("D1-R1", "{" + B + "}")
    assert t.lookup("D1-R1") == [A, B] and t.assignment_count() == 1
    t.assign("d1-r1", A)
    assert t.lookup("D1-R1") == [A, B] and t.lookup("d1-r1") == [A] and t.assignment_count() == 2
    assert t.unassign("D1-R2", A) is False
    assert t.unassign("D1-R1", "7c9e6679-7425-40de-944b-000000000000") is False
    assert t.unassign("D1-R1", A) is True and t.lookup("D1-R1") == [B]
    assert t.unassign("D1-R1", B) is True and t.lookup("D1-R1") == [] and t.assignment_count() == 1
    assert t.unassign("D1-R1", B) is False
    assert repr(t) == "OrchAccountabilityTracker(records=0, assignments=1)"


def test_records_in_order_and_both_recording_forms():
    t = q.OrchAccountabilityTracker()
    t.record_action("D1-R1", A, "review", OK)
    t.record_outcome(A.upper(), q.OrchAccountabilityOutcome("failure"), "D1-T1-R1", "deploy")
    t.record_action("D1-R1", B, "", q.OrchAccountabilityOutcome("escalated", "why"))
    assert t.record_count() == 3 and t.assignment_count() == 0
    mine = t.records_for_agent("{" + A + "}")
    assert [(r.address, r.agent_id, r.action) for r in mine] == [("D1-R1", A, "review"), ("D1-T1-R1", A, "deploy")]
    assert [r.agent_id for r in t.records_for_address("D1-R1")] == [A, B]
    assert t.records_for_address("d1-r1") == [] and t.records_for_address("junk") == []
    assert all(RFC3339.match(r.timestamp) for r in mine)
    assert repr(mine[0]) == f"OrchAccountabilityRecord(address='D1-R1', agent={A})"
    assert repr(t) == "OrchAccountabilityTracker(records=3, assignments=0)"


def test_check_order_reports_the_agent_first():
    t = q.OrchAccountabilityTracker()
    with pytest.raises(ValueError, match="^invalid UUID: "):
        t.assign("D1", "nope")
    with pytest.raises(ValueError, match="^invalid UUID: "):
        t.record_outcome("nope", OK, "", "x")
    with pytest.raises(TypeError) as e:
        t.record_action("D1-R1", A, "x", "success")
    assert e.value.__notes__ == ["while processing 'outcome'"]
    with pytest.raises(TypeError) as e:
        t.record_outcome(A, "success", 5, "x")
    assert e.value.__notes__ == ["while processing 'outcome'"]
    assert t.record_count() == 0


@pytest.mark.parametrize("variant,detail", [("success", None), ("failure", None), ("failure", "d"),
                                            ("escalated", "e"), ("cascaded", "ignored")])
def test_outcome(variant, detail):
    o = q.OrchAccountabilityOutcome(variant, detail)
    assert o.variant == variant and repr(o) == f"OrchAccountabilityOutcome('{variant}')"


def test_outcome_refusals():
    with pytest.raises(ValueError) as e:
        q.OrchAccountabilityOutcome("Success")
    assert str(e.value) == "unknown outcome: 'Success'"
    with pytest.raises(TypeError):
        q.OrchAccountabilityOutcome("success", 5)


def test_fresh_repr():
    assert repr(q.OrchAccountabilityTracker()) == "OrchAccountabilityTracker(records=0, assignments=0)"

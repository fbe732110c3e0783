"""split_envelope and validate_split over ConstraintEnvelope and AllocationRequest."""
import math

import pytest

from quorvel import _quorvel as q


def envelope(cost=None, hours=None, blocked=()):
    e = q.ConstraintEnvelope()
    e.set_max_cost_per_session(cost)
    e.set_max_session_hours(hours)
    e.set_blocked_actions(list(blocked))
    return e


def req(child, fin, temp=0.0):
    return q.AllocationRequest(child, fin, temp)


def test_validate_split_doc():
    assert q.validate_split.__doc__ == (
        "Validates a split without applying it. Returns None if valid, or raises ValueError."
    )


def test_split_scales_the_parent():
    parent = envelope(cost=10.0, hours=8.0, blocked=["deploy"])
    parent.set_budget_tracking(True)
    requests = [req("a", 0.25, 0.5), req("b", 0.5)]
    assert q.validate_split(parent, requests, 0.25) is None  # exactly 1.0 in total is allowed
    children = q.split_envelope(parent=parent, requests=requests, reserve_pct=0.25)
    assert [type(c) for c in children] == [q.ConstraintEnvelope, q.ConstraintEnvelope]
    assert [c.get_max_cost_per_session() for c in children] == [2.5, 5.0]
    assert [c.get_max_session_hours() for c in children] == [4.0, 0.0]
    for c in children:
        assert c.get_blocked_actions() == ["deploy"] and c.get_budget_tracking() is True
        assert c.get_signed_by() is None
        assert c.is_tighter_than(parent)
    # Children own their envelopes: changing one touches neither the parent nor its sibling.
    children[0].set_blocked_actions([])
    assert parent.get_blocked_actions() == ["deploy"] == children[1].get_blocked_actions()
    assert parent.get_max_cost_per_session() == 10.0


def test_unbounded_dimension_with_zero_ratio_stays_unbounded():
    children = q.split_envelope(envelope(cost=100.0), (req("a", 0.4, 0.0),), 0)  # any sequence, a tuple too
    assert children[0].get_max_cost_per_session() == 40.0
    assert children[0].get_max_session_hours() is None


BOUNDED = envelope(10.0, 8.0)


@pytest.mark.parametrize(
    "parent, requests, reserve, message",
    [
        (BOUNDED, [], 0.1, "at least one allocation is required"),
        (BOUNDED, [req("a", 0.1)], -0.1, "reserve percentage is invalid: -0.1"),
        (BOUNDED, [req("a", 0.1)], 1.5, "reserve percentage is invalid: 1.5"),
        (BOUNDED, [req("a", 0.1)], math.nan, "reserve percentage is invalid: NaN"),
        # Each request is checked whole before the next.
        (BOUNDED, [req("a", -1.0), req("b", 0.0, math.nan)], 0, "negative ratio for child a, dimension financial: -1"),
        (BOUNDED, [req("a", 0.0, math.inf)], 0, "non-finite ratio for child a, dimension temporal: inf"),
        # The total includes the reserve.
        (BOUNDED, [req("a", 0.6), req("b", 0.5)], 0.0, "ratio sum exceeds 1.0 for dimension financial: total = 1.1"),
        (BOUNDED, [req("a", 0.3), req("b", 0.3)], 0.5, "ratio sum exceeds 1.0 for dimension financial: total = 1.1"),
        (
            BOUNDED,
            [req("a", 0.0, 0.75), req("b", 0.0, 0.75)],
            0,
            "ratio sum exceeds 1.0 for dimension temporal: total = 1.5",
        ),
        (envelope(None, 8.0), [req("a", 0.5)], 0, "parent dimension financial is unbounded, cannot allocate ratio"),
        (envelope(10.0, None), [req("a", 0.5, 0.5)], 0, "parent dimension temporal is unbounded, cannot allocate ratio"),
    ],
)
def test_refusals(parent, requests, reserve, message):
    for fn in (q.split_envelope, q.validate_split):
        with pytest.raises(ValueError) as e:
            fn(parent, requests, reserve)
        assert str(e.value) == message


class FakeSequence:
    def __getitem__(self, i):
        raise IndexError


@pytest.mark.parametrize(
    "args, note",
    [
        ((object(), [], 0.1), "parent"),
        ((None, [], 0.1), "parent"),
        ((envelope(1.0), "ab", 0.1), "requests"),
        ((envelope(1.0), 5, 0.1), "requests"),
        ((envelope(1.0), FakeSequence(), 0.1), "requests"),  # not a collections.abc.Sequence
        ((envelope(1.0), (r for r in [req("a", 0.1)]), 0.1), "requests"),
        ((envelope(1.0), [req("a", 0.1), "b"], 0.1), "requests"),
        ((envelope(1.0), [req("a", 0.1)], "0.1"), "reserve_pct"),
        ((object(), "ab", "x"), "parent"),  # arguments are converted in order
    ],
)
def test_argument_errors(args, note):
    for fn in (q.split_envelope, q.validate_split):
        with pytest.raises(TypeError) as e:
            fn(*args)
        assert e.value.__notes__ == [f"while processing '{note}'"]


def test_argument_error_texts():
    with pytest.raises(TypeError, match=r"^'object' object is not an instance of 'ConstraintEnvelope'$"):
        q.split_envelope(object(), [], 0.1)
    with pytest.raises(TypeError, match=r"^'str' object is not an instance of 'AllocationRequest'$"):
        q.split_envelope(envelope(1.0), [req("a", 0.1), "b"], 0.1)
    with pytest.raises(TypeError, match=r"^Can't extract `str` to `Vec`$"):
        q.validate_split(envelope(1.0), "ab", 0.1)


def test_reserve_takes_anything_float_accepts():
    class Quarter:
        def __float__(self):
            return 0.25

    assert q.validate_split(envelope(10.0), [req("a", 0.75)], Quarter()) is None
    assert q.validate_split(envelope(10.0), [req("a", 0)], 1) is None


# ---- AllocationRequest ----


def test_allocation_request_stores_values_unchanged():
    r = q.AllocationRequest("child-1", -1.0, 7.5)
    assert (r.child_id, r.financial_ratio, r.temporal_ratio) == ("child-1", -1.0, 7.5)
    assert repr(r) == "AllocationRequest(child=child-1, fin=-1, temp=7.5)"
    assert repr(q.AllocationRequest(child_id="c", financial_ratio=0.5, temporal_ratio=1)) == (
        "AllocationRequest(child=c, fin=0.5, temp=1)"
    )
    with pytest.raises(AttributeError):
        r.financial_ratio = 0.1
    with pytest.raises(TypeError) as e:
        q.AllocationRequest(1, 0.1, 0.1)
    assert e.value.__notes__ == ["while processing 'child_id'"]
    with pytest.raises(TypeError) as e:
        q.AllocationRequest("c", 0.1, "x")
    assert e.value.__notes__ == ["while processing 'temporal_ratio'"]


# ---- ConstraintEnvelope ----


def test_envelope_fields():
    e = q.ConstraintEnvelope()
    assert e.get_allowed_actions() is None and e.get_blocked_actions() == []
    assert e.get_max_cost_per_session() is None and e.get_allowed_hours() is None
    e.set_allowed_actions([])
    assert e.get_allowed_actions() == []  # present and empty: nothing allowed
    e.set_allowed_actions(("read", "read", ""))
    assert e.get_allowed_actions() == ["read", "read", ""]
    e.set_allowed_actions(None)
    assert e.get_allowed_actions() is None
    e.set_max_cost_per_session(5)
    assert e.get_max_cost_per_session() == 5.0 and type(e.get_max_cost_per_session()) is float
    e.set_max_cost_per_session(None)
    assert e.get_max_cost_per_session() is None
    e.set_requires_review(True)
    assert e.get_requires_review() is True


def test_envelope_setter_errors_leave_it_unchanged():
    e = q.ConstraintEnvelope()
    e.set_blocked_actions(["deploy"])
    cases = [
        (e.set_blocked_actions, "deploy-all", TypeError, r"^Can't extract `str` to `Vec`$", "actions"),
        (e.set_blocked_actions, ["a", 1], TypeError, r"^'int' object is not an instance of 'str'$", "actions"),
        (e.set_max_cost_per_action, "5", TypeError, r"must be real number, not str", "limit"),
        (e.set_budget_tracking, 1, TypeError, r"^'int' object is not an instance of 'bool'$", "enabled"),
        (e.is_tighter_than, {}, TypeError, r"^'dict' object is not an instance of 'ConstraintEnvelope'$", "other"),
    ]
    for method, value, kind, message, param in cases:
        with pytest.raises(kind, match=message) as caught:
            method(value)
        assert caught.value.__notes__ == [f"while processing '{param}'"]
    assert e.get_blocked_actions() == ["deploy"]


@pytest.mark.parametrize(
    "value, message",
    [
        (5, "'int' object is not an instance of 'Sequence'"),
        (FakeSequence(), "'FakeSequence' object is not an instance of 'Sequence'"),
        ({"a": 1}, "'dict' object is not an instance of 'Sequence'"),
        (iter(["a"]), "'list_iterator' object is not an instance of 'Sequence'"),
        ([b"a"], "'bytes' object is not an instance of 'str'"),
    ],
)
def test_envelope_text_lists_take_only_sequences_of_str(value, message):
    # The one sequence-of-str converter: its own message, the parameter in the note.
    e = q.ConstraintEnvelope()
    with pytest.raises(TypeError) as caught:
        e.set_blocked_actions(value)
    assert str(caught.value) == message
    assert caught.value.__notes__ == ["while processing 'actions'"]
    e.set_blocked_actions(range(0))  # any other sequence is read
    assert e.get_blocked_actions() == []


def test_envelope_setter_meets_an_outstanding_borrow():
    e = q.ConstraintEnvelope()

    class Reentrant:
        def __float__(self):
            e.set_blocked_actions(["x"])
            return 1.0

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        e.set_max_cost_per_session(Reentrant())
    assert e.get_blocked_actions() == [] and e.get_max_cost_per_session() is None

"""The five dimension classes (assignment rules, notes, reprs) and IntersectionResult."""
import json
import math

import pytest

from quorvel import _quorvel as q
from trust_fixtures import envelope_json

DEFAULTS = {
    q.OperationalConstraints: {"allowed_actions": None, "blocked_actions": []},
    q.DataAccessConstraints: {"read_paths": None, "write_paths": None, "blocked_paths": [], "blocked_patterns": []},
    q.FinancialConstraints: {"max_cost_per_session": None, "max_cost_per_action": None, "budget_tracking": False},
    q.TemporalConstraints: {"max_session_hours": None, "allowed_hours": None, "cooldown_minutes": None},
    q.CommunicationConstraints: {"allowed_channels": None, "blocked_channels": [], "requires_review": False},
}
NOTE = {"allowed_actions": "actions", "blocked_actions": "actions", "read_paths": "paths", "write_paths": "paths",
        "blocked_paths": "paths", "blocked_patterns": "patterns"}


@pytest.mark.parametrize("cls", list(DEFAULTS))
def test_new_objects_hold_the_defaults_and_take_no_arguments(cls):
    obj = cls()
    assert {name: getattr(obj, name) for name in DEFAULTS[cls]} == DEFAULTS[cls]
    with pytest.raises(TypeError):
        cls(1)
    with pytest.raises(TypeError):
        cls(x=1)
    for name in DEFAULTS[cls]:
        with pytest.raises(AttributeError, match="^property has no deleter$"):
            delattr(obj, name)


def test_reprs():
    f = q.FinancialConstraints()
    assert repr(f) == "FinancialConstraints(session=None, action=None, tracking=false)"
    f.max_cost_per_session = 2.5
    assert repr(f) == "FinancialConstraints(session=Some(2.5), action=None, tracking=false)"
    f.max_cost_per_session = 100
    f.max_cost_per_action = 1.5e-5
    f.budget_tracking = True
    assert repr(f) == "FinancialConstraints(session=Some(100.0), action=Some(1.5e-5), tracking=true)"
    f.max_cost_per_action = float("-inf")
    assert "action=Some(-inf)" in repr(f)
    f.max_cost_per_action = 1e16
    assert "action=Some(1e16)" in repr(f)
    t = q.TemporalConstraints()
    t.cooldown_minutes = 30
    t.max_session_hours = 8
    assert repr(t) == "TemporalConstraints(max_hours=Some(8.0), cooldown=Some(30))"
    o = q.OperationalConstraints()
    assert repr(o) == "OperationalConstraints(blocked=0, allowed=None)"
    o.allowed_actions = ("x",)
    o.blocked_actions = ["a", "b"]
    assert repr(o) == "OperationalConstraints(blocked=2, allowed=Some(1))" and o.allowed_actions == ["x"]
    d = q.DataAccessConstraints()
    d.blocked_patterns = ["*.key"]
    d.read_paths = ["/r"]
    assert repr(d) == "DataAccessConstraints(blocked_paths=0, blocked_patterns=1)"
    c = q.CommunicationConstraints()
    c.requires_review = True
    c.blocked_channels = ["sms"]
    assert repr(c) == "CommunicationConstraints(blocked=1, requires_review=true)"


def test_cost_limits_are_stored_unchecked():
    f = q.FinancialConstraints()
    for value in (-3.0, math.inf):
        f.max_cost_per_action = value
        assert f.max_cost_per_action == value
    f.max_cost_per_action = float("nan")
    assert math.isnan(f.max_cost_per_action)
    f.max_cost_per_action = None
    assert f.max_cost_per_action is None


def test_allowed_hours():
    t = q.TemporalConstraints()
    t.allowed_hours = [(9, 17)]
    assert t.allowed_hours == [(9, 17)] and type(t.allowed_hours[0]) is tuple
    t.allowed_hours.append((1, 2))
    assert t.allowed_hours == [(9, 17)]
    refused = [
        ([[9, 17]], TypeError, "'list' object is not an instance of 'tuple'"),
        ([(9, 17, 0)], ValueError, "expected tuple of length 2, but got tuple of length 3"),
        ([(9, 256)], OverflowError, "out of range integral type conversion attempted"),
        ([(-1, 3)], OverflowError, "out of range integral type conversion attempted"),
        ([(9.0, 17)], TypeError, None),
        ("9-17", TypeError, "Can't extract `str` to `Vec`"),
        (5, TypeError, "'int' object is not an instance of 'Sequence'"),
    ]
    for value, kind, message in refused:
        with pytest.raises(kind) as caught:
            t.allowed_hours = value
        if message is not None:
            assert str(caught.value) == message
        assert caught.value.__notes__ == ["while processing 'v'"]
        assert t.allowed_hours == [(9, 17)]
    t.allowed_hours = ((25, 3), (0, 0))
    assert t.allowed_hours == [(25, 3), (0, 0)]
    t.allowed_hours = None
    assert t.allowed_hours is None


def test_cooldown_minutes():
    t = q.TemporalConstraints()
    t.cooldown_minutes = 30
    for value, kind in ((-1, OverflowError), (2**64, OverflowError), (1.5, TypeError), ("3", TypeError)):
        with pytest.raises(kind) as caught:
            t.cooldown_minutes = value
        assert caught.value.__notes__ == ["while processing 'v'"]
        assert t.cooldown_minutes == 30
    t.cooldown_minutes = 2**64 - 1
    assert t.cooldown_minutes == 2**64 - 1


@pytest.mark.parametrize("cls, name", [
    (q.OperationalConstraints, "allowed_actions"), (q.OperationalConstraints, "blocked_actions"),
    (q.DataAccessConstraints, "read_paths"), (q.DataAccessConstraints, "write_paths"),
    (q.DataAccessConstraints, "blocked_paths"), (q.DataAccessConstraints, "blocked_patterns"),
    (q.CommunicationConstraints, "allowed_channels"), (q.CommunicationConstraints, "blocked_channels"),
])
def test_text_lists(cls, name):
    obj = cls()
    setattr(obj, name, ["a", "b"])
    optional = DEFAULTS[cls][name] is None
    refused = [("ab", "Can't extract `str` to `Vec`"), (["a", 1], "'int' object is not an instance of 'str'"),
               (3, "'int' object is not an instance of 'Sequence'")]
    if not optional:
        refused.append((None, "'None' is not an instance of 'Sequence'"))
    for value, message in refused:
        with pytest.raises(TypeError) as caught:
            setattr(obj, name, value)
        assert str(caught.value) == message
        assert caught.value.__notes__ == [f"while processing '{NOTE.get(name, 'v')}'"]
        assert getattr(obj, name) == ["a", "b"]
    got = getattr(obj, name)
    got.append("c")
    assert getattr(obj, name) == ["a", "b"]
    if optional:
        setattr(obj, name, None)
        assert getattr(obj, name) is None


@pytest.mark.parametrize("cls, name", [(q.FinancialConstraints, "budget_tracking"),
                                       (q.CommunicationConstraints, "requires_review")])
def test_flags_take_only_bools(cls, name):
    obj = cls()
    setattr(obj, name, True)
    for value in (1, 0, None, "yes"):
        with pytest.raises(TypeError) as caught:
            setattr(obj, name, value)
        assert caught.value.__notes__ == ["while processing 'v'"]
        assert getattr(obj, name) is True
    import numpy as np
    setattr(obj, name, np.bool_(False))
    assert getattr(obj, name) is False


def test_float_attributes_take_what_float_takes():
    f = q.FinancialConstraints()

    class Half:
        def __float__(self):
            return 0.5

    f.max_cost_per_session = Half()
    assert f.max_cost_per_session == 0.5
    with pytest.raises(TypeError) as caught:
        f.max_cost_per_session = "1"
    assert caught.value.__notes__ == ["while processing 'v'"] and f.max_cost_per_session == 0.5


def test_an_assignment_meets_a_read_in_progress():
    f = q.FinancialConstraints()

    class Writer:
        def __float__(self):
            f.max_cost_per_action = 1.0  # the object is not borrowed while converting
            return 2.0

    f.max_cost_per_session = Writer()
    assert (f.max_cost_per_session, f.max_cost_per_action) == (2.0, 1.0)


# ---- IntersectionResult ----

def fold(*envelopes):
    return q._trust_directory_wrap("IntersectionResult", json.dumps({"envelopes": list(envelopes)}))


def test_no_basis_for_no_envelopes():
    r = fold()
    assert (r.envelope, r.source_count, r.has_basis(), r.is_empty()) == (None, None, False, False)
    assert (r.empty_dimensions, r.warnings) == ([], [])
    assert repr(r) == "IntersectionResult(basis=no_basis, empty_dimensions=0, warnings=0)"
    with pytest.raises(TypeError):
        q.IntersectionResult()


def test_two_envelopes_with_disjoint_allowlists():
    a = envelope_json(operational={"allowed_actions": ["read"]}, financial={"max_cost_per_session": 5.0})
    b = envelope_json(operational={"allowed_actions": ["write"]}, financial={"max_cost_per_session": 2.0})
    r = fold(a, b)
    assert r.source_count == 2 and r.has_basis() and r.is_empty()
    assert r.empty_dimensions == ["operational.allowed_actions"]
    assert repr(r) == "IntersectionResult(basis=2 envelope(s), empty_dimensions=1, warnings=0)"
    first, second = r.envelope, r.envelope
    assert first is not second and first.envelope_hash() == second.envelope_hash()
    first.set_blocked_actions(["changed"])
    assert r.envelope.get_blocked_actions() == [] and r.envelope.get_max_cost_per_session() == 2.0
    r.empty_dimensions.append("x")
    assert r.empty_dimensions == ["operational.allowed_actions"]
    with pytest.raises(AttributeError):
        r.source_count = 3


def test_overlapping_envelopes_leave_nothing_empty():
    a = envelope_json(operational={"allowed_actions": ["read", "write"]})
    b = envelope_json(operational={"allowed_actions": ["read"]})
    r = fold(a, b, envelope_json())
    assert r.source_count == 3 and not r.is_empty() and r.envelope.get_allowed_actions() == ["read"]

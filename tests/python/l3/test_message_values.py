"""Priority, EscalationSeverity and ResourceSnapshot: members, texts,
comparison and conversion of the snapshot's arguments."""
import pytest

from quorvel import _quorvel as q

P, E, R = q.Priority, q.EscalationSeverity, q.ResourceSnapshot

PRIORITIES = [(P.low, "Low", 0), (P.normal, "Normal", 1), (P.high, "High", 2), (P.critical, "Critical", 3)]
SEVERITIES = [(E.blocked, "Blocked"), (E.warning, "Warning"), (E.budget_alert, "BudgetAlert"),
              (E.critical, "Critical")]


def test_members_texts_and_values():
    for make, name, number in PRIORITIES:
        p = make()
        assert (str(p), repr(p), p.value) == (name, f"Priority.{name}", number)
    for make, name in SEVERITIES:
        s = make()
        assert (str(s), repr(s)) == (name, f"EscalationSeverity.{name}")
        assert not hasattr(s, "value")


def test_equality_within_one_class_only():
    members = [m() for m, _, _ in PRIORITIES] + [m() for m, _ in SEVERITIES]
    for i, a in enumerate(members):
        for j, b in enumerate(members):
            same = i == j
            assert (a == b, a != b) == (same, not same), (a, b)
    assert (P.low() == 0, P.low() != 0) == (False, True)
    assert (P.normal() == "Normal", P.normal() != None) == (False, True)  # noqa: E711
    assert (E.warning() == P.normal(), E.warning() != P.normal()) == (False, True)


@pytest.mark.parametrize("a, b", [(P.low(), P.high()), (E.blocked(), E.warning()), (P.low(), 1)])
def test_no_order_and_no_hash(a, b):
    for order in (lambda: a < b, lambda: a <= b, lambda: a > b, lambda: a >= b):
        with pytest.raises(TypeError):
            order()
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        {a: 1}


def test_enumerations_have_no_constructor():
    for cls in (P, E):
        with pytest.raises(TypeError):
            cls()
    with pytest.raises(TypeError):
        P.low(1)


def test_snapshot_fields_and_repr():
    s = R()
    assert (s.financial_spent, s.actions_executed, s.elapsed_seconds, s.messages_sent) == (0.0, 0, 0.0, 0)
    assert repr(s) == "ResourceSnapshot(spent=0.00, actions=0, elapsed=0.0s)"
    assert repr(R(1.234, 7, 2.0)) == "ResourceSnapshot(spent=1.23, actions=7, elapsed=2.0s)"
    s = R(financial_spent=-5.0, actions_executed=2**64 - 1, elapsed_seconds=float("inf"), messages_sent=3)
    assert (s.financial_spent, s.actions_executed, s.elapsed_seconds, s.messages_sent) == (
        -5.0, 2**64 - 1, float("inf"), 3)
    assert repr(s) == f"ResourceSnapshot(spent=-5.00, actions={2**64 - 1}, elapsed=infs)"
    assert repr(R(0.125, 0, 0.25)) == "ResourceSnapshot(spent=0.12, actions=0, elapsed=0.2s)"  # halves to even
    assert type(s.actions_executed) is int and type(s.financial_spent) is float

    class Index:
        def __index__(self):
            return 4

    class Floaty:
        def __float__(self):
            return 1.5

    s = R(Floaty(), Index(), 3, True)
    assert (s.financial_spent, s.actions_executed, s.elapsed_seconds, s.messages_sent) == (1.5, 4, 3.0, 1)
    a = R()  # no value comparison: identity only
    assert (a == R(), a == a) == (False, True)


@pytest.mark.parametrize("kwargs, error, name", [
    ({"actions_executed": -1}, OverflowError, "actions_executed"),
    ({"messages_sent": 2**64}, OverflowError, "messages_sent"),
    ({"actions_executed": 1.5}, TypeError, "actions_executed"),
    ({"financial_spent": "1"}, TypeError, "financial_spent"),
    ({"elapsed_seconds": None}, TypeError, "elapsed_seconds"),
])
def test_snapshot_argument_errors(kwargs, error, name):
    with pytest.raises(error) as info:
        R(**kwargs)
    assert f"while processing '{name}'" in info.value.__notes__


def test_snapshot_call_shape():
    with pytest.raises(TypeError):
        R(1, 2, 3, 4, 5)
    with pytest.raises(TypeError):
        R(spent=1)
    with pytest.raises(TypeError):
        R(1, financial_spent=2)

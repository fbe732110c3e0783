"""AgentState: the six agent lifecycle states, their transitions, equality
and JSON forms."""
import datetime
import json
import uuid

import pytest

from quorvel import _quorvel as q

S = q.AgentState

# label -> makers of that variant (every static constructor)
MAKERS = {
    "Pending": [S.pending],
    "Running": [S.running],
    "Waiting": [S.waiting_child_agent, S.waiting_human_approval, S.waiting_external_resource,
                S.waiting_resource_availability],
    "Completed": [lambda: S.completed({"a": 1}), lambda: S.completed(None)],
    "Failed": [lambda: S.failed("boom")],
    "Terminated": [S.terminated_cancelled, S.terminated_timeout, S.terminated_parent,
                   lambda: S.terminated_budget_exhausted("cost")],
}
ALLOWED = {
    "Pending": {"Running", "Terminated"},
    "Running": {"Waiting", "Completed", "Failed", "Terminated"},
    "Waiting": {"Running", "Terminated"},
    "Completed": set(),
    "Failed": set(),
    "Terminated": set(),
}


def test_labels_terminality_and_repr():
    for label, makers in MAKERS.items():
        for make in makers:
            s = make()
            assert (s.label, s.is_terminal, repr(s)) == (
                label, label in ("Completed", "Failed", "Terminated"), f"AgentState({label})")


def test_every_transition_pair_looks_at_the_variants_only():
    for source, source_makers in MAKERS.items():
        for target, target_makers in MAKERS.items():
            for make_source in source_makers:
                for make_target in target_makers:
                    got = make_source().can_transition_to(make_target())
                    assert got is (target in ALLOWED[source]), (source, target)
    # the examples, by name
    assert not S.running().can_transition_to(S.running())
    assert not S.waiting_child_agent().can_transition_to(S.waiting_human_approval())
    assert not S.waiting_external_resource().can_transition_to(S.completed(1))
    assert S.waiting_external_resource().can_transition_to(S.running())
    assert S.pending().can_transition_to(S.terminated_timeout())
    assert not S.pending().can_transition_to(S.completed(1))


@pytest.mark.parametrize("target", ["Running", None, 1, q.PlanState.draft()])
def test_can_transition_to_takes_only_a_state(target):
    with pytest.raises(TypeError, match="is not an instance of 'AgentState'") as info:
        S.pending().can_transition_to(target)
    assert "while processing 'target'" in info.value.__notes__
    with pytest.raises(TypeError):
        S.pending().can_transition_to()


def test_equality_is_structural():
    equal = [
        (S.pending(), S.pending()),
        (S.waiting_child_agent(), S.waiting_child_agent()),
        (S.completed({"b": [1, 2.5], "a": None}), S.completed({"a": None, "b": [1, 2.5]})),
        (S.failed("x"), S.failed("x")),
        (S.terminated_budget_exhausted("cost"), S.terminated_budget_exhausted("cost")),
    ]
    unequal = [
        (S.pending(), S.running()),
        (S.waiting_child_agent(), S.waiting_human_approval()),
        (S.completed(1), S.completed(1.0)),
        (S.completed(True), S.completed(1)),
        (S.completed([1]), S.completed([1, 1])),
        (S.failed("x"), S.failed("X")),
        (S.terminated_budget_exhausted("cost"), S.terminated_budget_exhausted("time")),
        (S.terminated_cancelled(), S.terminated_timeout()),
    ]
    for a, b in equal:
        assert (a == b, a != b) == (True, False), (a, b)
    for a, b in unequal:
        assert (a == b, a != b) == (False, True), (a, b)


def test_foreign_operands_order_and_hash():
    s = S.pending()
    assert (s == "Pending", s != "Pending") == (False, True)
    assert (s == None, s != None) == (False, True)  # noqa: E711
    assert s == s
    for order in (lambda: s < S.running(), lambda: s <= s, lambda: s > S.running(), lambda: s >= s):
        with pytest.raises(TypeError):
            order()
    with pytest.raises(TypeError):
        hash(s)
    with pytest.raises(TypeError):
        {s}


def test_no_constructor_and_argument_errors():
    with pytest.raises(TypeError):
        S()
    for call, name in [(lambda: S.failed(1), "error"), (lambda: S.terminated_budget_exhausted(None), "dimension"),
                       (lambda: S.from_json(b'"Pending"'), "s")]:
        with pytest.raises(TypeError) as info:
            call()
        assert f"while processing '{name}'" in info.value.__notes__
    with pytest.raises(TypeError):
        S.pending(1)
    with pytest.raises(TypeError):
        S.completed()


def test_json_forms():
    hold, by, msg = uuid.uuid4(), uuid.uuid4(), uuid.uuid4()
    assert S.pending().to_json() == '"Pending"' and len(S.pending().to_json()) == 9
    assert S.running().to_json() == '"Running"'
    assert S.waiting_child_agent().to_json() == '{"Waiting":{"reason":"ChildAgent"}}'
    assert S.completed({"b": 1, "a": 2}).to_json() == '{"Completed":{"result":{"a":2,"b":1}}}'
    assert S.failed('say "hi"\n').to_json() == '{"Failed":{"error":"say \\"hi\\"\\n"}}'
    assert S.terminated_budget_exhausted("cost").to_json() == \
        '{"Terminated":{"reason":{"BudgetExhausted":{"dimension":"cost"}}}}'
    # the variants without a constructor read and write back unchanged
    for text, label in [
        ('{"Waiting":{"reason":{"HumanApprovalHold":{"hold_id":"%s"}}}}' % hold, "Waiting"),
        ('{"Waiting":{"reason":{"DelegationResponse":{"message_id":"%s"}}}}' % msg, "Waiting"),
        ('{"Terminated":{"reason":{"ExplicitTermination":{"by":"%s"}}}}' % by, "Terminated"),
        ('{"Terminated":{"reason":{"EnvelopeViolation":{"dimension":"d","detail":"x"}}}}', "Terminated"),
        ('{"Terminated":{"reason":"ConstraintViolation"}}', "Terminated"),
    ]:
        s = S.from_json(text)
        assert (s.label, s.to_json()) == (label, text)
    # UUIDs in another text form are written in the canonical one
    s = S.from_json('{"Waiting":{"reason":{"HumanApprovalHold":{"hold_id":"%s"}}}}' % hold.hex.upper())
    assert str(hold) in s.to_json()
    for make in sum(MAKERS.values(), []):
        s = make()
        assert S.from_json(s.to_json()) == s


@pytest.mark.parametrize("text, reason", [
    ('"Pending"\n', None),
    ('  "Running" \t\r\n', None),
    ('"Pending"x', "trailing characters at line 1 column 10"),
    ('"Sleeping"', "unknown variant `Sleeping`"),
    ('"Waiting"', "invalid type: unit variant"),
    ('{"Failed":{}}', "missing field `error`"),
    ('{"Waiting":{"reason":{"HumanApprovalHold":{"hold_id":"nope"}}}}', "UUID parsing failed"),
    ('', "EOF"),
    ('[', "expected value at line 1 column 1"),
])
def test_from_json_refusals(text, reason):
    if reason is None:
        assert S.from_json(text).label in ("Pending", "Running")
        return
    with pytest.raises(ValueError, match=reason):
        S.from_json(text)


def test_completed_converts_with_the_layer3_rules():
    cases = [
        (True, "true"), (False, "false"), (None, "null"), (7, "7"), (-2**63, str(-2**63)),
        (2**70, "1.1805916207174113e21"), (float("nan"), "null"), (float("inf"), "null"), (1.0, "1.0"),
        ((1, 2), '"(1, 2)"'), (frozenset(), '"frozenset()"'), (b"ab", "\"b'ab'\""),
        (datetime.date(2025, 1, 2), '"datetime.date(2025, 1, 2)"'), (10**400, '"' + str(10**400) + '"'),
        ({"b": 1, "a": [1, {"d": 0, "c": None}]}, '{"a":[1,{"c":null,"d":0}],"b":1}'),
        ("é\u0000", '"é\\u0000"'),
    ]
    for value, written in cases:
        assert S.completed(value).to_json() == '{"Completed":{"result":%s}}' % written, value

    class Index:
        def __index__(self):
            return 5

    class Floaty:
        def __float__(self):
            return 2.5

    class Sub(dict):
        pass

    assert S.completed(Index()).to_json() == '{"Completed":{"result":5}}'
    assert S.completed(Floaty()).to_json() == '{"Completed":{"result":2.5}}'
    assert S.completed(Sub(x=[])).to_json() == '{"Completed":{"result":{"x":[]}}}'
    with pytest.raises(TypeError, match="'int' object is not an instance of 'str'"):
        S.completed({1: "x"})
    try:
        import numpy
    except ImportError:
        return
    assert S.completed(numpy.bool_(True)).to_json() == '{"Completed":{"result":true}}'
    assert S.completed(numpy.int64(3)).to_json() == '{"Completed":{"result":3}}'


def test_completed_conversion_errors():
    class Bad:
        def __repr__(self):
            raise KeyError("no repr")

    with pytest.raises(KeyError):
        S.completed([Bad()])
    loop = []
    loop.append(loop)
    with pytest.raises(ValueError, match="^value nests deeper than 128 levels$"):
        S.completed(loop)
    d = {}

    class Grow:
        def __float__(self):
            d["later"] = 1
            return 1.0

    d["a"] = Grow()
    with pytest.raises(BaseException, match="^dictionary changed size during iteration$") as info:
        S.completed(d)
    assert type(info.value).__name__ == "PanicException" and not isinstance(info.value, Exception)

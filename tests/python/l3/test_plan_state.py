"""PlanState: the seven plan states, their transitions and JSON forms."""
import datetime
import json

import pytest

from quorvel import _quorvel as q

P = q.PlanState

STATES = {
    "Draft": P.draft,
    "Validated": P.validated,
    "Executing": P.executing,
    "Completed": lambda: P.completed({}),
    "Failed": lambda: P.failed([]),
    "Suspended": P.suspended,
    "Cancelled": P.cancelled,
}
ALLOWED = {
    "Draft": {"Draft", "Validated"},
    "Validated": {"Draft", "Executing"},
    "Executing": {"Completed", "Failed", "Suspended", "Cancelled"},
    "Suspended": {"Executing", "Cancelled"},
    "Completed": set(),
    "Failed": set(),
    "Cancelled": set(),
}


def test_labels_terminality_and_repr():
    for label, make in STATES.items():
        s = make()
        assert (s.label, s.is_terminal, repr(s)) == (
            label,
            label in ("Completed", "Failed", "Cancelled"),
            f"PlanState({label})",
        )
    assert str(P.failed(["x"])) == "PlanState(Failed)"


def test_every_transition_pair():
    for source, make_source in STATES.items():
        for target, make_target in STATES.items():
            assert make_source().can_transition_to(make_target()) is (target in ALLOWED[source]), (source, target)


def test_payloads_play_no_part_in_transitions():
    assert P.executing().can_transition_to(P.completed({"a": 1}))
    assert P.executing().can_transition_to(P.failed(["a", "b"]))
    assert not P.completed({"a": 1}).can_transition_to(P.completed({}))


def test_no_constructor_no_equality():
    with pytest.raises(TypeError):
        P()
    assert P.draft() != P.draft()
    assert P.draft().label == P.draft().label
    with pytest.raises(TypeError):
        type("Sub", (P,), {})
    with pytest.raises(AttributeError):
        P.draft().label = "Validated"


@pytest.mark.parametrize(
    "state, text",
    [
        (P.draft(), '"Draft"'),
        (P.cancelled(), '"Cancelled"'),
        (P.completed({}), '{"Completed":{"results":{}}}'),
        (P.failed([]), '{"Failed":{"failed_nodes":[]}}'),
        (P.failed(["a", "a"]), '{"Failed":{"failed_nodes":["a","a"]}}'),
        (P.failed(("x", "y")), '{"Failed":{"failed_nodes":["x","y"]}}'),
        (P.completed({"a": float("nan")}), '{"Completed":{"results":{"a":null}}}'),
        (P.completed({"a": (1, 2)}), '{"Completed":{"results":{"a":"(1, 2)"}}}'),
        (P.completed({"a": {"b": 1, "a": [True, None, 2.0]}}), '{"Completed":{"results":{"a":{"a":[true,null,2.0],"b":1}}}}'),
    ],
)
def test_to_json(state, text):
    assert state.to_json() == text


def test_completed_values_follow_the_layer3_rules():
    day = datetime.date(2025, 1, 31)

    class Idx:
        def __index__(self):
            return 7

    class Flt:
        def __float__(self):
            return 2.5

    results = {"t": True, "i": 7, "big": 2**70, "date": day, "idx": Idx(), "flt": Flt(), "inf": float("inf"),
               "huge": 10**400, "s": "x"}
    got = json.loads(P.completed(results).to_json())["Completed"]["results"]
    assert got == {"t": True, "i": 7, "big": float(2**70), "date": repr(day), "idx": 7, "flt": 2.5, "inf": None,
                   "huge": str(10**400), "s": "x"}


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: P.completed([("a", 1)]), TypeError, "results must be a dict"),
        (lambda: P.completed({1: "x"}), TypeError, None),
        (lambda: P.failed("ab"), TypeError, None),
        (lambda: P.failed(["a", 1]), TypeError, None),
        (lambda: P.failed(None), TypeError, None),
        (lambda: P.draft().can_transition_to("Draft"), TypeError, None),
        (lambda: P.from_json(b'"Draft"'), TypeError, None),
    ],
)
def test_argument_refusals(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    if message is not None:
        assert str(info.value) == message


def test_refusals_name_their_argument():
    for call, name in [
        (lambda: P.failed("ab"), "failed_nodes"),
        (lambda: P.draft().can_transition_to(1), "target"),
        (lambda: P.from_json(1), "s"),
    ]:
        with pytest.raises(TypeError) as info:
            call()
        assert f"while processing '{name}'" in getattr(info.value, "__notes__", []), name


def test_conversion_errors_propagate_and_nesting_is_bounded():
    class Bad:
        def __repr__(self):
            raise KeyError("no repr")

    with pytest.raises(KeyError):
        P.completed({"a": Bad()})
    loop = []
    loop.append(loop)
    with pytest.raises(ValueError, match="^value nests deeper than 128 levels$"):
        P.completed({"a": loop})
    deep = 0
    for _ in range(127):  # with the results dict itself, 128 levels
        deep = [deep]
    written = P.completed({"a": deep}).to_json()  # written, but past the reader's bound
    with pytest.raises(ValueError, match="recursion limit exceeded"):
        P.from_json(written)
    with pytest.raises(ValueError, match="^value nests deeper than 128 levels$"):
        P.completed({"a": [deep]})


def test_a_dict_changed_while_walked():
    d = {}

    class Grow:
        def __float__(self):
            d["later"] = 1
            return 1.0

    d["a"] = Grow()
    # A broken invariant: the internal-failure exception, no Exception.
    with pytest.raises(BaseException, match="^dictionary changed size during iteration$") as info:
        P.completed(d)
    assert type(info.value).__name__ == "PanicException"
    assert not isinstance(info.value, Exception)


@pytest.mark.parametrize(
    "text, label",
    [
        ('"Suspended"', "Suspended"),
        (' "Draft"\n', "Draft"),
        ('{"Draft":null}', "Draft"),
        ('{"Completed":{"results":{"a":1},"extra":true}}', "Completed"),
        ('{"Failed":[["a","b"]]}', "Failed"),
        ('{"Failed":{"failed_nodes":["a"]}}', "Failed"),
    ],
)
def test_from_json_reads(text, label):
    assert P.from_json(text).label == label


def test_from_json_keeps_payloads():
    assert P.from_json('{"Failed":[["a","b"]]}').to_json() == '{"Failed":{"failed_nodes":["a","b"]}}'
    assert P.from_json('{"Completed":{"results":{"a":1},"extra":true}}').to_json() == (
        '{"Completed":{"results":{"a":1}}}'
    )
    value = {"n": {"k": [1, 2.5, None]}, "m": "x"}
    again = P.from_json(P.completed(value).to_json()).to_json()
    assert json.loads(again) == {"Completed": {"results": value}}


@pytest.mark.parametrize(
    "text, reason",
    [
        ('"draft"', "unknown variant `draft`"),
        ('"Completed"', "invalid type"),
        ('"Draft" x', "trailing characters"),
        ('{"Failed":{}}', "missing field `failed_nodes`"),
        ('{"Failed":{"failed_nodes":[1]}}', "invalid type"),
        ('{"Failed":{"failed_nodes":[],"failed_nodes":[]}}', "duplicate field `failed_nodes`"),
        ('{"Draft":null,"Validated":null}', ""),
        ('{"Draft":1}', "invalid type"),
        ('{"Completed":{"results":[]}}', "invalid type"),
        ("", "EOF"),
        ("[", ""),
        ('{"Completed":{"results":{"a":1}}', ""),
    ],
)
def test_from_json_refuses(text, reason):
    with pytest.raises(ValueError) as info:
        P.from_json(text)
    assert reason in str(info.value)
    assert " at line " in str(info.value)

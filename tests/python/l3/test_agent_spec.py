"""AgentSpec: construction from Python, the getters and the JSON form."""
import json
import math

import pytest

from quorvel import _quorvel as q

S = q.AgentSpec


def test_two_strings_give_the_defaults_and_six_keys():
    s = S("worker", "Worker")
    assert repr(s) == "AgentSpec(id=worker, name=Worker)"
    assert (s.spec_id, s.name, s.description, s.capabilities, s.tool_ids) == ("worker", "Worker", "", [], [])
    assert (s.max_children, s.max_depth, s.max_lifetime_secs, s.metadata) == (None, None, None, {})
    assert isinstance(s.envelope, q.ConstraintEnvelope)
    text = s.to_json()
    assert " " not in text
    d = json.loads(text)
    assert list(d) == ["spec_id", "name", "description", "capabilities", "tool_ids", "envelope"]
    assert d["envelope"]["financial"] == {"max_cost_per_session": None, "max_cost_per_action": None,
                                          "budget_tracking": False}
    assert d["envelope"]["signed_by"] is None


def test_every_argument_reads_back_and_round_trips():
    env = q.ConstraintEnvelope.from_json(json.dumps({
        "operational": {"blocked_actions": ["rm"]}, "data_access": {}, "financial": {"max_cost_per_session": 2.5},
        "temporal": {}, "communication": {}}))
    s = S("r", "Reviewer", env, "reads code", ("code-review", "lint"), ["git"], 3, 0, 1.5,
          {"model": "m1", "weight": 1.0, "nested": {"a": [1, None, True]}})
    assert s.capabilities == ["code-review", "lint"] and s.tool_ids == ["git"]
    assert (s.max_children, s.max_depth, s.max_lifetime_secs) == (3, 0, 1.5)
    assert s.metadata == {"model": "m1", "weight": 1.0, "nested": {"a": [1, None, True]}}
    assert json.loads(s.envelope.to_json())["financial"]["max_cost_per_session"] == 2.5
    d = json.loads(s.to_json())
    assert list(d)[6:9] == ["max_lifetime", "max_children", "max_depth"]
    assert d["max_lifetime"] == 1.5 and '"max_lifetime":1.5' in s.to_json()
    t = S.from_json(s.to_json())
    for name in ("spec_id", "name", "description", "capabilities", "tool_ids", "max_children", "max_depth",
                 "max_lifetime_secs", "metadata"):
        assert getattr(t, name) == getattr(s, name), name
    assert t.envelope.to_json() == s.envelope.to_json()
    assert S.from_json(t.to_json()).to_json() == t.to_json()


def test_the_envelope_is_copied_in_and_out():
    env = q.ConstraintEnvelope()
    s = S("a", "b", envelope=env)
    assert s.envelope is not s.envelope
    assert s.envelope.to_json() == env.to_json()


@pytest.mark.parametrize("secs, back, written", [
    (0, 0.0, "0.0"),
    (3600, 3600.0, "3600.0"),
    (1.5, 1.5, "1.5"),
    (2.5e-10, 0.0, "0.0"),       # under half a nanosecond
    (1.5e-9, 1e-9, "1e-9"),      # the float lies just under 1.5 ns
    (2.0 ** -10, 0.000976562, "0.000976562"),  # 976562.5 ns exactly: ties go to even
    (3 * 2.0 ** -10, 0.002929688, "0.002929688"),  # 2929687.5 ns
])
def test_lifetime_rounds_to_the_nanosecond(secs, back, written):
    s = S("a", "b", max_lifetime_secs=secs)
    assert s.max_lifetime_secs == back and isinstance(s.max_lifetime_secs, float)
    assert json.loads(s.to_json())["max_lifetime"] == float(written)
    assert '"max_lifetime":' in s.to_json() and '"max_lifetime":null' not in s.to_json()


@pytest.mark.parametrize("secs, why", [
    (-1.0, "value is negative"),
    (-1e-300, "value is negative"),
    (math.nan, "value is either too big or NaN"),
    (math.inf, "value is either too big or NaN"),
    (2.0 ** 64, "value is either too big or NaN"),
])
def test_a_lifetime_no_duration_holds_is_a_value_error(secs, why):
    with pytest.raises(ValueError, match="^cannot convert float seconds to Duration: " + why + "$"):
        S("a", "b", max_lifetime_secs=secs)
    if math.isfinite(secs):  # strict JSON holds neither NaN nor the infinities
        with pytest.raises(ValueError, match="^cannot convert float seconds to Duration: " + why + " at line 1 column"):
            S.from_json(json.dumps(base(max_lifetime=secs)))


def test_largest_lifetime_below_two_to_the_64_is_kept():
    secs = math.nextafter(2.0 ** 64, 0)
    assert S("a", "b", max_lifetime_secs=secs).max_lifetime_secs == secs


class Seconds:
    def __float__(self):
        return 2.0


class Index:
    def __index__(self):
        return 7


@pytest.mark.parametrize("kwargs, exc, param", [
    (dict(max_children=-1), OverflowError, "max_children"),
    (dict(max_depth=2 ** 64), OverflowError, "max_depth"),
    (dict(max_children=1.0), TypeError, "max_children"),
    (dict(capabilities="code-review"), TypeError, "capabilities"),
    (dict(tool_ids=[1]), TypeError, "tool_ids"),
    (dict(description=3), TypeError, "description"),
    (dict(envelope="{}"), TypeError, "envelope"),
    (dict(max_lifetime_secs="1"), TypeError, "max_lifetime_secs"),
    (dict(metadata=[("a", 1)]), TypeError, "metadata"),
])
def test_wrong_types_carry_the_parameter_note(kwargs, exc, param):
    with pytest.raises(exc) as info:
        S("a", "b", **kwargs)
    assert f"while processing '{param}'" in getattr(info.value, "__notes__", [])


def test_numbers_by_protocol_and_large_limits():
    s = S("a", "b", max_children=Index(), max_depth=2 ** 64 - 1, max_lifetime_secs=Seconds())
    assert (s.max_children, s.max_depth, s.max_lifetime_secs) == (7, 2 ** 64 - 1, 2.0)
    assert json.loads(s.to_json())["max_depth"] == 2 ** 64 - 1


def test_metadata_conversion_errors_carry_no_note():
    with pytest.raises(TypeError) as info:
        S("a", "b", metadata={1: "x"})
    assert not getattr(info.value, "__notes__", [])

    class Bad:
        def __repr__(self):
            raise KeyError("boom")
    with pytest.raises(KeyError):
        S("a", "b", metadata={"k": Bad()})


def test_positional_and_keyword_binding():
    with pytest.raises(TypeError):
        S("a")
    with pytest.raises(TypeError):
        S("a", "b", None, None, None, None, None, None, None, None, None)
    assert S(spec_id="x", name="y").spec_id == "x"
    assert S.__text_signature__ == ("(spec_id, name, envelope=None, description=None, capabilities=None, "
                                    "tool_ids=None, max_children=None, max_depth=None, max_lifetime_secs=None, "
                                    "metadata=None)")
    assert S.__doc__.startswith("Blueprint containing everything needed to instantiate an agent at runtime.")
    assert S.to_json.__text_signature__ == "($self)" and S.from_json.__text_signature__ == "(s)"


def base(**extra):
    d = json.loads(S("a", "b").to_json())
    d.update(extra)
    return d


def test_from_json_reads_what_only_json_can_set():
    d = base(required_context_keys=["in"], produced_context_keys=["out"], max_depth=None, max_children=None,
             max_lifetime=None, foo={"ignored": [1, 2]})
    s = S.from_json(json.dumps(d))
    assert (s.max_depth, s.max_children, s.max_lifetime_secs) == (None, None, None)
    out = json.loads(s.to_json())
    assert out["required_context_keys"] == ["in"] and out["produced_context_keys"] == ["out"]
    assert "foo" not in out and "max_depth" not in out
    assert S.from_json(json.dumps(base(max_lifetime=7))).max_lifetime_secs == 7.0


def test_from_json_array_form():
    d = base()
    six = [d[k] for k in ("spec_id", "name", "description", "capabilities", "tool_ids", "envelope")]
    assert S.from_json(json.dumps(six)).spec_id == "a"
    twelve = six + [2.0, 1, 2, ["k"], [], {"m": 1}]
    s = S.from_json(json.dumps(twelve))
    assert (s.max_lifetime_secs, s.max_children, s.max_depth, s.metadata) == (2.0, 1, 2, {"m": 1})
    with pytest.raises(ValueError):
        S.from_json(json.dumps(six[:5]))


@pytest.mark.parametrize("text, message", [
    (json.dumps({k: v for k, v in base().items() if k != "description"}), "missing field `description` at line 1"),
    (json.dumps({k: v for k, v in base().items() if k not in ("name", "envelope")}), "missing field `name`"),
    ('{"spec_id":"a","name":"b","name":"c"}', "duplicate field `name`"),
    (json.dumps(base(max_depth=-1)), "at line 1 column"),
    (json.dumps(base(max_children=1.5)), "at line 1 column"),
    (json.dumps(base(capabilities="x")), "at line 1 column"),
    (json.dumps(base(metadata=[1])), "at line 1 column"),
    (json.dumps(base(envelope=None)), "at line 1 column"),
    (json.dumps(base()) + " x", "trailing characters"),
    ('"spec"', "at line 1 column"),
    (json.dumps(base(metadata={"deep": json.loads("[" * 130 + "]" * 130)})), "recursion limit exceeded"),
])
def test_from_json_refusals(text, message):
    with pytest.raises(ValueError, match=message):
        S.from_json(text)


def test_from_json_duplicate_after_full_object():
    d = json.dumps(base())
    with pytest.raises(ValueError, match="duplicate field `name`"):
        S.from_json(d[:-1] + ',"name":"again"}')


def test_strings_escape_and_keep_utf8():
    s = S('q"\\\n', "zoë ✓")
    assert s.to_json().startswith('{"spec_id":"q\\"\\\\\\n","name":"zoë ✓"')
    assert S.from_json(s.to_json()).spec_id == 'q"\\\n'


@pytest.mark.parametrize("depth, ok", [(125, True), (126, False)])
def test_nesting_limit_counts_the_spec_object(depth, ok):
    text = json.dumps(base(metadata={"d": json.loads("[" * depth + "]" * depth)}))
    if ok:
        assert S.from_json(text).metadata["d"] is not None
    else:
        with pytest.raises(ValueError, match="^recursion limit exceeded at line 1 column"):
            S.from_json(text)

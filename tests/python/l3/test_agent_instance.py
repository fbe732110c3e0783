"""AgentInstance: identity, the lifecycle moves, the parent link and the JSON form."""
import json
import re
import uuid

import pytest

from quorvel import _quorvel as q

I, St = q.AgentInstance, q.AgentState
U = "a0b1c2d3-e4f5-4677-8899-aabbccddeeff"


def test_a_new_instance():
    a, b = I("c"), I("c")
    assert a.state.label == "Pending" and a.is_terminal is False
    assert (a.spec_id, a.agent_card_name, a.parent_instance_id, a.effective_max_depth) == ("", "c", None, None)
    assert a.created_at.endswith("+00:00")
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}", a.instance_id)
    assert a.instance_id != b.instance_id
    assert repr(a) == f"AgentInstance(id={a.instance_id}, card=c, state=Pending)"
    text = a.to_json()
    assert '"parent_instance_id":null' in text and '"envelope":null' in text and "effective_max_depth" not in text
    d = json.loads(text)
    assert list(d) == ["instance_id", "agent_card_name", "spec_id", "state", "parent_instance_id", "envelope",
                       "active_envelope", "created_at"]
    assert d["created_at"].endswith("Z") and d["state"] == "Pending"
    assert I("").agent_card_name == ""


def test_from_spec_copies_the_envelope():
    env = q.ConstraintEnvelope.from_json(json.dumps({
        "operational": {}, "data_access": {}, "financial": {"max_cost_per_session": 4.0}, "temporal": {},
        "communication": {}}))
    a = I.from_spec("spec-7", "writer", env)
    assert (a.spec_id, a.agent_card_name, a.state.label) == ("spec-7", "writer", "Pending")
    assert json.loads(a.to_json())["active_envelope"]["financial"]["max_cost_per_session"] == 4.0
    assert json.loads(I.from_spec("s", "w").to_json())["active_envelope"]["financial"]["max_cost_per_session"] is None
    with pytest.raises(TypeError) as info:
        I.from_spec("s", "w", "not an envelope")
    assert "while processing 'envelope'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        I.from_spec(1, "w")
    assert "while processing 'spec_id'" in info.value.__notes__


def test_lifecycle_moves():
    a = I("c")
    for state in (St.running(), St.waiting_child_agent(), St.running(), St.completed({"answer": 42})):
        a.transition_to(state)
    assert a.state.label == "Completed" and a.is_terminal
    assert json.loads(a.to_json())["state"] == json.loads(St.completed({"answer": 42}).to_json())
    with pytest.raises(RuntimeError, match="^invalid state transition from Completed to Running$"):
        a.transition_to(St.running())
    assert a.is_terminal and a.state.label == "Completed"


@pytest.mark.parametrize("path, refused", [
    ([], St.completed(None)),
    ([St.running()], St.running()),
    ([St.running(), St.waiting_child_agent()], St.completed(None)),
    ([St.running(), St.failed("x")], St.terminated_cancelled()),
    ([], St.pending()),
])
def test_refused_moves_leave_the_state(path, refused):
    a = I("c")
    for s in path:
        a.transition_to(s)
    before = a.state.label
    with pytest.raises(RuntimeError, match=f"^invalid state transition from {before} to {refused.label}$"):
        a.transition_to(refused)
    assert a.state.label == before


def test_transition_argument_errors():
    a = I("c")
    with pytest.raises(TypeError) as info:
        a.transition_to("Running")
    assert "while processing 'new_state'" in info.value.__notes__
    assert a.state.label == "Pending"


@pytest.mark.parametrize("text", [U.upper(), U.replace("-", ""), "{" + U + "}", "urn:uuid:" + U, U])
def test_set_parent_forms(text):
    a = I("c")
    a.set_parent(text)
    assert a.parent_instance_id == U
    assert json.loads(a.to_json())["parent_instance_id"] == U


@pytest.mark.parametrize("text", ["x", U[:-1], U + "0", U.replace("a", "g", 1), ""])
def test_set_parent_refusals(text):
    a = I("c")
    a.set_parent(U)
    with pytest.raises(ValueError, match="^invalid UUID: "):
        a.set_parent(text)
    assert a.parent_instance_id == U
    with pytest.raises(TypeError) as info:
        a.set_parent(uuid.UUID(U))
    assert "while processing 'parent_id'" in info.value.__notes__


def test_an_instance_may_name_itself_as_parent():
    a = I("c")
    a.set_parent(a.instance_id)
    assert a.parent_instance_id == a.instance_id


def stored(**extra):
    d = {"instance_id": U, "agent_card_name": "card", "state": "Running", "created_at": "2025-01-02T03:04:05Z"}
    d.update(extra)
    return json.dumps(d)


def test_from_json_defaults_and_round_trip():
    a = I.from_json(stored())
    assert (a.instance_id, a.spec_id, a.state.label, a.created_at) == (U, "", "Running", "2025-01-02T03:04:05+00:00")
    b = I.from_json(stored(effective_max_depth=3, envelope="opaque", parent_instance_id=U.upper(), spec_id="s",
                           foo=[1, {"x": 2}]))
    assert b.effective_max_depth == 3 and b.parent_instance_id == U
    d = json.loads(b.to_json())
    assert d["effective_max_depth"] == 3 and d["envelope"] == "opaque" and "foo" not in d
    assert list(d)[-2:] == ["effective_max_depth", "created_at"]
    assert I.from_json(b.to_json()).to_json() == b.to_json()
    nulls = I.from_json(stored(parent_instance_id=None, envelope=None, effective_max_depth=None))
    assert nulls.parent_instance_id is None and nulls.effective_max_depth is None


@pytest.mark.parametrize("at, shown", [
    ("2025-01-02T03:04:05+02:00", "2025-01-02T01:04:05+00:00"),
    ("2025-01-02T03:04:05.5Z", "2025-01-02T03:04:05.500+00:00"),
    ("2025-01-02T03:04:05.000001Z", "2025-01-02T03:04:05.000001+00:00"),
    ("2025-01-02T03:04:05.123456789-01:00", "2025-01-02T04:04:05.123456789+00:00"),
])
def test_creation_time_is_converted_to_utc(at, shown):
    a = I.from_json(stored(created_at=at))
    assert a.created_at == shown
    assert json.loads(a.to_json())["created_at"] == shown.replace("+00:00", "Z")


def test_from_json_keeps_any_state_and_depth_zero():
    a = I.from_json(stored(state={"Failed": {"error": "boom"}}, effective_max_depth=0))
    assert a.is_terminal and a.effective_max_depth == 0


def test_from_json_array_form():
    d = json.loads(I("c").to_json())
    nine = [d["instance_id"], "c", "", "Pending", None, None, d["active_envelope"], None, d["created_at"]]
    back = I.from_json(json.dumps(nine))
    assert json.loads(back.to_json()) == d
    with pytest.raises(ValueError):
        I.from_json(json.dumps(nine[:8]))


@pytest.mark.parametrize("text, message", [
    (json.dumps({"agent_card_name": "c", "state": "Running", "created_at": "2025-01-02T03:04:05Z"}),
     "^missing field `instance_id` at line 1 column"),
    (json.dumps({"instance_id": U, "agent_card_name": "c", "state": "Running"}), "^missing field `created_at`"),
    (stored()[:-1] + ',"state":"Pending"}', "^duplicate field `state`"),
    (stored(instance_id="nope"), "at line 1 column"),
    (stored(parent_instance_id="nope"), "at line 1 column"),
    (stored(effective_max_depth=-1), "at line 1 column"),
    (stored(created_at="yesterday"), "at line 1 column"),
    (stored(active_envelope={"operational": {}}), "missing field `data_access`"),
    (stored(state="Sleeping"), "unknown variant `Sleeping`"),
    (stored() + "x", "trailing characters"),
    (stored(envelope=["not text"]), "at line 1 column"),
    (stored(foo=json.loads("[" * 130 + "]" * 130)), "recursion limit exceeded"),
])
def test_from_json_refusals(text, message):
    with pytest.raises(ValueError, match=message):
        I.from_json(text)


def test_docstrings_and_signatures():
    assert I.__text_signature__ == "(agent_card_name)"
    assert I.__doc__.startswith("A running agent instance with lifecycle tracking.")
    assert I.from_spec.__text_signature__ == "(spec_id, agent_card_name, envelope=None)"
    assert I.transition_to.__text_signature__ == "($self, new_state)"
    assert I.set_parent.__text_signature__ == "($self, parent_id)"
    assert I.effective_max_depth.__doc__.endswith("None means no depth limit.")

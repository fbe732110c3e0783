"""Role and task envelopes read from and written to JSON, and intersected,
and the module function virn_intersect_envelopes."""
import json

import pytest

from quorvel import _quorvel as q
from virn_envelopes import EXAMPLE_ENVELOPE, envelope, operational, role_envelope, task_envelope, wire


def ops_role(allowed, **kw):
    return q.VirnRoleEnvelope.from_json(role_envelope(envelope(operational=operational(allowed, **kw))))


def test_role_round_trip_and_wire_forms():
    e = q.VirnRoleEnvelope.from_json(role_envelope(address="D1-R1-T1-R2", allow_bridge=True))
    text = e.to_json()
    doc = json.loads(text)
    assert list(doc) == ["role_address", "envelope", "set_by", "version", "created_at", "modified_at",
                         "allow_bridge"]
    assert doc["role_address"] == {"segments": [{"node_type": "Department", "sequence": 1},
                                                {"node_type": "Role", "sequence": 1},
                                                {"node_type": "Team", "sequence": 1},
                                                {"node_type": "Role", "sequence": 2}]}
    assert doc["modified_at"] == "2025-01-01T00:00:00.250Z"
    assert text == json.dumps(doc, separators=(",", ":"), ensure_ascii=False)
    again = q.VirnRoleEnvelope.from_json(text)
    assert again.to_json() == text and again.envelope_json == e.envelope_json


def test_task_round_trip():
    t = q.VirnTaskEnvelope.from_json(task_envelope("job-9", address="D2-R1"))
    doc = json.loads(t.to_json())
    assert list(doc) == ["task_id", "role_address", "envelope", "expires_at", "created_by"]
    assert doc["role_address"] == wire("D2-R1")
    assert q.VirnTaskEnvelope.from_json(t.to_json()).to_json() == t.to_json()


def test_readers_take_the_array_form_and_default_allow_bridge():
    record = json.loads(role_envelope())
    as_array = json.dumps([record[k] for k in ["role_address", "envelope", "set_by", "version", "created_at",
                                               "modified_at"]])
    e = q.VirnRoleEnvelope.from_json(as_array)
    assert e.allow_bridge is False and e.version == 1


@pytest.mark.parametrize(
    "cls,text,expected",
    [
        (q.VirnRoleEnvelope, json.dumps({k: v for k, v in json.loads(role_envelope()).items() if k != "set_by"}),
         "missing field `set_by`"),
        (q.VirnTaskEnvelope,
         json.dumps({k: v for k, v in json.loads(task_envelope()).items() if k != "expires_at"}),
         "missing field `expires_at`"),
        (q.VirnRoleEnvelope, role_envelope() + " x", "trailing characters"),
        (q.VirnRoleEnvelope, "{", "EOF"),
    ],
)
def test_reader_refusals(cls, text, expected):
    with pytest.raises(ValueError) as e:
        cls.from_json(text)
    assert expected in str(e.value)
    assert " at line " in str(e.value)


def test_intersect_keeps_the_narrower_side():
    narrow = ops_role(["read"])
    wide = ops_role([])
    doc = json.loads(narrow.intersect(wide))
    assert doc["dimensions"]["operational"]["allowed_operations"] == ["read"]
    assert doc["issuer"] == "D1-R1\u2229D1-R1" and "signature" not in doc
    assert json.loads(narrow.intersect(narrow))["dimensions"]["operational"]["allowed_operations"] == ["read"]


def test_intersect_refusals():
    with pytest.raises(ValueError) as e:
        ops_role(["read"]).intersect(ops_role(["write"]))
    assert str(e.value).startswith("operational allow-lists are disjoint: ")
    task = q.VirnTaskEnvelope.from_json(task_envelope())
    with pytest.raises(TypeError) as e:
        ops_role(["read"]).intersect(task)
    assert "while processing 'other'" in e.value.__notes__
    with pytest.raises(TypeError):
        task.intersect(ops_role(["read"]))
    with pytest.raises(TypeError):
        task.intersect()


def test_virn_intersect_envelopes():
    a = json.dumps(envelope(operational=operational(["read", "write"], denied=["drop"])))
    b = json.dumps(envelope(operational=operational(["write"], denied=["truncate"])))
    ops = json.loads(q.virn_intersect_envelopes(a, b))["dimensions"]["operational"]
    assert ops["allowed_operations"] == ["write"]
    assert sorted(ops["denied_operations"]) == ["drop", "truncate"]
    # Each result is a new envelope (fresh id and time); by keyword the sides keep their roles.
    by_keyword = json.loads(q.virn_intersect_envelopes(b_json=b, a_json=a))
    assert by_keyword["dimensions"]["operational"] == ops and by_keyword["envelope_id"] != EXAMPLE_ENVELOPE["envelope_id"]
    for args, prefix in [(("x", "y"), "invalid a_json: "), ((a, "y"), "invalid b_json: "),
                         ((a, json.dumps(envelope(operational=operational(["x"])))),
                          "operational allow-lists are disjoint: ")]:
        with pytest.raises(ValueError) as e:
            q.virn_intersect_envelopes(*args)
        assert str(e.value).startswith(prefix)
    with pytest.raises(TypeError):
        q.virn_intersect_envelopes(a, None)


def test_intersect_refuses_disjoint_data_sources_too():
    def data(sources):
        return json.dumps(envelope(data_access={"data_classifications": ["public"], "pii_handling": "none",
                                                "allowed_data_sources": sources, "denied_data_sources": []}))

    with pytest.raises(ValueError) as e:
        q.virn_intersect_envelopes(data(["db1"]), data(["db2"]))
    assert str(e.value).startswith("data_access allow-lists are disjoint: ")
    assert json.loads(q.virn_intersect_envelopes(data([]), data(["db2"])))["dimensions"]["data_access"][
        "allowed_data_sources"] == ["db2"]

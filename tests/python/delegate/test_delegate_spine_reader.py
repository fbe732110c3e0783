"""The one JSON reader of the delegate records, through from_json and
from_dict: texts, byte columns, shapes, UUID and timestamp forms,
enumerations and the nesting bound."""

import json

import pytest

from quorvel import _quorvel as q

from delegate_spine_data import UUID


def refusal(cls, text):
    with pytest.raises(ValueError) as info:
        cls.from_json(text)
    assert type(info.value) is ValueError
    return str(info.value)


@pytest.mark.parametrize("cls,text,message", [
    (q.DelegatePrincipal, "{}", "invalid DelegatePrincipal json: missing field `agent_id` at line 1 column 2"),
    (q.DelegatePrincipal, "", "invalid DelegatePrincipal json: EOF while parsing a value at line 1 column 0"),
    (q.DelegatePrincipal, '{"agent_id": "a"} x',
     "invalid DelegatePrincipal json: trailing characters at line 1 column 19"),
    (q.DelegateRoleBinding, "[]",
     "invalid DelegateRoleBinding json: invalid length 0, expected struct RoleBinding with 2 elements "
     "at line 1 column 2"),
    (q.DelegateIntentSource, '"human"',
     "invalid DelegateIntentSource json: unknown variant `human`, expected one of `Human`, `Agent`, `System` "
     "at line 1 column 7"),
    (q.DelegateIntentSource, "5", "invalid DelegateIntentSource json: expected value at line 1 column 1"),
    (q.DelegateVoiceAttrs, "[null]",
     "invalid DelegateVoiceAttrs json: invalid length 1, expected struct VoiceAttrs with 2 elements "
     "at line 1 column 6"),
    (q.DelegateVoiceAttrs, '{"display_name": 5}',
     "invalid DelegateVoiceAttrs json: invalid type: integer `5`, expected a string at line 1 column 18"),
    (q.DelegateLifecycleState, '"active"',
     "invalid DelegateLifecycleState json: unknown variant `active`, expected one of `Proposed`, `Instantiated`, "
     "`PostureGraded`, `Active`, `Retired`, `Archived` at line 1 column 8"),
    (q.DelegatePrincipal, '{"agent_id": "a"\n, "agent_id": "a"}',
     "invalid DelegatePrincipal json: duplicate field `agent_id` at line 2 column 12"),
    # Columns count bytes: each two-byte letter moves the place by two.
    (q.DelegatePrincipal, '{"x": "\u00e9\u00e9", "agent_id": 1}',
     "invalid DelegatePrincipal json: invalid type: integer `1`, expected a string at line 1 column 27"),
    (q.DelegatePrincipal, '["a", "b"]', "invalid DelegatePrincipal json: trailing characters at line 1 column 7"),
])
def test_reader_failure_texts(cls, text, message):
    assert refusal(cls, text) == message


def test_from_dict_names_dict_and_counts_in_the_dumps_text():
    with pytest.raises(ValueError, match=r"^invalid DelegatePrincipal dict: missing field `agent_id` "
                                         r"at line 1 column 2$"):
        q.DelegatePrincipal.from_dict({})
    # json.dumps writes ", " and ": ", so the column counts in its text.
    with pytest.raises(ValueError, match=r"^invalid DelegatePrincipal dict: invalid type: integer `1`, expected a "
                                         r"string at line 1 column 14$"):
        q.DelegatePrincipal.from_dict({"agent_id": 1})


def test_principal_forms():
    for text in ['["a"]', '{"agent_id": "a"}', ' {"agent_id": "a"} \t\r\n',
                 '{"agent_id": "a", "extra": [1, {"b": null}]}']:
        assert q.DelegatePrincipal.from_json(text).to_json() == '{"agent_id":"a"}'
    assert "duplicate field `agent_id`" in refusal(q.DelegatePrincipal, '{"agent_id":"a","agent_id":"a"}')
    assert "trailing characters" in refusal(q.DelegatePrincipal, '["a", "b"]')
    assert "trailing comma" in refusal(q.DelegatePrincipal, '["a",]')
    assert "trailing characters" in refusal(q.DelegateRoleBinding, json.dumps([UUID, {}, 3]))


def test_voice_attrs_optional_members():
    for text in ["{}", '{"display_name": null}', "[null, null]", '{"voice": 1}']:
        v = q.DelegateVoiceAttrs.from_json(text)
        assert v.to_json() == '{"display_name":null,"attribution":null}'
    assert repr(q.DelegateVoiceAttrs.from_json("{}")) == \
        "DelegateVoiceAttrs(VoiceAttrs { display_name: None, attribution: None })"


def test_enumerations_as_string_or_unit_object():
    assert repr(q.DelegateIntentSource.from_json('{"Human": null}')) == "DelegateIntentSource(Human)"
    assert q.DelegateIntentSource.from_json('"Human"').to_dict() == "Human"
    assert "expected unit" in refusal(q.DelegateIntentSource, '{"Human": 1}')
    assert "expected value" in refusal(q.DelegateIntentSource, '{}')
    assert "expected value" in refusal(q.DelegateIntentSource, '{"Human": null, "Agent": null}')
    assert q.DelegateLifecycleState.from_json('"Active"').to_dict() == "Active"
    assert q.DelegateLifecycleState.from_json('"Active"').to_json() == '"Active"'


POSTURES = [("pseudo_agent", "PseudoAgent"), ("PseudoAgent", "PseudoAgent"), ("pseudo", "PseudoAgent"),
            ("supervised", "Supervised"), ("Supervised", "Supervised"), ("tool", "Supervised"),
            ("shared_planning", "SharedPlanning"), ("SharedPlanning", "SharedPlanning"),
            ("continuous_insight", "ContinuousInsight"), ("ContinuousInsight", "ContinuousInsight"),
            ("autonomous", "ContinuousInsight"), ("delegated", "Delegated"), ("Delegated", "Delegated"),
            ("delegating", "Delegated")]
WRITTEN = {"PseudoAgent": "pseudo_agent", "Supervised": "supervised", "SharedPlanning": "shared_planning",
           "ContinuousInsight": "continuous_insight", "Delegated": "delegated"}


@pytest.mark.parametrize("spelling,level", POSTURES)
def test_posture_spellings(spelling, level):
    p = q.DelegatePostureLevel.from_json(json.dumps(spelling))
    assert repr(p) == f"DelegatePostureLevel({level})"
    assert p.to_json() == json.dumps(WRITTEN[level])
    assert repr(q.DelegatePostureLevel.from_dict(spelling)) == repr(p)


def test_posture_unknown_spelling_lists_all_fourteen():
    listed = ", ".join(f"`{s}`" for s in ["PseudoAgent", "pseudo", "pseudo_agent", "Supervised", "supervised",
                                          "tool", "SharedPlanning", "shared_planning", "ContinuousInsight",
                                          "autonomous", "continuous_insight", "Delegated", "delegated",
                                          "delegating"])
    assert refusal(q.DelegatePostureLevel, '"Tool"') == (
        f"invalid DelegatePostureLevel json: unknown variant `Tool`, expected one of {listed} at line 1 column 6")
    assert "unknown variant `pseudoAgent`" in refusal(q.DelegatePostureLevel, '"pseudoAgent"')


@pytest.mark.parametrize("text", [UUID, UUID.upper(), "{" + UUID + "}", "urn:uuid:" + UUID, UUID.replace("-", "")])
def test_uuid_forms(text):
    r = q.DelegateRoleId.from_json(json.dumps(text))
    assert repr(r) == f"DelegateRoleId(RoleId({UUID}))"
    assert r.to_dict() == UUID
    d = q.DelegateId.from_dict(text)
    assert repr(d) == f"DelegateId(DelegateId({UUID}))"


def test_uuid_refusals_and_nil():
    assert q.DelegateId.from_json('"00000000-0000-0000-0000-000000000000"').to_dict() == \
        "00000000-0000-0000-0000-000000000000"
    assert "UUID parsing failed: " in refusal(q.DelegateId, '"not-a-uuid"')
    assert "invalid type: floating point" in refusal(q.DelegateId, "1.5") or \
        "expected a formatted UUID string" in refusal(q.DelegateId, "1.5")
    with pytest.raises(ValueError):
        q.DelegateId.from_json(UUID)  # not a JSON string
    import uuid
    with pytest.raises(TypeError):
        q.DelegateId.from_dict(uuid.UUID(UUID))
    assert q.DelegateId.from_dict(str(uuid.UUID(UUID))).to_dict() == UUID


def intent(received_at):
    return json.dumps({"originator": "o", "source": "Agent", "payload": None, "received_at": received_at})


def test_timestamps_read_in_utc():
    texts = ["2024-05-01T12:00:00+02:00", "2024-05-01 10:00:00Z", "2024-05-01t10:00:00z", "2024-05-01T10:00:00 UTC"]
    written = {q.DelegateInboundIntentEnvelope.from_json(intent(t)).to_dict()["received_at"] for t in texts}
    assert written == {"2024-05-01T10:00:00Z"}
    assert "premature end of input at line 1" in refusal(q.DelegateInboundIntentEnvelope,
                                                         intent("2024-05-01T12:00:00"))
    import datetime
    with pytest.raises(TypeError):
        q.DelegateInboundIntentEnvelope.from_dict({"originator": "o", "source": "Agent", "payload": None,
                                                   "received_at": datetime.datetime(2024, 5, 1)})


def test_payload_objects_sorted_last_repeat_kept():
    m = q.DelegateMessage.from_json('{"from":["a"],"to":["b"],"payload":{"b":1,"a":2,"b":3},'
                                    '"envelope_ref":"e","audit_ref":"r"}')
    assert m.to_dict()["payload"] == {"a": 2, "b": 3}
    assert list(m.to_dict()["payload"]) == ["a", "b"]


def test_from_dict_float_nan_and_minus_infinity():
    base = {"from": {"agent_id": "a"}, "to": {"agent_id": "b"}, "envelope_ref": "e", "audit_ref": "r"}
    with pytest.raises(ValueError, match=r"^invalid DelegateMessage dict: expected value at line 1 column"):
        q.DelegateMessage.from_dict(dict(base, payload=float("nan")))
    with pytest.raises(ValueError, match=r"invalid number at line 1 column"):
        q.DelegateMessage.from_dict(dict(base, payload=float("-inf")))
    # A str holding JSON is one JSON string to the reader, not a record.
    with pytest.raises(ValueError, match=r'invalid type: string "\{\\"agent_id\\": \\"a\\"\}", expected '
                                         r'struct Principal'):
        q.DelegatePrincipal.from_dict(json.dumps({"agent_id": "a"}))


def nested(depth):
    """A message whose payload nests so that the whole text opens `depth` levels."""
    return ('{"from":["a"],"to":["b"],"payload":' + "[" * (depth - 1) + "]" * (depth - 1) +
            ',"envelope_ref":"e","audit_ref":"r"}')


def test_nesting_bound():
    assert q.DelegateMessage.from_json(nested(127)).to_json().count("[") == 126 + 0
    assert "recursion limit exceeded" in refusal(q.DelegateMessage, nested(128))
    # Skipped values count too.
    assert "recursion limit exceeded" in refusal(q.DelegatePrincipal,
                                                 '{"agent_id":"a","x":' + "[" * 127 + "]" * 127 + "}")
    head = '{"from":["a"],"to":["b"],"payload":'
    deep = head + "[" * 1_000_000
    assert refusal(q.DelegateMessage, deep).endswith(f"recursion limit exceeded at line 1 column {len(head) + 127}")


def test_argument_handling():
    assert q.DelegatePrincipal.from_json(s='["a"]').to_json() == '{"agent_id":"a"}'
    with pytest.raises(TypeError):
        q.DelegatePrincipal.from_json(b'["a"]')
    with pytest.raises(TypeError):
        q.DelegatePrincipal.from_json()
    with pytest.raises(TypeError):
        q.DelegatePrincipal.from_json('["a"]').to_json(1)

    class Text(str):
        pass
    assert q.DelegatePrincipal.from_json(Text('["a"]')).to_json() == '{"agent_id":"a"}'
    # Through an instance, the static method builds a new one.
    p = q.DelegatePrincipal.from_json('["a"]')
    assert p.from_json('["b"]').to_json() == '{"agent_id":"b"}'

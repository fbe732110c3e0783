"""The canonical JSON texts the spine wrappers write, their dict forms and
their reprs."""

import json

import pytest

from quorvel import _quorvel as q

import delegate_spine_data as data


def message(payload):
    return q.DelegateMessage.from_dict(dict(data.MESSAGE, payload=payload))


def test_message_text_and_payload_encoding():
    m = message({"b": 1, "a": 2})
    assert m.to_json() == ('{"from":{"agent_id":"a"},"to":{"agent_id":"b"},"payload":{"a":2,"b":1},'
                           '"envelope_ref":"env-1","audit_ref":"aud-1"}')
    assert m.to_dict() == json.loads(m.to_json())
    assert list(m.to_dict()) == ["from", "to", "payload", "envelope_ref", "audit_ref"]


@pytest.mark.parametrize("payload,written", [
    (1.0, "1.0"), (1, "1"), (0.1, "0.1"), (1e20, "1e20"), (1.5e-7, "1.5e-7"), (-3, "-3"),
    (18446744073709551615, "18446744073709551615"), (True, "true"), (None, "null"), ([], "[]"),
    ("\t\"\u00e9/\x7f\x01", '"\\t\\"\u00e9/\x7f\\u0001"'),
])
def test_payload_values(payload, written):
    text = message(payload).to_json()
    assert f'"payload":{written},' in text


def test_payload_integer_beyond_64_bits_becomes_a_float():
    text = message(2 ** 64).to_json()
    assert '"payload":1.8446744073709552e19,' in text


def test_text_escapes_in_record_members():
    p = q.DelegatePrincipal.from_dict({"agent_id": "\t\"\u00e9\\\b\f\n\r\x1f"})
    assert p.to_json() == '{"agent_id":"\\t\\"\u00e9\\\\\\b\\f\\n\\r\\u001f"}'
    assert repr(p) == 'DelegatePrincipal(Principal { agent_id: "\\t\\"\u00e9\\\\\\u{8}\\u{c}\\n\\r\\u{1f}" })'
    assert " " not in message({"k": [1, 2]}).to_json()


def test_role_forms():
    role = q.DelegateRole.from_dict(data.ROLE)
    assert role.to_json() == (
        '{"role_id":"' + data.UUID + '","display_name":"Clerk","scope":{"domain":{"segments":['
        '{"node_type":"Department","sequence":1},{"node_type":"Role","sequence":1},'
        '{"node_type":"Team","sequence":2},{"node_type":"Role","sequence":1}]},'
        '"capabilities":{"capabilities":["FileRead"]}},"lifecycle":"Active"}')
    assert repr(role) == (
        "DelegateRole(Role { role_id: RoleId(" + data.UUID + "), display_name: \"Clerk\", scope: RoleScope { "
        "domain: Address { segments: [AddressSegment { node_type: Department, sequence: 1 }, AddressSegment { "
        "node_type: Role, sequence: 1 }, AddressSegment { node_type: Team, sequence: 2 }, AddressSegment { "
        "node_type: Role, sequence: 1 }] }, capabilities: CapabilitySet { capabilities: [FileRead] } }, "
        "lifecycle: Active })")


def test_role_scope_readings():
    scope = dict(data.ROLE["scope"])
    assert q.DelegateRoleScope.from_dict(dict(scope, capabilities=[["LlmCall"]])).to_dict()["capabilities"] == \
        {"capabilities": ["LlmCall"]}
    with pytest.raises(ValueError, match=r'invalid type: string "LlmCall", expected a sequence'):
        q.DelegateRoleScope.from_dict(dict(scope, capabilities=["LlmCall"]))
    with pytest.raises(ValueError, match=r"unknown variant `llmcall`, expected one of `LlmCall`, `ToolCall`"):
        q.DelegateRoleScope.from_dict(dict(scope, capabilities={"capabilities": ["llmcall"]}))
    bad_domain = {"segments": [{"node_type": "Department", "sequence": 1}, {"node_type": "Team", "sequence": 2}]}
    with pytest.raises(ValueError, match=r"^invalid DelegateRoleScope dict: "):
        q.DelegateRoleScope.from_dict(dict(scope, domain=bad_domain))
    empty = q.DelegateCapabilitySet.from_json('{"capabilities": []}')
    assert empty.to_json() == '{"capabilities":[]}'
    pair = q.DelegateCapabilitySet.from_json('{"capabilities": ["LlmCall", "ToolCall"]}')
    assert repr(pair) == "DelegateCapabilitySet(CapabilitySet { capabilities: [LlmCall, ToolCall] })"


def test_identity_records():
    ident = q.DelegateIdentity.from_dict({"delegate_id": data.UUID.upper(), "sovereign_ref": "s",
                                          "role_binding_ref": "rb", "genesis_ref": "g"})
    assert ident.to_json() == ('{"delegate_id":"' + data.UUID + '","sovereign_ref":"s","role_binding_ref":"rb",'
                               '"genesis_ref":"g"}')
    assert repr(ident) == ('DelegateIdentity(DelegateIdentity { delegate_id: DelegateId(' + data.UUID +
                           '), sovereign_ref: "s", role_binding_ref: "rb", genesis_ref: "g" })')
    meta = q.DelegateIdentityMetadata.from_json(json.dumps(["org", data.UUID, "1.0"]))
    assert meta.to_dict() == {"organization_id": "org", "role_id": data.UUID, "spec_version": "1.0"}
    binding = q.DelegateRoleBinding.from_json(json.dumps([data.UUID, {"display_name": "Ann"}]))
    assert binding.to_json() == ('{"role_ref":"' + data.UUID + '","voice":{"display_name":"Ann",'
                                 '"attribution":null}}')
    with pytest.raises(ValueError, match="expected struct DelegateIdentity at line 1 column 1"):
        q.DelegateIdentity.from_json("1")


def test_inbound_intent_timestamps():
    base = {"originator": "o", "source": "System", "payload": {"x": [1.5]}}
    for at, written in [("2024-05-01T12:00:00.5Z", "2024-05-01T12:00:00.500Z"),
                        ("2024-05-01T12:00:00.000001Z", "2024-05-01T12:00:00.000001Z"),
                        ("2024-05-01T12:00:00.000000001Z", "2024-05-01T12:00:00.000000001Z"),
                        ("2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z")]:
        env = q.DelegateInboundIntentEnvelope.from_dict(dict(base, received_at=at))
        assert env.to_json() == ('{"originator":"o","source":"System","payload":{"x":[1.5]},'
                                 f'"received_at":"{written}"' + "}")
    assert "payload: Object {\"x\": Array [Number(1.5)]}" in repr(env)
    assert "received_at: 2024-05-01T12:00:00Z" in repr(env)


def test_genesis_record():
    g = q.DelegateGenesisRecord.from_dict(data.GENESIS)
    text = g.to_json()
    assert text.startswith('{"block":{"org_id":"org","public_key_hex":"' + "ab" * 32 + '",'
                           '"created_at":"2024-05-01T12:00:00Z","capabilities":["LlmCall"],"constraints":{')
    assert '"max_context_tokens":18446744073709551615,' in text
    assert '"metadata":{"alpha":"2","zeta":"1"}},"spec_version":"delegate-spec-1.0",' \
           '"capabilities":["cap.seed","cap.seed"]}' in text
    with pytest.raises(ValueError, match="unknown variant `cap.seed`"):
        q.DelegateGenesisRecord.from_dict(dict(data.GENESIS, block=dict(data.GENESIS["block"],
                                                                        capabilities=["cap.seed"])))
    assert repr(g).startswith("DelegateGenesisRecord(GenesisRecord { block: GenesisBlock { org_id: \"org\"")


def test_audit_chain_record():
    first = q.DelegateAuditChainRecord.from_dict({"entry": data.LEDGER_ENTRY})
    text = first.to_json()
    assert text == ('{"entry":{"entry_id":"' + data.UUID + '","sequence":0,"prev_entry_hash":null,'
                    '"entry_hash":[' + ",".join(map(str, range(32))) + '],"content":{"Evidence":{"note":"ok"}},'
                    '"timestamp":"2024-05-01T12:00:00.500Z"}}')
    d = first.to_dict()
    assert list(d) == ["entry"] and list(d["entry"]["content"]) == ["Evidence"]
    later = q.DelegateAuditChainRecord.from_dict(
        {"entry": dict(data.LEDGER_ENTRY, sequence=1, prev_entry_hash=[7] * 32)})
    assert '"prev_entry_hash":[' + ",".join(["7"] * 32) + "]" in later.to_json()
    assert 'content: Evidence(Object {"note": String("ok")})' in repr(first)
    assert "prev_entry_hash: None" in repr(first)


def test_constraint_envelope_reads_pair_writes_inner():
    env = q.DelegateConstraintEnvelope.from_json(data.envelope_pair(100, 50))
    text = env.to_json()
    assert text.startswith('{"inner":{"envelope_id":"' + data.UUID2 + '"')
    assert '"max_transaction_cents":50' in text
    assert env.to_dict()["inner"]["envelope_id"] == data.UUID2
    with pytest.raises(ValueError) as info:
        q.DelegateConstraintEnvelope.from_json(text)
    assert str(info.value).startswith("invalid DelegateConstraintEnvelope json: missing field `parent`")
    with pytest.raises(ValueError, match="^invalid DelegateConstraintEnvelope dict: missing field `parent`"):
        q.DelegateConstraintEnvelope.from_dict(env.to_dict())
    assert "cannot read its own to_json" in q.DelegateConstraintEnvelope.from_json.__doc__
    assert "distinct objects" in q.DelegateMessage.from_json.__doc__
    assert "json.dumps" in q.DelegateMessage.from_dict.__doc__
    assert repr(env).startswith("DelegateConstraintEnvelope(DelegateConstraintEnvelope { inner: "
                                "ConstraintEnvelope { envelope_id: ")


def test_constraint_envelope_refuses_a_wider_child_without_position():
    with pytest.raises(ValueError) as info:
        q.DelegateConstraintEnvelope.from_json(data.envelope_pair(100, 101))
    assert str(info.value) == "invalid DelegateConstraintEnvelope json: max_transaction_cents: child 101 > parent 100"
    with pytest.raises(ValueError, match=r"^invalid DelegateConstraintEnvelope json: missing field `parent` at"):
        q.DelegateConstraintEnvelope.from_json("{}")
    # The check decides before trailing text is looked at.
    with pytest.raises(ValueError, match=r"child 101 > parent 100$"):
        q.DelegateConstraintEnvelope.from_json(data.envelope_pair(100, 101) + " x")
    with pytest.raises(ValueError, match=r"trailing characters"):
        q.DelegateConstraintEnvelope.from_json(data.envelope_pair(100, 50) + " x")
    # The envelope itself refuses keys it does not name.
    pair = json.loads(data.envelope_pair(100, 50))
    pair["child"]["surplus"] = 1
    with pytest.raises(ValueError, match="unknown field `surplus`"):
        q.DelegateConstraintEnvelope.from_dict(pair)


def test_equal_values_are_distinct_objects():
    a = q.DelegateLifecycleState.from_json('"Active"')
    b = q.DelegateLifecycleState.from_json('"Active"')
    assert a != b and not (a == b)
    assert hash(a) != hash(b) or a is not b
    assert str(a) == repr(a) == "DelegateLifecycleState(Active)"
    assert repr(q.DelegatePostureLevel.from_json('"pseudo_agent"')) == "DelegatePostureLevel(PseudoAgent)"

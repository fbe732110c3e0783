"""OvexGenesisRecord, OvexAuditAnchor and OvexCapabilityRerozaation: from_dict re-verification,
readers, dict and JSON forms.

The records are signed here in Python over the canonical JSON of every
member but the signature (keys sorted, no whitespace, ASCII, instants with
"+00:00"), so the bindings are checked against an independent signer.
"""
import copy
import json

import pytest

from quorvel import _quorvel as q

OWNER = q.OvexKeyPair.from_seed(bytes(range(32)))
OTHER = q.OvexKeyPair.from_seed(bytes(range(1, 33)))

DIMENSIONS = {
    "allow_network": True,
    "allow_filesystem": False,
    "allow_code_execution": False,
    "allow_state_mutation": True,
    "allow_delegation": False,
    "max_context_tokens": 65536,
    "allowed_tools": ["search"],
    "reasoning_required": False,
}


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":")).encode()


def signed(members, keypair, times):
    """`members` signed by `keypair`: instants named in `times` are signed in
    their "+00:00" form and exported with "Z"."""
    payload = dict(members, signer_public_key=keypair.public_key_hex())
    out = dict(payload)
    for key in times:
        out[key] = payload[key].replace("+00:00", "Z")
    out["signature"] = keypair.sign(canonical(payload)).as_hex()
    return out


def genesis_dict(signer=OWNER, **changes):
    members = {
        "alg_id": "ovex-v1",
        "org_id": "acme",
        "public_key_hex": OWNER.public_key_hex(),
        "created_at": "2024-01-01T00:00:00+00:00",
        "capabilities": ["LlmCall", "CodeExecution"],
        "constraints": DIMENSIONS,
        "metadata": {"region": "eu"},
    }
    members.update(changes)
    return signed(members, signer, ["created_at"])


def rerozaation_dict(**changes):
    members = {
        "alg_id": "ovex-v1",
        "agent_id": "a",
        "capabilities": ["read", "write"],
        "constraints": {"max_cost": 5, "ratio": 0.5, "tags": ["x"], "nested": {"k": None}},
        "issuer": "authority",
        "valid_from": "2024-01-01T00:00:00+00:00",
        "valid_until": "2024-02-01T12:30:00.250+00:00",
    }
    members.update(changes)
    return signed(members, OWNER, ["valid_from", "valid_until"])


EVENT = {
    "event_id": "ev-1",
    "timestamp": "2024-01-01T00:00:00Z",
    "actor": "a",
    "action": "llm_call",
    "resource": "model",
    "outcome": "success",
    "prev_hash": "sha256:" + "ab" * 32,
    "metadata": {"k": 1},
}


def anchor_dict(**changes):
    """An anchor signs alg_id, event, reasoning_trace_hash and
    signer_public_key; schema_version is carried but not signed."""
    members = {"alg_id": "ovex-v1", "event": EVENT, "reasoning_trace_hash": None}
    members.update(changes)
    out = signed(members, OWNER, [])
    return {k: out[k] for k in ("alg_id", "event", "reasoning_trace_hash", "signer_public_key", "signature")}


CLASSES = [
    (q.OvexAuditAnchor, anchor_dict, "anchor", "audit anchor"),
    (q.OvexGenesisRecord, genesis_dict, "record", "genesis record"),
    (q.OvexCapabilityRerozaation, rerozaation_dict, "rerozaation", "capability rerozaation"),
]


def test_genesis_round_trip_and_readers():
    data = genesis_dict()
    g = q.OvexGenesisRecord.from_dict(data)
    assert g.alg_id == "ovex-v1" and g.org_id == "acme"
    assert g.public_key_hex == g.signer_public_key == OWNER.public_key_hex()
    assert g.created_at == "2024-01-01T00:00:00+00:00"
    assert g.capabilities == ["llm_call", "code_execution"]
    assert g.signature == data["signature"] and len(g.signature) == 128
    d = g.to_dict()
    assert list(d) == ["alg_id", "org_id", "public_key_hex", "created_at", "capabilities", "constraints",
                       "metadata", "signer_public_key", "signature"]
    assert d == data  # the exported form is the form it was read from
    assert d["capabilities"] == ["LlmCall", "CodeExecution"]
    assert g.to_json() == json.dumps(d)
    assert repr(g) == "OvexGenesisRecord(org_id='acme', alg_id='ovex-v1')"
    assert q.OvexGenesisRecord.from_dict(d).to_dict() == d
    assert g.capabilities is not g.capabilities  # every read builds anew


def test_rerozaation_round_trip_and_readers():
    data = rerozaation_dict()
    r = q.OvexCapabilityRerozaation.from_dict(data=data)
    assert (r.alg_id, r.agent_id, r.issuer) == ("ovex-v1", "a", "authority")
    assert r.capabilities == ["read", "write"]
    assert r.constraints == {"max_cost": 5, "ratio": 0.5, "tags": ["x"], "nested": {"k": None}}
    assert r.valid_from == "2024-01-01T00:00:00+00:00"
    assert r.valid_until == "2024-02-01T12:30:00.250+00:00"
    d = r.to_dict()
    assert list(d) == ["alg_id", "agent_id", "capabilities", "constraints", "issuer", "valid_from", "valid_until",
                       "signer_public_key", "signature"]
    assert d["valid_from"] == "2024-01-01T00:00:00Z"
    assert d == data
    assert r.to_json() == json.dumps(d)
    assert repr(r) == "OvexCapabilityRerozaation(agent_id='a', capabilities=2, alg_id='ovex-v1')"
    r.constraints["max_cost"] = 99
    assert r.constraints["max_cost"] == 5


@pytest.mark.parametrize("cls, make, what, record", CLASSES)
def test_dict_shape_and_token_errors(cls, make, what, record):
    good = make()
    without = {k: v for k, v in good.items() if k not in ("alg_id", "signature")}
    cases = [
        (without, f"missing alg_id: every L2 {what} dict must carry a top-level alg_id (OVEX-08 v1.1 D2a strict)"),
        (dict(good, alg_id=None), "alg_id must be a string"),
        (dict(good, alg_id=7), "alg_id must be a string"),
        (dict(good, alg_id=""), 'unsupported-algorithm: "" is unregistered; active tokens are ["ovex-v1"] '
                                "(OVEX-08 v1.1 §3.3)"),
        (dict(good, alg_id="OVEX-V1"), 'unsupported-algorithm: "OVEX-V1" is unregistered'),
        (dict(good, alg_id="ovex-v1.1"), 'unsupported-algorithm: "ovex-v1.1" is reserved;'),
        (dict(good, alg_id="ovex-v2"), 'unsupported-algorithm: "ovex-v2" is reserved-unregistered;'),
        (dict(good, extra=float("nan")), f"invalid {what} dict: "),
        ({k: v for k, v in good.items() if k not in ("issuer", "org_id", "event")},
         f"cannot deserialize {record}: missing field `"),
        (dict(good, signature="zz"), f"cannot deserialize {record}: "),
    ]
    for data, message in cases:
        before = copy.deepcopy(data)
        with pytest.raises(ValueError) as info:
            cls.from_dict(data)
        assert str(info.value).startswith(message), (data, str(info.value))
        assert type(info.value) is ValueError
        assert data == before or data is before  # never changed (NaN compares unequal to itself)
        assert "alg_id" not in before or "alg_id" in data
    for bad in ([good], "text", None):
        with pytest.raises(TypeError):
            cls.from_dict(bad)
    with pytest.raises(TypeError):  # json.dumps' own error passes through
        cls.from_dict(dict(good, extra={1, 2}))


def flip_hex(text):
    return ("1" if text[0] != "1" else "2") + text[1:]


# Every member the signatures cover, changed in the exported dict.
SIGNED_CHANGES = [
    (anchor_dict, "event", dict(EVENT, event_id="ev-2")),
    (anchor_dict, "event", dict(EVENT, actor="b")),
    (anchor_dict, "event", dict(EVENT, metadata={"k": 2})),
    (anchor_dict, "event", dict(EVENT, outcome="failure")),
    (anchor_dict, "reasoning_trace_hash", "sha256:" + "cd" * 32),
    (anchor_dict, "signature", None),
    (genesis_dict, "org_id", "evil"),
    (genesis_dict, "created_at", "2024-01-01T00:00:01Z"),
    (genesis_dict, "capabilities", ["LlmCall"]),
    (genesis_dict, "constraints", dict(DIMENSIONS, allow_network=False)),
    (genesis_dict, "metadata", {"region": "us"}),
    (genesis_dict, "signature", None),
    (rerozaation_dict, "agent_id", "b"),
    (rerozaation_dict, "capabilities", ["read"]),
    (rerozaation_dict, "constraints", {"max_cost": 6}),
    (rerozaation_dict, "issuer", "someone"),
    (rerozaation_dict, "valid_from", "2023-01-01T00:00:00Z"),
    (rerozaation_dict, "valid_until", "2030-01-01T00:00:00Z"),
    (rerozaation_dict, "signature", None),
]


@pytest.mark.parametrize("make, key, value", SIGNED_CHANGES)
def test_a_changed_signed_member_fails_re_verification(make, key, value):
    data = make()
    cls = {genesis_dict: q.OvexGenesisRecord, anchor_dict: q.OvexAuditAnchor}.get(make, q.OvexCapabilityRerozaation)
    cls.from_dict(data)
    data[key] = flip_hex(data[key]) if value is None else value
    with pytest.raises(ValueError, match="^signature re-verification failed: signature verification failed"):
        cls.from_dict(data)


def test_rerozaation_signer_key_errors():
    for key, message in [("zz" * 32, "invalid public key hex"), ("00" * 31, ""), (OTHER.public_key_hex(), "")]:
        data = rerozaation_dict()
        data["signer_public_key"] = key
        with pytest.raises(ValueError, match="^signature re-verification failed: signature verification failed: "
                           + message):
            q.OvexCapabilityRerozaation.from_dict(data)


def test_genesis_must_be_self_signed_by_the_owner():
    # Validly signed, but by a key other than the chain owner's.
    data = genesis_dict(signer=OTHER)
    with pytest.raises(ValueError) as info:
        q.OvexGenesisRecord.from_dict(data)
    assert str(info.value) == (
        "signature re-verification failed: signature verification failed: genesis signer public key does not "
        "match chain-owner public key (genesis must be self-signed by the chain owner)")
    # A key differing only in letter case is not the owner's either.
    upper = genesis_dict(public_key_hex=OWNER.public_key_hex().upper())
    with pytest.raises(ValueError, match="does not match chain-owner public key"):
        q.OvexGenesisRecord.from_dict(upper)


def test_anchor_round_trip_and_readers():
    data = anchor_dict()
    a = q.OvexAuditAnchor.from_dict(data)
    assert (a.alg_id, a.event_id, a.actor, a.action, a.resource) == ("ovex-v1", "ev-1", "a", "llm_call", "model")
    assert a.prev_hash == EVENT["prev_hash"] and a.reasoning_trace_hash is None
    assert a.signer_public_key == OWNER.public_key_hex() and a.signature == data["signature"]
    d = a.to_dict()
    assert list(d) == list(data) and d == data
    assert list(d["event"])[:6] == ["event_id", "timestamp", "actor", "action", "resource", "outcome"]
    assert a.to_json() == json.dumps(d)
    assert repr(a) == "OvexAuditAnchor(event_id='ev-1', action='llm_call', alg_id='ovex-v1')"
    # schema_version is carried but not signed.
    assert q.OvexAuditAnchor.from_dict(dict(data, schema_version="2")).to_dict()["schema_version"] == "2"


def test_no_constructor():
    for cls in (q.OvexDelegationRecord, q.OvexConstraintEnvelope, q.OvexGenesisRecord, q.OvexAuditAnchor,
                q.OvexCapabilityRerozaation, q.OvexTrustLineageChain):
        with pytest.raises(TypeError):
            cls()


ENVELOPE_ID = "3f2b1c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d"


def envelope_dict(**changes):
    out = {
        "alg_id": "ovex-v1",
        "envelope_id": ENVELOPE_ID,
        "version": "1.0",
        "issued_at": "2024-01-01T00:00:00Z",
        "issuer": "authority",
        "subject": {"subject_type": "Agent", "id": "a", "name": None},
        "dimensions": {"operational": {"allowed_operations": ["network"], "denied_operations": [],
                                       "resource_limits": {"b": 2, "a": 1}, "max_concurrent_operations": None,
                                       "require_approval_for": []}},
        "context": "tests",
    }
    out.update(changes)
    return out


def test_envelope_round_trip_sorted_with_the_fixed_token():
    data = envelope_dict()
    before = copy.deepcopy(data)
    e = q.OvexConstraintEnvelope.from_dict(data)
    assert data == before  # alg_id is taken out of the parsed copy only
    assert (e.envelope_id, e.version, e.issuer, e.subject_id, e.context) == (ENVELOPE_ID, "1.0", "authority", "a",
                                                                              "tests")
    d = e.to_dict()
    assert list(d) == sorted(d) and list(d)[0] == "alg_id" and d["alg_id"] == "ovex-v1"
    assert list(d["dimensions"]["operational"]) == sorted(d["dimensions"]["operational"])
    assert list(d["dimensions"]["operational"]["resource_limits"]) == ["a", "b"]
    assert d["expires_at"] is None and d["chain_ref"] is None and "signature" not in d
    assert e.to_json() == json.dumps(d)
    assert repr(e) == f"OvexConstraintEnvelope(envelope_id='{ENVELOPE_ID}', version='1.0', issuer='authority')"
    again = q.OvexConstraintEnvelope.from_dict(d)
    assert again.to_dict() == d
    # An id in another standard form reads, and is written lower-case hyphenated.
    upper = q.OvexConstraintEnvelope.from_dict(envelope_dict(envelope_id=ENVELOPE_ID.upper()))
    assert upper.envelope_id == ENVELOPE_ID
    assert q.OvexConstraintEnvelope.from_dict(envelope_dict(context=None)).context is None


def test_envelope_reader_errors():
    cases = [
        ({k: v for k, v in envelope_dict().items() if k != "alg_id"},
         "missing alg_id: every L2 envelope dict must carry a top-level alg_id (OVEX-08 v1.1 D2a strict)"),
        (envelope_dict(alg_id=None), "alg_id must be a string"),
        (envelope_dict(alg_id="ovex-v2"), 'unsupported-algorithm: "ovex-v2" is reserved-unregistered'),
        (envelope_dict(x=1), "cannot deserialize constraint envelope: unknown field `x`, expected one of "
                             "`envelope_id`, "),
        (envelope_dict(envelope_id="nope"), "cannot deserialize constraint envelope: "),
        (envelope_dict(issued_at=float("inf")), "invalid envelope dict: "),
    ]
    for data, message in cases:
        with pytest.raises(ValueError) as info:
            q.OvexConstraintEnvelope.from_dict(data)
        assert str(info.value).startswith(message), str(info.value)
    with pytest.raises(TypeError):
        q.OvexConstraintEnvelope.from_dict([envelope_dict()])


DELEGATION_ID = "7c9e6679-7425-40de-944b-e07fc1f90ae7"
LIMITS = {"max_llm_calls": 500, "max_tool_calls": 20, "max_total_tokens": 100000, "max_execution_secs": 300}
SCOPE = {"domain": "research", "operations": ["read"], "max_financial_cents": None}


def delegation_dict(**changes):
    """A v2-complete delegation signed by OWNER over its pre-image: the grant,
    its times ("+00:00"), constraints, limits, scope and version."""
    record = {
        "delegation_id": DELEGATION_ID,
        "delegator": "A",
        "delegate": "B",
        "capabilities": ["LlmCall", "CodeExecution"],
        "constraints": DIMENSIONS,
        "resource_limits": LIMITS,
        "scope": SCOPE,
        "created_at": "2024-01-01T00:00:00Z",
        "expires_at": None,
        "revoked": False,
        "parent_delegation_id": None,
        "delegator_public_key": list(bytes.fromhex(OWNER.public_key_hex())),
        "signing_payload_version": "v2-complete",
    }
    record.update(changes)
    preimage = {k: record[k] for k in ("delegation_id", "delegator", "delegate", "capabilities", "expires_at",
                                        "parent_delegation_id", "signing_payload_version", "constraints",
                                        "resource_limits", "scope")}
    preimage["created_at"] = record["created_at"].replace("Z", "+00:00")
    preimage["reasoning_trace_hash"] = None
    record["signature"] = OWNER.sign(canonical(preimage)).as_hex()
    return dict(record, alg_id="ovex-v1")


def test_delegation_round_trip_and_readers():
    data = delegation_dict()
    before = copy.deepcopy(data)
    rec = q.OvexDelegationRecord.from_dict(data)
    assert data == before
    assert (rec.delegation_id, rec.delegator, rec.delegate) == (DELEGATION_ID, "A", "B")
    assert rec.capabilities == ["llm_call", "code_execution"]
    assert rec.revoked is False and rec.parent_delegation_id is None
    assert rec.signature == data["signature"] and rec.signing_payload_version == "v2-complete"
    d = rec.to_dict()
    assert list(d) == sorted(d) and list(d)[0] == "alg_id" and d["alg_id"] == "ovex-v1"
    assert d["capabilities"] == ["LlmCall", "CodeExecution"]
    assert d["constraints"]["max_context_tokens"] == 65536 and d["resource_limits"]["max_llm_calls"] == 500
    assert d["expires_at"] is None and d["parent_delegation_id"] is None
    for absent in ("reasoning_trace", "reasoning_signature", "multi_sig_policy", "multi_sig_bundle",
                   "dimension_scope"):
        assert absent not in d
    assert d == data
    assert rec.to_json() == json.dumps(d)
    assert repr(rec) == f"OvexDelegationRecord(delegation_id='{DELEGATION_ID}', delegator='A', delegate='B', " \
                        "revoked=false)"
    first, second = rec.constraints, rec.constraints
    assert isinstance(first, q.OvexConstraintEnvelope) and first.envelope_id != second.envelope_id
    assert first.issuer == "ovex-sdk-migration"
    # The signature does not cover revoked or the token's value in the record.
    assert q.OvexDelegationRecord.from_dict(dict(d, revoked=True)).revoked is True


def test_delegation_reader_errors():
    good = delegation_dict()
    no_key = {k: v for k, v in good.items() if k != "delegator_public_key"}
    legacy = {k: v for k, v in good.items() if k != "signing_payload_version"}
    cases = [
        (no_key, "signature verification failed: record carries no delegator_public_key; cannot re-verify "
                 "standalone"),
        (legacy, "signature verification failed: legacy signing-payload version (V1Legacy) rejected"),
        ({k: v for k, v in good.items() if k != "alg_id"},
         "missing alg_id: every L2 record dict must carry a top-level alg_id (OVEX-08 v1.1 D2a strict)"),
        (dict(good, alg_id=None), "alg_id must be a string"),
        (dict(good, delegate=float("nan")), "invalid record dict: "),
        (dict(good, delegation_id="nope"), "cannot deserialize delegation record: "),
        (dict(good, x=1), None),  # an unknown key is skipped
    ]
    for data, message in cases:
        if message is None:
            q.OvexDelegationRecord.from_dict(data)
            continue
        with pytest.raises(ValueError) as info:
            q.OvexDelegationRecord.from_dict(data)
        assert str(info.value).startswith(message), str(info.value)
    with pytest.raises(TypeError):
        q.OvexDelegationRecord.from_dict([good])


# Every member the v2-complete pre-image covers.
DELEGATION_CHANGES = [
    ("delegation_id", "8c9e6679-7425-40de-944b-e07fc1f90ae7"),
    ("delegator", "X"),
    ("delegate", "C"),
    ("capabilities", ["LlmCall"]),
    ("constraints", dict(DIMENSIONS, allow_filesystem=True)),
    ("resource_limits", dict(LIMITS, max_llm_calls=501)),
    ("scope", dict(SCOPE, operations=["read", "write"])),
    ("created_at", "2024-01-01T00:00:01Z"),
    ("expires_at", "2030-01-01T00:00:00Z"),
    ("parent_delegation_id", "9c9e6679-7425-40de-944b-e07fc1f90ae7"),
    ("signing_payload_version", "v1-legacy"),
    ("signature", "0" * 128),
]


@pytest.mark.parametrize("key, value", DELEGATION_CHANGES)
def test_a_changed_signed_delegation_member_fails(key, value):
    data = delegation_dict()
    data[key] = value
    with pytest.raises(ValueError, match="^signature verification failed: "):
        q.OvexDelegationRecord.from_dict(data)


def lineage_dict(delegations=None, anchors=None):
    envelope = {k: v for k, v in envelope_dict().items() if k != "alg_id"}
    if delegations is None:
        delegations = [{k: v for k, v in delegation_dict(delegate="a").items() if k != "alg_id"}]
    return {
        "alg_id": "ovex-v1",
        "agent_id": "a",
        "genesis": genesis_dict(),
        "delegations": delegations,
        "envelope": envelope,
        "rerozaations": [rerozaation_dict()],
        "audit_anchors": [] if anchors is None else anchors,
    }


def test_lineage_round_trip_readers_and_methods():
    data = lineage_dict(anchors=[anchor_dict()])
    chain = q.OvexTrustLineageChain.from_dict(data)
    assert repr(chain) == ("OvexTrustLineageChain(agent_id='a', delegations=1, rerozaations=1, audit_anchors=1, "
                           "alg_id='ovex-v1')")
    assert (chain.alg_id, chain.agent_id) == ("ovex-v1", "a")
    assert chain.genesis.to_dict() == data["genesis"]
    assert [r.to_dict() for r in chain.rerozaations] == data["rerozaations"]
    assert [a.to_dict() for a in chain.audit_anchors] == data["audit_anchors"]
    assert chain.delegations[0].delegate == "a" and chain.envelope.envelope_id == ENVELOPE_ID
    assert chain.genesis is not chain.genesis
    assert chain.verify_all() is None
    first, second = chain.effective_constraints(), chain.effective_constraints()
    assert isinstance(first, q.OvexConstraintEnvelope) and first is not second
    d = chain.to_dict()
    assert list(d) == ["alg_id", "agent_id", "genesis", "delegations", "envelope", "rerozaations", "audit_anchors"]
    assert "alg_id" not in d["delegations"][0] and "alg_id" not in d["envelope"]
    assert list(d["delegations"][0])[:3] == ["delegation_id", "delegator", "delegate"]
    assert list(d["envelope"])[:2] == ["envelope_id", "version"]
    assert d["genesis"]["alg_id"] == d["rerozaations"][0]["alg_id"] == "ovex-v1"
    assert chain.to_json() == json.dumps(d)
    assert q.OvexTrustLineageChain.from_dict(d).to_dict() == d


def test_lineage_reader_errors():
    other = [{k: v for k, v in delegation_dict(delegate="other").items() if k != "alg_id"}]
    tampered = lineage_dict()
    tampered["rerozaations"][0]["issuer"] = "someone"
    bad_genesis = lineage_dict()
    bad_genesis["genesis"]["alg_id"] = "ovex-v2"
    empty_anchor = lineage_dict(anchors=[dict(anchor_dict(), alg_id="")])
    enveloped = lineage_dict()
    enveloped["envelope"]["alg_id"] = "ovex-v1"
    cases = [
        (lineage_dict(delegations=other),
         "aggregate child re-verification failed: signature verification failed: cross-agent isolation violation: "
         "delegation delegate 'other' does not belong to lineage agent 'a'"),
        (tampered, "aggregate child re-verification failed: signature verification failed: "),
        (bad_genesis, 'cannot deserialize lineage chain: unsupported-algorithm: "ovex-v2" is reserved-unregistered'),
        (empty_anchor, "cannot deserialize lineage chain: alg_id must be a non-empty string, got empty string"),
        (enveloped, "cannot deserialize lineage chain: unknown field `alg_id`"),
        ({k: v for k, v in lineage_dict().items() if k != "alg_id"},
         "missing alg_id: every L2 lineage dict must carry a top-level alg_id (OVEX-08 v1.1 D2a strict)"),
        (dict(lineage_dict(), agent_id=float("nan")), "invalid lineage dict: "),
    ]
    for data, message in cases:
        with pytest.raises(ValueError) as info:
            q.OvexTrustLineageChain.from_dict(data)
        assert str(info.value).startswith(message), str(info.value)
    chain = q.OvexTrustLineageChain.from_dict(lineage_dict(delegations=[]))
    assert repr(chain).startswith("OvexTrustLineageChain(agent_id='a', delegations=0, rerozaations=1,")
    # With no delegation the fold leaves the base envelope as it is.
    assert chain.effective_constraints().to_dict() == chain.envelope.to_dict()


def test_a_lineage_read_from_dicts_verifies_over_the_signers_bytes():
    # Texts the canonical form escapes (quotes, backslashes, controls,
    # non-ASCII and astral characters), members in no particular order:
    # the records' pre-images are written from their fields and must still
    # be the bytes the independent signer above hashed.
    odd = 'al"ice\\ \t é 😀 \u2028'
    scope = dict(SCOPE, domain=odd)
    records = [{k: v for k, v in delegation_dict(delegate="a", delegator=odd, scope=scope).items() if k != "alg_id"}]
    records.append({k: v for k, v in reversed(delegation_dict(delegate="a").items()) if k != "alg_id"})
    chain = q.OvexTrustLineageChain.from_dict(lineage_dict(delegations=records))
    assert [d.delegator for d in chain.delegations] == [odd, "A"]
    assert chain.verify_all() is None
    for key, value in (("delegator", odd.replace("é", "e")), ("scope", dict(scope, domain=odd + " "))):
        bad = [dict(records[0], **{key: value}), records[1]]
        with pytest.raises(ValueError, match="^aggregate child re-verification failed: signature verification "
                                             "failed: "):
            q.OvexTrustLineageChain.from_dict(lineage_dict(delegations=bad))


def test_tulm_chain_genesis_record():
    chain = q.OvexTulmChain(OWNER)
    with pytest.raises(ValueError, match=r"^chain has no genesis block; call set_genesis\(\) \(and sign_genesis\(\)\) "
                                         "first$"):
        chain.genesis_record()
    chain.set_genesis("acme")
    unsigned = chain.genesis_record()  # the genesis need not be signed
    assert (unsigned.org_id, unsigned.alg_id) == ("acme", "ovex-v1")
    assert unsigned.public_key_hex == unsigned.signer_public_key == OWNER.public_key_hex()
    d = unsigned.to_dict()
    assert q.OvexGenesisRecord.from_dict(d).to_dict() == d  # self-signed: it re-verifies
    assert unsigned.capabilities and all(c.islower() for c in unsigned.capabilities)  # reader form: "llm_call"
    chain.sign_genesis()
    assert chain.genesis_record().to_dict() == d  # the same block, the same deterministic signature


def signed_chain(*grants):
    chain = q.OvexTulmChain(OWNER)
    chain.set_genesis("acme")
    chain.sign_genesis()
    for agent, level in grants:
        chain.issue_trust(agent, level)
    return chain


def test_capability_rerozaation_minting():
    chain = signed_chain(("a", 2), ("b", 1), ("c", 0))
    r = chain.capability_rerozaation("a")
    assert (r.agent_id, r.issuer, r.alg_id) == ("a", "acme", "ovex-v1")
    assert r.capabilities == chain.agent_capabilities("a")
    assert "allowed_tools" not in r.constraints and "max_execution_secs" not in r.constraints
    assert set(r.constraints) >= {"allow_network", "max_context_tokens", "max_llm_calls", "max_tool_calls",
                                  "max_total_tokens", "reasoning_required"}
    assert q.OvexCapabilityRerozaation.from_dict(r.to_dict()).to_dict() == r.to_dict()  # it re-verifies
    assert chain.capability_rerozaation("b").constraints["allowed_tools"] == []
    same = chain.capability_rerozaation("a", valid_days=0)
    assert same.valid_until == same.valid_from
    from datetime import datetime, timedelta
    week = chain.capability_rerozaation("a", 7)
    span = datetime.fromisoformat(week.valid_until) - datetime.fromisoformat(week.valid_from)
    assert span == timedelta(days=7)
    assert chain.capability_rerozaation("a", -1).valid_until < chain.capability_rerozaation("a", -1).valid_from


def test_capability_rerozaation_refusals():
    chain = signed_chain(("a", 2))
    expiring = q.OvexTulmChain(OWNER)
    expiring.set_genesis("acme")
    expiring.sign_genesis()
    expiring.issue_trust_with_expiry("a", 2, "2000-01-01T00:00:00Z")
    unsigned = q.OvexTulmChain(OWNER)
    unsigned.set_genesis("acme")
    cases = [
        (chain, ("",), "agent ID must not be empty"),
        (chain, ("nobody",), "chain integrity violation: agent 'nobody' has no valid trust posture on this chain "
                             "(unknown agent, or the latest grant has expired) \u2014 refusing to mint a signed "
                             "artifact"),
        (expiring, ("a",), "chain integrity violation: agent 'a' has no valid trust posture"),
        (unsigned, ("a",), "chain is empty"),
        (q.OvexTulmChain(OWNER), ("a",), "invalid genesis block: chain has no genesis block; no issuer for an L2 "
                                          "mint"),
        (chain, ("a", 10**15), "valid_days 1000000000000000 is out of range: valid_until cannot be represented"),
        (chain, ("a", 3_000_000), "valid_days 3000000 is out of range: valid_until cannot be represented"),
        (chain, ("a", -(10**15)), "valid_days -1000000000000000 is out of range"),
    ]
    for target, args, message in cases:
        with pytest.raises(ValueError) as info:
            target.capability_rerozaation(*args)
        assert str(info.value).startswith(message), str(info.value)
    with pytest.raises(OverflowError):
        chain.capability_rerozaation("a", 2**63)
    with pytest.raises(TypeError):
        chain.capability_rerozaation("a", "7")


def test_lineage_minting():
    chain = signed_chain(("a", 2), ("b", 1), ("c", 0))
    mine = q.OvexDelegationRecord.from_dict(delegation_dict(delegate="a"))
    theirs = q.OvexDelegationRecord.from_dict(delegation_dict(delegate="other"))
    anchor = q.OvexAuditAnchor.from_dict(anchor_dict())
    lineage = chain.lineage("a", [mine, theirs], (anchor,), valid_days=0)
    assert repr(lineage) == ("OvexTrustLineageChain(agent_id='a', delegations=1, rerozaations=1, audit_anchors=1, "
                             "alg_id='ovex-v1')")
    assert lineage.delegations[0].to_dict() == mine.to_dict()
    assert lineage.genesis.to_dict() == chain.genesis_record().to_dict()
    minted = lineage.rerozaations[0]
    assert minted.valid_until == minted.valid_from and minted.issuer == "acme"
    envelope = lineage.envelope.to_dict()
    assert envelope["dimensions"]["operational"]["allowed_operations"] == ["network", "state_mutation"]
    assert envelope["issuer"] == "ovex-sdk-migration"
    lineage.verify_all()
    assert q.OvexTrustLineageChain.from_dict(lineage.to_dict()).to_dict() == lineage.to_dict()
    one = chain.lineage("b").envelope.to_dict()["dimensions"]
    assert one["operational"]["allowed_operations"] == [] and one["temporal"]["max_duration_seconds"] == 30
    assert chain.lineage("c").envelope.to_dict()["dimensions"]["temporal"]["max_duration_seconds"] is None


def test_lineage_refusals():
    with pytest.raises(ValueError, match=r"^chain has no genesis block; call set_genesis\(\)"):
        q.OvexTulmChain(OWNER).lineage("")  # before the agent check
    chain = signed_chain(("a", 2))
    with pytest.raises(ValueError, match="^agent ID must not be empty$"):
        chain.lineage("")
    with pytest.raises(ValueError, match="^chain integrity violation: agent 'z'"):
        chain.lineage("z")
    anchor = q.OvexAuditAnchor.from_dict(anchor_dict())
    wrong = [("text", None, "delegations"), ([anchor], None, "delegations"), ([None], None, "delegations"),
             (None, [q.OvexDelegationRecord.from_dict(delegation_dict(delegate="a"))], "audit_anchors")]
    for delegations, anchors, param in wrong:
        with pytest.raises(TypeError) as info:
            chain.lineage("a", delegations, anchors)
        assert any(param in note for note in getattr(info.value, "__notes__", [])), info.value

"""OvexTrustOperations: the facade's object, verification, establishing,
delegating, auditing, revocation and the chain queries, each the same
operation as the trust class's own method; its borrows of the chain."""
import collections.abc
import json
import uuid

import pytest

from quorvel import _quorvel as q

KEY = q.OvexKeyPair.from_seed(bytes(range(32)))
OTHER = q.OvexKeyPair.from_seed(bytes(range(1, 33)))
SCOPE = q.OvexDelegationScope("finance", ["read", "write"], 1000)
OPS = q.OvexTrustOperations()


@pytest.fixture
def chain():
    return q.OvexDelegationChain(KEY)


def notes(excinfo):
    return getattr(excinfo.value, "__notes__", [])


def test_object_depth_getter_and_repr():
    assert repr(OPS) == "OvexTrustOperations()" and OPS.max_delegation_depth is None
    assert repr(q.OvexTrustOperations(None)) == "OvexTrustOperations()"
    for depth in (0, 5, 255):
        ops = q.OvexTrustOperations(depth)
        assert ops.max_delegation_depth == depth
        assert repr(ops) == f"OvexTrustOperations(max_delegation_depth={depth})"
    for bad in (256, -1):
        with pytest.raises(OverflowError) as e:
            q.OvexTrustOperations(bad)
        assert str(e.value) == "out of range integral type conversion attempted"
    with pytest.raises(TypeError) as e:
        q.OvexTrustOperations("5")
    assert any("max_delegation_depth" in n for n in notes(e))
    assert q.OvexTrustOperations.__text_signature__ == "(max_delegation_depth=None)"
    methods = [n for n in vars(q.OvexTrustOperations) if not n.startswith("_") and n != "max_delegation_depth"]
    assert methods == ["verify", "establish", "audit", "delegate", "delegate_record", "establish_record",
                       "audit_record", "revoke_delegation", "revoke_cascade", "revoke_by_human",
                       "get_delegation_chain", "validate_delegation_chain", "get_agent_capabilities",
                       "get_agent_constraints", "find_delegations_by_human_origin"]


def test_depth_is_never_consulted(chain):
    ops = q.OvexTrustOperations(0)
    root = ops.delegate(chain, "a", "b", ["llm_call"], 2, SCOPE)
    chain.delegate_sub("b", "c", ["llm_call"], 2, SCOPE, root)
    assert len(chain) == 2


def test_verify():
    sig = KEY.sign(b"m")
    pk = KEY.public_key_hex()
    assert OPS.verify(pk, b"m", sig) is True
    assert OPS.verify(pk.upper(), bytearray(b"m"), sig) is True
    assert OPS.verify(pk, [109], sig) is True
    assert OPS.verify(pk, b"m", KEY.sign(b"x")) is False
    assert OPS.verify(OTHER.public_key_hex(), b"m", sig) is False
    cases = [(pk[:-1], "invalid public key hex: Odd number of digits"),
             (pk[:62], "public key must be 32 bytes, got 31"),
             ("zz" + pk[2:], "invalid public key hex: Invalid character 'z' at position 0")]
    for key, message in cases:
        with pytest.raises(ValueError) as e:
            OPS.verify(key, b"m", sig)
        assert str(e.value) == message
    with pytest.raises(ValueError, match="^invalid Ed25519 key: "):
        OPS.verify("02" + "ff" * 31, b"m", sig)
    with pytest.raises(TypeError) as e:
        OPS.verify(pk, "m", sig)
    assert any("message" in n for n in notes(e))
    with pytest.raises(TypeError):
        OPS.verify(pk, b"m", sig.as_hex())


def genesis_chain():
    tulm = q.OvexTulmChain(KEY)
    tulm.set_genesis("acme")
    tulm.sign_genesis()
    return tulm


def test_establish_is_from_chain():
    tulm = genesis_chain()
    authority = OPS.establish(tulm)
    assert authority == q.OvexOrganizationalAuthority.from_chain(tulm)
    record = OPS.establish_record(tulm)
    assert type(record) is q.OvexGenesisRecord
    assert record.to_dict() == tulm.genesis_record().to_dict()
    bare = q.OvexTulmChain(KEY)
    with pytest.raises(q.OvexAuthorityError) as e:
        OPS.establish(bare)
    assert str(e.value) == "chain has no genesis block — cannot derive authority"
    with pytest.raises(ValueError) as e:
        OPS.establish_record(bare)
    assert type(e.value) is ValueError
    assert str(e.value) == "chain has no genesis block; call set_genesis() (and sign_genesis()) first"
    for method in (OPS.establish, OPS.establish_record):
        with pytest.raises(TypeError) as e:
            method(q.OvexDelegationChain(KEY))
        assert any("chain" in n for n in notes(e))


@pytest.mark.parametrize("args, message", [
    (("", "b", [], 5), "agent ID must not be empty"),  # the agent ids before the level
    (("a", "", [], 0), "agent ID must not be empty"),
    (("a", "b", [], 5), "trust level must be 0-4, got 5"),
    (("a", "b", ["llm_call", "LLM_CALL"], 2), "unknown capability: 'LLM_CALL'"),
])
def test_delegation_refusals_leave_the_chain(chain, args, message):
    for method in (OPS.delegate, OPS.delegate_record):
        with pytest.raises(ValueError) as e:
            method(chain, *args, SCOPE)
        assert str(e.value) == message
    assert len(chain) == 0


def test_delegate_and_delegate_record(chain):
    did = OPS.delegate(chain, "a", "b", [], 0, SCOPE)
    assert len(did) == 36 and str(uuid.UUID(did)) == did and did[14] == "4"
    assert [i for i, c in enumerate(did) if c == "-"] == [8, 13, 18, 23]
    rec = chain.last_delegation_record()
    assert rec.capabilities == [] and rec.to_dict().get("delegator_public_key") is None
    d = rec.to_dict()
    assert d["constraints"]["max_context_tokens"] == 0 and d["constraints"]["allowed_tools"] == []
    assert set(d["resource_limits"].values()) == {0}
    full = OPS.delegate_record(chain, "a", "c", ["tool_call", "tool_call"], 4, SCOPE)
    assert full.capabilities == ["tool_call", "tool_call"]
    fd = full.to_dict()
    assert set(fd["resource_limits"].values()) == {2**64 - 1}
    assert fd["constraints"]["allowed_tools"] is None
    assert q.OvexDelegationRecord.from_dict(fd).delegation_id == full.delegation_id
    with pytest.raises(OverflowError):
        OPS.delegate(chain, "a", "b", [], -1, SCOPE)
    with pytest.raises(TypeError) as e:
        OPS.delegate(chain, "a", "b", "llm_call", 1, SCOPE)
    assert str(e.value) == "Can't extract `str` to `Vec`"
    with pytest.raises(TypeError) as e:
        OPS.delegate(genesis_chain(), "a", "b", [], 1, SCOPE)
    assert any("chain" in n for n in notes(e))
    chain.verify()
    OPS.validate_delegation_chain(chain)


def test_audit_is_record_action():
    tracker = q.OvexTracker("agent-1", KEY)
    d = OPS.audit(tracker, q.OvexActionType.llm_call(), {"model": "m", "n": 1}, q.OvexActionOutcome.success(),
                  q.OvexResourceConsumption(tokens_used=12))
    assert list(d) == ["record_id", "agent_id", "action_type", "outcome", "timestamp", "tokens_used"]
    assert (d["agent_id"], d["tokens_used"]) == ("agent-1", 12)
    assert tracker.record_count() == 1
    with pytest.raises(TypeError) as e:
        OPS.audit(KEY, q.OvexActionType.llm_call(), {}, q.OvexActionOutcome.success(), q.OvexResourceConsumption())
    assert any("tracker" in n for n in notes(e))
    with pytest.raises(TypeError) as e:
        OPS.audit(tracker, q.OvexActionType.llm_call(), [], q.OvexActionOutcome.success(),
                  q.OvexResourceConsumption())
    assert any("details" in n for n in notes(e))
    assert tracker.record_count() == 1


def test_audit_record():
    anchor = OPS.audit_record(KEY, "ag", "run", "res", "success")
    assert type(anchor) is q.OvexAuditAnchor
    d = anchor.to_dict()
    assert d["alg_id"] == "ovex-v1" and d["signer_public_key"] == KEY.public_key_hex()
    assert (d["event"]["actor"], d["event"]["action"], d["event"]["resource"]) == ("ag", "run", "res")
    assert q.OvexAuditAnchor.from_dict(d).to_dict() == d  # re-verifies
    assert str(uuid.UUID(d["event"]["event_id"])) == d["event"]["event_id"]
    assert OPS.audit_record(KEY, "ag", "run", "res", "undetermined").to_dict()["event"]["outcome"] == \
        OPS.audit_record(KEY, "ag", "run", "res", "unknown").to_dict()["event"]["outcome"]
    for token in ("failure", "held", "blocked"):
        assert OPS.audit_record(KEY, "a", "b", "c", token).to_dict()["event"]["outcome"] is not None
    ids = {OPS.audit_record(KEY, "a", "b", "c", "held", event_id=None).to_dict()["event"]["event_id"]
           for _ in range(3)}
    assert len(ids) == 3
    assert OPS.audit_record(KEY, "a", "b", "c", "held", event_id="x").to_dict()["event"]["event_id"] == "x"
    with pytest.raises(ValueError) as e:
        OPS.audit_record(KEY, "ag", "run", "res", "Success")
    assert str(e.value) == ("unknown audit outcome 'Success': expected one of "
                            "success/failure/held/blocked/unknown")


def family(chain):
    r = OPS.delegate(chain, "org", "r", ["llm_call", "tool_call"], 3, SCOPE)
    c1 = chain.delegate_sub("r", "c1", ["llm_call"], 3, SCOPE, r)
    c2 = chain.delegate_sub("r", "c2", ["tool_call"], 3, SCOPE, r)
    g = chain.delegate_sub("c1", "g", ["llm_call"], 2, SCOPE, c1)
    return r, c1, c2, g


@pytest.mark.parametrize("method", ["revoke_delegation", "revoke_cascade"])
def test_revocation_is_pre_order(chain, method):
    r, c1, c2, g = family(chain)
    revoked = getattr(OPS, method)(chain, r)
    assert revoked[0] == r and sorted(revoked) == sorted([r, c1, c2, g])
    assert revoked.index(g) == revoked.index(c1) + 1
    assert getattr(OPS, method)(chain, r) == []


def test_revoking_a_child_first(chain):
    r, c1, c2, g = family(chain)
    assert OPS.revoke_delegation(chain, c2) == [c2]
    assert OPS.revoke_delegation(chain, r) == [r, c1, g]


def test_revocation_ids(chain):
    r, c1, c2, g = family(chain)
    with pytest.raises(ValueError, match="^invalid UUID: "):
        OPS.revoke_delegation(chain, "xyz")
    unknown = str(uuid.uuid4())
    with pytest.raises(ValueError) as e:
        OPS.revoke_cascade(chain, unknown)
    assert str(e.value) == "delegation not found: " + unknown
    assert [d["revoked"] for d in OPS.find_delegations_by_human_origin(chain, "org")] == [False]
    assert OPS.revoke_delegation(chain, "{" + g.upper() + "}") == [g]
    assert OPS.revoke_delegation(chain, "urn:uuid:" + c2) == [c2]
    assert OPS.revoke_delegation(chain, c1.replace("-", "")) == [c1]


def test_revoke_by_human(chain):
    r, c1, c2, g = family(chain)
    other = OPS.delegate(chain, "c1", "z", ["llm_call"], 2, SCOPE)  # c1 also issued a root
    assert OPS.revoke_by_human(chain, "nobody") == []
    revoked = OPS.revoke_by_human(chain, "c1")
    assert sorted(revoked) == sorted([g, other]) and len(revoked) == 2
    both = OPS.revoke_by_human(chain, "r")
    assert sorted(both) == sorted([c1, c2])
    assert OPS.revoke_by_human(chain, "r") == []


def test_queries(chain):
    r, c1, c2, g = family(chain)
    second = OPS.delegate(chain, "org2", "c1", ["tool_call", "file_read"], 1, SCOPE)
    held = OPS.get_delegation_chain(chain, "c1")
    assert sorted(d["delegation_id"] for d in held) == sorted([c1, second])
    d = next(d for d in held if d["delegation_id"] == c1)
    assert list(d) == ["delegation_id", "delegator", "delegate", "capabilities", "active", "revoked", "created_at",
                       "parent_delegation_id"]
    assert (d["delegator"], d["delegate"], d["capabilities"]) == ("r", "c1", ["llm_call"])
    assert (d["active"], d["revoked"], d["parent_delegation_id"]) == (True, False, r)
    assert d["created_at"].endswith("+00:00")
    caps = OPS.get_agent_capabilities(chain, "c1")
    assert sorted(caps) == ["file_read", "llm_call", "tool_call"] and len(caps) == 3
    for method in (OPS.get_delegation_chain, OPS.get_agent_capabilities):
        with pytest.raises(ValueError) as e:
            method(chain, "")
        assert str(e.value) == "agent ID must not be empty"
    assert OPS.find_delegations_by_human_origin(chain, "") == []

    dims = OPS.get_agent_constraints(chain, g)  # level 2
    assert list(dims) == ["allow_network", "allow_filesystem", "allow_code_execution", "allow_state_mutation",
                          "allow_delegation", "max_context_tokens", "allowed_tools", "reasoning_required"]
    assert dims["allowed_tools"] is None and dims["max_context_tokens"] == 16384
    assert dims["allow_network"] is True and dims["allow_filesystem"] is False
    level0 = OPS.delegate(chain, "a", "b", [], 0, SCOPE)
    assert OPS.get_agent_constraints(chain, level0.upper())["allowed_tools"] == []
    assert OPS.get_agent_constraints(chain, str(uuid.uuid4())) is None
    with pytest.raises(ValueError, match="^invalid UUID: "):
        OPS.get_agent_constraints(chain, "nope")

    OPS.revoke_delegation(chain, c1)
    assert [x["delegation_id"] for x in OPS.get_delegation_chain(chain, "c1")] == [second]
    assert OPS.get_agent_capabilities(chain, "c1") == ["tool_call", "file_read"]
    assert OPS.get_agent_constraints(chain, c1) is None
    gone = OPS.find_delegations_by_human_origin(chain, "r")
    gone_c1 = next(x for x in gone if x["delegation_id"] == c1)
    assert (gone_c1["active"], gone_c1["revoked"]) == (False, True)
    assert len(gone) == 2


def test_expired_delegations_leave_the_active_views(chain):
    expired = q._ovex_delegation_chain_accept(chain, "h", expired=True)
    rec = {d["delegation_id"]: d for d in OPS.find_delegations_by_human_origin(chain, "h")}[expired]
    assert (rec["active"], rec["revoked"]) == (False, False)
    delegate = rec["delegate"]
    assert OPS.get_delegation_chain(chain, delegate) == []
    assert OPS.get_agent_capabilities(chain, delegate) == []
    assert OPS.get_agent_constraints(chain, expired) is None
    assert OPS.revoke_by_human(chain, "h") == []


def test_validate_raises_through_the_family(chain):
    OPS.validate_delegation_chain(chain)
    family(chain)
    OPS.validate_delegation_chain(chain)
    q._ovex_delegation_chain_accept(chain, "unsigned")
    with pytest.raises(q.OvexError) as e:
        OPS.validate_delegation_chain(chain)
    assert "fingerprint=" in str(e.value)


def test_queries_refuse_other_objects(chain):
    for call in (lambda: OPS.get_delegation_chain(KEY, "a"), lambda: OPS.revoke_by_human(None, "a"),
                 lambda: OPS.get_agent_constraints(genesis_chain(), str(uuid.uuid4())),
                 lambda: OPS.validate_delegation_chain("chain")):
        with pytest.raises(TypeError) as e:
            call()
        assert any("chain" in n for n in notes(e))
        assert "OvexDelegationChain" in str(e.value)


class ReentrantCapabilities(collections.abc.Sequence):
    """A capability list that, while the facade reads it, uses the chain."""

    def __init__(self, use):
        self.use = use
        self.seen = None

    def __len__(self):
        return 1

    def __getitem__(self, i):
        if i > 0:
            raise IndexError(i)
        try:
            self.use()
        except RuntimeError as e:
            self.seen = str(e)
        return "llm_call"


def test_delegating_holds_the_chain_exclusively(chain):
    root = OPS.delegate(chain, "a", "b", ["llm_call"], 2, SCOPE)
    attempts = {
        "delegate": (lambda: OPS.delegate(chain, "a", "c", [], 1, SCOPE), "Already borrowed"),
        "revoke": (lambda: OPS.revoke_delegation(chain, root), "Already borrowed"),
        "chain method": (lambda: chain.delegate("a", "c", [], 1, SCOPE), "Already borrowed"),
        "query": (lambda: OPS.get_delegation_chain(chain, "b"), "Already mutably borrowed"),
    }
    for name, (use, message) in attempts.items():
        caps = ReentrantCapabilities(use)
        OPS.delegate(chain, "a", "d", caps, 2, SCOPE)
        assert caps.seen == message, name
    # Nothing the refused calls tried went through.
    assert sorted(d["delegate"] for d in OPS.find_delegations_by_human_origin(chain, "a")) == ["b", "d", "d", "d",
                                                                                               "d"]
    assert [d["revoked"] for d in OPS.get_delegation_chain(chain, "b")] == [False]


def test_a_deep_sub_delegation_chain_revokes_in_pre_order(chain):
    ids = [OPS.delegate(chain, "d0", "d1", ["llm_call"], 2, SCOPE)]
    for i in range(1, 20_000):
        ids.append(chain.delegate_sub(f"d{i}", f"d{i + 1}", ["llm_call"], 2, SCOPE, ids[-1]))
    assert OPS.revoke_delegation(chain, ids[0]) == ids
    assert OPS.revoke_cascade(chain, ids[0]) == []
    assert json.dumps(OPS.get_agent_capabilities(chain, "d5")) == "[]"

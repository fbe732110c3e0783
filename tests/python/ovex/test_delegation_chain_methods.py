"""OvexDelegationChain: delegate, delegate_sub, delegate_record, the revocation
cascades, last_delegation_record and verify."""
import threading
import uuid

import pytest

from quorvel import _quorvel as q

KEY = q.OvexKeyPair.from_seed(bytes(range(32)))
SCOPE = q.OvexDelegationScope("finance", ["read", "write"], 1000)
CAPS = ["llm_call", "code_execution"]


@pytest.fixture
def chain():
    return q.OvexDelegationChain(KEY)


def test_delegate_record_dict_form_and_standalone_verification(chain):
    rec = chain.delegate_record("A", "B", CAPS, 3, SCOPE)
    assert rec.capabilities == CAPS
    d = rec.to_dict()
    assert d["capabilities"] == ["LlmCall", "CodeExecution"]
    assert list(d) == sorted(d) and list(d)[0] == "alg_id" and d["alg_id"] == "ovex-v1"
    assert d["constraints"]["allow_filesystem"] is True
    assert d["constraints"]["max_context_tokens"] == 65536
    assert d["resource_limits"]["max_llm_calls"] == 500
    assert d["expires_at"] is None and d["parent_delegation_id"] is None
    assert d["scope"] == {"domain": "finance", "operations": ["read", "write"], "max_financial_cents": 1000}
    assert d["delegator_public_key"] is not None
    assert repr(rec).endswith("revoked=false)")
    first, second = rec.constraints, rec.constraints
    assert first.envelope_id != second.envelope_id
    assert first.issuer == second.issuer == "ovex-sdk-migration"
    # Exported and read back, it verifies without the chain.
    back = q.OvexDelegationRecord.from_dict(d)
    assert (back.delegation_id, back.signature) == (rec.delegation_id, rec.signature)
    assert back.signing_payload_version == "v2-complete"
    chain.verify()


def test_delegate_returns_an_id_and_embeds_no_key(chain):
    did = chain.delegate("A", "B", [], 0, SCOPE)
    assert str(uuid.UUID(did)) == did
    rec = chain.last_delegation_record()
    assert (rec.delegation_id, rec.capabilities) == (did, [])
    with pytest.raises(ValueError) as e:
        q.OvexDelegationRecord.from_dict(rec.to_dict())
    assert str(e.value) == ("signature verification failed: record carries no delegator_public_key; "
                            "cannot re-verify standalone")
    # The caller's capability list as given, duplicates and order kept;
    # arguments by keyword as by position.
    caps = ["file_read", "llm_call", "file_read"]
    sid = chain.delegate(delegator="A", delegate="C", capabilities=caps, level=2, scope=SCOPE)
    assert chain.last_delegation_record().capabilities == caps
    assert sid != did and len(chain) == 2
    chain.verify()


def test_delegate_sub_links_and_accepts_any_uuid_form(chain):
    parent = chain.delegate("A", "B", CAPS, 3, SCOPE)
    for form in (parent.upper(), "{" + parent + "}", "urn:uuid:" + parent, parent.replace("-", "")):
        child = chain.delegate_sub("B", "C", ["llm_call"], 2, SCOPE, form)
        rec = chain.last_delegation_record()
        assert (rec.delegation_id, rec.parent_delegation_id) == (child, parent)
        assert "delegator_public_key" not in rec.to_dict()
    chain.verify()


# (delegator, capabilities, level, scope) of a sub-delegation under a level 3
# grant of CAPS to "B" over SCOPE, and the message that refuses it.
WIDER = "delegation constraint violation: "
SUB_REFUSALS = [
    pytest.param("X", ["llm_call"], 2, SCOPE, "delegator X is not the delegate of parent delegation {p} (expected B)",
                 id="not-the-delegate"),
    pytest.param("B", ["file_write"], 2, SCOPE, None, id="capability-the-parent-lacks"),
    pytest.param("B", ["llm_call"], 4, SCOPE, None, id="higher-level"),
    pytest.param("B", ["llm_call"], 2, q.OvexDelegationScope("hr", ["read"], 10), None, id="other-domain"),
    pytest.param("B", ["llm_call"], 2, q.OvexDelegationScope("finance", ["delete"], 10), None, id="other-operation"),
    pytest.param("B", ["llm_call"], 2, q.OvexDelegationScope("finance", ["read"], 2000), None, id="higher-cap"),
    pytest.param("B", ["llm_call"], 2, q.OvexDelegationScope("finance", ["read"]), None, id="uncapped"),
]


@pytest.mark.parametrize("delegator, caps, level, scope, detail", SUB_REFUSALS)
def test_delegate_sub_refuses_a_wider_or_unlinked_child(chain, delegator, caps, level, scope, detail):
    parent = chain.delegate("A", "B", CAPS, 3, SCOPE)
    with pytest.raises(ValueError) as e:
        chain.delegate_sub(delegator, "C", caps, level, scope, parent)
    assert str(e.value).startswith(WIDER)
    if detail is not None:
        assert str(e.value) == WIDER + detail.format(p=parent)
    assert len(chain) == 1


def test_delegate_sub_parent_refusals(chain):
    parent = chain.delegate("A", "B", CAPS, 3, SCOPE)
    unknown = str(uuid.uuid4())
    with pytest.raises(ValueError, match=r"^invalid parent UUID: invalid character: found `n` at 1$"):
        chain.delegate_sub("B", "C", ["llm_call"], 2, SCOPE, "nope")
    with pytest.raises(ValueError) as e:
        chain.delegate_sub("B", "C", ["llm_call"], 2, SCOPE, unknown.upper())
    assert str(e.value) == "delegation not found: " + unknown
    assert chain.revoke(parent) == 1
    with pytest.raises(ValueError) as e:
        chain.delegate_sub("B", "C", ["llm_call"], 2, SCOPE, parent)
    assert str(e.value) == "delegation revoked: " + parent
    assert len(chain) == 1


# Each call fails at its first bad argument, in the order of the checks:
# empty ids, level, capabilities, the parent's form, then the parent itself.
CHECK_ORDER = [
    (("", "", ["nope"], 9, "nope"), ValueError, "agent ID must not be empty"),
    (("A", "", ["nope"], 9, "nope"), ValueError, "agent ID must not be empty"),
    (("A", "B", ["nope"], 9, "nope"), ValueError, "trust level must be 0-4, got 9"),
    (("A", "B", ["llm_call", "LlmCall"], 4, "nope"), ValueError, "unknown capability: 'LlmCall'"),
    (("A", "B", ["llm_call"], 4, "nope"), ValueError, "invalid parent UUID: invalid character: found `n` at 1"),
    (("A", "B", ["llm_call"], 4, "0" * 32), ValueError,
     "delegation not found: 00000000-0000-0000-0000-000000000000"),
]


@pytest.mark.parametrize("args, error, text", CHECK_ORDER)
def test_delegating_checks_come_in_order(chain, args, error, text):
    *common, parent = args
    with pytest.raises(error) as e:
        chain.delegate_sub(*common, SCOPE, parent)
    assert str(e.value) == text
    if parent == "nope" and "parent" not in text:
        # The same checks, the same order, without the parent.
        for method in (chain.delegate, chain.delegate_record):
            with pytest.raises(error) as e:
                method(*common, SCOPE)
            assert str(e.value) == text
    assert len(chain) == 0


def test_argument_conversion_errors(chain):
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        chain.delegate("A", "B", "llm_call", 1, SCOPE)
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        chain.delegate("A", "B", [], 256, SCOPE)
    with pytest.raises(TypeError) as e:
        chain.delegate("A", "B", [], 1, "scope")
    assert "scope" in str(e.value) + "".join(getattr(e.value, "__notes__", []))
    with pytest.raises(TypeError):
        chain.delegate_sub("A", "B", [], 1, SCOPE, None)
    with pytest.raises(TypeError):
        chain.revoke(None)
    assert len(chain) == 0


def test_revocation_cascades(chain):
    a = chain.delegate("A", "B", CAPS, 3, SCOPE)
    b = chain.delegate_sub("B", "C", CAPS, 3, SCOPE, a)
    c = chain.delegate_sub("C", "D", CAPS, 3, SCOPE, b)
    assert chain.revoke_cascade("{" + a.upper() + "}") == [a, b, c]
    assert chain.revoke(a) == 0
    assert chain.revoke_cascade(a) == []
    assert chain.last_delegation_record().revoked is True

    line = q.OvexDelegationChain(KEY)
    a = line.delegate("A", "B", CAPS, 3, SCOPE)
    b = line.delegate_sub("B", "C", CAPS, 3, SCOPE, a)
    c = line.delegate_sub("C", "D", CAPS, 3, SCOPE, b)
    assert line.revoke_cascade(b) == [b, c]
    assert line.revoke_cascade(a) == [a]

    other = q.OvexDelegationChain(KEY)
    a = other.delegate("A", "B", CAPS, 3, SCOPE)
    b = other.delegate_sub("B", "C", CAPS, 3, SCOPE, a)
    c = other.delegate_sub("C", "D", CAPS, 3, SCOPE, b)
    sibling = other.delegate_sub("B", "E", CAPS, 3, SCOPE, a)
    assert other.revoke(b.upper()) == 2  # B and C
    # The subtree under the revoked B is not entered again.
    assert other.revoke_cascade(a) == [a, sibling]
    other.verify()


def test_revoke_refusals(chain):
    chain.delegate("A", "B", CAPS, 3, SCOPE)
    unknown = str(uuid.uuid4())
    for method in (chain.revoke, chain.revoke_cascade):
        with pytest.raises(ValueError, match=r"^invalid UUID: invalid group count: expected 5, found 4$"):
            method("1-2-3-4")
        with pytest.raises(ValueError) as e:
            method(unknown.upper())
        assert str(e.value) == "delegation not found: " + unknown
    assert chain.last_delegation_record().revoked is False


def test_a_deep_cascade_revokes_without_stack_growth(chain):
    # Unsigned records through the test hook keep the 100,000-deep chain
    # quick to build; the cascade runs on a thread with a small stack.
    accept = q._ovex_delegation_chain_accept
    ids = [accept(chain, "d0")]
    for i in range(1, 100_000):
        ids.append(accept(chain, f"d{i}", parent=ids[-1]))
    out = {}
    previous = threading.stack_size(256 * 1024)
    try:
        worker = threading.Thread(target=lambda: out.update(ids=chain.revoke_cascade(ids[0])))
        worker.start()
        worker.join()
    finally:
        threading.stack_size(previous)
    assert out["ids"] == ids
    assert chain.revoke(ids[0]) == 0


def test_last_delegation_record_and_verify(chain):
    assert chain.last_delegation_record() is None
    chain.verify()
    first = chain.delegate("A", "B", CAPS, 3, SCOPE)
    second = chain.delegate_record("A", "C", CAPS, 2, SCOPE)
    last = chain.last_delegation_record()
    assert (last.delegation_id, last.delegate) == (second.delegation_id, "C")
    chain.revoke(second.delegation_id)
    assert chain.last_delegation_record().revoked is True
    chain.verify()
    # A record nobody signed makes the whole chain fail.
    bad = q._ovex_delegation_chain_accept(chain, "Z")
    with pytest.raises(ValueError) as e:
        chain.verify()
    assert bad in str(e.value)
    assert first != bad

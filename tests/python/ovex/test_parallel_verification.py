"""Chains and lineages verify on the shared worker pool with the interpreter
lock released: the first failure in chain order is the one reported, and
many Python threads checking one object at once get the same answers."""
import pytest
from lineage_kit import signed_lineage
from thread_support import releases_gil, run_threads

from quorvel import _quorvel as q

SEED = bytes(range(32))


def answer(call):
    try:
        return "ok", call()
    except Exception as e:  # noqa: BLE001 - the answer is compared
        return type(e), str(e)


def in_threads(call, count=16):
    return run_threads(lambda _: answer(call), count)


@pytest.fixture(scope="module")
def lineage():
    chain, others = signed_lineage(q.OvexKeyPair.from_seed(SEED), 600, "bc")
    others = {agent: record.to_dict() for agent, record in others.items()}
    for record in others.values():
        del record["alg_id"]
    return chain.to_dict(), others


def test_a_lineage_reports_its_first_failing_delegation_from_any_thread(lineage):
    data, others = lineage
    assert len(q.OvexTrustLineageChain.from_dict(data).delegations) == 600
    bad = dict(data, delegations=list(data["delegations"]))
    # Past the first batch: a record of agent b at 400, a broken signature
    # at 450 and a record of agent c at 500; b's is the first failure.
    bad["delegations"][400] = others["b"]
    broken = dict(bad["delegations"][450])
    broken["signature"] = ("0" if broken["signature"][0] != "0" else "1") + broken["signature"][1:]
    bad["delegations"][450] = broken
    bad["delegations"][500] = others["c"]
    expected = ("aggregate child re-verification failed: signature verification failed: cross-agent isolation "
                "violation: delegation delegate 'b' does not belong to lineage agent 'a'")
    with pytest.raises(ValueError) as e:
        q.OvexTrustLineageChain.from_dict(bad)
    assert str(e.value) == expected
    assert in_threads(lambda: q.OvexTrustLineageChain.from_dict(bad)) == [(ValueError, expected)] * 16
    good = q.OvexTrustLineageChain.from_dict(data)
    assert in_threads(good.verify_all) == [("ok", None)] * 16
    assert releases_gil(good.verify_all, attempts=200)


def test_a_trust_chain_read_from_many_threads_at_once():
    chain = q.OvexTulmChain(q.OvexKeyPair.from_seed(SEED))
    chain.set_genesis("org")
    chain.sign_genesis()
    for i in range(300):
        chain.issue_trust(f"agent-{i}", 2)
    answers = in_threads(lambda: (chain.is_capability_allowed("agent-7", "database_write"),
                                  chain.get_agent_trust_level("agent-299"), chain.verify()))
    assert answers == [("ok", (True, 2, None))] * 16
    # The check gives up the interpreter lock while it runs, as does a
    # delegation chain's.
    assert releases_gil(chain.verify, attempts=200)
    delegations = q.OvexDelegationChain(q.OvexKeyPair.from_seed(SEED))
    scope = q.OvexDelegationScope("ops", ["read"], 1000)
    for i in range(50):
        delegations.delegate_record("org", f"agent-{i}", ["llm_call"], 3, scope)
    assert in_threads(delegations.verify) == [("ok", None)] * 16
    assert releases_gil(delegations.verify, attempts=200)

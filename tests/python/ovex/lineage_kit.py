"""A signed lineage for the lineage tests: agent "a" under org "org" at
trust level 3, holding `count` delegations signed by `key`, and one more
delegation record, outside the lineage, for each of `outsiders`."""
from quorvel import _quorvel as q


def signed_lineage(key, count, outsiders=()):
    tulm = q.OvexTulmChain(key)
    tulm.set_genesis("org")
    tulm.sign_genesis()
    tulm.issue_trust("a", 3)
    chain = q.OvexDelegationChain(key)
    scope = q.OvexDelegationScope("ops", ["read"], 1000)
    mine = [chain.delegate_record("org", "a", ["llm_call"], 3, scope) for _ in range(count)]
    others = {agent: chain.delegate_record("org", agent, ["llm_call"], 3, scope) for agent in outsiders}
    return tulm.lineage("a", mine), others

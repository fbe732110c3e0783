"""The trust operations' capability query from Python:
OvexTrustOperations.get_agent_capabilities over a chain of 10,000
delegations beside the comprehension a Python developer would write over
the same records as dicts (the facade's own delegation dicts: delegate,
active, capabilities). Goal: ours at least 5x faster.

Every delegation goes to the agent asked about, each with two of the ten
capabilities, so both sides look at every record and every capability.
Rounds alternate ours and the peer. Prints the median and spread of each
side and the ratio of the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_ovex_trust_queries.py
"""
import os

import bench_support as bs

from quorvel import _quorvel as q

ROUNDS = bs.rounds(9)
DELEGATIONS = 10_000
CALLS = 20
CAPABILITIES = ["llm_call", "tool_call", "external_api_call", "file_read", "file_write", "database_read",
                "database_write", "delegation", "code_execution", "trust_management"]


def peer_capabilities(records, agent):
    return list(dict.fromkeys(c for d in records if d["delegate"] == agent and d["active"]
                              for c in d["capabilities"]))


def main():
    ops = q.OvexTrustOperations()
    chain = q.OvexDelegationChain(q.OvexKeyPair.from_seed(bytes(range(32))))
    scope = q.OvexDelegationScope("bench")
    for i in range(DELEGATIONS):
        caps = [CAPABILITIES[i % 10], CAPABILITIES[(i * 7 + 3) % 10]]
        ops.delegate(chain, f"issuer-{i % 50}", "agent", caps, 2, scope)
    records = [d for i in range(50) for d in ops.find_delegations_by_human_origin(chain, f"issuer-{i}")]
    bs.require_equal(len(records) == DELEGATIONS, "the peer reads every delegation")
    bs.require_equal(ops.get_agent_capabilities(chain, "agent") == peer_capabilities(
        sorted(records, key=lambda d: d["delegation_id"]), "agent"), "both sides list the same capabilities")

    print(f"ovex trust queries from Python, {ROUNDS} rounds, load {os.getloadavg()[0]:.1f}")
    ours, peer = [], []
    for _ in range(ROUNDS):
        ours.append(bs.per_call(lambda: ops.get_agent_capabilities(chain, "agent"), CALLS))
        peer.append(bs.per_call(lambda: peer_capabilities(records, "agent"), CALLS))
    bs.report_pair(f"get_agent_capabilities over {DELEGATIONS} delegations beside a comprehension over dicts "
                   "(goal >= 5x)", ours, peer, 1, "query", 5)


if __name__ == "__main__":
    main()

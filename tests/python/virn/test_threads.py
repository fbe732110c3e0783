"""One engine shared by several threads answers each lookup as a single
thread does."""
import json

from virn_org import ACME, ACME_ADDRESSES
from quorvel import _quorvel as q
from thread_support import run_threads

IDENTIFIERS = list(ACME_ADDRESSES) + list(ACME_ADDRESSES.values()) + ["CTO", "d1-r1", "D9-R1", ""]
ADDRESSES = list(ACME_ADDRESSES.values()) + ["D1-R1-T1-R1-R5", "d01-r01-t1-r1"]


def answers(engine, rounds):
    out = []
    for i in range(rounds):
        ident = IDENTIFIERS[i % len(IDENTIFIERS)]
        text = ADDRESSES[i % len(ADDRESSES)]
        node = engine.get_node(text)
        out.append((
            None if node is None else (node.address, node.node_id, tuple(node.children)),
            engine.resolve_role_id(ident),
            str(q.VirnAddress.parse(text)),
        ))
    return out


def test_shared_engine_agrees_with_a_single_thread():
    engine = q.VirnGovernanceEngine(json.dumps(ACME))
    expected = answers(engine, 10_000)
    results = run_threads(lambda _: answers(engine, 10_000), 8)
    assert all(r == expected for r in results)

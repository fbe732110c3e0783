"""The pseudo agent's override and the authority registry's lookup, from Python.

  override  OvexPseudoAgent.override_block beside the same record built in
            Python: uuid4, the clock in RFC 3339, the canonical members
            through json.dumps(sort_keys=True), python3-nacl signing and the
            result dict. Goal: ours at least 2x faster.
  lookup    OvexAuthorityRegistry.lookup from 8 threads at once over 100
            registered organisations beside a dict under a threading.Lock.
            Goal: ours at least as fast.

Rounds alternate ours and the peer. Prints the median and spread of each
side and the ratio of the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_ovex_authority.py [override lookup]
"""
import datetime
import json
import os
import threading
import uuid

import bench_support as bs
from nacl.signing import SigningKey

from quorvel import _quorvel as q

ROUNDS = bs.rounds(9)
CALLS = 2000
THREADS = 8
LOOKUPS = 5000
SEED = bytes(range(32))
ORGS = [f"org-{i:03d}" for i in range(100)]


def peer_override(key, identity, capability, justification):
    override_id = str(uuid.uuid4())
    authorized_at = datetime.datetime.now(datetime.timezone.utc).isoformat()
    members = {"action": "override_block", "override_id": override_id, "capability": capability,
               "authorized_by": identity, "authorized_at": authorized_at, "justification": justification,
               "expires_at": None}
    text = json.dumps(members, sort_keys=True, separators=(",", ":")).encode()
    signature = key.sign(text).signature.hex()
    return {"override_id": override_id, "capability": capability, "authorized_by": identity,
            "authorized_at": authorized_at, "justification": justification, "expires_at": None,
            "signature": signature}


def threaded(lookup):
    barrier = threading.Barrier(THREADS + 1)

    def worker():
        barrier.wait()
        for i in range(LOOKUPS):
            lookup(ORGS[i % len(ORGS)])

    return bs.timed_threads([threading.Thread(target=worker) for _ in range(THREADS)], barrier)


def main():
    kp = q.OvexKeyPair.from_seed(SEED)
    agent = q.OvexPseudoAgent(q.OvexHumanOrigin("alice", "supervisor"), kp)
    key = SigningKey(SEED)
    bs.require_equal(bytes(key.verify_key).hex() == agent.verifying_key_hex(), "both sides sign with one key")
    d = agent.override_block("llm_call", "incident 42")
    peer = peer_override(key, "alice", "llm_call", "incident 42")
    bs.require_equal(list(d) == list(peer), "both sides return the same keys")

    registry = q.OvexAuthorityRegistry()
    table, lock = {}, threading.Lock()
    for i, org in enumerate(ORGS):
        a = q.OvexOrganizationalAuthority(q.OvexOrgId(org), "%02x" % (i % 256) * 32, ["llm_call"])
        registry.register(a)
        table[org] = a

    def peer_lookup(org):
        with lock:
            return table.get(org)

    print(f"ovex authorities from Python, {ROUNDS} rounds, load {os.getloadavg()[0]:.1f}")
    if bs.section_wanted("override"):
        ours, peer = [], []
        for _ in range(ROUNDS):
            ours.append(bs.per_call(lambda: agent.override_block("llm_call", "incident 42"), CALLS))
            peer.append(bs.per_call(lambda: peer_override(key, "alice", "llm_call", "incident 42"), CALLS))
        bs.report_pair("override_block beside json.dumps(sort_keys) + nacl signing (goal >= 2x)", ours, peer, 1,
                       "call", 2)
    if bs.section_wanted("lookup"):
        ours, peer = [], []
        for _ in range(ROUNDS):
            ours.append(threaded(registry.lookup))
            peer.append(threaded(peer_lookup))
        bs.report_pair(f"lookup from {THREADS} threads beside a dict under a threading.Lock (goal >= 1x)", ours,
                       peer, THREADS * LOOKUPS, "lookup", 1)


if __name__ == "__main__":
    main()

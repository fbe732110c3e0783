"""Delegation records and lineages through their dict forms, beside python3-nacl and json, from Python.

  record round trip  OvexDelegationChain.delegate_record + to_dict +
            OvexDelegationRecord.from_dict (sign, write the sorted dict,
            re-read and re-verify standalone) beside the same record built
            in Python, its pre-image signed with nacl, json.dumps(sort_keys)
            + json.loads, and nacl verifying the re-read pre-image.
            Goal: ours at least 2x faster.
  lineage read  OvexTrustLineageChain.from_dict of a lineage holding 1,000
            delegations beside the same json + nacl loop over its dict (one
            json.dumps + json.loads, then nacl verifying each delegation's
            pre-image; ours also verifies the genesis and the rerozaation).
            Goal: ours at least 5x faster.

The peer signs and verifies the same canonical pre-image our records sign,
and is checked to verify our exported records, so both sides check the same
signatures. Rounds alternate ours and the peer. Prints the median and spread
of each side and the ratio of the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_ovex_lineage.py
"""
import datetime
import json
import uuid

import bench_support as bs
from nacl.signing import SigningKey, VerifyKey

from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)
CALLS = 200
DELEGATIONS = 1000
SEED = bytes(range(32))

CAPABILITY_WIRE = {"llm_call": "LlmCall", "code_execution": "CodeExecution"}
# Level 3 of the trust-level table.
LEVEL3_CONSTRAINTS = {"allow_network": True, "allow_filesystem": True, "allow_code_execution": False,
                      "allow_state_mutation": True, "allow_delegation": True, "max_context_tokens": 65536,
                      "allowed_tools": None, "reasoning_required": False}
LEVEL3_LIMITS = {"max_llm_calls": 500, "max_tool_calls": 200, "max_total_tokens": 1000000,
                 "max_execution_secs": 3600}
PREIMAGE_KEYS = ("delegation_id", "delegator", "delegate", "capabilities", "expires_at", "parent_delegation_id",
                 "signing_payload_version", "constraints", "resource_limits", "scope")


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":")).encode()


def preimage(record):
    out = {k: record[k] for k in PREIMAGE_KEYS}
    out["created_at"] = record["created_at"].replace("Z", "+00:00")
    out["reasoning_trace_hash"] = None
    return out


def peer_verify(record):
    VerifyKey(bytes(record["delegator_public_key"])).verify(canonical(preimage(record)),
                                                           bytes.fromhex(record["signature"]))


class PeerChain:
    """The record a delegate_record makes, built and signed in Python."""

    def __init__(self):
        self.key = SigningKey(SEED)
        self.public = list(bytes(self.key.verify_key))
        self.records = {}

    def delegate_record(self, delegator, delegate, capabilities, scope):
        now = datetime.datetime.now(datetime.timezone.utc)
        record = {
            "delegation_id": str(uuid.uuid4()),
            "delegator": delegator,
            "delegate": delegate,
            "capabilities": [CAPABILITY_WIRE[c] for c in capabilities],
            "constraints": dict(LEVEL3_CONSTRAINTS),
            "resource_limits": dict(LEVEL3_LIMITS),
            "scope": dict(scope),
            "created_at": now.isoformat(timespec="microseconds").replace("+00:00", "Z"),
            "expires_at": None,
            "revoked": False,
            "parent_delegation_id": None,
            "delegator_public_key": self.public,
            "signing_payload_version": "v2-complete",
        }
        record["signature"] = self.key.sign(canonical(preimage(record))).signature.hex()
        self.records[record["delegation_id"]] = record
        return record


def peer_round_trip(chain, scope):
    record = chain.delegate_record("A", "B", ["llm_call", "code_execution"], scope)
    back = json.loads(json.dumps(dict(record, alg_id="ovex-v1"), sort_keys=True))
    del back["alg_id"]
    peer_verify(back)
    return back


def peer_lineage(data):
    back = json.loads(json.dumps(data))
    for record in back["delegations"]:
        peer_verify(record)
    return back


def lineage_of(delegations):
    key = q.OvexKeyPair.from_seed(SEED)
    tulm = q.OvexTulmChain(key)
    tulm.set_genesis("bench-org")
    tulm.sign_genesis()
    tulm.issue_trust("a", 3)
    chain = q.OvexDelegationChain(key)
    scope = q.OvexDelegationScope("ops", ["read"], 1000)
    records = [chain.delegate_record("org", "a", ["llm_call"], 3, scope) for _ in range(delegations)]
    return tulm.lineage("a", records)


def main():
    scope = q.OvexDelegationScope("finance", ["read", "write"], 1000)
    peer_scope = {"domain": "finance", "operations": ["read", "write"], "max_financial_cents": 1000}

    def ours_round_trip(chain):
        rec = chain.delegate_record("A", "B", ["llm_call", "code_execution"], 3, scope)
        return q.OvexDelegationRecord.from_dict(rec.to_dict())

    # Both sides write the same record shape, and the peer verifies ours.
    ours_dict = ours_round_trip(q.OvexDelegationChain(q.OvexKeyPair.from_seed(SEED))).to_dict()
    peer_dict = peer_round_trip(PeerChain(), peer_scope)
    assert set(ours_dict) - {"alg_id"} == set(peer_dict), (set(ours_dict) ^ set(peer_dict))
    peer_verify(ours_dict)

    data = lineage_of(DELEGATIONS).to_dict()
    assert len(data["delegations"]) == DELEGATIONS
    peer_lineage(data)  # the peer verifies every delegation of ours
    assert len(q.OvexTrustLineageChain.from_dict(data).delegations) == DELEGATIONS

    trips_ours, trips_peer, reads_ours, reads_peer = [], [], [], []
    for _ in range(ROUNDS):
        ours_chain, peer_chain = q.OvexDelegationChain(q.OvexKeyPair.from_seed(SEED)), PeerChain()
        trips_ours.append(bs.per_call(lambda: ours_round_trip(ours_chain), CALLS))
        trips_peer.append(bs.per_call(lambda: peer_round_trip(peer_chain, peer_scope), CALLS))
        reads_ours.append(bs.per_call(lambda: q.OvexTrustLineageChain.from_dict(data), 1))
        reads_peer.append(bs.per_call(lambda: peer_lineage(data), 1))
    print(f"Delegation records and lineages, {ROUNDS} rounds")
    bs.report_pair("delegate_record + to_dict + from_dict beside nacl sign + json.dumps(sort_keys) + json.loads + "
                   "nacl verify (goal >= 2x)", trips_ours, trips_peer, 1, "record", 2)
    bs.report_pair(f"OvexTrustLineageChain.from_dict of {DELEGATIONS:,} delegations beside json + nacl verify "
                   f"x{DELEGATIONS} (goal >= 5x)", reads_ours, reads_peer, DELEGATIONS, "delegation", 5)


if __name__ == "__main__":
    main()

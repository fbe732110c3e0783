"""Access checks and action verdicts from Python beside the same decisions in
plain Python over dicts.

  access  VirnGovernanceEngine.check_access of a public item by a role id
          (posture name read, role resolved, suspension and vacancy looked
          at, policies and bridges listed, the public shortcut granted, a
          decision object built) beside a Python function doing the same
          over dicts. Goal: ours at least 5x faster.
  verify  VirnGovernanceEngine.verify_action of a vacant role with a numeric
          context (the action text checks, the non-finite scan, the address
          parse, suspension, vacancy and designation, a blocked verdict with
          its details) beside the same in Python. Goal: ours at least 5x.

A same-unit grant needs a clearance, which Python cannot grant yet, and an
action graded against an envelope needs a role envelope, which Python cannot
set yet; both decisions are measured here on the roads Python reaches.

Both sides are checked to give the same answers first. Rounds alternate
ours and the peer; each round is the mean of a run of calls.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_virn_decisions.py [access verify]
"""
import json
import math
import os
import re
import sys

import bench_support as bs

from quorvel import _quorvel as q

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python", "virn"))
from virn_org import ACME, ACME_ADDRESSES  # noqa: E402

ROUNDS = bs.rounds(9)
CALLS = 20000
POSTURES = {"pseudo": 0, "pseudoagent": 0, "pseudo_agent": 0, "supervised": 1, "sharedplanning": 2,
            "shared_planning": 2, "continuousinsight": 3, "continuous_insight": 3, "delegated": 4}
CONTROL = re.compile("[\x00-\x1f\x7f-\x9f\u2028\u2029]")
SEGMENT = re.compile(r"\s*([DTRdtr])\+?(\d+)\s*")


class Decision:
    __slots__ = ("allowed", "reason", "step_reached", "access_path", "details")

    def __init__(self, allowed, reason, step_reached, access_path, details):
        self.allowed, self.reason, self.step_reached = allowed, reason, step_reached
        self.access_path, self.details = access_path, details


class Peer:
    """The organisation as dicts: nodes by address, addresses by role id."""

    def __init__(self):
        self.org_id = ACME["org_id"]
        self.address_of = dict(ACME_ADDRESSES)
        self.nodes = {a: {"id": rid, "vacant": rid == "dev2", "suspended": False}
                      for rid, a in ACME_ADDRESSES.items()}
        self.designations = {}
        self.policies, self.bridges = [], []

    def resolve(self, identifier):
        node = self.nodes.get(identifier)
        if node is not None:
            return node["id"]
        return identifier if identifier in self.address_of else None

    def check_access(self, role_id, item, posture):
        if posture.lower() not in POSTURES:
            raise ValueError(f"unknown posture level: '{posture}'")
        rid = self.resolve(role_id)
        if rid is None:
            return Decision(False, f"role not found: '{role_id}' — default deny", 0, None, {})
        node = self.nodes[self.address_of[rid]]
        if node["suspended"] or (node["vacant"] and self.address_of[rid] not in self.designations):
            return Decision(False, "vacant", 0, None, {"failure": "vacant_role"})
        policies, bridges = list(self.policies), list(self.bridges)  # noqa: F841 - what the engine reads
        if self.org_id != item["org_id"]:
            return Decision(False, "org mismatch", 0, None, {"failure": "org_mismatch"})
        if item["classification"] == 0:
            return Decision(True, "public knowledge is accessible org-wide", 1, "1: public",
                            {"step": "1: public_shortcut", "classification": "public"})
        return Decision(False, "access denied", 2, None, {"step": "2: clearance"})

    def verify_action(self, role_address, action, context):
        if not action:
            raise RuntimeError("action refused: empty")
        if len(action.encode()) > 640:
            raise RuntimeError("action refused: exceeds maximum length")
        if CONTROL.search(action):
            raise RuntimeError("action refused: contains a line-breaking or control character")
        context = {str(k): float(v) for k, v in context.items()}
        for key in sorted(context):
            if not math.isfinite(context[key]):
                return {"zone": "blocked", "action": action,
                        "reason": f"action '{action}' blocked — non-finite context value for key '{key}'"}
        segments = []
        for piece in role_address.split("-"):
            m = SEGMENT.fullmatch(piece)
            if m is None or int(m.group(2)) < 1:
                raise RuntimeError("invalid segment")
            segments.append(m.group(1).upper() + str(int(m.group(2))))
        node = self.nodes.get(role_address)
        if node is not None:
            if node["suspended"]:
                return {"zone": "blocked", "action": action, "reason": "suspended"}
            if node["vacant"] and role_address not in self.designations:
                return {"zone": "blocked", "action": action,
                        "reason": f"action '{action}' blocked — role at address '{role_address}' is vacant with no "
                                  "acting designation",
                        "details": {"failure": "vacant_role"}}
        return {"zone": "blocked", "action": action, "reason": "no envelope"}


def main():
    engine = q.VirnGovernanceEngine(json.dumps(ACME))
    peer = Peer()
    item = q.VirnKnowledgeItem("doc-1", "D1-R1", "public", org_id="acme")
    peer_item = {"id": "doc-1", "owner": "D1-R1", "classification": 0, "org_id": "acme"}
    context = {"cost_usd": 5.0, "count": 2}

    ours_d = engine.check_access("dev1", item, "Supervised")
    peer_d = peer.check_access("dev1", peer_item, "Supervised")
    bs.require_equal((ours_d.allowed, ours_d.reason, ours_d.step_reached, ours_d.access_path) ==
                     (peer_d.allowed, peer_d.reason, peer_d.step_reached, peer_d.access_path),
                     "check_access gives the same decision")
    ours_v = engine.verify_action("D1-R1-R3", "read", context)
    peer_v = peer.verify_action("D1-R1-R3", "read", context)
    bs.require_equal((ours_v.zone, ours_v.reason) == (peer_v["zone"], peer_v["reason"]),
                     "verify_action gives the same verdict")

    check, verify = engine.check_access, engine.verify_action
    sections = {
        "access": (lambda: check("dev1", item, "Supervised"), lambda: peer.check_access("dev1", peer_item, "Supervised"),
                   "check_access of a public item beside the same decision over dicts (goal >= 5x)"),
        "verify": (lambda: verify("D1-R1-R3", "read", context), lambda: peer.verify_action("D1-R1-R3", "read", context),
                   "verify_action of a vacant role beside the same verdict over dicts (goal >= 5x)"),
    }
    print(f"governance decisions from Python, {ROUNDS} rounds, load {os.getloadavg()[0]:.1f}")
    for name, (ours_fn, peer_fn, label) in sections.items():
        if not bs.section_wanted(name):
            continue
        ours, peers = [], []
        for _ in range(ROUNDS):
            ours.append(bs.per_call(ours_fn, CALLS))
            peers.append(bs.per_call(peer_fn, CALLS))
        bs.report_pair(label, ours, peers, 1, "call", 5)


if __name__ == "__main__":
    main()

"""Knowledge access beside plain Python.

bench_governance_access (Google Benchmark, one repetition per round)
measures check_access granted at the same unit (sub-path 3a; goal at most
5 us) and through the third of three share policies with a path scope
(sub-path 3d; goal at most 20 us), and the access matrix of 100 roles by 50
actions (goal at most 50 ms). The peer of the two checks makes the same
decision in plain Python over dicts: the identifier lookup, the suspension,
vacancy and organisation checks, the clearance gate, sub-paths 3a to 3c on
segment tuples and the policy walk with its window, direction and path
scope (goal: ours at least 20x).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_governance_access.py
"""
import os
import timeit

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(7)
LEVELS = ["public", "restricted", "confidential", "secret", "top_secret"]


def seg(text):
    return tuple((p[0], int(p[1:])) for p in text.split("-"))


def unit(a):
    for i in range(len(a) - 2, -1, -1):
        if a[i][0] in "DT" and a[i + 1][0] == "R":
            return a[: i + 2]
    return None


def within(a, u):
    return len(u) <= len(a) and a[: len(u)] == u


def one_line(a, b):
    return within(b, a) if len(a) <= len(b) else within(a, b)


def covered(a, u):
    own = unit(a)
    return within(a, u) or (own is not None and one_line(own, u))


def path_in_scope(entries, path):
    if ".." in path.split("/"):
        return False
    for e in entries:
        if e and (e == path or (len(e) < len(path) and path.startswith(e) and (e[-1] == "/" or path[len(e)] == "/"))):
            return True
    return False


def check_access(org, role_id, item, posture, now):
    node = org["nodes"].get(role_id)
    if node is None:
        return (False, 0, f"role not found: '{role_id}' — default deny")
    if node["suspended"] or node["vacant"]:
        return (False, 0, "precondition")
    if org["org_id"] != item["org_id"]:
        return (False, 0, "org mismatch")
    if item["classification"] == 0:
        return (True, 1, "public knowledge is accessible org-wide")
    c = org["clearances"].get(role_id)
    if c is None:
        return (False, 2, "access denied")
    effective = min(posture, c["max"])
    bad = (c["vetting"] != "ACTIVE") | (effective < item["classification"])
    if item["classification"] >= 3 and item["compartments"]:
        bad |= any(x not in c["compartments"] for x in item["compartments"])
    if bad:
        return (False, 2, "access denied")
    at, owner = node["address"], item["owner"]
    ru, ou = unit(at), unit(owner)
    if ru is not None and ru == ou:
        return (True, 3, "same organizational unit", {"step": "3a: same_unit", "role_unit": ru, "owner_unit": ou})
    if len(at) < len(owner) and within(owner, at):
        return (True, 3, "downward visibility (supervisor)")
    if (any(s[0] == "T" for s in at) and not any(s[0] == "T" for s in owner) and len(at) >= 2 and len(owner) >= 2
            and at[0][0] == "D" and at[1][0] == "R" and at[:2] == owner[:2]):
        return (True, 3, "team inherits department knowledge")
    denied = None
    for p in org["policies"]:
        if not p["active"] or (p["expires_at"] is not None and p["expires_at"] < now):
            continue
        if item["classification"] > p["max"]:
            continue
        if not (covered(owner, p["source"]) and covered(at, p["target"])):
            continue
        if p["paths"] and (item["path"] is None or not path_in_scope(p["paths"], item["path"])):
            denied = denied or (False, 3, f"knowledge share policy '{p['id']}' denies access (scope: ksp_path_scope)")
            continue
        return (True, 3, f"knowledge share policy '{p['id']}' grants access", {"step": "3d: ksp", "ksp_id": p["id"]})
    if denied:
        return denied
    return (False, 4, "no access path found — default deny")


def setup():
    places = {"cto": "D1-R1", "dev1": "D1-R1-R2", "lead1": "D1-R1-T1-R1", "m1": "D1-R1-T1-R1-R2", "sh": "D2-R1",
              "s2": "D2-R1-R2"}
    nodes = {r: {"address": seg(a), "suspended": False, "vacant": False} for r, a in places.items()}
    clearances = {r: {"max": 3, "vetting": "ACTIVE", "compartments": set()} for r in places}

    def policy(pid, source, target):
        return {"id": pid, "source": seg(source), "target": seg(target), "max": 3, "active": True,
                "expires_at": None, "paths": ["docs"]}

    policies = [policy("k1", "D1-R1", "D2-R1"), policy("k2", "D2-R1-R2", "D1-R1-R2"),
                policy("k3", "D2-R1", "D1-R1-T1-R1")]
    return {"org_id": "o", "nodes": nodes, "clearances": clearances, "policies": policies}


def item(owner, path=None):
    return {"org_id": "o", "owner": seg(owner), "classification": 1, "compartments": set(), "path": path}


def main():
    records = bs.gbench("bench_governance_access", ROUNDS, build=BUILD_DIR)
    runs = bs.by_run(records)
    org = setup()
    same, shared = item("D1-R1"), item("D2-R1-R2", "docs/plan")
    bs.require_equal(check_access(org, "dev1", same, 4, 0)[2] == "same organizational unit", "the peer's 3a grant")
    bs.require_equal(check_access(org, "m1", shared, 4, 0)[2] == "knowledge share policy 'k3' grants access",
                     "the peer's 3d grant")
    for label, run, role, it, goal in [("check_access, same unit (3a)", "BM_CheckAccessSameUnit", "dev1", same, 5e-6),
                                       ("check_access, third policy (3d)", "BM_CheckAccessPolicy", "m1", shared, 20e-6)]:
        peer = [timeit.timeit(lambda: check_access(org, role, it, 4, 0), number=20000) / 20000 for _ in range(ROUNDS)]
        ours = bs.compare_peers(label, runs[run], {"plain Python over dicts": (peer, 20, "rate")})
        print(f"    <= {goal * 1e6:.0f} us: {bs.verdict(ours <= goal, missed='MISSED')}")
    matrix = bs.show("export_rbac_matrix, 100 roles x 50 actions", runs["BM_ExportMatrix100x50"], 44, bs.fmt_us_ms)
    print(f"    <= 50 ms: {bs.verdict(matrix <= 50e-3, missed='MISSED')}")


if __name__ == "__main__":
    main()

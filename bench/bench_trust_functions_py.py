"""intersect_constraints and migrate_project from Python beside Python.

intersect_constraints of 1,000 envelopes (every dimension set) beside a python3
fold doing the same rules over sets (block-lists unioned, allow-lists
intersected, the smaller finite limit, the longer cooldown, the switches or-ed,
allowed hours as sets of hours intersected and written back as windows); goal:
ours at least 5x as fast. Both sides checked to give the same envelope.

migrate_project of a project holding 10,000 anchors beside a python3 loop that
reads each anchor with json, orders them by creation time, relinks the parents
and rewrites each changed anchor with a temporary file and os.replace; goal:
ours at least 2x as fast. Each round migrates a fresh copy of the same project
(the manifest's mark removed and every parent cleared, so both sides relink
all of them), flushed to disk before the timing; both sides checked to give
the same parents. Ours makes the rewrites durable (the files synced before
their renames, the folder after); the peer does not sync.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_trust_functions_py.py
"""
import json
import math
import os
import shutil
import statistics
import sys
import tempfile
import time
import uuid

import bench_support as bs

# The hour rule as the intersection's own reference model writes it.
sys.path.insert(0, os.path.join(bs.ROOT, "tests", "cpp", "zavov_odade"))
from envelope_intersection_reference import hours_of, windows_of  # noqa: E402

from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)
N_ENVELOPES = 1000
N_ANCHORS = 10000


def envelope(i):
    return {
        "operational": {"allowed_actions": [f"a{j}" for j in range(i % 7, 40)], "blocked_actions": [f"b{i % 50}", "rm"]},
        "data_access": {"read_paths": [f"/r/{j}" for j in range(i % 5, 30)], "write_paths": None,
                        "blocked_paths": [f"/etc/{i % 20}"], "blocked_patterns": ["*.key", f"*.{i % 9}"]},
        "financial": {"max_cost_per_session": 1000.0 - i, "max_cost_per_action": None if i % 3 else 5.0 + i,
                      "budget_tracking": i % 11 == 0},
        "temporal": {"max_session_hours": 8.0, "allowed_hours": [[(i % 6), 20], [22, 2]],
                     "cooldown_minutes": i % 13},
        "communication": {"allowed_channels": ["slack", "email", f"c{i % 4}"], "blocked_channels": ["fax"],
                          "requires_review": i % 17 == 0},
        "signed_by": None, "signed_at": None,
    }


BLOCKS = [("operational", "blocked_actions"), ("data_access", "blocked_paths"), ("data_access", "blocked_patterns"),
          ("communication", "blocked_channels")]
ALLOWS = [("operational", "allowed_actions"), ("data_access", "read_paths"), ("data_access", "write_paths"),
          ("communication", "allowed_channels")]
LIMITS = [("financial", "max_cost_per_session"), ("financial", "max_cost_per_action"),
          ("temporal", "max_session_hours")]
SWITCHES = [("financial", "budget_tracking"), ("communication", "requires_review")]


def python_fold(envelopes):
    blocks = {f: set(envelopes[0][d][f]) for d, f in BLOCKS}
    allows = {f: None if envelopes[0][d][f] is None else set(envelopes[0][d][f]) for d, f in ALLOWS}
    limits = {f: envelopes[0][d][f] for d, f in LIMITS}
    switches = {f: envelopes[0][d][f] for d, f in SWITCHES}
    cooldown = envelopes[0]["temporal"]["cooldown_minutes"]
    hours = None if envelopes[0]["temporal"]["allowed_hours"] is None else hours_of(envelopes[0]["temporal"]["allowed_hours"])
    empty = set()
    for e in envelopes[1:]:
        for d, f in BLOCKS:
            blocks[f] |= set(e[d][f])
        for d, f in ALLOWS:
            other = e[d][f]
            if other is not None:
                allows[f] = set(other) if allows[f] is None else allows[f] & set(other)
            if allows[f] is not None and not allows[f]:
                empty.add(f"{d}.{f}")
        for d, f in LIMITS:
            values = [v for v in (limits[f], e[d][f]) if v is not None and math.isfinite(v)]
            limits[f] = min(values) if values else None
        for d, f in SWITCHES:
            switches[f] = switches[f] or e[d][f]
        c = e["temporal"]["cooldown_minutes"]
        cooldown = c if cooldown is None else cooldown if c is None else max(cooldown, c)
        w = e["temporal"]["allowed_hours"]
        if w is not None:
            hours = hours_of(w) if hours is None else hours & hours_of(w)
        if hours == set():
            empty.add("temporal.allowed_hours")
    return {
        "blocked_actions": sorted(blocks["blocked_actions"]), "allowed_actions": sorted(allows["allowed_actions"]),
        "read_paths": sorted(allows["read_paths"]), "max_cost_per_session": limits["max_cost_per_session"],
        "cooldown_minutes": cooldown, "allowed_hours": windows_of(hours), "empty": sorted(empty),
    }


def ours_summary(result):
    e = result.envelope
    return {"blocked_actions": e.get_blocked_actions(), "allowed_actions": e.get_allowed_actions(),
            "read_paths": e.get_read_paths(), "max_cost_per_session": e.get_max_cost_per_session(),
            "cooldown_minutes": e.get_cooldown_minutes(), "allowed_hours": [list(p) for p in e.get_allowed_hours()],
            "empty": result.empty_dimensions}


def make_project(path):
    q._trust_directory_create_project(path, "bench")
    anchors = os.path.join(path, "anchors")
    for name in os.listdir(anchors):
        os.remove(os.path.join(anchors, name))
    for i in range(N_ANCHORS):
        anchor = {"anchor_id": f"anc-{i:012x}", "anchor_type": "decision", "parent_anchor_id": None,
                  "record_id": f"dec-{i:012x}", "record_hash": f"{i:064x}", "signature": "ab" * 64,
                  "created_at": f"2026-01-01T00:{i // 600 % 60:02d}:{i // 10 % 60:02d}.{i % 10}00Z"}
        with open(os.path.join(anchors, anchor["anchor_id"] + ".json"), "w") as f:
            json.dump(anchor, f, indent=2)
    manifest_path = os.path.join(path, "manifest.json")
    with open(manifest_path) as f:
        manifest = json.load(f)
    manifest.get("metadata", {}).pop("migrated_at", None)
    with open(manifest_path, "w") as f:
        json.dump(manifest, f, indent=2)


def python_migrate(path):
    anchors = os.path.join(path, "anchors")
    records = []
    for name in os.listdir(anchors):
        if name.endswith(".json"):
            with open(os.path.join(anchors, name)) as f:
                records.append(json.load(f))
    records.sort(key=lambda a: (a["created_at"], a["anchor_id"]))
    parent = None
    for a in records:
        if a["parent_anchor_id"] != parent:
            a["parent_anchor_id"] = parent
            target = os.path.join(anchors, a["anchor_id"] + ".json")
            temp = os.path.join(anchors, f".{a['anchor_id']}.json.tmp.{uuid.uuid4().hex}")
            with open(temp, "w") as f:
                json.dump(a, f, indent=2)
            os.replace(temp, target)
        parent = a["anchor_id"]
    return len(records)


def parents(path):
    anchors = os.path.join(path, "anchors")
    out = {}
    for name in os.listdir(anchors):
        if name.endswith(".json"):
            with open(os.path.join(anchors, name)) as f:
                a = json.load(f)
            out[a["anchor_id"]] = a["parent_anchor_id"]
    return out


def main():
    dicts = [envelope(i) for i in range(N_ENVELOPES)]
    envelopes = [q.ConstraintEnvelope.from_json(json.dumps(d)) for d in dicts]
    bs.require_equal(ours_summary(q.intersect_constraints(envelopes)) == python_fold(dicts), "intersected envelopes")
    ours_fold, peer_fold = [], []
    for _ in range(ROUNDS):
        t = time.perf_counter()
        q.intersect_constraints(envelopes)
        ours_fold.append(time.perf_counter() - t)
        t = time.perf_counter()
        python_fold(dicts)
        peer_fold.append(time.perf_counter() - t)
    print(f"intersect_constraints of {N_ENVELOPES} envelopes")
    bs.compare_peers("intersect_constraints", ours_fold, {"python3 fold over sets": (peer_fold, 5, "rate")},
                     fmt=bs.fmt_us_ms)

    with tempfile.TemporaryDirectory() as tmp:
        template = os.path.join(tmp, "template")
        make_project(template)
        a, b = os.path.join(tmp, "a"), os.path.join(tmp, "b")
        shutil.copytree(template, a)
        shutil.copytree(template, b)
        report = json.loads(q.migrate_project(a))
        python_migrate(b)
        bs.require_equal(report["anchors_migrated"] == N_ANCHORS and parents(a) == parents(b), "relinked parents")
        ours_mig, peer_mig = [], []
        for r in range(ROUNDS):
            for side in (a, b):
                shutil.rmtree(side)
                shutil.copytree(template, side)
            # The copies' own writes are flushed before either side is
            # timed, so neither pays for the set-up.
            os.sync()
            t = time.perf_counter()
            q.migrate_project(a)
            ours_mig.append(time.perf_counter() - t)
            t = time.perf_counter()
            python_migrate(b)
            peer_mig.append(time.perf_counter() - t)
    print(f"migrate_project of {N_ANCHORS} anchors")
    bs.compare_peers("migrate_project", ours_mig, {"python3 json + os.replace loop": (peer_mig, 2, "rate")},
                     fmt=bs.fmt_us_ms)
    print(f"load {os.getloadavg()[0]:.1f}, medians of {ROUNDS}; spread as min-max above; "
          f"{statistics.median(peer_fold) / statistics.median(ours_fold):.2f}x, "
          f"{statistics.median(peer_mig) / statistics.median(ours_mig):.2f}x")


if __name__ == "__main__":
    main()

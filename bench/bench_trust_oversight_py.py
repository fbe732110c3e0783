"""StrictEnforcer.check and AuditSession.compute_diff from Python beside Python.

StrictEnforcer.check of 100,000 actions (a tenth blocked by name, a tenth
by a glob pattern, the rest approved with a resource path and a cost) beside
a python3 checker doing the same rules in the same order: a set of blocked
actions, posixpath.normpath of the path, fnmatch.fnmatchcase against each
blocked pattern, the session cost summed and compared. Goal: at least 3x.
Both sides checked to give the same verdicts.

AuditSession.compute_diff over 10,000 files (100 folders of 100, a tenth
edited after the start) beside os.walk and hashlib.sha256 over the same
tree, compared with the same snapshot. Goal: at least 1.5x. Both sides
checked to find the same changed paths.

Each case alternates the sides for ROUNDS rounds after a warm-up; printed
are the medians, the spread (min to max) and the ratio (peer / ours).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_trust_oversight_py.py
"""
import fnmatch
import hashlib
import os
import posixpath
import shutil
import tempfile

import bench_support as bs
from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)
N_ACTIONS = 100_000
BLOCKED = ["deploy", "drop_db", "rm_rf", "shutdown"]
PATTERNS = ["*.pem", "*/secrets/*", "*.key", "/etc/shadow*"]


def report(title, ours, peer, goal):
    (mo, o_lo, o_hi), (mp, p_lo, p_hi) = bs.summary(ours), bs.summary(peer)
    ratio = mp / mo
    print(title)
    print(f"  quorvel  median {mo * 1e3:9.2f} ms  spread {o_lo * 1e3:9.2f} .. {o_hi * 1e3:9.2f} ms")
    print(f"  python   median {mp * 1e3:9.2f} ms  spread {p_lo * 1e3:9.2f} .. {p_hi * 1e3:9.2f} ms")
    print(f"  python/quorvel {ratio:.2f}x  (goal >= {goal}x: {'met' if ratio >= goal else 'missed'})")


def workload():
    out = []
    for i in range(N_ACTIONS):
        if i % 10 == 0:
            out.append((BLOCKED[i % 4], f"/srv/app/{i}.txt", 0.01))
        elif i % 10 == 1:
            out.append(("read", f"/srv/app/secrets/{i}.txt", 0.01))
        else:
            out.append(("read", f"/srv/app/./data/../data/{i}.txt", 0.01))
    return out


def python_checker(actions):
    blocked = set(BLOCKED)
    limit, cost, verdicts = 1e9, 0.0, []
    for action, path, price in actions:
        if action in blocked:
            verdicts.append("blocked")
            continue
        norm = posixpath.normpath(path)
        if any(fnmatch.fnmatchcase(norm, p) for p in PATTERNS):
            verdicts.append("blocked")
            continue
        if cost + price > limit:
            verdicts.append("blocked")
            continue
        cost += price
        verdicts.append("auto_approved")
    return verdicts


def bench_check():
    envelope = q.ConstraintEnvelope()
    envelope.set_blocked_actions(BLOCKED)
    envelope.set_blocked_patterns(PATTERNS)
    envelope.set_max_cost_per_session(1e9)
    enforcer = q.StrictEnforcer(envelope)
    actions = workload()

    def ours():
        enforcer.reset_session()
        check = enforcer.check
        return [check(a, p, None, c) for a, p, c in actions]

    assert ours() == python_checker(actions)
    python_checker(actions)
    o, p = bs.alternate(ours, lambda: python_checker(actions), ROUNDS)
    report(f"StrictEnforcer.check x {N_ACTIONS:,}", o, p, 3.0)


def python_snapshot(root):
    snap = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                snap[path] = hashlib.sha256(f.read()).hexdigest()
    return snap


def python_diff(root, before):
    now = python_snapshot(root)
    changed = [p for p in now if p in before and before[p] != now[p]]
    changed += [p for p in now if p not in before] + [p for p in before if p not in now]
    return sorted(changed)


def bench_diff():
    root = tempfile.mkdtemp(prefix="qv-bench-audit-")
    try:
        for i in range(100):
            os.mkdir(os.path.join(root, f"d{i:02d}"))
            for j in range(100):
                with open(os.path.join(root, f"d{i:02d}", f"f{j:02d}"), "wb") as f:
                    f.write(os.urandom(512))
        session = q.AuditSession.start(root)
        before = python_snapshot(root)
        for i in range(100):
            for j in range(0, 100, 10):
                with open(os.path.join(root, f"d{i:02d}", f"f{j:02d}"), "ab") as f:
                    f.write(b"edit")
        ours_paths = sorted(c.path for c in session.compute_diff())
        assert ours_paths == python_diff(root, before) and len(ours_paths) == 1000
        o, p = bs.alternate(session.compute_diff, lambda: python_diff(root, before), ROUNDS)
        report("AuditSession.compute_diff over 10,000 files", o, p, 1.5)
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    bench_check()
    bench_diff()

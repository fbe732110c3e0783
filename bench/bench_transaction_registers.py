"""The transaction registers beside the same bookkeeping in Python.

Ours: $BUILD_DIR/bench/bench_transaction_registers, 16 threads, each round a
saga (start with four steps, three completions, a failed fourth step whose
pass compensates the three through the step register) and a two-phase commit
(prepare with two participants, two yes votes, decide): nine operations,
every one through the node with its output map.

Peer: the same records and operations in Python, dicts under one lock per
register (uuid4 ids, copied step lists, output dicts), 16 threads.

Each side runs ROUNDS times alternately in one run; the table gives the
median operations per second, the spread (min..max) and the ratio ours /
Python (goal: at least 10x).

    BUILD_DIR=build /usr/bin/python3 bench/bench_transaction_registers.py
"""
import json
import os
import statistics
import subprocess
import threading
import time
import uuid

import bench_support as bs

ROUNDS = bs.rounds(5)
THREADS = 16
OURS_PER_THREAD = 2000
PY_PER_THREAD = 300


class Registers:
    def __init__(self):
        self.sagas, self.saga_lock = {}, threading.Lock()
        self.steps, self.step_lock = {}, threading.Lock()
        self.tpc, self.tpc_lock = {}, threading.Lock()


def out_saga(r):
    return {"saga_id": r["saga_id"], "status": r["status"], "completed_steps": list(r["completed"]),
            "failed_step": r["failed"], "compensation_results": list(r["results"])}


def saga_start(reg, steps):
    configs = [{"step_id": s["step_id"], "action": s.get("action", {}),
                "compensate_action": s.get("compensate_action", {})} for s in steps]
    sid = str(uuid.uuid4())
    rec = {"saga_id": sid, "steps": configs, "completed": [], "results": [], "failed": None, "status": "executing"}
    with reg.saga_lock:
        reg.sagas[sid] = rec
        return out_saga(rec)


def saga_complete(reg, sid, step):
    with reg.saga_lock:
        r = reg.sagas[sid]
        assert r["status"] == "executing"
        if step not in r["completed"]:
            r["completed"].append(step)
        if len(r["completed"]) == len(r["steps"]):
            r["status"] = "completed"
        return out_saga(r)


def saga_failed(reg, sid, step):
    with reg.saga_lock:
        r = reg.sagas[sid]
        r["status"], r["failed"] = "compensating", step
        completed, steps = list(r["completed"]), list(r["steps"])
    results = []
    for done in reversed(completed):
        cfg = next((s for s in steps if s["step_id"] == done), None)
        if cfg is None:
            continue
        ca = cfg["compensate_action"]
        ctype = ca.get("type", "custom") if isinstance(ca, dict) and isinstance(ca.get("type"), str) else "custom"
        key = f"{len(sid)}:{sid}:{done}"
        with reg.step_lock:
            if key not in reg.steps:
                reg.steps[key] = {"step_id": done, "saga_id": sid, "compensate_action": ca, "result": None,
                                  "ms": 0, "status": "completed"}
        start = time.monotonic()
        with reg.step_lock:
            rec = reg.steps[key]
            rec["status"] = "compensated"
            rec["ms"] = int((time.monotonic() - start) * 1000)
            step_out = {"step_result": {"status": "compensated", "compensation_type": ctype},
                        "step_status": "compensated", "compensation_available": False, "execution_time_ms": rec["ms"]}
        results.append({"step_id": done, "compensation_type": ctype, "status": step_out["step_status"]})
    with reg.saga_lock:
        r = reg.sagas[sid]
        r["results"], r["status"] = results, "failed"
        return out_saga(r)


def out_tpc(r):
    return {"transaction_id": r["id"], "status": r["status"], "votes": dict(r["votes"]), "commit_outcome": r["outcome"]}


def tpc_prepare(reg, participants):
    votes = {}
    for p in participants:
        votes.setdefault(p["id"], None)
    tid = str(uuid.uuid4())
    with reg.tpc_lock:
        reg.tpc[tid] = {"id": tid, "votes": votes, "status": "preparing", "outcome": None, "timeout": 30}
    with reg.tpc_lock:
        return out_tpc(reg.tpc[tid])


def tpc_vote(reg, tid, pid, vote):
    with reg.tpc_lock:
        r = reg.tpc[tid]
        assert r["status"] == "preparing" and pid in r["votes"] and vote in ("yes", "no")
        r["votes"][pid] = vote
        if all(v is not None for v in r["votes"].values()):
            r["status"] = "prepared"
        return out_tpc(r)


def tpc_decide(reg, tid):
    with reg.tpc_lock:
        r = reg.tpc[tid]
        if r["status"] in ("preparing", "prepared"):
            if all(v == "yes" for v in r["votes"].values()):
                r["outcome"], r["status"] = "commit", "committed"
            else:
                r["outcome"], r["status"] = "abort", "aborted"
                for k, v in r["votes"].items():
                    if v is None:
                        r["votes"][k] = "timeout"
        return out_tpc(r)


STEPS = [{"step_id": s, "action": {"type": "reserve"}, "compensate_action": {"type": "release"}}
         for s in ("a", "b", "c", "d")]
PARTS = [{"id": "db"}, {"id": "queue"}]


def python_round():
    reg = Registers()
    barrier = threading.Barrier(THREADS + 1)

    def work():
        barrier.wait()
        for _ in range(PY_PER_THREAD):
            sid = saga_start(reg, STEPS)["saga_id"]
            for s in ("a", "b", "c"):
                saga_complete(reg, sid, s)
            assert len(saga_failed(reg, sid, "d")["compensation_results"]) == 3
            tid = tpc_prepare(reg, PARTS)["transaction_id"]
            tpc_vote(reg, tid, "db", "yes")
            tpc_vote(reg, tid, "queue", "yes")
            tpc_decide(reg, tid)

    threads = [threading.Thread(target=work) for _ in range(THREADS)]
    return 9 * THREADS * PY_PER_THREAD / bs.timed_threads(threads, barrier)


def ours_round():
    out = subprocess.run([bs.binary("bench_transaction_registers"), str(THREADS), str(OURS_PER_THREAD)], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)["ops_per_second"]


def main():
    ours, py = [], []
    for _ in range(ROUNDS):
        ours.append(ours_round())
        py.append(python_round())
    mo, mp = statistics.median(ours), statistics.median(py)
    print(f"transaction registers, {THREADS} threads, 9 operations a round, {ROUNDS} rounds (load {os.getloadavg()[0]:.1f})")
    print(f"{'side':<10}{'median ops/s':>16}{'spread':>28}")
    print(f"{'ours':<10}{mo:>16,.0f}{f'{min(ours):,.0f}..{max(ours):,.0f}':>28}")
    print(f"{'python':<10}{mp:>16,.0f}{f'{min(py):,.0f}..{max(py):,.0f}':>28}")
    print(f"ratio ours/python: {mo / mp:.1f}x (goal >= 10x)")


if __name__ == "__main__":
    main()

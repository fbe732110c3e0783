"""The planning layer's decomposition reader and node classifier beside Python.

1. Decomposition: one 200-subtask answer text read by the decomposer's
   reader with parse_decomposition's checks (types of the five members, complexity in [0, 1],
   non-blank description, dependency bounds) beside json.loads plus the
   same checks written plainly in Python. Goal: ours at least 5x faster.
2. Classification: classify_node_event over a mix of eight events beside
   the same rules in Python. Goal: ours at most 200 ns per event.

Ours is bench_planning (Google Benchmark, one repetition per round). Each
part runs several rounds, ours and the peer alternating; it prints the
median and the spread of each and the ratio of the medians.

Run after a build: /usr/bin/python3 bench/bench_planning.py
"""
import json
import math
import os
import statistics
import tempfile
import time

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(5)


def answer_text():
    subtasks = []
    for i in range(200):
        subtasks.append({
            "description": f"Step {i}: gather the figures for region {i % 17} and check them against the ledger",
            "capabilities": ["sql", "spreadsheet", "reporting"][: 1 + i % 3],
            "complexity": round((i % 10) / 10 + 0.05, 2),
            "dependencies": [j for j in (i - 1, i - 2) if j >= 0],
            "required_context_keys": ["ledger", f"region_{i % 17}"],
        })
    return json.dumps({"subtasks": subtasks})


def check_decomposition(answer):
    subtasks = answer.get("subtasks") if isinstance(answer, dict) else None
    if not isinstance(subtasks, list):
        raise ValueError("missing or invalid 'subtasks' array")
    if not subtasks:
        raise ValueError("subtasks array is empty")
    n = len(subtasks)
    out = []
    for i, s in enumerate(subtasks):
        if not isinstance(s, dict):
            raise ValueError(f"subtask[{i}]: invalid type")
        for key in ("description", "capabilities", "complexity", "dependencies", "required_context_keys"):
            if key not in s:
                raise ValueError(f"subtask[{i}]: missing field `{key}`")
        d, caps, c, deps, keys = (s["description"], s["capabilities"], s["complexity"], s["dependencies"],
                                  s["required_context_keys"])
        if not isinstance(d, str):
            raise ValueError(f"subtask[{i}]: invalid type")
        for seq in (caps, keys):
            if not isinstance(seq, list) or not all(isinstance(x, str) for x in seq):
                raise ValueError(f"subtask[{i}]: invalid type")
        if isinstance(c, bool) or not isinstance(c, (int, float)):
            raise ValueError(f"subtask[{i}]: invalid type")
        if not isinstance(deps, list) or not all(isinstance(x, int) and not isinstance(x, bool) and x >= 0
                                                 for x in deps):
            raise ValueError(f"subtask[{i}]: invalid type")
        c = float(c)
        if not 0.0 <= c <= 1.0:
            raise ValueError(f"subtask[{i}]: complexity {c} not in [0.0, 1.0]")
        if not d.strip():
            raise ValueError(f"subtask[{i}]: empty description")
        for dep in deps:
            if dep >= n:
                raise ValueError(f"subtask[{i}]: dependency index {dep} out of bounds (max {n - 1})")
        out.append((d, list(caps), c, list(deps), list(keys)))
    return out


def peer_decomposition(text, n):
    start = time.perf_counter()
    for _ in range(n):
        check_decomposition(json.loads(text))
    return (time.perf_counter() - start) / n


# The default gradient: retry budget 2, held after exhaustion, optional
# failures flagged, thresholds 0.80 and 0.95.
def classify(e):
    msg, dim = e["message"], e.get("dimension")
    if e.get("envelope_violation"):
        return ("block", dim, f"envelope violation: {msg}")
    if e.get("parent_terminated"):
        return ("block", None, "parent agent terminated")
    if e.get("plan_cancelled"):
        return ("skip", "plan cancelled")
    if e.get("resolution_timeout_expired"):
        return ("block", None, "resolution timeout expired")
    u = e.get("budget_usage")
    if u is not None:
        if not math.isfinite(u):
            return ("block", dim, f"budget usage is not finite ({'NaN' if math.isnan(u) else 'Inf'})")
        flag, hold = 0.80, 0.95
        if u >= hold:
            return ("hold", dim, f"budget usage at {u * 100:.1f}% (hold threshold: {hold * 100:.1f}%)")
        if u >= flag:
            return ("flag", f"budget usage at {u * 100:.1f}% (flag threshold: {flag * 100:.1f}%)")
    if e.get("retryable"):
        if e.get("retry_count", 0) < 2:
            return ("retry", e.get("retry_count", 0) + 1, 2)
        if not e.get("optional"):
            return ("hold", None, f"retries exhausted ({e.get('retry_count', 0)}/2): {msg}")
    elif not e.get("optional"):
        return ("hold", None, f"non-retryable failure: {msg}")
    return ("skip", f"optional node failed (flagged): {msg}")


EVENTS = [
    {"budget_usage": 0.97, "message": "over budget"},
    {"budget_usage": 0.85, "message": "near budget", "dimension": "financial"},
    {"message": "timeout", "retry_count": 0, "retryable": True},
    {"message": "timeout", "retry_count": 2, "retryable": True},
    {"message": "parse failure", "optional": True},
    {"message": "wrote outside", "envelope_violation": True},
    {"budget_usage": float("nan"), "message": "bad meter"},
    {"message": "bad request"},
]


def peer_classify(n):
    events = EVENTS
    k = len(events)
    start = time.perf_counter()
    for i in range(n):
        classify(events[i % k])
    return (time.perf_counter() - start) / n


def main():
    text = answer_text()
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        f.write(text + "\n")
        path = f.name
    try:
        ours = {"decompose": [], "classify": [], "read": []}
        peer = {"decompose": [], "classify": []}
        for _ in range(ROUNDS):
            records = bs.by_run(bs.gbench("bench_planning", 1, build=BUILD_DIR,
                                          env={"QUORVEL_PLANNING_ANSWER": path}))
            ours["decompose"].append(records["BM_ParseDecomposition"][0])
            ours["classify"].append(records["BM_ClassifyNodeEvent"][0])
            ours["read"].append(records["BM_ReadAnswerJson"][0])
            peer["decompose"].append(peer_decomposition(text, 200))
            peer["classify"].append(peer_classify(200000))
    finally:
        os.unlink(path)
    print(f"answer: {len(text)} bytes, 200 subtasks")
    bs.report_pair("parse_decomposition of 200 subtasks from text (peer: json.loads + the same checks)",
                   ours["decompose"], peer["decompose"], 1, "answer", 5)
    read, whole = statistics.median(ours["read"]), statistics.median(ours["decompose"])
    print(f"  for scale: the same text read into a JSON value alone {read * 1e6:.2f} us ({read / whole:.1f}x ours)")
    bs.report_pair("classify_node_event, mix of eight events (peer: the same rules in Python)",
                   ours["classify"], peer["classify"], 1, "event", None)
    med = statistics.median(ours["classify"]) * 1e9
    print(f"  ours per event: {med:.1f} ns  goal <= 200 ns  {bs.verdict(med <= 200, missed='MISSED')}")


if __name__ == "__main__":
    main()

"""Monitoring nodes from Python, beside the plain-Python way of doing the
same work.

- PerformanceAnomalyNode, z-score over 10^6 points: Runtime.execute of a
  one-node workflow (inputs converted in, 10^6 point results converted out)
  beside NumPy (values gathered from the dicts, then mean, std, abs and
  compare). Both start from the same Python list of {timestamp, value}
  dicts. Goal: ratio at most 1.0.
- LogProcessorNode on 100,000 JSON lines and on 100,000 access-log lines
  beside a Python loop of json.loads / re.match building the same entries
  and level counts. Goal: at least 5x. Also printed: the node's time when a
  filter keeps no entry, which leaves out converting the entries to Python.

Each case runs several rounds; printed are the median, the spread (min to
max) and the ratio of the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_monitoring.py
"""
import json
import random
import re
import statistics

import numpy as np
from quorvel import _quorvel as q

import bench_support as bs

ROUNDS = bs.rounds(5)

registry = q.NodeRegistry()
runtime = q.Runtime(registry)


def workflow(type_name):
    return bs.node_workflow(registry, type_name)


def measure(fn):
    """The round times, and what the last round gave."""
    result = []
    times = bs.sample(lambda: result.append(fn()), ROUNDS)
    return times, result[-1]


def report(name, ours, theirs, theirs_name, goal):
    (mo, o_lo, o_hi), (mt, t_lo, t_hi) = bs.summary(ours), bs.summary(theirs)
    print(f"{name}")
    print(f"  quorvel     median {mo * 1e3:9.2f} ms  spread {o_lo * 1e3:9.2f} .. {o_hi * 1e3:9.2f} ms")
    print(f"  {theirs_name:<11} median {mt * 1e3:9.2f} ms  spread {t_lo * 1e3:9.2f} .. "
          f"{t_hi * 1e3:9.2f} ms")
    print(f"  ratio quorvel/{theirs_name} {mo / mt:.2f}  ({goal})")


def bench_anomaly():
    rng = random.Random(7)
    n = 1_000_000
    history = [{"timestamp": i, "value": rng.gauss(100.0, 10.0)} for i in range(n)]
    wf = workflow("PerformanceAnomalyNode")
    inputs = {"metrics_history": history, "sensitivity": 3.0}

    def ours():
        out = runtime.execute(wf, inputs)["results"]["n"]
        return out["anomaly_count"]

    def numpy_way():
        values = np.fromiter((p["value"] for p in history), dtype=np.float64, count=n)
        mean = values.mean()
        sd = values.std()
        flags = np.abs(values - mean) / sd > 3.0
        return int(flags.sum())

    t_ours, count_ours = measure(ours)
    t_np, count_np = measure(numpy_way)
    assert count_ours == count_np, (count_ours, count_np)
    report(f"PerformanceAnomalyNode z-score, {n:,} points ({count_ours} flagged)", t_ours, t_np, "numpy",
           "goal <= 1.0")


ACCESS_RE = re.compile(r'^(\S+) \S+ (\S+) \[([^\]]+)\] "(\S+) (\S+) (\S+)" (\d+) (\d+|-)')


def python_json(lines):
    entries, warnings, errors = [], 0, 0
    for line in lines:
        try:
            doc = json.loads(line)
        except ValueError:
            continue
        if not isinstance(doc, dict):
            continue
        entry = {k: json.dumps(v, separators=(",", ":")) if isinstance(v, (list, dict)) else v
                 for k, v in doc.items()}
        level = entry.get("level", entry.get("severity", entry.get("log_level")))
        if isinstance(level, str):
            lower = level.lower()
            if lower in ("warn", "warning"):
                warnings += 1
            elif lower in ("error", "fatal", "critical"):
                errors += 1
        entries.append(entry)
    return len(entries), warnings, errors


def python_access(lines):
    entries, warnings, errors = [], 0, 0
    for line in lines:
        m = ACCESS_RE.match(line)
        if m is None:
            continue
        status = int(m.group(7))
        entry = {"remote_addr": m.group(1), "remote_user": m.group(2), "timestamp": m.group(3),
                 "method": m.group(4), "path": m.group(5), "protocol": m.group(6), "status": status}
        if m.group(8) != "-":
            entry["body_bytes_sent"] = int(m.group(8))
        entry["level"] = "info" if status < 400 else "warning" if status < 500 else "error"
        if status >= 500:
            errors += 1
        elif status >= 400:
            warnings += 1
        entries.append(entry)
    return len(entries), warnings, errors


def bench_logs():
    rng = random.Random(11)
    n = 100_000
    levels = ["info", "debug", "WARN", "error", "Fatal"]
    json_lines = [json.dumps({"ts": 1700000000 + i, "level": rng.choice(levels), "msg": f"request {i} done",
                              "latency_ms": rng.random() * 100, "tags": ["a", "b"], "user": {"id": i}})
                  for i in range(n)]
    statuses = [200, 200, 200, 301, 404, 500, 503]
    access_lines = [f'10.0.{i % 256}.{i % 7} - user{i % 13} [10/Oct/2024:13:55:{i % 60:02d} +0000] '
                    f'"GET /path/{i} HTTP/1.1" {rng.choice(statuses)} {rng.choice([512, "-"])}' for i in range(n)]
    wf = workflow("LogProcessorNode")
    for name, fmt, lines, baseline in [("JSON", "json", json_lines, python_json),
                                       ("access-log", "nginx", access_lines, python_access)]:
        inputs = {"log_lines": lines, "format": fmt}

        def ours():
            out = runtime.execute(wf, inputs)["results"]["n"]
            return out["matched_count"], out["warning_count"], out["error_count"]

        # The same parsing with a filter that keeps nothing: what is left
        # of the time without the entries' conversion to Python dicts.
        bare = dict(inputs, filters=[{"field": "no such field", "operator": "eq", "value": 0}])

        def ours_bare():
            return runtime.execute(wf, bare)["results"]["n"]["warning_count"]

        t_ours, r_ours = measure(ours)
        t_bare, _ = measure(ours_bare)
        t_py, r_py = measure(lambda: baseline(lines))
        assert r_ours == r_py, (r_ours, r_py)
        report(f"LogProcessorNode, {n:,} {name} lines", t_ours, t_py, "python",
               f"speed-up {statistics.median(t_py) / statistics.median(t_ours):.1f}x, goal >= 5x")
        print(f"  quorvel without returning the entries: median {statistics.median(t_bare) * 1e3:.2f} ms")


if __name__ == "__main__":
    bench_anomaly()
    bench_logs()

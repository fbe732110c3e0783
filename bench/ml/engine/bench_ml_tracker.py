"""The experiment tracker beside what its user writes in Python.

scikit-learn has no experiment tracker, so the peer is the Python a user
writes instead:

1. QUORVEL_ML_CALLS (default 10,000) log_metric calls on a filesystem run
   (FilesystemTracker: every call reads the run file, appends the entry and
   saves the file through a synced temporary file renamed onto it, the
   directory synced too) beside a Python loop doing the same read-modify-
   write with json.load, json.dumps and os.replace: once as usually written
   (no sync), once synced like ours (os.fsync of the file and the folder).
   The two run files must parse to the same record (times aside) first.
   Goal: ours at most 0.5x the peer's time.
2. The training-history chart of 10 metrics x 10,000 steps beside the same
   SVG text built in Python with f-strings and str.join; the two documents
   must be byte-identical first. Goal: ours at most 1.0x.

Rounds alternate ours and the peers; each side prints its median and spread
(lowest to highest round) and the ratio of the medians.

Run after a build (ninja -C build bench_ml_tracker):
  /usr/bin/python3 bench/ml/engine/bench_ml_tracker.py
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import bench_support as bs  # noqa: E402

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
BINARY = os.path.join(BUILD_DIR, "bench", "ml", "bench_ml_tracker")
CALLS = int(os.environ.get("QUORVEL_ML_CALLS", "10000"))
LOG_ROUNDS = bs.rounds(3)
CHART_ROUNDS = bs.rounds(7, var="QUORVEL_BENCH_CHART_ROUNDS")
METRICS, STEPS = 10, 10_000
PALETTE = ["#2196F3", "#F44336", "#4CAF50", "#FF9800", "#9C27B0",
           "#00BCD4", "#795548", "#607D8B", "#E91E63", "#009688"]


def ours(benchmark, env):
    done = subprocess.run([BINARY, f"--benchmark_filter=^{benchmark}", "--benchmark_format=json"],
                          env=dict(os.environ, **env), capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{benchmark}: exit {done.returncode}: {done.stderr.strip()}")
    [run] = [b for b in json.loads(done.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    if run.get("error_occurred"):
        raise SystemExit(f"{benchmark}: {run.get('error_message')}")
    return bs.seconds(run)


# ---- 1. log_metric on a run file ---------------------------------------------

def now_ms():
    return time.time_ns() // 1_000_000


def save(path, record, synced):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(json.dumps(record))
        if synced:
            f.flush()
            os.fsync(f.fileno())
    os.replace(temporary, path)
    if synced:
        folder = os.open(os.path.dirname(path), os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.fsync(folder)
        finally:
            os.close(folder)


def peer_log(directory, synced):
    os.makedirs(directory)
    path = os.path.join(directory, "run-1.json")
    save(path, {"run_id": "run-1", "name": "bench", "params": {}, "metrics": {}, "status": "RUNNING",
                "start_time_ms": now_ms(), "end_time_ms": None}, synced)
    for i in range(CALLS):
        with open(path, encoding="utf-8") as f:
            record = json.load(f)
        entries = record["metrics"].setdefault("loss", [])
        entries.append({"step": len(entries), "value": 1.0 / (i + 1), "timestamp_ms": now_ms()})
        save(path, record, synced)
    return path


def without_times(path):
    with open(path, encoding="utf-8") as f:
        record = json.load(f)
    record.pop("start_time_ms")
    for entries in record["metrics"].values():
        for e in entries:
            e.pop("timestamp_ms")
    return record


def log_part(tmp):
    times = {"ours": [], "peer": [], "peer synced": []}
    for r in range(LOG_ROUNDS):
        folder = os.path.join(tmp, f"round-{r}")
        os.makedirs(folder)
        times["ours"].append(ours("BM_FileLogMetric", {"QUORVEL_ML_DIR": folder, "QUORVEL_ML_CALLS": str(CALLS)}))
        times["peer"].append(bs.timed(lambda: peer_log(os.path.join(folder, "peer"), False)))
        times["peer synced"].append(bs.timed(lambda: peer_log(os.path.join(folder, "peer-synced"), True)))
        mine = without_times(os.path.join(folder, "ours-0", "run-1.json"))
        for side in ("peer", "peer-synced"):
            bs.require_equal(mine == without_times(os.path.join(folder, side, "run-1.json")),
                             f"the {side} run file parses to our record")
        print(f"   round {r + 1}: ours {times['ours'][-1]:.1f} s, peer {times['peer'][-1]:.1f} s, "
              f"peer synced {times['peer synced'][-1]:.1f} s", flush=True)
    return times


# ---- 2. the training-history chart -------------------------------------------

def chart_input():
    return [(f"m{m}", [(s, (m + 1.0) / (s + 1.0) + m / 2.0) for s in range(STEPS)]) for m in range(METRICS)]


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def number(v):
    text = repr(float(v))
    return text[:-2] if text.endswith(".0") else text


def peer_svg(title, metrics):
    x_max = float(max([1] + [s + 1 for _, points in metrics for s, _ in points]))
    values = [v for _, points in metrics for _, v in points if v == v and abs(v) != float("inf")]
    ymin, ymax = (min(values), max(values)) if values else (0.0, 1.0)
    if abs(ymax - ymin) < 1e-10:
        ymax, ymin = ymax + 0.5, ymin - 0.5
    span = ymax - ymin
    out = ['<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 600 400" font-family="sans-serif" font-size="12">',
           '<rect width="600" height="400" fill="white"/>',
           f'<text x="300" y="24" text-anchor="middle" font-size="14" font-weight="bold">{escape(title)}</text>',
           '<rect x="60" y="40" width="520" height="300" fill="none" stroke="#ddd"/>']
    for k in range(5):
        t = k * 0.25
        y = number((1 - t) * 300 + 40)
        out.append(f'<text x="55" y="{y}" text-anchor="end" dominant-baseline="middle" fill="#666">'
                   f'{span * t + ymin:.3f}</text>')
        out.append(f'<line x1="60" y1="{y}" x2="580" y2="{y}" stroke="#eee"/>')
    out.append('<text x="320" y="395" text-anchor="middle" fill="#666">Step</text>')
    for i, (name, points) in enumerate(metrics):
        if not points:
            continue
        colour, ly = PALETTE[i % 10], number(i * 18 + 55)
        text = " ".join(f"{s / x_max * 520 + 60:.1f},{(1 - (v - ymin) / span) * 300 + 40:.1f}" for s, v in points)
        out.append(f'<polyline points="{text}" fill="none" stroke="{colour}" stroke-width="2"/>')
        out.append(f'<line x1="70" y1="{ly}" x2="90" y2="{ly}" stroke="{colour}" stroke-width="2"/>')
        out.append(f'<text x="95" y="{ly}" dominant-baseline="middle" fill="#333">{escape(name)}</text>')
    out.append("</svg>")
    return "".join(out)


def chart_part(tmp):
    metrics = chart_input()
    env = {"QUORVEL_ML_OUT": tmp}
    ours_times, peer_times = [], []
    for _ in range(CHART_ROUNDS):
        ours_times.append(ours("BM_TrainingHistorySvg", env))
        start = time.perf_counter()
        document = peer_svg("bench <run>", metrics)
        peer_times.append(time.perf_counter() - start)
    with open(os.path.join(tmp, "chart.svg"), encoding="utf-8") as f:
        bs.require_equal(f.read() == document, "the two SVG documents, byte for byte")
    print(f"   documents byte-identical ({len(document):,} bytes)")
    return ours_times, peer_times


def main():
    directory = os.environ.get("QUORVEL_ML_BENCH_DIR", os.path.join(BUILD_DIR, "ml-bench"))
    os.makedirs(directory, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=directory) as tmp:
        if bs.section_wanted("chart"):
            print(f"2. training-history chart, {METRICS} metrics x {STEPS:,} steps (goal: ours <= 1.0x)")
            o, p = chart_part(tmp)
            bs.report_ms("ours  render_training_history_svg", o, digits=1)
            bs.report_ms("peer  f-strings and str.join", p, digits=1)
            ratio = statistics.median(o) / statistics.median(p)
            print(f"   time (ours/peer): {ratio:.2f}x  {bs.verdict(ratio <= 1.0, missed='MISSED')}")
        if bs.section_wanted("log"):
            print(f"1. {CALLS:,} log_metric calls on one run file in {directory} (goal: ours <= 0.5x)")
            t = log_part(tmp)
            med = bs.report_ms("ours  FilesystemTracker log_metric", t["ours"], digits=0)
            bs.report_ms("peer  json + os.replace", t["peer"], ours=med, digits=0)
            bs.report_ms("peer  json + fsync + os.replace", t["peer synced"], ours=med, digits=0)
            for name in ("peer", "peer synced"):
                ratio = med / statistics.median(t[name])
                print(f"   time (ours/{name}): {ratio:.2f}x  {bs.verdict(ratio <= 0.5, missed='MISSED')}")


if __name__ == "__main__":
    main()

"""Placeholder translation beside SQLAlchemy 1.4 compiling text() for PostgreSQL.

Runs $BUILD_DIR/bench/bench_zantoria_translate (Google Benchmark, several
repetitions) for:
  - a 4 KB statement with no "?" (goal: at most 0.5 us), and
  - INSERT INTO t (c0, ..., c99) VALUES (?, ..., ?), 100 placeholders,
and times, in the same run, SQLAlchemy compiling the same INSERT written as
text() with 100 named bind parameters (:p0 ... :p99) for the PostgreSQL
dialect: what turning a statement's placeholders into the driver's form costs
there. Each side is measured over several rounds; the table shows the median,
the spread (min..max) and the ratio SQLAlchemy / ours (goal: at least 20x).

    BUILD_DIR=build /usr/bin/python3 bench/bench_zantoria_translate.py
"""
import json
import os
import statistics
import subprocess
import sys
import timeit

ROUNDS = int(os.environ.get("QUORVEL_BENCH_ROUNDS", "7"))


def ours(build_dir):
    exe = os.path.join(build_dir, "bench", "bench_zantoria_translate")
    out = subprocess.run(
        [exe, f"--benchmark_repetitions={ROUNDS}", "--benchmark_format=json",
         "--benchmark_report_aggregates_only=false"],
        check=True, capture_output=True, text=True).stdout
    runs = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        runs.setdefault(b["run_name"], []).append(b["real_time"] * unit)
    return runs


def sqlalchemy_rounds():
    from sqlalchemy import text
    from sqlalchemy.dialects import postgresql

    cols = ", ".join(f"c{i}" for i in range(100))
    binds = ", ".join(f":p{i}" for i in range(100))
    stmt = f"INSERT INTO t ({cols}) VALUES ({binds})"
    dialect = postgresql.dialect()
    # Build and compile a fresh text() each time, as a caller with a new
    # statement would: SQLAlchemy caches nothing for a text() it has not seen.
    def once():
        return text(stmt).compile(dialect=dialect)

    compiled = str(once())
    assert "%(p99)s" in compiled, compiled
    number = 200
    return [t / number for t in timeit.repeat(once, number=number, repeat=ROUNDS)]


def fmt(seconds):
    return f"{seconds * 1e6:10.3f} us"


def show(label, samples):
    med = statistics.median(samples)
    print(f"  {label:<38} median {fmt(med)}   spread {fmt(min(samples))} .. {fmt(max(samples))}")
    return med


def main():
    build_dir = os.environ.get("BUILD_DIR", "build")
    runs = ours(build_dir)
    try:
        peer = sqlalchemy_rounds()
    except ImportError:
        print("SQLAlchemy is missing: apt-get install python3-sqlalchemy", file=sys.stderr)
        return 1
    print(f"placeholder translation for PostgreSQL, {ROUNDS} rounds each")
    no_q = show("ours: 4 KB, no '?'", runs["BM_TranslateNoPlaceholder4KB"])
    ours100 = show("ours: 100 placeholders", runs["BM_Translate100Placeholders"])
    sa100 = show("SQLAlchemy text() compile, 100 binds", peer)
    ratio = sa100 / ours100
    print(f"  ratio SQLAlchemy / ours (100 placeholders): {ratio:8.1f}x")
    print(f"  goal 4 KB without '?' <= 0.5 us: {'met' if no_q <= 0.5e-6 else 'missed'} ({no_q * 1e6:.3f} us)")
    print(f"  goal >= 20x SQLAlchemy: {'met' if ratio >= 20 else 'missed'} ({ratio:.1f}x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

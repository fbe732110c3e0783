"""The strict enforcer's path checks and the constraint diagnostics beside Python.

bench_trust_enforcement (Google Benchmark, one run per round) makes
1,000,000 "read" checks whose paths cycle through 1,000 texts against an
envelope of 50 blocked patterns and 50 blocked paths; the Python checker
does what a plain Python enforcer would: posixpath.normpath, a scan of the
blocked paths and fnmatch.fnmatchcase per pattern. It runs 100,000 of the
same checks per round (the full million would take minutes) and its time is
scaled to 1,000,000. Goal: ours at least 10x as many checks per second.

ConstraintDiagnostics::analyze over 100,000 check records beside a
collections.Counter version of the same shares, pressure, uncovered
dimensions and score; goal: ours at least 5x as fast.

Both sides must block the same number of checks and give the same shares.
Run after a build: /usr/bin/python3 bench/bench_trust_enforcement.py
"""
import collections
import fnmatch
import os
import posixpath
import subprocess
import timeit

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(5)
CHECKS = 1000000
PEER_CHECKS = 100000
PATHS = 1000
RECORDS = 100000
DIMS = ("operational", "data_access", "financial", "temporal", "communication", "other")
FIVE = ("communication", "data_access", "financial", "operational", "temporal")

PATTERNS = [f"/srv/*/secret{i}/*.[kp]e[my]" for i in range(50)]
BLOCKED = [f"/etc/blocked{i}" for i in range(50)]


def path(i):
    if i % 10 == 0:
        return f"/srv/app{i}/./secret{i % 50}/id.pem"
    if i % 10 == 1:
        return f"/etc/x/../blocked{i % 50}"
    return f"/srv/app{i}/src/../lib/module{i}.py"


PATH_LIST = [path(i) for i in range(PATHS)]


def check(p):
    p = posixpath.normpath(p)
    if p in BLOCKED:
        return "blocked"
    for pattern in PATTERNS:
        if fnmatch.fnmatchcase(p, pattern):
            return "blocked"
    return "auto_approved"


def blocked_count(n):
    return sum(1 for i in range(n) if check(PATH_LIST[i % PATHS]) == "blocked")


RECORD_DIMS = [None if i % 7 == 0 else DIMS[i % 6] for i in range(RECORDS)]


def analyze(dims, configured=("operational",)):
    total = len(dims)
    counts = collections.Counter(d for d in dims if d is not None)
    utilization = {d: counts[d] / total if total else 0.0 for d in FIVE}
    pressure = sorted(d for d, u in utilization.items() if u > 0.8)
    uncovered = sorted(d for d in configured if counts[d] == 0)
    score = max(0, 100 - 15 * len(pressure) - 10 * len(uncovered))
    return utilization, pressure, uncovered, score


def main():
    out = subprocess.run([bs.binary("bench_trust_enforcement", BUILD_DIR), "--print-counts"], capture_output=True,
                         text=True, check=True).stdout.split()
    shares = analyze(RECORD_DIMS, ())[0]
    peer = [str(blocked_count(CHECKS // 10) * 10)] + [f"{d}={shares[d]:.6f}" for d in FIVE]
    bs.require_equal(out == peer, "blocked checks and utilization shares of both sides")

    runs = {}
    check_times, analyze_times = [], []
    for _ in range(ROUNDS):
        for name, values in bs.by_run(bs.gbench("bench_trust_enforcement", 1, build=BUILD_DIR)).items():
            runs.setdefault(name, []).extend(values)
        check_times.append(timeit.timeit(lambda: blocked_count(PEER_CHECKS), number=1) * (CHECKS / PEER_CHECKS))
        analyze_times.append(timeit.timeit(lambda: analyze(RECORD_DIMS), number=1))

    print(f"{CHECKS} checks, 50 blocked patterns and 50 blocked paths")
    bs.compare_peers("StrictEnforcer::check", runs["BM_Check1M/iterations:1"],
                     {"python3 normpath + fnmatchcase (scaled)": (check_times, 10, "rate")}, fmt=bs.fmt_us_ms)
    print(f"analyze of {RECORDS} check records")
    bs.compare_peers("ConstraintDiagnostics::analyze", runs["BM_Analyze100k/iterations:20"],
                     {"python3 collections.Counter": (analyze_times, 5, "rate")}, fmt=bs.fmt_us_ms)


if __name__ == "__main__":
    main()

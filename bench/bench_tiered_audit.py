"""The tiered audit beside plain Python.

bench_tiered_audit (Google Benchmark, one repetition per round) measures
one FileAuditStore append (open, torn-line check, one write, fdatasync,
close) and the chain walk of one envelope of 10,000 linked events in the
in-memory router (read, sort, sequence and constant-time hash checks, one
anchor pre-image and SHA-256 each). The peers: the same JSON line written
to a file kept open with os.write and os.fdatasync (goal: ours at most
1.1x its time), and a hashlib loop over the same 10,000 pre-images
(f-string, json.dumps of the metadata, sha256, compare; goal: ours at
least 5x).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_tiered_audit.py
"""
import hashlib
import json
import os
import subprocess
import tempfile
import timeit

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(5)
GENESIS = "0" * 64


def events():
    out = []
    for i in range(10000):
        out.append({
            "event_id": "00000000-0000-4000-8000-%012d" % i,
            "timestamp": "2026-01-02T03:04:05.000006+00:00",
            "role_address": "D1-R1-T1-R1",
            "action": "send_email",
            "zone": "Flagged",
            "envelope_id": "env-1",
            "sequence": i,
        })
    return out


def link_hash(e, prev):
    meta = json.dumps({"virn_action": e["action"], "role_address": e["role_address"]},
                      sort_keys=True, separators=(",", ":"))
    pre = (f"{e['event_id']}:{e['sequence']}:{prev}:{e['role_address']}:{e['action']}:FLAGGED:"
           f"{e['envelope_id']}:success:{e['timestamp']}:{meta}")
    return hashlib.sha256(pre.encode()).hexdigest()


def verify(chain):
    chain = sorted(chain, key=lambda e: (e["sequence"], e["timestamp"]))
    prev = None
    for pos, e in enumerate(chain):
        if e["sequence"] != pos:
            raise ValueError("gap")
        expected = GENESIS if pos == 0 else prev
        if e["prev_hash"] != expected:
            raise ValueError("break")
        prev = link_hash(e, e["prev_hash"])
    return len(chain), prev


def main():
    proc = subprocess.run([bs.binary("bench_tiered_audit", BUILD_DIR), f"--benchmark_repetitions={ROUNDS}",
                           "--benchmark_format=json", "--benchmark_report_aggregates_only=false"],
                          check=True, capture_output=True, text=True)
    # bs.gbench drops stderr, where the program prints what the peers check.
    records = [b for b in json.loads(proc.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    runs = bs.by_run(records, base=True)
    lines = dict(l.split(" ", 1) for l in proc.stderr.splitlines() if l.startswith(("line ", "last ")))

    chain = events()
    prev = GENESIS
    for e in chain:
        e["prev_hash"] = prev
        prev = link_hash(e, prev)
    count, last = verify(chain)
    bs.require_equal(count == 10000 and last == lines["last"], "the chain's last link hash")

    data = (lines["line"] + "\n").encode()
    peer_append = []
    with tempfile.TemporaryDirectory() as d:
        fd = os.open(os.path.join(d, "peer.jsonl"), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)

        def append():
            os.write(fd, data)
            os.fdatasync(fd)
        for _ in range(ROUNDS):
            peer_append.append(bs.per_call(append, 500))
        os.close(fd)
    bs.compare_peers("FileAuditStore append + fdatasync", runs["BM_FileAppend"],
                     {"os.write + os.fdatasync": (peer_append, 1.1, "time")})
    peer_chain = [timeit.timeit(lambda: verify(chain), number=1) for _ in range(ROUNDS)]
    bs.compare_peers("verify_envelope_chain, 10,000 events", runs["BM_VerifyChain10000"],
                     {"hashlib loop": (peer_chain, 5, "rate")}, fmt=bs.fmt_us_ms)


if __name__ == "__main__":
    main()

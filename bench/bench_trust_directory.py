"""The trust directory's envelope codec and atomic write beside Python.

10,000 constraint envelopes (every dimension filled) are read from their
file form, written in it (json.dumps with indent=2) and hashed (SHA-256 of
the five dimensions' sorted compact JSON) by bench_trust_directory (Google
Benchmark, one repetition per round) and by the same steps in Python, which
must give the same bytes and hashes; goal: ours at least 5x as many
envelopes per second in each. One atomic_write of 2 KB (temporary file,
fsync, rename, directory fsync) beside a Python loop doing the same with
os.open, os.fsync and os.replace; goal: ours at least as fast.

Run after a build: /usr/bin/python3 bench/bench_trust_directory.py
"""
import hashlib
import json
import os
import subprocess
import tempfile
import timeit
import uuid

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(7)
N = 10000
DIMENSIONS = ("operational", "data_access", "financial", "temporal", "communication")


def envelope(i):
    return {
        "operational": {"allowed_actions": ["read", "write"] if i % 2 else None, "blocked_actions": [f"action-{i}", "rm"]},
        "data_access": {"read_paths": [f"/src/{i}"], "write_paths": None, "blocked_paths": [],
                        "blocked_patterns": ["*.key", "**/secret*"]},
        "financial": {"max_cost_per_session": i + 0.5, "max_cost_per_action": None, "budget_tracking": i % 3 == 0},
        "temporal": {"max_session_hours": None, "allowed_hours": [[9, 17]], "cooldown_minutes": i},
        "communication": {"allowed_channels": None, "blocked_channels": ["fax"], "requires_review": False},
        "signed_by": "authority", "signed_at": None,
    }


def write(e):
    return json.dumps(e, indent=2, ensure_ascii=False)


def envelope_hash(e):
    dims = {k: e[k] for k in DIMENSIONS}
    return hashlib.sha256(json.dumps(dims, sort_keys=True, separators=(",", ":")).encode()).hexdigest()


def atomic_write(directory, name, data):
    temp = os.path.join(directory, f".{name}.tmp.{uuid.uuid4().hex}")
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    try:
        os.write(fd, data)
        os.fsync(fd)
    finally:
        os.close(fd)
    os.replace(temp, os.path.join(directory, name))
    dfd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(dfd)
    finally:
        os.close(dfd)


def main():
    envelopes = [envelope(i) for i in range(N)]
    texts = [write(e) for e in envelopes]
    ours = subprocess.run([bs.binary("bench_trust_directory", BUILD_DIR), "--print-digests"], capture_output=True,
                          text=True, check=True).stdout.split()
    peer = [hashlib.sha256("".join(texts).encode()).hexdigest(),
            hashlib.sha256("".join(envelope_hash(e) for e in envelopes).encode()).hexdigest()]
    bs.require_equal(ours == peer, "written files and envelope hashes of both sides")

    peers = {
        "read": lambda: [json.loads(t) for t in texts],
        "write": lambda: [write(e) for e in envelopes],
        "hash": lambda: [envelope_hash(e) for e in envelopes],
    }
    steps = (("read", "BM_ReadEnvelopes10k"), ("write", "BM_WriteEnvelopes10k"), ("hash", "BM_HashEnvelopes10k"))
    data = b"x" * 2048
    runs = {}
    peer_times = {step: [] for step in (*peers, "atomic_write")}
    with tempfile.TemporaryDirectory() as directory:
        atomic_write(directory, "manifest.json", data)
        # One repetition of ours, then each Python step, per round, so drift
        # in the machine's load falls on both sides alike.
        for _ in range(ROUNDS):
            for name, values in bs.by_run(bs.gbench("bench_trust_directory", 1, build=BUILD_DIR)).items():
                runs.setdefault(name, []).extend(values)
            for step, fn in peers.items():
                peer_times[step].append(timeit.timeit(fn, number=1))
            peer_times["atomic_write"].append(
                timeit.timeit(lambda: atomic_write(directory, "manifest.json", data), number=200) / 200)

    for step, bench in steps:
        print(f"{step} {N} envelopes")
        bs.compare_peers(f"{step}_envelope_json / envelope_hash" if step == "hash" else f"{step}_envelope_json",
                         runs[bench],
                         {f"python3 json{' + hashlib' if step == 'hash' else ''}": (peer_times[step], 5, "rate")},
                         fmt=bs.fmt_us_ms)
    print("atomic write of 2 KB (temporary file, fsync, rename, directory fsync)")
    bs.compare_peers("locking::atomic_write", runs["BM_AtomicWrite2K"],
                     {"Python os.open/fsync/os.replace loop": (peer_times["atomic_write"], 1, "rate")})

if __name__ == "__main__":
    main()

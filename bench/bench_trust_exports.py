"""A trust directory's exports beside Python.

bench_trust_exports --make creates a project holding 5,000 decisions (half
Public, half Secret: all pass the level check) and 5,000 milestones; this script adds a tree of 10,000
files of 1 KiB in 100 folders. Per round, ours (Google Benchmark, one
repetition of each) runs VerificationBundle::create at TopSecret (the
genesis, the anchors, the decisions at or below the level after reading
each as a decision, the milestones, all in name order, and the SHA-256 over
the compact array) and AuditSession::start + compute_diff over the tree
(git rev-parse, the walk and every file hashed, twice). Python does the same
with os.listdir + json + hashlib and os.walk + hashlib, and must find the
same bundle hash and file count. Goals: the bundle at least 3x as fast, the
session at least 1.5x.

Run after a build: /usr/bin/python3 bench/bench_trust_exports.py
"""
import hashlib
import json
import os
import subprocess
import tempfile
import timeit

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(7)
LEVELS = ["Public", "Restricted", "Confidential", "Secret", "TopSecret"]


def records(folder):
    if not os.path.isdir(folder):
        return []
    out = []
    for name in sorted(n for n in os.listdir(folder) if n.rpartition(".")[0] and n.rpartition(".")[2] == "json"):
        with open(os.path.join(folder, name), "rb") as f:
            out.append(json.loads(f.read()))
    return out


def bundle_hash(directory, level="TopSecret"):
    genesis = None
    for name in ("chains/genesis.json", "genesis.json"):
        path = os.path.join(directory, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                genesis = json.loads(f.read())
            break
    rank = LEVELS.index(level)
    decisions = [d for d in records(os.path.join(directory, "decisions"))
                 if LEVELS.index(d["confidentiality"]) <= rank]
    milestones = records(os.path.join(directory, "milestones"))
    anchors = records(os.path.join(directory, "anchors"))
    hashed = [genesis] + anchors + decisions + milestones
    text = json.dumps(hashed, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return hashlib.sha256(text.encode()).hexdigest(), len(hashed) - 1


def snapshot(root):
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                continue
            with open(path, "rb") as f:
                out[path] = hashlib.sha256(f.read()).hexdigest()
    return out


def session(root):
    subprocess.run(["git", "rev-parse", "HEAD"], cwd=root, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                   stderr=subprocess.DEVNULL)
    start = snapshot(root)
    now = snapshot(root)
    changes = [p for p in start if now.get(p) != start[p]] + [p for p in now if p not in start]
    return len(start), sorted(changes)


def main():
    program = bs.binary("bench_trust_exports", BUILD_DIR)
    with tempfile.TemporaryDirectory() as base:
        subprocess.run([program, "--make", base], check=True)
        tree = os.path.join(base, "tree")
        block = bytes(range(256)) * 4
        for d in range(100):
            os.makedirs(os.path.join(tree, f"d{d:02}"))
            for i in range(100):
                with open(os.path.join(tree, f"d{d:02}", f"f{i:03}.txt"), "wb") as f:
                    f.write(block + str(i).encode())
        ours = subprocess.run([program, "--print", base], capture_output=True, text=True, check=True).stdout.split()
        digest, count = bundle_hash(os.path.join(base, "p"))
        files, changes = session(tree)
        bs.require_equal(ours == [digest, str(count), str(files)] and files == 10000 and not changes,
                         "bundle hash, record count and snapshot size of both sides")

        runs = {}
        bundle_peer, session_peer = [], []
        env = {"QUORVEL_BENCH_TRUST_EXPORTS_DIR": base}
        # One repetition of ours, then Python, per round, so drift in the
        # machine's load falls on both sides alike.
        for _ in range(ROUNDS):
            for name, values in bs.by_run(bs.gbench("bench_trust_exports", 1, env=env, build=BUILD_DIR)).items():
                runs.setdefault(name, []).extend(values)
            bundle_peer.append(timeit.timeit(lambda: bundle_hash(os.path.join(base, "p")), number=1))
            session_peer.append(timeit.timeit(lambda: session(tree), number=1))

    print(f"verification bundle of {count} records (each decision read as one and its level checked)")
    bs.compare_peers("VerificationBundle::create", runs["BM_BundleCreate10k/real_time"],
                     {"python3 json + hashlib export": (bundle_peer, 3, "rate")}, fmt=bs.fmt_us_ms)
    print("audit session start + diff over 10,000 files of 1 KiB")
    bs.compare_peers("AuditSession::start + compute_diff", runs["BM_SessionStartAndDiff10k/real_time"],
                     {"python3 git + os.walk + hashlib, twice": (session_peer, 1.5, "rate")}, fmt=bs.fmt_us_ms)


if __name__ == "__main__":
    main()

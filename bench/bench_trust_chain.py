"""The audit chain's tip and the decision files' id check beside Python.

10,000 signed anchors in one chain (anchors/) and their 10,000 decisions
(decisions/) are written once by bench_trust_chain --make. Per round, ours
(Google Benchmark, one repetition) derives the tip (every file read, its
signature checked over the record hash, the parent links walked) and reads
and id-checks every decision (the id is "dec-" and 12 digits of the SHA-256
of the canonical record with an empty id); Python does the same with json,
PyNaCl's VerifyKey.verify, a dict walk and hashlib, and must find the same
tip, chain length and count. Goal: ours at least 5x as fast in each.

Run after a build: /usr/bin/python3 bench/bench_trust_chain.py
"""
import hashlib
import json
import os
import subprocess
import tempfile
import timeit

import nacl.signing

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(7)
N = 10000


def read_json(path):
    with open(path, "rb") as f:
        return json.loads(f.read())


def derive_tip(anchors_dir, key):
    verify = nacl.signing.VerifyKey(key).verify
    by_id = {}
    for name in os.listdir(anchors_dir):
        if not name.endswith(".json"):
            continue
        a = read_json(os.path.join(anchors_dir, name))
        try:
            verify(a["record_hash"].encode(), bytes.fromhex(a["signature"]))
        except Exception:
            continue
        if a["anchor_id"] in by_id:
            raise SystemExit("duplicate anchor id")
        by_id[a["anchor_id"]] = a
    claimed = {a["parent_anchor_id"] for a in by_id.values() if a.get("parent_anchor_id")}
    tips = sorted(i for i in by_id if i not in claimed)
    if len(tips) != 1:
        raise SystemExit("no single tip")
    seen, at = set(), tips[0]
    while at is not None and at in by_id:
        if at in seen:
            raise SystemExit("cycle")
        seen.add(at)
        at = by_id[at].get("parent_anchor_id")
    return tips[0], len(by_id)


def check_decisions(decisions_dir):
    good = 0
    for name in os.listdir(decisions_dir):
        if not name.endswith(".json"):
            continue
        d = read_json(os.path.join(decisions_dir, name))
        given = d["id"]
        d["id"] = ""
        text = json.dumps(d, sort_keys=True, separators=(",", ":"), ensure_ascii=True)
        good += given == "dec-" + hashlib.sha256(text.encode()).hexdigest()[:12]
    return good


def main():
    program = bs.binary("bench_trust_chain", BUILD_DIR)
    with tempfile.TemporaryDirectory() as directory:
        key = bytes.fromhex(subprocess.run([program, "--make", directory], capture_output=True, text=True,
                                           check=True).stdout.strip())
        anchors, decisions = os.path.join(directory, "anchors"), os.path.join(directory, "decisions")
        ours = subprocess.run([program, "--print-results", directory], capture_output=True, text=True,
                              check=True).stdout.split()
        tip, length = derive_tip(anchors, key)
        bs.require_equal(ours == [tip, str(length), str(check_decisions(decisions))] and length == N
                         and ours[2] == str(N), "tip, chain length and checked decision ids of both sides")

        runs = {}
        peer = {"tip": [], "decisions": []}
        env = {"QUORVEL_BENCH_TRUST_CHAIN_DIR": directory}
        # One repetition of ours, then each Python step, per round, so drift
        # in the machine's load falls on both sides alike.
        for _ in range(ROUNDS):
            for name, values in bs.by_run(bs.gbench("bench_trust_chain", 1, env=env, build=BUILD_DIR)).items():
                runs.setdefault(name.split("/")[0], []).extend(values)
            peer["tip"].append(timeit.timeit(lambda: derive_tip(anchors, key), number=1))
            peer["decisions"].append(timeit.timeit(lambda: check_decisions(decisions), number=1))

    print(f"derive the chain tip over {N} signed anchors")
    bs.compare_peers("anchor_chain::derive_tip", runs["BM_DeriveTip10k"],
                     {"python3 json + nacl VerifyKey.verify + dict walk": (peer["tip"], 5, "rate")},
                     fmt=bs.fmt_us_ms)
    print(f"read and id-check {N} decision files")
    bs.compare_peers("DecisionRecord::deserialize + content_hash", runs["BM_ReadAndCheckDecisions10k"],
                     {"python3 json + hashlib": (peer["decisions"], 5, "rate")}, fmt=bs.fmt_us_ms)


if __name__ == "__main__":
    main()

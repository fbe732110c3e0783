"""Verifying and recording into a trust project beside Python.

bench_trust_record --make writes one project of 10,000 decisions, each with
its signed anchor in one chain. Per round, ours (Google Benchmark, one
repetition) runs TrustProject::verify over it: every decision parsed and its
id recomputed with the id emptied, every anchor parsed and its signature
checked, the parent links, the tip derived and compared with the manifest,
every decision's anchor found. Python does the same checks with json,
hashlib and PyNaCl, and must reach the same verdict and counts. Goal: ours
at least 5x as fast.

Then each side records 200 decisions into a fresh project: ours through
TrustProject::record_decision, Python under fcntl.flock with the manifest
read, the record hash, anchor id and PyNaCl signature, and the decision,
anchor and manifest each written to a temporary file, fsynced and moved
with os.replace. The directory Python wrote must verify with ours. Goal:
ours at least 1.5x as fast per decision.

Run after a build: /usr/bin/python3 bench/bench_trust_record.py
"""
import datetime
import fcntl
import hashlib
import json
import os
import subprocess
import tempfile
import timeit

import nacl.signing

import bench_support as bs
from bench_trust_chain import read_json

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(7)
N = 10000
RECORDED = 200


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True)


def content_hash(value):
    return hashlib.sha256(canonical(value).encode()).hexdigest()


def records(folder):
    if not os.path.isdir(folder):
        return []
    return [os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".json") and not n.startswith(".")]


def verify(directory, key):
    """The project's checks: ids, signatures, parents, tip, anchored records."""
    verify_key = nacl.signing.VerifyKey(key).verify
    issues = []
    ids = {}
    for kind, prefix in (("decisions", "dec-"), ("milestones", "ms-")):
        found = []
        for path in records(os.path.join(directory, kind)):
            try:
                r = read_json(path)
            except ValueError:
                issues.append("parse_error")
                continue
            given = r["id"]
            r["id"] = ""
            if given != prefix + content_hash(r)[:12]:
                issues.append("content_hash_mismatch")
            found.append(given)
        ids[kind] = found
    known, anchored, signed = set(), set(), {}
    anchors = []
    for path in records(os.path.join(directory, "anchors")):
        try:
            a = read_json(path)
        except ValueError:
            issues.append("parse_error")
            continue
        known.add(a["anchor_id"])
        anchored.add(a["record_id"])
        try:
            verify_key(a["record_hash"].encode(), bytes.fromhex(a["signature"]))
            signed[a["anchor_id"]] = a
        except Exception:
            issues.append("signature_invalid")
        anchors.append(a)
    for a in anchors:
        if a.get("parent_anchor_id") and a["parent_anchor_id"] not in known:
            issues.append("broken_parent_chain")
    claimed = {a["parent_anchor_id"] for a in signed.values() if a.get("parent_anchor_id")}
    tips = [i for i in signed if i not in claimed]
    tip = None
    if len(tips) > 1 or (signed and not tips):
        issues.append("anchor_chain_underivable")
    elif tips:
        seen, at = set(), tips[0]
        while at is not None and at in signed:
            if at in seen:
                issues.append("anchor_chain_underivable")
                break
            seen.add(at)
            at = signed[at].get("parent_anchor_id")
        if len(seen) != len(signed):
            issues.append("anchor_chain_underivable")
        tip = tips[0]
    if tip != read_json(os.path.join(directory, "manifest.json")).get("last_anchor_id"):
        issues.append("manifest_tip_mismatch")
    for kind in ("decisions", "milestones"):
        issues.extend("missing_anchor" for i in ids[kind] if i not in anchored)
    serious = {"missing_anchor"}
    valid = all(i in serious for i in issues)
    return [str(int(valid)), str(len(issues)), str(len(ids["decisions"])), str(len(anchors))]


def write_atomic(path, text):
    with tempfile.NamedTemporaryFile("w", dir=os.path.dirname(path), prefix=".", suffix=".tmp", delete=False) as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.replace(f.name, path)


def now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def decision(i):
    d = {"id": "", "decision": f"decision {i}", "rationale": f"because of {i * 7}", "decision_type": "architecture",
         "confidence": None if i % 4 == 0 else 0.25 + (i % 70) / 100.0, "alternatives": [f"a {i}", "b"],
         "risks": [], "related_decisions": [], "evidence": ["evidence.txt"],
         "created_at": f"2025-03-01T00:{i // 60 % 60:02d}:{i % 60:02d}Z", "review_requirement": "standard",
         "confidentiality": "Public"}
    d["id"] = "dec-" + content_hash(d)[:12]
    return d


def record_decision(directory, signer, d):
    with open(os.path.join(directory, ".lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        manifest_path = os.path.join(directory, "manifest.json")
        manifest = read_json(manifest_path)
        record_hash = content_hash(d)
        parent = manifest.get("last_anchor_id")
        anchor_id = "anc-" + content_hash({"record_hash": record_hash, "parent_anchor_id": parent})[:12]
        anchor = {"anchor_id": anchor_id, "anchor_type": "decision", "parent_anchor_id": parent,
                  "record_id": d["id"], "record_hash": record_hash,
                  "signature": signer.sign(record_hash.encode()).signature.hex(), "created_at": now()}
        write_atomic(os.path.join(directory, "decisions", d["id"] + ".json"), json.dumps(d, indent=2))
        write_atomic(os.path.join(directory, "anchors", anchor_id + ".json"), json.dumps(anchor, indent=2))
        manifest["decision_count"] += 1
        manifest["anchor_count"] += 1
        manifest["last_anchor_id"] = anchor_id
        manifest["updated_at"] = now()
        write_atomic(manifest_path, json.dumps(manifest, indent=2))
        fcntl.flock(lock, fcntl.LOCK_UN)


def python_recording(program, base, n):
    directory = os.path.join(base, f"py{n}")
    seed = bytes.fromhex(subprocess.run([program, "--fresh", directory], capture_output=True, text=True,
                                        check=True).stdout.strip())
    signer = nacl.signing.SigningKey(seed)
    decisions = [decision(i) for i in range(RECORDED)]
    seconds = timeit.timeit(lambda: [record_decision(directory, signer, d) for d in decisions], number=1)
    return directory, seconds / RECORDED


def made_project(program, base):
    """The project of N decisions the program writes under `base`: its
    operational verifying key and its directory."""
    key = bytes.fromhex(subprocess.run([program, "--make", base], capture_output=True, text=True,
                                       check=True).stdout.strip())
    return key, os.path.join(base, "v")


def main():
    program = bs.binary("bench_trust_record", BUILD_DIR)
    with tempfile.TemporaryDirectory() as base:
        key, directory = made_project(program, base)
        ours = subprocess.run([program, "--print-results", directory], capture_output=True, text=True,
                              check=True).stdout.split()
        bs.require_equal(ours == verify(directory, key) == ["1", "0", str(N), str(N)],
                         "verdict, issue count, decisions and anchors of both sides")
        written, _ = python_recording(program, base, "check")
        checked = subprocess.run([program, "--print-results", written], capture_output=True, text=True,
                                 check=True).stdout.split()
        bs.require_equal(checked == ["1", "0", str(RECORDED), str(RECORDED)],
                         "the project Python recorded into verifies with ours")

        runs = {}
        peer = {"verify": [], "record": []}
        env = {"QUORVEL_BENCH_TRUST_RECORD_DIR": base}
        # One repetition of ours, then each Python step, per round, so drift
        # in the machine's load falls on both sides alike.
        for k in range(ROUNDS):
            for name, values in bs.by_run(bs.gbench("bench_trust_record", 1, env=env, build=BUILD_DIR),
                                          base=True).items():
                runs.setdefault(name, []).extend(values)
            peer["verify"].append(timeit.timeit(lambda: verify(directory, key), number=1))
            peer["record"].append(python_recording(program, base, k)[1])

    print(f"verify a trust project of {N} decisions and their anchors")
    bs.compare_peers("TrustProject::verify", runs["BM_Verify10k"],
                     {"python3 json + hashlib + nacl, the same checks": (peer["verify"], 5, "rate")},
                     fmt=bs.fmt_us_ms)
    print(f"record a decision ({RECORDED} into a fresh project; time per decision)")
    bs.compare_peers("TrustProject::record_decision", [t / RECORDED for t in runs["BM_RecordDecision"]],
                     {"python3 flock + tempfile + fsync + os.replace + nacl": (peer["record"], 1.5, "rate")},
                     fmt=bs.fmt_us_ms)


if __name__ == "__main__":
    main()

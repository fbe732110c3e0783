"""Opening a trust project beside Python.

bench_trust_project --make creates one project with a signed constraint
envelope and writes 10,000 signed anchors in one chain. Per round, ours
(Google Benchmark, one repetition) runs TrustProject::load: the manifest and
genesis block read, the genesis and envelope authority signatures checked,
the enforcer built, every anchor read and its signature checked, the tip
derived. Python does the same steps with json, PyNaCl (both authority
signatures, every anchor) and the dict walk of bench_trust_chain.py, and must find the
same tip and anchor count. Goal: ours at least 5x as fast.

Run after a build: /usr/bin/python3 bench/bench_trust_project.py
"""
import json
import os
import subprocess
import tempfile
import timeit

import nacl.signing

import bench_support as bs
from bench_trust_chain import derive_tip, read_json
from bench_trust_directory import envelope_hash

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(7)
N = 10000


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True)


def load(directory, authority):
    verify_authority = nacl.signing.VerifyKey(authority).verify
    manifest = read_json(os.path.join(directory, "manifest.json"))
    genesis = read_json(os.path.join(directory, "genesis.json"))
    operational = bytes.fromhex(genesis["public_key_hex"].strip())
    with open(os.path.join(directory, "genesis-authority.sig")) as f:
        verify_authority(canonical(genesis).encode(), bytes.fromhex(f.read().strip()))
    envelope = read_json(os.path.join(directory, "constraint-envelope.json"))
    with open(os.path.join(directory, "constraint-envelope.sig")) as f:
        verify_authority(envelope_hash(envelope).encode(), bytes.fromhex(f.read().strip()))
    tip, length = derive_tip(os.path.join(directory, "anchors"), operational)
    return tip, manifest["anchor_count"], length


def main():
    program = bs.binary("bench_trust_project", BUILD_DIR)
    with tempfile.TemporaryDirectory() as base:
        authority = bytes.fromhex(subprocess.run([program, "--make", base], capture_output=True, text=True,
                                                 check=True).stdout.strip())
        directory = os.path.join(base, "p")
        ours = subprocess.run([program, "--print-results", base], capture_output=True, text=True,
                              check=True).stdout.split()
        tip, count, length = load(directory, authority)
        bs.require_equal(ours == [tip, str(count), "1", "1"] and length == N,
                         "tip and anchor count of both sides, envelope verified")

        runs, peer = [], []
        env = {"QUORVEL_BENCH_TRUST_PROJECT_DIR": base}
        # One repetition of ours, then Python, per round, so drift in the
        # machine's load falls on both sides alike.
        for _ in range(ROUNDS):
            for values in bs.by_run(bs.gbench("bench_trust_project", 1, env=env, build=BUILD_DIR)).values():
                runs.extend(values)
            peer.append(timeit.timeit(lambda: load(directory, authority), number=1))

    print(f"open a trust project with a signed envelope and {N} signed anchors")
    bs.compare_peers("TrustProject::load", runs,
                     {"python3 json + nacl (2 authority sigs, every anchor) + dict walk": (peer, 5, "rate")},
                     fmt=bs.fmt_us_ms)


if __name__ == "__main__":
    main()

"""TrustProject from Python beside the Python a caller would write.

bench_trust_record --make writes one project of 10,000 decisions, each with
its signed anchor in one chain. Per round, ours runs TrustProject.verify()
from Python on a project loaded once (every decision's id recomputed, every
anchor's signature checked, the parent links, the derived tip against the
manifest, every decision's anchor found); Python does the same checks with
json, hashlib and python3-nacl (bench_trust_record.verify) and must reach
the same verdict and counts. Goal: ours at least 5x as fast.

Then each side records 200 decisions into a fresh project: ours through
TrustProject.record_decision from Python, Python under fcntl.flock with a
temporary file, fsync and os.replace per file and a python3-nacl signature
(bench_trust_record.record_decision). The directory ours wrote must verify
with the Python checks. Goal: ours at least 1.5x as fast per decision.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_trust_project_py.py
"""
import os
import tempfile
import timeit

import nacl.signing

import bench_support as bs
from bench_trust_record import BUILD_DIR, N, RECORDED, made_project, python_recording, verify
from quorvel import _quorvel as q

ROUNDS = bs.rounds(5)


def ours_recording(base, k):
    directory = os.path.join(base, f"ours{k}")
    project = q.TrustProject.create(directory, "bench", "bench")
    args = [(f"decision {i}", f"because of {i * 7}") for i in range(RECORDED)]
    seconds = timeit.timeit(lambda: [project.record_decision(d, r, "architecture", confidence=0.5,
                                                             alternatives=[d, "b"], evidence=["evidence.txt"])
                                     for d, r in args], number=1)
    return directory, project, seconds / RECORDED


def main():
    program = bs.binary("bench_trust_record", BUILD_DIR)
    with tempfile.TemporaryDirectory() as base:
        key, directory = made_project(program, base)
        project = q.TrustProject.load(directory)
        report = project.verify()
        ours = [str(int(report.is_valid)), str(len(report.issues)), str(report.decisions_checked),
                str(report.anchors_checked)]
        bs.require_equal(ours == verify(directory, key) == ["1", "0", str(N), str(N)],
                         "verdict, issue count, decisions and anchors of both sides")
        written, recorded, _ = ours_recording(base, "check")
        seed = bytes.fromhex(recorded.export_operational_key_hex())
        public = nacl.signing.SigningKey(seed).verify_key.encode()
        bs.require_equal(verify(written, public) == ["1", "0", str(RECORDED), str(RECORDED)],
                         "the project ours recorded into verifies with the Python checks")

        samples = {"verify": ([], []), "record": ([], [])}
        for k in range(ROUNDS):
            samples["verify"][0].append(timeit.timeit(project.verify, number=1))
            samples["verify"][1].append(timeit.timeit(lambda: verify(directory, key), number=1))
            samples["record"][0].append(ours_recording(base, k)[2])
            samples["record"][1].append(python_recording(program, base, k)[1])

    print(f"verify a trust project of {N} decisions and their anchors, from Python")
    bs.compare_peers("TrustProject.verify()", samples["verify"][0],
                     {"python3 json + hashlib + nacl, the same checks": (samples["verify"][1], 5, "rate")},
                     fmt=bs.fmt_us_ms)
    print(f"record a decision from Python ({RECORDED} into a fresh project; time per decision)")
    bs.compare_peers("TrustProject.record_decision()", samples["record"][0],
                     {"python3 flock + tempfile + fsync + os.replace + nacl": (samples["record"][1], 1.5, "rate")},
                     fmt=bs.fmt_us_ms)


if __name__ == "__main__":
    main()

"""One-time codes and sessions beside their Python peers.

1. totp_validate with window 1: MFANode through Runtime.execute beside
   pyotp.TOTP(secret).verify(code, valid_window=1). Goal: ours at least 3x
   faster.
2. Session validation from 16 threads on one SessionManagerNode instance
   (one built workflow shared by every thread, so every validation takes the
   store's read lock) beside a Python dict behind a threading.Lock. Printed
   as validations per second, for information (no goal).

Each part runs several rounds, ours and the peer alternating; it prints the
median and the spread (lowest to highest round) of each and the ratio of
the medians (peer time / our time: above 1 means ours is faster).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_mfa_session.py
"""
import secrets
import statistics
import threading
import time

import pyotp

import bench_support as bs

ROUNDS = bs.rounds(7)
TOTP_CALLS = 3000
THREADS = 16
PER_THREAD = 1000


def bench_totp():
    secret = pyotp.random_base32()
    totp = pyotp.TOTP(secret)
    runtime, workflow = bs.one_node("MFANode")
    code = totp.now()
    inputs = {"mode": "totp_validate", "secret": secret, "code": code, "window": 1}
    assert runtime.execute(workflow, inputs)["results"]["n"]["valid"] is True
    # A wrong code makes both sides try all three steps: the costlier case.
    wrong = "000000" if code != "000000" else "111111"
    wrong_inputs = dict(inputs, code=wrong)

    for label, our_inputs, peer_code in [("totp_validate window 1 (match), Runtime.execute vs pyotp verify",
                                          inputs, code),
                                         ("totp_validate window 1 (no match), Runtime.execute vs pyotp verify",
                                          wrong_inputs, wrong)]:
        def ours_fn():
            for _ in range(TOTP_CALLS):
                runtime.execute(workflow, our_inputs)

        def peer_fn():
            for _ in range(TOTP_CALLS):
                pyotp.TOTP(secret).verify(peer_code, valid_window=1)

        ours_fn(), peer_fn()  # warm-up
        ours, peer = bs.alternate(ours_fn, peer_fn, ROUNDS)
        bs.report_pair(label, ours, peer, TOTP_CALLS, "check", 3)


def in_threads(work):
    threads = [threading.Thread(target=work) for _ in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def bench_sessions():
    runtime, workflow = bs.one_node("SessionManagerNode")
    created = [runtime.execute(workflow, {"mode": "create", "user_id": f"user-{i}"})["results"]["n"]
               for i in range(64)]
    checks = [{"mode": "validate", "session_id": c["session_id"], "token": c["token"]} for c in created]
    assert all(runtime.execute(workflow, c)["results"]["n"]["valid"] for c in checks)

    store = {}
    lock = threading.Lock()
    for i, c in enumerate(created):
        store[c["session_id"]] = {"user_id": f"user-{i}", "token": c["token"], "metadata": {},
                                  "expires_at": c["expires_at"]}

    def ours_work():
        for i in range(PER_THREAD):
            runtime.execute(workflow, checks[i % len(checks)])

    def peer_work():
        for i in range(PER_THREAD):
            c = checks[i % len(checks)]
            now = int(time.time())
            with lock:
                s = store.get(c["session_id"])
                ok = s is not None and secrets.compare_digest(s["token"], c["token"]) and now < s["expires_at"]
                out = {"valid": True, "user_id": s["user_id"], "metadata": dict(s["metadata"]),
                       "expires_at": s["expires_at"]} if ok else {"valid": False}
            assert out["valid"]

    in_threads(ours_work), in_threads(peer_work)  # warm-up
    ours, peer = bs.alternate(lambda: in_threads(ours_work), lambda: in_threads(peer_work), ROUNDS)
    total = THREADS * PER_THREAD
    mo, mp = statistics.median(ours), statistics.median(peer)
    print(f"session validate, {THREADS} threads on one instance, Runtime.execute vs dict + threading.Lock")
    print(f"  ours : median {total / mo:12.0f} validations/s  spread {total / max(ours):.0f}..{total / min(ours):.0f}")
    print(f"  peer : median {total / mp:12.0f} validations/s  spread {total / max(peer):.0f}..{total / min(peer):.0f}")
    print(f"  ratio (ours/peer throughput): {mp / mo:.2f}x  (no goal)")


if __name__ == "__main__":
    bench_totp()
    bench_sessions()

"""Concurrency and hostile input for the managers, the strict enforcer and
audit sessions."""
import json
import os
import random
import threading

import pytest

from quorvel import _quorvel as q
from project_support import run_child

ALLOWED = (TypeError, ValueError, OverflowError, RuntimeError)


def test_a_long_diff_does_not_block_other_threads_on_the_session(tmp_path):
    root = tmp_path / "many"
    for i in range(100):
        sub = root / f"d{i:02d}"
        sub.mkdir(parents=True)
        for j in range(100):
            (sub / f"f{j:02d}").write_bytes(b"x" * (i + j))
    session = q.AuditSession.start(str(root))
    assert session.file_count == 10000
    for i in range(0, 100, 10):
        (root / f"d{i:02d}" / "f00").write_bytes(b"changed")
    results, errors, ended = [], [], []

    def diff():
        results.append(session.compute_diff())

    def reader():
        for _ in range(200):
            assert session.file_count == 10000
            assert repr(session).startswith("AuditSession(")

    def ender():
        try:
            session.end()
            ended.append(True)
        except RuntimeError as e:
            errors.append(str(e))

    threads = [threading.Thread(target=diff)] + [threading.Thread(target=reader) for _ in range(3)] + [
        threading.Thread(target=ender) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
        assert not t.is_alive()
    assert len(results) == 1 and [c.change_type for c in results[0]] == ["modified"] * 10
    assert ended == [True] and errors == ["session error: session already ended"] * 3


def test_concurrent_checks_never_pass_the_session_limit():
    env = q.ConstraintEnvelope()
    env.set_max_cost_per_session(100.0)
    enforcer = q.StrictEnforcer(env)
    approved = []
    lock = threading.Lock()

    def work():
        mine = 0
        for _ in range(200):
            if enforcer.check("spend", estimated_cost=0.75) == "auto_approved":
                mine += 1
        with lock:
            approved.append(mine)

    threads = [threading.Thread(target=work) for _ in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sum(approved) == int(100.0 // 0.75)
    assert enforcer.session_cost <= 100.0


def test_two_processes_resolve_one_hold_once(tmp_path):
    d = str(tmp_path / "t")
    q.DelegationManager.load(d).add_delegate("del-a", "n", ["operational"])
    hold = q.HoldManager.load(d).create("deploy", "operational", "r")
    body = f"""
import json, threading
from quorvel import _quorvel as q
d, hold = {d!r}, {hold!r}
delegates, holds = q.DelegationManager.load(d), q.HoldManager.load(d)
try:
    holds.resolve(hold, "del-a", True, delegation_manager=delegates)
    print(json.dumps("resolved"))
except RuntimeError as e:
    print(json.dumps(str(e)))
"""
    outcomes = []
    threads = [threading.Thread(target=lambda: outcomes.append(run_child(body))) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(outcomes) == sorted(["resolved", f"hold error: hold '{hold}' is not pending (status: Approved)"])


def random_text(rng):
    pool = ["del-", "hold-", "/", "..", "\x00", "é", "a", "-", "_", " ", "{", "\"", "del-ok"]
    return "".join(rng.choice(pool) for _ in range(rng.randint(0, 6)))


def random_value(rng):
    return rng.choice([
        None, 0, -1, 1.5, float("nan"), float("inf"), -1e300, 1e300, 2 ** 70, "1", b"x", [], ["operational"],
        ["nope"], {"a": 1}, random_text(rng), '{"operational": {}}', "{", "[]", True,
    ])


def listing(d):
    return sorted((root, tuple(sorted(files))) for root, _, files in os.walk(d))


def test_hostile_arguments_raise_only_typed_errors_before_writing(tmp_path):
    rng = random.Random(20261231)
    d = str(tmp_path / "hostile")
    delegates, holds = q.DelegationManager.load(d), q.HoldManager.load(d)
    for _ in range(600):
        args = [random_value(rng) for _ in range(5)]
        call = rng.choice([
            lambda: delegates.add_delegate(*args),
            lambda: delegates.sub_delegate(*args),
            lambda: delegates.revoke(args[0], args[1]),
            lambda: delegates.get(args[0]),
            lambda: holds.resolve(args[0], args[1], args[2], args[3], delegates),
            lambda: holds.get(args[0]),
        ])
        before = listing(d)
        try:
            call()
        except ALLOWED:
            assert listing(d) == before
    for delegate in delegates.list_all():
        assert delegate.delegate_id.startswith("del-")

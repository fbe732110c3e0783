"""ZantoriaExpressSync on PostgreSQL and MariaDB runs its statements on the
calling thread's own loop: what a wait there must keep. Ctrl-C on the main
thread ends a call that waits for another session's row lock, at once
rather than when the lock goes, and the object answers the next call; a
call from a thread of a running event loop, or from inside another call's
callback thread, still answers."""
import asyncio
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest
from express_support import make_express_db, users
from quorvel import _quorvel as q
from thread_support import finishes

# Ctrl-C is timed against the call it interrupts: alone on the machine.
pytestmark = pytest.mark.serial

PYTHON = sys.executable

WAITER = textwrap.dedent("""
    import signal, sys, time
    from quorvel import _quorvel as q
    # A test run from a shell that ignores SIGINT hands that on.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    ft, public = q.FieldType, q.DataClassification.public()
    m = q.ModelDefinition("User", "users")
    m.field("id", ft.integer(), primary_key=True, classification=public)
    m.field("name", ft.text(), nullable=True, classification=public)
    m.field("age", ft.integer(), nullable=True, classification=public)
    s = q.ZantoriaExpressSync(sys.argv[1])
    s.register_model(m)
    key = int(sys.argv[2])
    print("ready", flush=True)
    started = time.monotonic()
    try:
        s.update("User", key, {"age": 99})
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted %.2f" % (time.monotonic() - started), flush=True)
    # The object still answers once the lock is gone.
    sys.stdin.readline()
    print("read", s.read("User", key)["name"], flush=True)
""")


@pytest.fixture(params=["postgres", "mariadb"])
def server_db(request, tmp_path):
    d = make_express_db(request.param, tmp_path)
    yield d
    d.close()


def test_ctrl_c_ends_a_call_waiting_for_a_row_lock(server_db):
    s = q.ZantoriaExpressSync(server_db.url)
    s.register_model(users())
    key = s.create("User", {"name": "locked", "age": 1})["id"]
    tx = s.transaction()
    # The row stays locked by this open transaction until it rolls back.
    tx.execute_raw(f"UPDATE users SET age = 2 WHERE id = {int(key)}")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    p = subprocess.Popen([PYTHON, "-c", WAITER, server_db.url, str(key)], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert p.stdout.readline().strip() == "ready", p.stderr.read()
        time.sleep(1.0)  # the update is waiting for the lock by now
        assert p.poll() is None
        p.send_signal(signal.SIGINT)
        line = finishes(p.stdout.readline, timeout=20).split()
        assert line[0] == "interrupted", (line, p.stderr.read())
        # Interrupted while waiting, not before the call began.
        assert 0.2 < float(line[1]) < 15
        finishes(tx.rollback, timeout=30)
        p.stdin.write("go\n")
        p.stdin.flush()
        out, err = p.communicate(timeout=60)
        assert p.returncode == 0, err
        assert out.split() == ["read", "locked"]
    finally:
        if p.poll() is None:
            p.kill()
            p.wait(30)
    s.close()


def test_calls_from_an_event_loop_thread_and_from_plain_threads_answer(server_db):
    s = q.ZantoriaExpressSync(server_db.url)
    s.register_model(users())
    made = s.create("User", {"name": "a", "age": 1})

    async def inside_loop():
        # A blocking call made from a coroutine blocks its loop, as any
        # blocking call does, and answers.
        row = s.update("User", made["id"], {"age": 2})
        return row["age"], s.read("User", made["id"])["age"], s.count("User")

    assert finishes(lambda: asyncio.run(inside_loop()), timeout=60) == (2, 2, 1)
    got = finishes(lambda: [s.read("User", made["id"])["name"] for _ in range(50)], timeout=60)
    assert got == ["a"] * 50
    assert s.delete("User", made["id"]) is True
    assert s.read("User", made["id"]) is None
    s.close()

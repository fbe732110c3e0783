"""ZantoriaExpressSync's transactions run each statement on the thread that
calls it (its own loop), whichever thread began them: begun on one thread,
written on another and committed, rolled back or let go on a third, they end
as asked, and a transaction let go has rolled back (its row locks gone) by
the time the release returns. Ctrl-C ends a statement that waits for another
session's row lock, and the transaction can still be rolled back."""
import gc
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest
from express_support import make_express_db, users
from quorvel import _quorvel as q
from thread_support import finishes

PYTHON = sys.executable


@pytest.fixture(params=["sqlite", "postgres", "mariadb"])
def tx_db(request, tmp_path):
    d = make_express_db(request.param, tmp_path)
    yield d
    d.close()


def on_thread(fn):
    """fn() on a thread of its own, which then ends; its result."""
    return finishes(fn, timeout=60)


# How a transaction begun on one thread and written on a second ends on a
# third, and whether its write stays.
ENDINGS = {
    "commit": (lambda tx: tx.commit(), True),
    "rollback": (lambda tx: tx.rollback(), False),
    "with block": (lambda tx: tx.__exit__(None, None, None), True),
    "with block failing": (lambda tx: tx.__exit__(ValueError, ValueError("x"), None), False),
}


@pytest.mark.parametrize("ending", ENDINGS)
def test_a_transaction_passed_between_threads_ends_as_asked(tx_db, ending):
    end, kept = ENDINGS[ending]
    s = q.ZantoriaExpressSync(tx_db.url)
    s.register_model(users())
    key = s.create("User", {"name": "a", "age": 1})["id"]
    tx = on_thread(s.transaction)
    assert on_thread(lambda: tx.execute_raw(f"UPDATE users SET name = 'b' WHERE id = {int(key)}")) == 1
    assert on_thread(lambda: tx.execute_raw("SELECT name FROM users WHERE id = ?", [key])) == [{"name": "b"}]
    on_thread(lambda: end(tx))
    assert tx.is_finished is True
    assert tx_db.execute("SELECT name FROM users WHERE id = ?", (key,)) == [("b" if kept else "a",)]
    assert s.read("User", key)["name"] == ("b" if kept else "a")
    s.close()


@pytest.mark.parametrize("where", ["this thread", "a thread that then ends", "a thread inside an event loop"])
def test_a_transaction_let_go_has_rolled_back_when_the_release_returns(tx_db, where):
    s = q.ZantoriaExpressSync(tx_db.url)
    s.register_model(users())
    key = s.create("User", {"name": "a", "age": 1})["id"]
    holder = [s.transaction()]
    holder[0].execute_raw(f"UPDATE users SET name = 'gone' WHERE id = {int(key)}")

    def let_go():
        holder.clear()
        gc.collect()

    if where == "this thread":
        let_go()
    elif where == "a thread that then ends":
        on_thread(let_go)
    else:
        import asyncio

        async def inside():
            let_go()

        on_thread(lambda: asyncio.run(inside()))
    # No lock is left behind: another session writes the row at once.
    tx_db.execute("UPDATE users SET age = 5 WHERE id = ?", (key,))
    assert tx_db.execute("SELECT name FROM users WHERE id = ?", (key,)) == [("a",)]
    assert finishes(lambda: s.update("User", key, {"age": 6}), timeout=30)["age"] == 6
    s.close()


WAITER = textwrap.dedent("""
    import signal, sys, time
    from quorvel import _quorvel as q
    # A test run from a shell that ignores SIGINT hands that on.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    s = q.ZantoriaExpressSync(sys.argv[1])
    key = int(sys.argv[2])
    tx = s.transaction()
    print("ready", flush=True)
    started = time.monotonic()
    try:
        tx.execute_raw("UPDATE users SET age = 99 WHERE id = %d" % key)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted %.2f %s" % (time.monotonic() - started, tx.is_finished), flush=True)
    sys.stdin.readline()
    # The statement left running ends once the lock goes; the transaction
    # then rolls back, and the object answers.
    tx.rollback()
    print("read", s.execute_raw_blocking("SELECT age FROM users WHERE id = ?", [key])[0]["age"], flush=True)
    s.close()
""")


@pytest.mark.serial
@pytest.mark.parametrize("kind", ["postgres", "mariadb"])
def test_ctrl_c_ends_a_transaction_statement_waiting_for_a_row_lock(kind, tmp_path):
    d = make_express_db(kind, tmp_path)
    try:
        s = q.ZantoriaExpressSync(d.url)
        s.register_model(users())
        key = s.create("User", {"name": "locked", "age": 1})["id"]
        holder = s.transaction()
        holder.execute_raw(f"UPDATE users SET age = 2 WHERE id = {int(key)}")
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
        p = subprocess.Popen([PYTHON, "-c", WAITER, d.url, str(key)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
        try:
            assert p.stdout.readline().strip() == "ready", p.stderr.read()
            time.sleep(1.0)  # the statement is waiting for the lock by now
            assert p.poll() is None
            p.send_signal(signal.SIGINT)
            line = finishes(p.stdout.readline, timeout=20).split()
            assert line[0] == "interrupted", (line, p.stderr.read())
            assert 0.2 < float(line[1]) < 15 and line[2] == "False"
            finishes(holder.commit, timeout=30)
            p.stdin.write("go\n")
            p.stdin.flush()
            out, err = p.communicate(timeout=60)
            assert p.returncode == 0, err
            # The waiter's update was rolled back; the holder's commit stays.
            assert out.split() == ["read", "2"]
        finally:
            if p.poll() is None:
                p.kill()
                p.wait(30)
        s.close()
    finally:
        d.close()


def test_transactions_on_many_threads_at_once_each_keep_their_own_writes(tx_db):
    s = q.ZantoriaExpressSync(tx_db.url)
    s.register_model(users())
    if tx_db.kind == "sqlite":
        threads_n, rounds = 4, 5  # one writer at a time: each waits its turn
    else:
        threads_n, rounds = 8, 10
    errors = []

    def worker(n):
        try:
            for r in range(rounds):
                keep = r % 2 == 0
                with s.transaction() as tx:
                    tx.execute_raw(f"INSERT INTO users (name, age) VALUES ('t{n}', {r})")
                    if not keep:
                        tx.rollback()
        except BaseException as exc:  # noqa: BLE001 - reported below
            errors.append(exc)

    ts = [threading.Thread(target=worker, args=(n,)) for n in range(threads_n)]
    for t in ts:
        t.start()
    for t in ts:
        t.join(120)
    assert not errors and not any(t.is_alive() for t in ts)
    per_thread = (rounds + 1) // 2
    assert s.count("User") == threads_n * per_thread
    s.close()

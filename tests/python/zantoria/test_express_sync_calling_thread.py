"""ZantoriaExpressSync runs its SQLite statements on the calling thread:
what that must keep. A call waiting for another caller's lock or connection
lets that caller finish (its commit runs meanwhile); calls from many threads
end as the same calls from one thread; two processes writing one file lose
nothing and see no "database is locked" while the busy timeout lasts; a
process killed in the middle of a bulk create leaves all of its rows or
none."""
import os
import random
import signal
import statistics
import subprocess
import sys
import textwrap
import threading
import time

import pytest
from express_support import make_express_db, public_model, users
from quorvel import _quorvel as q
from thread_support import finishes, run_threads

PYTHON = sys.executable


@pytest.fixture(params=["sqlite", "memory"])
def sqlite_kind(request, tmp_path):
    d = make_express_db(request.param, tmp_path)
    yield d
    d.close()


def test_a_call_waiting_for_an_open_transaction_goes_on_once_it_commits(sqlite_kind):
    # On a file the create waits for the transaction's write lock; in memory
    # (one connection) for the connection itself. Either way the commit has
    # to run while the create waits, or the create fails once the wait ends.
    s = q.ZantoriaExpressSync(sqlite_kind.url)
    s.register_model(users())
    tx = s.transaction()
    tx.execute_raw("INSERT INTO users (name, age) VALUES ('in-tx', 1)")
    made, errors = [], []

    def create():
        try:
            made.append(s.create("User", {"name": "waiter", "age": 2}))
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    t = threading.Thread(target=create)
    t.start()
    time.sleep(0.3)
    assert made == [] and errors == []  # still waiting
    finishes(tx.commit, timeout=30)
    t.join(30)
    assert not t.is_alive()
    assert errors == [] and made[0]["name"] == "waiter"
    assert sorted(r["name"] for r in s.list("User")) == ["in-tx", "waiter"]
    s.close()


def mixed_calls(s, i, n):
    """n calls of one thread on rows of its own: creates, reads, updates,
    deletes and counts; what it saw, for comparing runs."""
    seen, mine = [], []
    for k in range(n):
        step = k % 5
        if step == 0 or not mine:
            row = s.create("User", {"name": f"t{i}-{k}", "age": k})
            mine.append(row["id"])
            seen.append(("create", row["name"], row["age"]))
        elif step == 1:
            row = s.read("User", mine[-1])
            seen.append(("read", row["name"], row["age"]))
        elif step == 2:
            row = s.update("User", mine[-1], {"age": k * 10})
            seen.append(("update", row["name"], row["age"]))
        elif step == 3:
            seen.append(("delete", s.delete("User", mine.pop(0))))
        else:
            seen.append(("count", s.count("User", filters=[q.FilterCondition("name", "=", f"t{i}-{k - 4}")])))
    return seen


def state(s):
    return sorted((r["name"], r["age"]) for r in s.list("User", limit=100000))


@pytest.mark.parametrize("kind", ["sqlite", "postgres", "mariadb"])
def test_eight_threads_of_mixed_calls_end_as_one_thread_does(kind, tmp_path):
    n = 2000
    for sub in ("alone", "shared"):
        (tmp_path / sub).mkdir()
    alone = make_express_db(kind, tmp_path / "alone")
    shared = make_express_db(kind, tmp_path / "shared")
    try:
        one = q.ZantoriaExpressSync(alone.url)
        one.register_model(users())
        expected = [mixed_calls(one, i, n) for i in range(8)]
        many = q.ZantoriaExpressSync(shared.url)
        many.register_model(users())
        got = finishes(lambda: run_threads(lambda i: mixed_calls(many, i, n), 8), timeout=600)
        assert got == expected
        assert state(many) == state(one) and len(state(one)) > 0
        one.close()
        many.close()
    finally:
        alone.close()
        shared.close()


WRITER = textwrap.dedent("""
    import sys
    from quorvel import _quorvel as q
    ft, public = q.FieldType, q.DataClassification.public()
    m = q.ModelDefinition("User", "users")
    m.field("id", ft.integer(), primary_key=True, classification=public)
    m.field("name", ft.text(), nullable=True, classification=public)
    m.field("age", ft.integer(), nullable=True, classification=public)
    s = q.ZantoriaExpressSync(sys.argv[1])
    s.register_model(m)
    name = sys.argv[2]
    print("ready", flush=True)
    sys.stdin.readline()
    for k in range(int(sys.argv[3])):
        s.create("User", {"name": name, "age": k})
        if k % 10 == 0:
            s.update("User", 1, {"age": k}) if s.read("User", 1) else None
        if k % 20 == 5:
            # A read before the write: begun deferred, the write would have
            # to upgrade a snapshot the other process has moved past.
            with s.transaction() as tx:
                tx.execute_raw("SELECT COUNT(*) AS n FROM users WHERE name = ?", [name])
                tx.execute_raw("INSERT INTO users (name, age) VALUES (?, ?)", [name, -1])
        if k % 50 == 25:
            s.bulk_create("User", [{"name": name, "age": -2} for _ in range(300)])
    print("done", flush=True)
    s.close()
""")


def test_two_processes_writing_one_file_lose_nothing(tmp_path):
    # Plain writes, read-then-write transactions and bulk creates of several
    # statements from both processes at once.
    url = "sqlite://" + str(tmp_path / "shared.db")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    n = 1000
    procs = [subprocess.Popen([PYTHON, "-c", WRITER, url, name, str(n)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
             for name in ("a", "b")]
    try:
        for p in procs:
            assert p.stdout.readline().strip() == "ready", p.stderr.read()
        for p in procs:  # both start writing together
            p.stdin.write("go\n")
            p.stdin.flush()
        outs = [p.communicate(timeout=120) for p in procs]
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
    for p, (out, err) in zip(procs, outs):
        assert "database is locked" not in err
        assert p.returncode == 0 and out.strip() == "done", err
    s = q.ZantoriaExpressSync(url)
    s.register_model(users())
    names = [r["name"] for r in s.list("User", limit=100000)]
    each = n + n // 20 + (n // 50) * 300
    assert names.count("a") == each and names.count("b") == each
    s.close()


# A batch of BATCH rows is several statements on either database: 128 rows
# a statement on SQLite, 65,535 parameters (3,276 rows of these 20
# columns) on PostgreSQL. The writer says when each batch starts and ends.
WIDE = [f"c{i}" for i in range(18)]
BULK = textwrap.dedent(f"""
    import sys
    from quorvel import _quorvel as q
    ft, public = q.FieldType, q.DataClassification.public()
    m = q.ModelDefinition("Row", "wide")
    m.field("id", ft.integer(), primary_key=True, classification=public)
    m.field("age", ft.integer(), nullable=True, classification=public)
    for c in ["name"] + {WIDE!r}:
        m.field(c, ft.text(), nullable=True, classification=public)
    s = q.ZantoriaExpressSync(sys.argv[1])
    s.register_model(m)
    batch = int(sys.argv[2])
    rows = [dict({{c: "v" for c in {WIDE!r}}}, name="x" * 20, age=k) for k in range(batch)]
    print("ready", flush=True)
    while True:
        print("start", flush=True)
        s.bulk_create("Row", rows)
        print("done", flush=True)
""")
BATCH = {"sqlite": 5000, "postgres": 8000}
KILLS = 50


@pytest.mark.parametrize("kind", ["sqlite", "postgres"])
def test_a_process_killed_during_bulk_create_leaves_whole_batches(kind, tmp_path):
    # Each writer is killed after 0-2 whole batches, somewhere inside the
    # next. After each kill the database, read afresh (a SQLite file is
    # recovered by its next opener), holds whole batches only: every batch
    # a writer finished, and of each batch a writer was killed in all rows or
    # none (a COMMIT sent just before the kill may land after the count).
    d = make_express_db(kind, tmp_path)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    batch, rng = BATCH[kind], random.Random(106)
    took = []  # seconds of the batches seen whole, to aim the kills
    finished, inside = 0, 0
    for kill in range(KILLS):
        p = subprocess.Popen([PYTHON, "-c", BULK, d.url, str(batch)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=env)
        try:
            assert p.stdout.readline().strip() == "ready", p.stderr.read()
            whole = 0
            while True:
                assert p.stdout.readline().strip() == "start", p.stderr.read()
                began = time.monotonic()
                if whole >= kill % 3 and took:
                    break
                assert p.stdout.readline().strip() == "done", p.stderr.read()
                took.append(time.monotonic() - began)
                whole += 1
            time.sleep(rng.uniform(0, 1.2) * statistics.median(took))
        finally:
            p.send_signal(signal.SIGKILL)
            p.wait(30)
        tail = p.stdout.read().split()
        finished += whole + tail.count("done")
        inside += tail[-1:] != ["done"]  # killed inside a batch
        stored = d.execute("SELECT COUNT(*) FROM wide")[0][0]
        assert stored % batch == 0, f"kill {kill}: {stored} rows: a batch was cut"
        assert finished <= stored // batch <= finished + inside, f"kill {kill}: {stored} rows, {finished} batches done"
    assert inside >= KILLS // 4, f"only {inside} of {KILLS} kills fell inside a batch"
    s = q.ZantoriaExpressSync(d.url)
    s.register_model(public_model("Row", "wide", ("age", q.FieldType.integer()), ("name", q.FieldType.text()),
                                  *[(c, q.FieldType.text()) for c in WIDE]))
    total = s.count("Row")
    assert total % batch == 0 and finished <= total // batch <= finished + inside
    s.close()
    d.close()


def test_reads_by_key_answer_each_models_own_columns(tmp_path):
    # Reads by key share their statement and row decoder per model: models of
    # one name on several objects (one made after another is gone, which may
    # reuse its memory), read in turns, each answer with their own table and
    # columns; a soft-deleted row stays hidden unless asked for.
    ft = q.FieldType
    shapes = [
        ("a.db", "users_a", (("name", ft.text()),), {"name": "ada"}),
        ("b.db", "users_b", (("email", ft.text()), ("age", ft.integer())), {"email": "b@x", "age": 3}),
    ]
    objects = []
    for file, table, fields, data in shapes:
        s = q.ZantoriaExpressSync("sqlite://" + str(tmp_path / file))
        s.register_model(public_model("User", table, *fields, soft=True))
        objects.append((s, s.create("User", data)))
    for _ in range(3):
        for s, row in objects:
            assert s.read("User", row["id"]) == row
    s, row = objects[1]
    assert s.delete("User", row["id"]) is True
    assert s.read("User", row["id"]) is None
    assert s.read("User", row["id"], include_deleted=True)["email"] == "b@x"
    assert s.read("User", row["id"]) is None
    for s, _ in objects:
        s.close()
    later = q.ZantoriaExpressSync("sqlite://" + str(tmp_path / "c.db"))
    later.register_model(public_model("User", "users_c", ("title", ft.text())))
    made = later.create("User", {"title": "t"})
    assert later.read("User", made["id"]) == {"id": made["id"], "title": "t"}
    later.close()

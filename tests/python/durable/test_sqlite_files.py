"""SQLite database files as every opener leaves them: owner-only modes, and
the locks of live connections kept while another connection opens the file
(losing them lets another process rebuild the -shm under a live mapping,
which kills the holder with SIGBUS)."""
import os
import random
import signal
import sqlite3
import stat
import subprocess
import sys
import time

import pytest

from quorvel import _quorvel as q


def sqlite_url(path):
    return f"sqlite://{path}"


# Each opener gives a function that writes row `n` through it; the store
# lives as long as that function. The sqlite:// openers keep a pool of
# connections to the file; SqliteCheckpointStore holds one.
def checkpoint_store(path):
    store = q.SqliteCheckpointStore(path)
    return lambda n: store.save(q.WorkflowCheckpoint(f"run-{n}", "hash"))


def shared_checkpoint_store(path):
    store = q.PostgresCheckpointStore(sqlite_url(path))
    return lambda n: store.save(q.WorkflowCheckpoint(f"run-{n}", "hash"))


def execution_store(path):
    store = q.PostgresExecutionStore(sqlite_url(path))
    return lambda n: store.record(q.ExecutionRecord(f"run-{n}", "hash", "running", 1))


def dead_letter_queue(path):
    dlq = q.PostgresDlq(sqlite_url(path))
    return lambda n: dlq.push(q.DeadLetterEntry(f"run-{n}", "hash", "error"))


def task_queue(path):
    queue = q.SqlxTaskQueue(sqlite_url(path), "w1")
    return lambda n: queue.submit(q.WorkflowTask(f"task-{n}", "hash"))


OPENERS = {
    "SqliteCheckpointStore": checkpoint_store,
    "PostgresCheckpointStore": shared_checkpoint_store,
    "PostgresExecutionStore": execution_store,
    "PostgresDlq": dead_letter_queue,
    "SqlxTaskQueue": task_queue,
}


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


@pytest.fixture
def umask_022():
    old = os.umask(0o022)
    yield
    os.umask(old)


@pytest.mark.parametrize("opener", OPENERS.values(), ids=OPENERS.keys())
def test_new_database_and_side_files_are_owner_only(tmp_path, umask_022, opener):
    path = str(tmp_path / "new.db")
    write = opener(path)
    write(0)
    assert mode(path) == 0o600
    # The side files of a WAL database, made by the opener's own connection
    # on its next write (the pool openers do not switch to WAL themselves).
    switch = sqlite3.connect(path)
    assert switch.execute("PRAGMA journal_mode=WAL").fetchone() == ("wal",)
    switch.close()
    write(1)
    for side in ("-wal", "-shm"):
        assert mode(path + side) == 0o600, side


# F_GETLK on one byte range of `path`: the pid of a process holding a lock
# there that a write lock would conflict with, or 0.
PROBE = """
import fcntl, os, struct, sys
FLOCK = "hhqqi4x"
for path, start, length in [(sys.argv[1], 0x40000002, 510), (sys.argv[1] + "-shm", 128, 1)]:
    fd = os.open(path, os.O_RDWR)
    got = fcntl.fcntl(fd, fcntl.F_GETLK, struct.pack(FLOCK, fcntl.F_WRLCK, os.SEEK_SET, start, length, 0))
    kind, _, _, _, pid = struct.unpack(FLOCK, got)
    print(0 if kind == fcntl.F_UNLCK else pid)
"""


def lock_holders(path):
    out = subprocess.run([sys.executable, "-c", PROBE, path], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    return [int(line) for line in out.stdout.split()]


@pytest.mark.parametrize("opener", OPENERS.values(), ids=OPENERS.keys())
def test_opening_keeps_the_locks_this_process_holds(tmp_path, umask_022, opener):
    # A WAL database another program left 0644, with a reader of this
    # process in a transaction: it holds a read lock on the database file's
    # shared range and on the -shm's "in use" byte.
    path = str(tmp_path / "held.db")
    reader = sqlite3.connect(path, isolation_level=None)
    reader.execute("PRAGMA journal_mode=WAL")
    reader.execute("CREATE TABLE kept (v)")
    reader.execute("BEGIN")
    reader.execute("SELECT count(*) FROM kept").fetchall()
    assert mode(path) == 0o644
    assert lock_holders(path) == [os.getpid(), os.getpid()]

    write = opener(path)
    write(0)
    assert mode(path) == 0o600, "the wider file is narrowed"
    assert lock_holders(path) == [os.getpid(), os.getpid()], "the reader's locks survive the open"
    reader.execute("COMMIT")
    reader.close()


WRITER = """
import sys
import quorvel as q
path, name = sys.argv[1], sys.argv[2]
store = q.SqliteCheckpointStore(path)
n = 0
while True:
    store.save(q.WorkflowCheckpoint(f"run-{name}-{n % 20}", "hash"))
    n += 1
"""


def writers_seen(path):
    """The writers whose checkpoints the shared file holds (none while its
    table does not exist yet)."""
    check = sqlite3.connect(path, timeout=30)
    try:
        rows = check.execute("SELECT run_id FROM workflow_checkpoints").fetchall()
    except sqlite3.OperationalError:
        return set()
    finally:
        check.close()
    return {row[0].split("-")[1] for row in rows}


def test_writers_killed_and_restarted_never_crash_the_others(tmp_path):
    path = str(tmp_path / "shared.db")
    seed = random.randrange(2**32)
    rng = random.Random(seed)
    logs = {}

    def start(name):
        log = open(tmp_path / f"{name}.log", "ab")
        logs[name] = log.name
        proc = subprocess.Popen([sys.executable, "-c", WRITER, path, name], stdout=log, stderr=log)
        log.close()
        return proc

    def failure(name, proc, why):
        with open(logs[name], errors="replace") as f:
            text = f.read()[-2000:]
        return f"seed {seed}: writer {name} {why} (exit {proc.returncode}):\n{text}"

    writers = {name: start(name) for name in ("a", "b", "c")}
    try:
        for _ in range(30):
            time.sleep(rng.uniform(0.2, 0.5))
            for name, proc in writers.items():
                assert proc.poll() is None, failure(name, proc, "died")
            victim = rng.choice(sorted(writers))
            writers[victim].send_signal(signal.SIGKILL)
            assert writers[victim].wait(timeout=30) == -signal.SIGKILL, failure(victim, writers[victim], "died")
            writers[victim] = start(victim)
        # Every writer, restarted or not, gets to write while the others run
        # (on a loaded machine a restarted one may take seconds to start).
        deadline = time.monotonic() + 60
        while writers_seen(path) != {"a", "b", "c"} and time.monotonic() < deadline:
            time.sleep(0.2)
        for name, proc in writers.items():
            assert proc.poll() is None, failure(name, proc, "died")
    finally:
        for proc in writers.values():
            if proc.poll() is None:
                proc.kill()
            proc.wait(timeout=30)
    for name in writers:
        with open(logs[name], errors="replace") as f:
            text = f.read()
        assert "locking protocol" not in text and "Error" not in text, f"seed {seed}: writer {name}:\n{text[-2000:]}"
    with sqlite3.connect(path) as check:
        assert check.execute("PRAGMA integrity_check").fetchone() == ("ok",)
    assert writers_seen(path) == {"a", "b", "c"}

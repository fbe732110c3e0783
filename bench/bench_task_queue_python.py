"""SqlxTaskQueue from Python: the claim-and-complete loop on PostgreSQL.

Workers are threads, each with its own queue object (its own worker id and
pool), draining a queue of pre-submitted tasks: claim, then complete. Prints
tasks/s with 16 workers and with 1, next to the same two statements sent
from Python by psycopg. With many threads the psycopg loop is bound by the
interpreter lock (its per-statement Python work; the server sits waiting for
the client), which one native call per operation avoids. Then the per-call
floors: the frame's trivial call, a lock call through the async bridge with
no database, and a queue call on "sqlite::memory:". If the native benchmark
($BUILD_DIR/bench/bench_task_queue) is built, its figures are printed too.
Needs QUORVEL_TEST_POSTGRES_URL:

    PYTHONPATH=python /usr/bin/python3 bench/bench_task_queue_python.py
"""
import datetime
import json
import os
import subprocess
import sys
import threading
import uuid

import psycopg

from quorvel import _quorvel as q

import bench_support as bs

URL = bs.service_url("postgres")
BUILD_DIR = bs.build_dir()
TASKS = 4000

CLAIM_SQL = bs.TASK_CLAIM_SQL
COMPLETE_SQL = bs.TASK_COMPLETE_SQL


class Schema:
    """A schema of its own on the server, dropped afterwards."""

    def __enter__(self):
        self.name = "qv_bench_" + uuid.uuid4().hex[:12]
        self.conn = psycopg.connect(URL, autocommit=True)
        self.conn.execute(f"CREATE SCHEMA {self.name}")
        sep = "&" if "?" in URL else "?"
        self.url = f"{URL}{sep}options=-csearch_path%3D{self.name}"
        return self

    def __exit__(self, *exc):
        self.conn.execute(f"DROP SCHEMA {self.name} CASCADE")
        self.conn.close()


def fill(url, n):
    queue = q.SqlxTaskQueue(url, "submitter")
    for i in range(n):
        queue.submit(q.WorkflowTask(f"t{i:06}", "hash-1", {"i": i, "payload": "x" * 64}))


def drain(workers, make_loop):
    counts = [0] * workers
    loops = [make_loop(i) for i in range(workers)]
    barrier = threading.Barrier(workers + 1)

    def run(i):
        barrier.wait()
        counts[i] = loops[i]()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(workers)]
    elapsed = bs.timed_threads(threads, barrier)
    return sum(counts) / elapsed, sum(counts)


def binding_rate(workers, tasks):
    with Schema() as s:
        fill(s.url, tasks)

        def make_loop(i):
            queue = q.SqlxTaskQueue(s.url, f"w{i}")

            def loop():
                done = 0
                while (task := queue.claim()) is not None:
                    queue.complete(task.task_id, "run")
                    done += 1
                return done

            return loop

        rate, done = drain(workers, make_loop)
        assert done == tasks, (done, tasks)
        return rate


def psycopg_rate(workers, tasks):
    with Schema() as s:
        fill(s.url, tasks)

        def make_loop(i):
            conn = psycopg.connect(s.url, autocommit=True)
            worker = f"w{i}"

            def loop():
                done = 0
                try:
                    while True:
                        now = datetime.datetime.now(datetime.timezone.utc)
                        stamp = now.strftime("%Y-%m-%dT%H:%M:%SZ")
                        deadline = (now + datetime.timedelta(seconds=1800)).strftime("%Y-%m-%dT%H:%M:%SZ")
                        row = conn.execute(CLAIM_SQL, (worker, stamp, deadline, stamp)).fetchone()
                        if row is None:
                            return done
                        json.loads(row[2]), json.loads(row[4])  # the inputs and metadata, as the queue decodes them
                        conn.execute(COMPLETE_SQL, ("run", stamp, row[0], worker))
                        done += 1
                finally:
                    conn.close()

            return loop

        rate, done = drain(workers, make_loop)
        assert done == tasks, (done, tasks)
        return rate


def native_figures():
    exe = bs.binary("bench_task_queue", BUILD_DIR)
    if not os.access(exe, os.X_OK):
        return None
    out = subprocess.run([exe, "--benchmark_format=json"], capture_output=True, text=True,
                         env=dict(os.environ, BUILD_DIR=BUILD_DIR))
    if out.returncode != 0:
        return None
    return [(b["name"], b.get("items_per_second")) for b in json.loads(out.stdout)["benchmarks"]]


def main():
    if not URL:
        sys.exit("QUORVEL_TEST_POSTGRES_URL is not set; source scripts/services.sh and call services_start_postgres")
    print(f"claim + complete on PostgreSQL, {TASKS} tasks")
    figures = {}
    for workers in (16, 1):
        tasks = TASKS if workers > 1 else TASKS // 4
        ours = binding_rate(workers, tasks)
        raw = psycopg_rate(workers, tasks)
        figures[workers] = (ours, raw)
        print(f"  {workers:2} workers  SqlxTaskQueue {ours:9.0f} tasks/s   psycopg, same statements {raw:9.0f} tasks/s"
              f"   ratio {ours / raw:5.2f}")
    ours, raw = figures[1]
    # One task is two calls; the difference per call is what the queue adds
    # over sending the same statements from Python (negative: it is faster).
    print(f"  per call, 1 worker: SqlxTaskQueue {0.5e6 / ours:7.1f} us, psycopg {0.5e6 / raw:7.1f} us, "
          f"difference {0.5e6 / ours - 0.5e6 / raw:+7.1f} us")

    noop = bs.best(q._noop, 200_000)
    lock = q.InMemoryDistributedLock()
    bridge = bs.best(lambda: lock.try_acquire("held", 60.0), 20_000)  # refused at once: no database, no wait
    mem = q.SqlxTaskQueue("sqlite::memory:", "floor")
    floor = bs.best(mem.pending_count, 5000)
    print("per-call floor")
    print(f"  frame trivial call                      {noop * 1e6:8.2f} us")
    print(f"  call through the bridge, no database    {bridge * 1e6:8.2f} us  (arguments, lock release, runtime hop)")
    print(f"  pending_count on sqlite::memory:        {floor * 1e6:8.2f} us  (the same plus the pool's thread and"
          f" one tiny query)")

    native = native_figures()
    if native:
        print("native bench_task_queue")
        for name, rate in native:
            if rate:
                print(f"  {name:50} {rate:9.0f} items/s")
    else:
        print("native bench_task_queue: not built, nothing to compare")


if __name__ == "__main__":
    main()

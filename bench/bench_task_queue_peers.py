"""Task-queue drain throughput: SqlxTaskQueue next to plain psycopg and Celery.

One workload for all three: N no-op tasks are submitted first (not timed),
then W workers drain them; the figure is tasks/s from the start of the drain
until the last task is recorded done. W is 1, 8, 16 and 32.

- ours: $BUILD_DIR/bench/bench_task_queue, a TaskWorker whose W claim loops
  share one pool of W+1 connections, on PostgreSQL.
- psycopg: W processes (processes, not threads, so the interpreter lock does
  not cap the peer), each with its own autocommit connection, on a table of
  the same columns and indexes: claim with the same UPDATE ... WHERE task_id
  = (SELECT ... ORDER BY priority, submitted_at LIMIT 1 FOR UPDATE SKIP
  LOCKED) RETURNING ..., decode the row's JSON, complete with the same
  guarded UPDATE. psycopg prepares both statements on the server after their
  fifth use (its default).
- Celery: one worker, prefork pool with concurrency W, Redis as broker (db 0)
  and result backend (db 1), Celery's defaults otherwise (early ack,
  prefetch 4 per process). The worker starts on an empty queue; the drain
  starts when it is told to consume the filled one and ends when the N-th
  result is stored.

Ours and psycopg run QUORVEL_BENCH_ROUNDS rounds (default 3), alternating,
so both see the same machine; Celery runs once. Prints one table: per W,
the median rate of each with its spread (lowest-highest), and the ratios
of the medians ours/psycopg and ours/Celery; then the goals as met or
missed: at 16 workers at least 10,000 tasks/s and at least 3x Celery, at
least 1.3x psycopg (the server's default synchronous_commit, on), and at
32 workers no less than at 16. Every run checks that each task was
completed exactly once.

Needs QUORVEL_TEST_POSTGRES_URL and QUORVEL_TEST_REDIS_URL (scripts/services.sh
starts both). QUORVEL_BENCH_TASKS sets N (default 5000), QUORVEL_BENCH_WORKERS
the worker counts (default "1,8,16,32"):

    source scripts/services.sh && services_start_postgres && services_start_redis
    BUILD_DIR=build /usr/bin/python3 bench/bench_task_queue_peers.py
"""
import datetime
import json
import multiprocessing
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

import bench_support as bs

PG_URL = bs.service_url("postgres")
REDIS_URL = bs.service_url("redis")
BUILD_DIR = bs.build_dir()
TASKS = int(os.environ.get("QUORVEL_BENCH_TASKS", "5000"))
WORKERS = [int(w) for w in os.environ.get("QUORVEL_BENCH_WORKERS", "1,8,16,32").split(",")]
ROUNDS = max(1, bs.rounds(3))
GOAL_RATE, GOAL_WORKERS, GOAL_CELERY_RATIO = 10_000, 16, 3.0
GOAL_PSYCOPG_RATIO, GOAL_MORE_WORKERS = 1.3, 32

PAYLOAD = "x" * 64

# The queue's table and indexes, as SqlxTaskQueue.initialize() makes them.
TABLE_DDL = [
    "CREATE TABLE _quorvel_tasks (task_id TEXT PRIMARY KEY, workflow_hash TEXT NOT NULL, "
    "inputs TEXT NOT NULL DEFAULT '{}', priority INTEGER NOT NULL DEFAULT 0, metadata TEXT NOT NULL DEFAULT '{}', "
    "queue_name TEXT NOT NULL DEFAULT 'default', status TEXT NOT NULL DEFAULT 'pending', worker_id TEXT, "
    "run_id TEXT, error TEXT, submitted_at TEXT NOT NULL, claimed_at TEXT, finished_at TEXT, "
    "visibility_timeout TEXT, attempt INTEGER NOT NULL DEFAULT 1, retry_policy_json TEXT, visible_after TEXT, "
    "time_limit_secs INTEGER, soft_time_limit_secs INTEGER)",
    "CREATE INDEX idx_quorvel_tasks_status ON _quorvel_tasks(status)",
    "CREATE INDEX idx_quorvel_tasks_priority ON _quorvel_tasks(priority)",
    "CREATE INDEX idx_quorvel_tasks_status_queue ON _quorvel_tasks(status, queue_name)",
    "CREATE INDEX idx_quorvel_tasks_pending_order ON _quorvel_tasks(priority, submitted_at) WHERE status = 'pending'",
]
CLAIM_SQL = bs.TASK_CLAIM_SQL
COMPLETE_SQL = bs.TASK_COMPLETE_SQL

CELERY_TASK = "qvbench.noop"
CELERY_QUEUE = "qvbench"
CELERY_IDLE_QUEUE = "qvbench_idle"
CELERY_RESULT_PREFIX = b"celery-task-meta-"


def stamp(after_secs=0):
    """The queue's whole-second UTC time text."""
    t = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=after_secs)
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


# ---- ours ----------------------------------------------------------------

def ours_rates():
    """{workers: tasks/s} from the native benchmark, or an error text."""
    exe = bs.binary("bench_task_queue", BUILD_DIR)
    if not os.access(exe, os.X_OK):
        return f"{exe} is not built"
    pattern = "|".join(str(w) for w in WORKERS)
    out = subprocess.run([exe, "--benchmark_format=json", f"--benchmark_filter=BM_ClaimComplete/workers:({pattern})/"],
                         capture_output=True, text=True, env=dict(os.environ, QUORVEL_BENCH_TASKS=str(TASKS)))
    if out.returncode != 0:
        return f"bench_task_queue exited with {out.returncode}: {out.stderr.strip()[-500:]}"
    rates = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        workers = int(re.search(r"workers:(\d+)", b["name"]).group(1))
        if b.get("error_occurred"):
            rates[workers] = "error: " + b.get("error_message", "?")
        else:
            rates[workers] = b["items_per_second"]
    return rates


# ---- psycopg --------------------------------------------------------------

def _psycopg_worker(url, worker, barrier, results):
    import psycopg

    conn = psycopg.connect(url, autocommit=True)
    done = 0
    try:
        barrier.wait()
        while True:
            now = stamp()
            row = conn.execute(CLAIM_SQL, (worker, now, stamp(1800), now)).fetchone()
            if row is None:
                break
            json.loads(row[2]), json.loads(row[4])  # the inputs and metadata, as the queue decodes them
            if conn.execute(COMPLETE_SQL, ("bench-run", now, row[0], worker)).rowcount != 1:
                raise RuntimeError(f"complete of {row[0]} changed no row")
            done += 1
        results.put((done, time.monotonic()))
    except BaseException as e:  # reported to the parent, which fails the run
        results.put((repr(e), time.monotonic()))
        raise
    finally:
        conn.close()


def psycopg_rate(workers):
    import psycopg

    schema = "qv_tqpeer_" + uuid.uuid4().hex[:12]
    admin = psycopg.connect(PG_URL, autocommit=True)
    try:
        admin.execute(f"CREATE SCHEMA {schema}")
        admin.execute(f"SET search_path TO {schema}")
        for ddl in TABLE_DDL:
            admin.execute(ddl)
        submitted = stamp()
        with admin.cursor().copy("COPY _quorvel_tasks (task_id, workflow_hash, inputs, submitted_at) FROM STDIN") as cp:
            for i in range(TASKS):
                inputs = json.dumps({"i": i, "payload": PAYLOAD}, separators=(",", ":"))
                cp.write_row((f"t{i:08}", "hash-1", inputs, submitted))
        admin.execute("ANALYZE _quorvel_tasks")

        sep = "&" if "?" in PG_URL else "?"
        url = f"{PG_URL}{sep}options=-csearch_path%3D{schema}"
        ctx = multiprocessing.get_context("spawn")
        barrier = ctx.Barrier(workers + 1)
        results = ctx.Queue()
        procs = [ctx.Process(target=_psycopg_worker, args=(url, f"w{i}", barrier, results)) for i in range(workers)]
        for p in procs:
            p.start()
        barrier.wait(timeout=120)
        start = time.monotonic()
        outcomes = [results.get(timeout=600) for _ in procs]
        for p in procs:
            p.join()
        errors = [o for o, _ in outcomes if not isinstance(o, int)]
        if errors:
            return f"error: {errors[0]}"
        done = sum(o for o, _ in outcomes)
        completed = admin.execute("SELECT COUNT(*) FROM _quorvel_tasks WHERE status = 'completed'").fetchone()[0]
        if done != TASKS or completed != TASKS:
            return f"error: {done} claimed, {completed} completed of {TASKS}"
        return TASKS / (max(end for _, end in outcomes) - start)
    finally:
        admin.execute(f"DROP SCHEMA IF EXISTS {schema} CASCADE")
        admin.close()


# ---- Celery ---------------------------------------------------------------

def celery_app():
    from celery import Celery

    app = Celery("qvbench", broker=f"{REDIS_URL}/0", backend=f"{REDIS_URL}/1")
    app.conf.update(broker_connection_retry_on_startup=True, worker_hijack_root_logger=False)

    @app.task(name=CELERY_TASK)
    def noop(i, payload):
        return None

    return app


def run_celery_worker(concurrency, nodename):
    """The worker process: consumes only the idle queue until told otherwise."""
    celery_app().worker_main([
        "worker", "--pool=prefork", f"--concurrency={concurrency}", "-Q", CELERY_IDLE_QUEUE, "-n", nodename,
        "--without-gossip", "--without-mingle", "--without-heartbeat", "--loglevel=WARNING",
    ])


def celery_rate(workers):
    import redis

    app = celery_app()
    broker = redis.Redis.from_url(f"{REDIS_URL}/0")
    results = redis.Redis.from_url(f"{REDIS_URL}/1")
    broker.flushdb()
    results.flushdb()
    nodename = f"qvbench{workers}-{uuid.uuid4().hex[:8]}@localhost"
    log = tempfile.TemporaryFile()
    worker = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--celery-worker", str(workers), nodename],
                              start_new_session=True, stdout=subprocess.DEVNULL, stderr=log)
    try:
        deadline = time.monotonic() + 120
        while not app.control.ping(destination=[nodename], timeout=0.5):
            if worker.poll() is not None or time.monotonic() > deadline:
                log.seek(0)
                return "error: the Celery worker did not start: " + log.read().decode(errors="replace")[-500:]
        noop = app.tasks[CELERY_TASK]
        ids = []
        with app.producer_or_acquire() as producer:
            for i in range(TASKS):
                ids.append(noop.apply_async(args=(i, PAYLOAD), queue=CELERY_QUEUE, producer=producer).id)

        start = time.monotonic()
        app.control.add_consumer(CELERY_QUEUE, reply=True, limit=1, destination=[nodename])
        # One stored result per finished task, and nothing else in db 1.
        while results.dbsize() < TASKS:
            if worker.poll() is not None or time.monotonic() - start > 600:
                return "error: the Celery worker stopped before finishing"
            time.sleep(0.002)
        elapsed = time.monotonic() - start

        stored = results.mget([CELERY_RESULT_PREFIX + i.encode() for i in ids])
        succeeded = sum(1 for s in stored if s is not None and json.loads(s)["status"] == "SUCCESS")
        if succeeded != TASKS or results.dbsize() != TASKS:
            return f"error: {succeeded} of {TASKS} tasks succeeded"
        return TASKS / elapsed
    finally:
        os.killpg(worker.pid, signal.SIGTERM)  # warm shutdown of the worker and its pool
        try:
            worker.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(worker.pid, signal.SIGKILL)
            worker.wait()
        log.close()
        broker.flushdb()
        results.flushdb()


# ---- the table ------------------------------------------------------------

def fmt_rate(r):
    return f"{r:10.0f}" if isinstance(r, float) else f"{'n/a':>10}"


def summary(samples):
    """The median of the rounds' figures, or the first error when a round failed."""
    errors = [s for s in samples if isinstance(s, str)]
    if errors or not samples:
        return errors[0] if errors else "not run"
    return statistics.median(samples)


def fmt_spread(samples):
    rates = [s for s in samples if isinstance(s, float)]
    return f"{min(rates):6.0f}-{max(rates):<6.0f}" if rates else f"{'':13}"


def fmt_ratio(a, b):
    return f"{a / b:13.2f}" if isinstance(a, float) and isinstance(b, float) else f"{'n/a':>13}"


def main():
    if not PG_URL:
        sys.exit("QUORVEL_TEST_POSTGRES_URL is not set; source scripts/services.sh and call services_start_postgres")
    notes = []
    ours_rounds = {w: [] for w in WORKERS}
    psycopg_rounds = {w: [] for w in WORKERS}
    for _ in range(ROUNDS):
        ours_round = ours_rates()
        for w in WORKERS:
            ours_rounds[w].append(ours_round if isinstance(ours_round, str) else ours_round.get(w, "not run"))
            psycopg_rounds[w].append(psycopg_rate(w))
    ours = {w: summary(ours_rounds[w]) for w in WORKERS}
    psycopg_rates = {w: summary(psycopg_rounds[w]) for w in WORKERS}
    if REDIS_URL:
        celery_rates = {w: celery_rate(w) for w in WORKERS}
    else:
        notes.append("Celery: QUORVEL_TEST_REDIS_URL is not set (scripts/services.sh: services_start_redis)")
        celery_rates = {}

    print(f"task queue drain on PostgreSQL and Redis: {TASKS} pre-submitted no-op tasks, tasks/s, "
          f"median of {ROUNDS} rounds (spread lowest-highest); Celery one round")
    print(f"{'workers':>7} {'ours':>10} {'spread':>13} {'psycopg':>10} {'spread':>13} {'Celery':>10} "
          f"{'ours/psycopg':>13} {'ours/Celery':>13}")
    for w in WORKERS:
        o, p, c = ours.get(w), psycopg_rates.get(w), celery_rates.get(w)
        print(f"{w:7} {fmt_rate(o)} {fmt_spread(ours_rounds[w])} {fmt_rate(p)} {fmt_spread(psycopg_rounds[w])} "
              f"{fmt_rate(c)} {fmt_ratio(o, p)} {fmt_ratio(o, c)}")
        for name, r in (("ours", o), ("psycopg", p), ("Celery", c)):
            if isinstance(r, str):
                notes.append(f"{name}, {w} workers: {r}")
    for note in notes:
        print(f"  {note}")

    o, c = ours.get(GOAL_WORKERS), celery_rates.get(GOAL_WORKERS)
    if isinstance(o, float) and isinstance(c, float):
        met = o >= GOAL_RATE and o >= GOAL_CELERY_RATIO * c
        print(f"goal at {GOAL_WORKERS} workers: >= {GOAL_RATE} tasks/s and >= {GOAL_CELERY_RATIO:g}x Celery: "
              f"{'met' if met else 'missed'} ({o:.0f} tasks/s, {o / c:.2f}x Celery)")
    else:
        print(f"goal at {GOAL_WORKERS} workers: not measured")
    p = psycopg_rates.get(GOAL_WORKERS)
    if isinstance(o, float) and isinstance(p, float):
        print(f"goal at {GOAL_WORKERS} workers: >= {GOAL_PSYCOPG_RATIO:g}x psycopg: "
              f"{'met' if o >= GOAL_PSYCOPG_RATIO * p else 'missed'} ({o / p:.2f}x)")
    more = ours.get(GOAL_MORE_WORKERS)
    if isinstance(o, float) and isinstance(more, float):
        print(f"goal at {GOAL_MORE_WORKERS} workers: no less than at {GOAL_WORKERS}: "
              f"{'met' if more >= o else 'missed'} ({more:.0f} against {o:.0f} tasks/s)")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--celery-worker":
        run_celery_worker(int(sys.argv[2]), sys.argv[3])
    else:
        main()

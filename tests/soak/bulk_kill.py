"""Bulk writes killed mid-flight: worker processes bulk-create batches of
rows into one table (a SQLite file, and a PostgreSQL table when
QUORVEL_TEST_POSTGRES_URL is set) and are killed with SIGKILL at a random
moment, round after round. After each round every batch a worker saw
acknowledged must be there whole, no batch may be there in part, and on
PostgreSQL no staging table may outlive its session.

    PYTHONPATH=python /usr/bin/python3 tests/soak/bulk_kill.py --rounds 100 --processes 8 --rows 50000

Exits 1 and names the first fault found."""
import argparse
import multiprocessing
import os
import random
import signal
import sys
import tempfile
import time
import uuid


def model():
    from quorvel import _quorvel as q

    ft, public = q.FieldType, q.DataClassification.public()
    m = q.ModelDefinition("Item", "kill_items")
    m.field("id", ft.integer(), primary_key=True, classification=public)
    for name, kind in (("batch", ft.text()), ("seq", ft.integer()), ("payload", ft.text())):
        m.field(name, kind, nullable=True, classification=public)
    return m


def worker(url, rows, ack_path):
    from quorvel import _quorvel as q

    signal.signal(signal.SIGINT, signal.SIG_DFL)
    ex = q.ZantoriaExpressSync(url)
    ex.register_model(model())
    with open(ack_path, "a", buffering=1) as acks:
        while True:
            batch = uuid.uuid4().hex
            ex.bulk_create("Item", [{"batch": batch, "seq": i, "payload": "p" * (i % 97)} for i in range(rows)])
            # Written only once bulk_create returned: an acknowledged batch.
            acks.write(batch + "\n")


def counts(url):
    """{batch: rows}, read from outside the workers."""
    if url.startswith("sqlite"):
        import sqlite3

        con = sqlite3.connect(url.split("://", 1)[1].split("?", 1)[0], timeout=60)
        try:
            return dict(con.execute("SELECT batch, count(*) FROM kill_items GROUP BY batch").fetchall())
        finally:
            con.close()
    import psycopg

    with psycopg.connect(url) as con:
        return dict(con.execute("SELECT batch, count(*) FROM kill_items GROUP BY batch").fetchall())


def clear(url):
    """Empties the table between rounds, so each round's check reads only
    its own batches."""
    if url.startswith("sqlite"):
        import sqlite3

        con = sqlite3.connect(url.split("://", 1)[1].split("?", 1)[0], timeout=60)
        try:
            con.execute("DELETE FROM kill_items")
            con.commit()
        finally:
            con.close()
        return
    import psycopg

    with psycopg.connect(url, autocommit=True) as con:
        con.execute("TRUNCATE kill_items")


def leftover_staging(url):
    import psycopg

    with psycopg.connect(url) as con:
        return con.execute("SELECT count(*) FROM pg_class WHERE relname LIKE 'qv_bulk_%'").fetchone()[0]


def run(url, args, work):
    from quorvel import _quorvel as q

    ex = q.ZantoriaExpressSync(url)
    ex.register_model(model())
    ex.create_tables()
    ex.close()
    acked_total = stored_total = 0
    ctx = multiprocessing.get_context("spawn")
    for round_no in range(args.rounds):
        # Named by database too: the runs share `work`, and a worker appends.
        ack_paths = [os.path.join(work, f"acks-{url.split(':')[0]}-{round_no}-{i}") for i in range(args.processes)]
        procs = [ctx.Process(target=worker, args=(url, args.rows, p)) for p in ack_paths]
        for p in procs:
            p.start()
        time.sleep(random.uniform(0.3, args.max_wait))
        for p in procs:
            os.kill(p.pid, signal.SIGKILL)
        for p in procs:
            p.join()
        acked = set()
        for path in ack_paths:
            if os.path.exists(path):
                with open(path) as f:
                    acked.update(line.strip() for line in f if line.endswith("\n"))
        stored = counts(url)
        partial = {b: n for b, n in stored.items() if n != args.rows}
        lost = acked - stored.keys()
        if partial or lost:
            print(f"FAULT {url.split(':')[0]} round {round_no}: partial {partial} lost {sorted(lost)[:3]}")
            return False
        if not url.startswith("sqlite"):
            deadline = time.time() + 30
            while leftover_staging(url) and time.time() < deadline:
                time.sleep(0.2)
            if leftover_staging(url):
                print(f"FAULT postgres round {round_no}: a staging table outlived its session")
                return False
        acked_total += len(acked)
        stored_total += len(stored)
        clear(url)
    print(f"{url.split(':')[0]}: {args.rounds} rounds, {acked_total} acknowledged batches whole, "
          f"{stored_total} batches stored, none partial")
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=100)
    ap.add_argument("--processes", type=int, default=8)
    ap.add_argument("--rows", type=int, default=50000)
    ap.add_argument("--max-wait", type=float, default=2.0)
    args = ap.parse_args()
    ok = True
    with tempfile.TemporaryDirectory() as work:
        urls = ["sqlite://" + os.path.join(work, "kill.db")]
        pg = os.environ.get("QUORVEL_TEST_POSTGRES_URL")
        if pg:
            import psycopg

            with psycopg.connect(pg, autocommit=True) as con:
                con.execute("DROP TABLE IF EXISTS kill_items")
            urls.append(pg)
        else:
            print("postgres: QUORVEL_TEST_POSTGRES_URL unset, not run")
        for url in urls:
            ok = run(url, args, work) and ok
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# Runs every benchmark: the Google Benchmark programs, then bench/*.py.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
# The store benchmarks compare against a real PostgreSQL (the SQL layer's
# against PostgreSQL and MariaDB); the task-queue
# peers (bench_task_queue_peers.py) also need Redis, as Celery's broker.
source scripts/services.sh
trap services_stop EXIT
services_start_postgres
services_start_mariadb
services_start_redis || echo "bench: no Redis, so the Celery peer is left out" >&2
for b in "$BUILD_DIR"/bench/bench_*; do
  [ -x "$b" ] || continue
  # bench_task_queue_peers.py runs it and tabulates it next to its peers.
  [ "$(basename "$b")" = bench_task_queue ] && continue
  # bench_zantoria_translate.py runs it beside SQLAlchemy.
  [ "$(basename "$b")" = bench_zantoria_translate ] && continue
  # bench_zantoria_connection.py runs it beside asyncpg and psycopg.
  [ "$(basename "$b")" = bench_zantoria_connection ] && continue
  # bench_zantoria_raw_blocking.py runs it beside psycopg, asyncpg and sqlite3.
  [ "$(basename "$b")" = bench_zantoria_raw_blocking ] && continue
  # bench_zantoria_stream.py runs it beside a psycopg named cursor,
  # SQLAlchemy's yield_per and sqlite3.
  [ "$(basename "$b")" = bench_zantoria_stream ] && continue
  # bench_zantoria_transaction.py runs it beside psycopg and Django.
  [ "$(basename "$b")" = bench_zantoria_transaction ] && continue
  # bench_zantoria_model.py runs it beside SQLAlchemy and a dict comprehension.
  [ "$(basename "$b")" = bench_zantoria_model ] && continue
  # bench_transaction_registers.py runs it beside the same bookkeeping in Python.
  [ "$(basename "$b")" = bench_transaction_registers ] && continue
  # bench_datastore.py runs it beside a list comprehension and a locked dict.
  [ "$(basename "$b")" = bench_datastore ] && continue
  echo "== $(basename "$b")"
  BUILD_DIR="$BUILD_DIR" "$b"
done
# bench_http_client_peers.py starts bench_http_client's own loopback server
# and sets the client beside requests, httpx and aiohttp (scripts/deps.sh).
for p in bench/bench_*.py; do
  [ -f "$p" ] || continue
  # The scripts' shared module, not a benchmark.
  [ "$p" = bench/bench_support.py ] && continue
  echo "== $p"
  BUILD_DIR="$BUILD_DIR" PYTHONPATH=python /usr/bin/python3 "$p"
done

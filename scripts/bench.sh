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
  # A program that a Python script runs beside its peers is run there, once.
  name="$(basename "$b")"
  grep -lq "[\"'/]$name[\"']" $(ls bench/bench_*.py | grep -v bench_support.py) && continue
  echo "== $(basename "$b")"
  BUILD_DIR="$BUILD_DIR" "$b"
done
# bench_http_client_peers.py starts bench_http_client's own loopback server
# and sets the client beside requests, httpx and aiohttp (scripts/deps.sh).
for p in bench/bench_*.py bench/rl/bench_*.py bench/tamrix/bench_*.py; do
  [ -f "$p" ] || continue
  # The scripts' shared module, not a benchmark.
  [ "$p" = bench/bench_support.py ] && continue
  echo "== $p"
  BUILD_DIR="$BUILD_DIR" PYTHONPATH=python /usr/bin/python3 "$p"
done
# The ML scripts run beside Debian's scikit-learn and SciPy, which the shared
# script unpacks (never installs) and whose folder it prints.
ml_peers="${QUORVEL_ML_PEERS_SCRIPT:-../shared/tools/ml-peers.sh}"
for p in bench/ml/bench_*.py bench/ml/*/bench_*.py; do
  [ -f "$p" ] || continue
  if [ ! -x "$ml_peers" ]; then
    echo "bench: $ml_peers not found, so $p is left out" >&2
    continue
  fi
  echo "== $p"
  BUILD_DIR="$BUILD_DIR" PYTHONPATH="python:$("$ml_peers" "$BUILD_DIR/ml-peers")" /usr/bin/python3 "$p"
done

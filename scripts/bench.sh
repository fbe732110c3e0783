#!/usr/bin/env bash
# Runs every benchmark: the Google Benchmark programs, then bench/*.py.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
for b in "$BUILD_DIR"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
for p in bench/bench_*.py; do
  [ -f "$p" ] || continue
  echo "== $p"
  PYTHONPATH=python /usr/bin/python3 "$p"
done

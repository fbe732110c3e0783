#!/usr/bin/env bash
# Runs every test suite: GoogleTest through ctest, then pytest.
# Exits non-zero when any suite fails.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
PYTHON=/usr/bin/python3

# A throwaway PostgreSQL for the suites; its URL reaches ctest and pytest
# through QUORVEL_TEST_POSTGRES_URL (and its stand-in read replica through
# QUORVEL_TEST_POSTGRES_REPLICA_URL).
source scripts/services.sh
trap services_stop EXIT
if ! services_start_postgres; then
  echo "test: could not start PostgreSQL; tests that need it will fail in CI" >&2
fi
# A throwaway MariaDB; its URL reaches the suites through
# QUORVEL_TEST_MYSQL_URL, the CA of both servers' certificates through
# QUORVEL_TEST_TLS_CA.
if ! services_start_mariadb; then
  echo "test: could not start MariaDB; tests that need it will fail in CI" >&2
fi
# A throwaway nats-server with JetStream; its URL reaches the suites through
# QUORVEL_TEST_NATS_URL.
if ! services_start_nats; then
  echo "test: could not start nats-server; tests that need it will fail in CI" >&2
fi

status=0
bash scripts/check_docs.sh || status=1
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" || status=1

# -quit, not a pipe into grep -q: under pipefail find's SIGPIPE, once grep
# has seen a line and left, would read as "no files" and skip every test.
if [ -n "$(find tests/python -name 'test_*.py' -print -quit 2>/dev/null)" ]; then
  PYTHONPATH=python "$PYTHON" -m pytest -q tests/python || status=1
else
  echo "pytest: no Python test files yet"
fi
exit $status

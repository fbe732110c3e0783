#!/usr/bin/env bash
# Runs every test suite: GoogleTest through ctest, then pytest: the tests in
# parallel under pytest-xdist, then those marked serial one at a time.
# Prints each phase's wall time; exits non-zero when any suite fails.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
PYTHON=/usr/bin/python3

# "<phase> wall time: N.NNNs" after each phase, so a slow one shows in the
# log; the phase's exit status is kept.
phase() {
  local name="$1"
  shift
  local start end ms rc
  start=$(date +%s%N)
  "$@"
  rc=$?
  end=$(date +%s%N)
  ms=$(((end - start) / 1000000))
  printf '%s wall time: %d.%03ds\n' "$name" $((ms / 1000)) $((ms % 1000))
  return $rc
}

# pytest's status 5 is "no test selected": the serial phase may have none.
pytest_phase() {
  PYTHONPATH=python "$PYTHON" -m pytest -q "$@"
  local rc=$?
  [ $rc -eq 5 ] && rc=0
  return $rc
}

start_services() {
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
}

# The ML cross-checks (tests/python/ml/peer/) import Debian's scikit-learn,
# which the shared script unpacks (never installs) and whose folder it
# prints; without it those tests fail in CI.
ml_peers="${QUORVEL_ML_PEERS_SCRIPT:-../shared/tools/ml-peers.sh}"
if [ -x "$ml_peers" ] && peers_dir=$("$ml_peers" "$BUILD_DIR/ml-peers"); then
  export QUORVEL_ML_PEERS="$peers_dir"
else
  echo "test: $ml_peers gave no scikit-learn; the ML cross-checks will fail in CI" >&2
fi

status=0
phase services start_services
phase docs bash scripts/check_docs.sh || status=1
phase ctest ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" || status=1

# -quit, not a pipe into grep -q: under pipefail find's SIGPIPE, once grep
# has seen a line and left, would read as "no files" and skip every test.
if [ -n "$(find tests/python -name 'test_*.py' -print -quit 2>/dev/null)" ]; then
  # One worker per core, each its own process with its own temporary
  # folders, databases (schemas and databases named per test on the servers
  # started above) and fixture servers on ports of its own; then the tests
  # marked serial (Ctrl-C, soak, timing), alone on the machine.
  workers="${PYTEST_WORKERS:-$(nproc)}"
  phase "pytest (parallel, $workers workers)" pytest_phase -n "$workers" -m "not serial" -p no:cacheprovider \
    tests/python || status=1
  phase "pytest (serial)" pytest_phase -m serial -p no:cacheprovider tests/python || status=1
else
  echo "pytest: no Python test files yet"
fi
exit $status

#!/usr/bin/env bash
# Throwaway PostgreSQL 15, nats-server (JetStream) and redis-server for the
# tests and benchmarks, each on a loopback port in a temp directory. Source
# it: services_start_postgres exports QUORVEL_TEST_POSTGRES_URL,
# services_start_nats exports QUORVEL_TEST_NATS_URL, services_start_redis
# exports QUORVEL_TEST_REDIS_URL, and services_stop, which the caller runs at
# exit (trap), stops them all. Run directly, it starts PostgreSQL and NATS,
# prints the URLs and waits until interrupted.
#
# As root the server runs as the postgres user (initdb and pg_ctl refuse to
# run as root); otherwise as the calling user.

_qv_pg_bin=/usr/lib/postgresql/15/bin

services_stop() {
  if [ -n "${_QV_PG_DIR:-}" ] && [ -d "$_QV_PG_DIR" ]; then
    _qv_as_pg "$_qv_pg_bin/pg_ctl" -D "$_QV_PG_DIR/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$_QV_PG_DIR"
  fi
  _QV_PG_DIR=""
  _qv_stop_nats
  _qv_stop_redis
}

_qv_as_pg() {
  if [ "$(id -u)" -eq 0 ]; then
    # runuser keeps no controlling terminal and needs no password.
    runuser -u "$_QV_PG_USER" -- "$@"
  else
    "$@"
  fi
}

_qv_free_port() {
  /usr/bin/python3 - <<'PY'
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

services_start_postgres() {
  if [ ! -x "$_qv_pg_bin/initdb" ]; then
    echo "services: PostgreSQL 15 is not installed ($_qv_pg_bin/initdb missing); run scripts/deps.sh" >&2
    return 1
  fi
  _QV_PG_USER="$(id -un)"
  if [ "$(id -u)" -eq 0 ]; then
    _QV_PG_USER=postgres
    if ! id -u "$_QV_PG_USER" >/dev/null 2>&1; then
      useradd --system --no-create-home --shell /usr/sbin/nologin "$_QV_PG_USER" || return 1
    fi
  fi
  _QV_PG_DIR="$(mktemp -d /tmp/quorvel-pg.XXXXXX)"
  chmod 0755 "$_QV_PG_DIR"
  [ "$(id -u)" -eq 0 ] && chown "$_QV_PG_USER" "$_QV_PG_DIR"
  local port password
  port="$(_qv_free_port)"
  password="qv$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
  printf '%s\n' "$password" >"$_QV_PG_DIR/pwfile"
  [ "$(id -u)" -eq 0 ] && chown "$_QV_PG_USER" "$_QV_PG_DIR/pwfile"
  if ! _qv_as_pg "$_qv_pg_bin/initdb" -D "$_QV_PG_DIR/data" -U quorvel --pwfile="$_QV_PG_DIR/pwfile" \
      -A scram-sha-256 -E UTF8 --no-sync >"$_QV_PG_DIR/initdb.log" 2>&1; then
    cat "$_QV_PG_DIR/initdb.log" >&2
    return 1
  fi
  if ! _qv_as_pg "$_qv_pg_bin/pg_ctl" -D "$_QV_PG_DIR/data" -l "$_QV_PG_DIR/server.log" -w -t 60 \
      -o "-h 127.0.0.1 -p $port -k $_QV_PG_DIR -c fsync=off -c max_connections=200" start >/dev/null; then
    cat "$_QV_PG_DIR/server.log" >&2
    return 1
  fi
  export QUORVEL_TEST_POSTGRES_URL="postgres://quorvel:${password}@127.0.0.1:${port}/postgres"
  echo "services: PostgreSQL 15 on 127.0.0.1:$port ($_QV_PG_DIR)" >&2
}

# nats-server with JetStream; its store lives in the temp directory, so every
# start begins with no streams.
_qv_nats_bin=""

# Stops a server started in the background: asks first (a JetStream server
# flushes its store), then insists after two seconds.
_qv_stop_pid() {
  local pid="$1" i
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  for i in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Succeeds once 127.0.0.1:<port> accepts connections; fails when the server
# <pid> has exited or ten seconds have passed.
_qv_wait_port() {
  local port="$1" pid="$2" i
  for i in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

_qv_stop_nats() {
  _qv_stop_pid "${_QV_NATS_PID:-}"
  _QV_NATS_PID=""
  if [ -n "${_QV_NATS_DIR:-}" ] && [ -d "$_QV_NATS_DIR" ]; then
    rm -rf "$_QV_NATS_DIR"
  fi
  _QV_NATS_DIR=""
}

services_start_nats() {
  _qv_nats_bin="$(command -v nats-server || true)"
  if [ -z "$_qv_nats_bin" ]; then
    echo "services: nats-server is not installed; run scripts/deps.sh" >&2
    return 1
  fi
  _QV_NATS_DIR="$(mktemp -d /tmp/quorvel-nats.XXXXXX)"
  local port
  port="$(_qv_free_port)"
  "$_qv_nats_bin" -a 127.0.0.1 -p "$port" -js -sd "$_QV_NATS_DIR/store" \
    -l "$_QV_NATS_DIR/server.log" >/dev/null 2>&1 &
  _QV_NATS_PID=$!
  if _qv_wait_port "$port" "$_QV_NATS_PID"; then
    export QUORVEL_TEST_NATS_URL="nats://127.0.0.1:${port}"
    echo "services: nats-server (JetStream) on 127.0.0.1:$port ($_QV_NATS_DIR)" >&2
    return 0
  fi
  cat "$_QV_NATS_DIR/server.log" >&2 2>/dev/null || true
  _qv_stop_nats
  return 1
}

# redis-server with a random password and no persistence (a broker for the
# benchmarks' peers); its files live in the temp directory.
_qv_stop_redis() {
  _qv_stop_pid "${_QV_REDIS_PID:-}"
  _QV_REDIS_PID=""
  if [ -n "${_QV_REDIS_DIR:-}" ] && [ -d "$_QV_REDIS_DIR" ]; then
    rm -rf "$_QV_REDIS_DIR"
  fi
  _QV_REDIS_DIR=""
}

services_start_redis() {
  local bin
  bin="$(command -v redis-server || true)"
  if [ -z "$bin" ]; then
    echo "services: redis-server is not installed; run scripts/deps.sh" >&2
    return 1
  fi
  _QV_REDIS_DIR="$(mktemp -d /tmp/quorvel-redis.XXXXXX)"
  local port password
  port="$(_qv_free_port)"
  password="qv$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
  # The password goes in a private config file, not on the command line.
  (
    umask 077
    printf '%s\n' "bind 127.0.0.1" "port $port" "dir $_QV_REDIS_DIR" "requirepass $password" 'save ""' \
      "appendonly no" "daemonize no" "logfile $_QV_REDIS_DIR/server.log" >"$_QV_REDIS_DIR/redis.conf"
  )
  "$bin" "$_QV_REDIS_DIR/redis.conf" >/dev/null 2>&1 &
  _QV_REDIS_PID=$!
  if _qv_wait_port "$port" "$_QV_REDIS_PID"; then
    export QUORVEL_TEST_REDIS_URL="redis://:${password}@127.0.0.1:${port}"
    echo "services: redis-server on 127.0.0.1:$port ($_QV_REDIS_DIR)" >&2
    return 0
  fi
  cat "$_QV_REDIS_DIR/server.log" >&2 2>/dev/null || true
  _qv_stop_redis
  return 1
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  trap services_stop EXIT INT TERM
  services_start_postgres
  echo "QUORVEL_TEST_POSTGRES_URL=$QUORVEL_TEST_POSTGRES_URL"
  services_start_nats
  echo "QUORVEL_TEST_NATS_URL=$QUORVEL_TEST_NATS_URL"
  echo "services: running; Ctrl-C stops" >&2
  while sleep 3600; do :; done
fi

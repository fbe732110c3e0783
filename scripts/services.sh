#!/usr/bin/env bash
# Throwaway PostgreSQL 15 for the tests and benchmarks, on a loopback port in
# a temp directory. Source it: it exports QUORVEL_TEST_POSTGRES_URL and
# defines services_stop, which the caller runs at exit (trap). Run directly,
# it starts the server, prints the URL and waits until interrupted.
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

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  trap services_stop EXIT INT TERM
  services_start_postgres
  echo "QUORVEL_TEST_POSTGRES_URL=$QUORVEL_TEST_POSTGRES_URL"
  echo "services: running; Ctrl-C stops" >&2
  while sleep 3600; do :; done
fi

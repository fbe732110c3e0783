#!/usr/bin/env bash
# Throwaway PostgreSQL 15, MariaDB 10.11, nats-server (JetStream) and
# redis-server for the tests and benchmarks, each on a loopback port in a
# temp directory. Source it: services_start_postgres exports
# QUORVEL_TEST_POSTGRES_URL and QUORVEL_TEST_POSTGRES_REPLICA_URL (a second
# database of the same server standing in for a read replica),
# services_start_mariadb exports QUORVEL_TEST_MYSQL_URL,
# services_start_nats exports QUORVEL_TEST_NATS_URL, services_start_redis
# exports QUORVEL_TEST_REDIS_URL, and services_stop, which the caller runs at
# exit (trap), stops them all. Run directly, it starts PostgreSQL, MariaDB
# and NATS, prints the URLs and waits until interrupted.
#
# PostgreSQL and MariaDB offer TLS without requiring it, with server
# certificates for 127.0.0.1 and localhost signed by a throwaway CA made at
# start; QUORVEL_TEST_TLS_CA names that CA's certificate file.
#
# As root the servers run as the postgres and mysql users (initdb, pg_ctl
# and mariadbd refuse to run as root); otherwise as the calling user.

_qv_pg_bin=/usr/lib/postgresql/15/bin

services_stop() {
  # Run as an exit trap, $? is the caller's exit status: after a failed run
  # the servers' own account of their connections is shown before it goes
  # with their temporary directories.
  local status=$?
  if [ "$status" -ne 0 ]; then
    _qv_show_server_log "MariaDB" "${_QV_MARIADB_DIR:-}/server.log"
  fi
  if [ -n "${_QV_PG_DIR:-}" ] && [ -d "$_QV_PG_DIR" ]; then
    _qv_as_pg "$_qv_pg_bin/pg_ctl" -D "$_QV_PG_DIR/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$_QV_PG_DIR"
  fi
  _QV_PG_DIR=""
  _qv_stop_mariadb
  _qv_stop_nats
  _qv_stop_redis
  if [ -n "${_QV_TLS_DIR:-}" ] && [ -d "$_QV_TLS_DIR" ]; then
    rm -rf "$_QV_TLS_DIR"
  fi
  _QV_TLS_DIR=""
}

# Runs a command as <user> when root, else as the calling user.
_qv_as() {
  local user="$1"
  shift
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$user" -- "$@"
  else
    "$@"
  fi
}

# The system user a server runs as when the script runs as root; made when
# missing (a fresh machine may have the packages' users or not).
_qv_server_user() {
  local user="$1"
  if [ "$(id -u)" -ne 0 ]; then
    id -un
    return 0
  fi
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin "$user" >&2 || return 1
  fi
  echo "$user"
}

# A throwaway CA and one server certificate it signs, for 127.0.0.1 and
# localhost, made once per start with the openssl command; every server
# takes a copy of the key owned by its own user.
_qv_make_tls() {
  if [ -n "${_QV_TLS_DIR:-}" ] && [ -f "$_QV_TLS_DIR/server.pem" ]; then return 0; fi
  if ! command -v openssl >/dev/null 2>&1; then
    echo "services: openssl is not installed; run scripts/deps.sh" >&2
    return 1
  fi
  _QV_TLS_DIR="$(mktemp -d /tmp/quorvel-tls.XXXXXX)"
  chmod 0755 "$_QV_TLS_DIR"
  local d="$_QV_TLS_DIR"
  printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=CA:FALSE" \
    "keyUsage=digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" >"$d/server.ext"
  if ! {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj "/CN=quorvel test CA" -keyout "$d/ca.key" -out "$d/ca.pem" &&
      openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -subj "/CN=localhost" -keyout "$d/server.key" -out "$d/server.csr" &&
      openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial \
        -days 2 -extfile "$d/server.ext" -out "$d/server.pem"
  } >"$d/openssl.log" 2>&1; then
    cat "$d/openssl.log" >&2
    return 1
  fi
  chmod 0644 "$d/ca.pem" "$d/server.pem"
  chmod 0600 "$d/ca.key" "$d/server.key"
  export QUORVEL_TEST_TLS_CA="$d/ca.pem"
}

# Copies the server certificate and key into <dir>, owned by <user>, the
# key readable by that user alone (PostgreSQL refuses a wider key file).
_qv_install_tls() {
  local dir="$1" user="$2"
  cp "$_QV_TLS_DIR/server.pem" "$dir/server.pem" && cp "$_QV_TLS_DIR/server.key" "$dir/server.key" &&
    cp "$_QV_TLS_DIR/ca.pem" "$dir/ca.pem" || return 1
  chmod 0644 "$dir/server.pem" "$dir/ca.pem"
  chmod 0600 "$dir/server.key"
  if [ "$(id -u)" -eq 0 ]; then chown "$user" "$dir/server.pem" "$dir/server.key" "$dir/ca.pem"; fi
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
  # TLS is offered, not required: the hba lines initdb wrote ("host")
  # take both plaintext and TLS connections.
  _qv_make_tls && _qv_install_tls "$_QV_PG_DIR" "$_QV_PG_USER" || return 1
  if ! _qv_as_pg "$_qv_pg_bin/pg_ctl" -D "$_QV_PG_DIR/data" -l "$_QV_PG_DIR/server.log" -w -t 60 \
      -o "-h 127.0.0.1 -p $port -k $_QV_PG_DIR -c fsync=off -c max_connections=200 -c ssl=on \
-c ssl_cert_file=$_QV_PG_DIR/server.pem -c ssl_key_file=$_QV_PG_DIR/server.key" start >/dev/null; then
    cat "$_QV_PG_DIR/server.log" >&2
    return 1
  fi
  # The stand-in read replica: a database of its own on the same server.
  if ! PGPASSWORD="$password" "$_qv_pg_bin/psql" -X -q -h 127.0.0.1 -p "$port" -U quorvel -d postgres \
      -c "CREATE DATABASE quorvel_replica" >/dev/null 2>"$_QV_PG_DIR/replica.log"; then
    cat "$_QV_PG_DIR/replica.log" >&2
    return 1
  fi
  export QUORVEL_TEST_POSTGRES_URL="postgres://quorvel:${password}@127.0.0.1:${port}/postgres"
  export QUORVEL_TEST_POSTGRES_REPLICA_URL="postgres://quorvel:${password}@127.0.0.1:${port}/quorvel_replica"
  echo "services: PostgreSQL 15 on 127.0.0.1:$port ($_QV_PG_DIR)" >&2
}

# MariaDB 10.11 from Debian's mariadb-server: a fresh data directory made
# by mariadb-install-db, the server on 127.0.0.1 with grant checks on, a
# test user with a random password allowed everything (tests make databases
# and users of their own) and a test database "quorvel" in utf8mb4.
_qv_mariadb_bin=/usr/sbin/mariadbd

# The warnings and errors of a server log (its last 40), to stderr.
_qv_show_server_log() {
  local name="$1" log="$2"
  [ -r "$log" ] || return 0
  local lines
  lines=$(grep -E '\[(ERROR|Warning)\]|signal' "$log" 2>/dev/null | tail -n 40) || true
  [ -n "$lines" ] || return 0
  echo "services: $name's log after a failed run (its warnings and errors, the last 40):" >&2
  printf '%s\n' "$lines" >&2
}

_qv_stop_mariadb() {
  _qv_stop_pid "${_QV_MARIADB_PID:-}"
  _QV_MARIADB_PID=""
  if [ -n "${_QV_MARIADB_DIR:-}" ] && [ -d "$_QV_MARIADB_DIR" ]; then
    rm -rf "$_QV_MARIADB_DIR"
  fi
  _QV_MARIADB_DIR=""
}

services_start_mariadb() {
  if [ ! -x "$_qv_mariadb_bin" ] || ! command -v mariadb-install-db >/dev/null 2>&1; then
    echo "services: MariaDB is not installed ($_qv_mariadb_bin missing); run scripts/deps.sh" >&2
    return 1
  fi
  local user port password d
  user="$(_qv_server_user mysql)" || return 1
  _QV_MARIADB_DIR="$(mktemp -d /tmp/quorvel-mariadb.XXXXXX)"
  d="$_QV_MARIADB_DIR"
  chmod 0700 "$d"
  [ "$(id -u)" -eq 0 ] && chown "$user" "$d"
  port="$(_qv_free_port)"
  password="qv$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
  _qv_make_tls && _qv_install_tls "$d" "$user" || {
    _qv_stop_mariadb
    return 1
  }
  if ! _qv_as "$user" mariadb-install-db --no-defaults --user="$user" --datadir="$d/data" \
      --auth-root-authentication-method=socket --skip-test-db >"$d/install.log" 2>&1; then
    cat "$d/install.log" >&2
    _qv_stop_mariadb
    return 1
  fi
  # The server runs this file at start, with every privilege; it holds the
  # password, so it is the server user's alone, in a directory no one else
  # may enter.
  (
    umask 077
    cat >"$d/init.sql" <<SQL
CREATE USER IF NOT EXISTS 'quorvel'@'%' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'quorvel'@'%' WITH GRANT OPTION;
CREATE DATABASE IF NOT EXISTS quorvel CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
SQL
  )
  [ "$(id -u)" -eq 0 ] && chown "$user" "$d/init.sql"
  local as_user=()
  [ "$(id -u)" -eq 0 ] && as_user=(--user="$user")
  "$_qv_mariadb_bin" --no-defaults "${as_user[@]}" --datadir="$d/data" --bind-address=127.0.0.1 \
    --port="$port" --socket="$d/mysqld.sock" --pid-file="$d/mysqld.pid" --log-error="$d/server.log" \
    --init-file="$d/init.sql" --skip-name-resolve --max-connections=300 \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
    --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 --innodb-buffer-pool-size=64M \
    --performance-schema=OFF --skip-log-bin \
    --ssl-ca="$d/ca.pem" --ssl-cert="$d/server.pem" --ssl-key="$d/server.key" >/dev/null 2>&1 &
  _QV_MARIADB_PID=$!
  # The port opens before the init file has run: wait for the test user too.
  if _qv_wait_port "$port" "$_QV_MARIADB_PID" && _qv_wait_mariadb_user "$port" "$password"; then
    export QUORVEL_TEST_MYSQL_URL="mysql://quorvel:${password}@127.0.0.1:${port}/quorvel"
    echo "services: MariaDB on 127.0.0.1:$port ($d)" >&2
    return 0
  fi
  cat "$d/server.log" >&2 2>/dev/null || true
  _qv_stop_mariadb
  return 1
}

# Succeeds once the test user can log in and use its database (ten
# seconds at most). The password reaches the client through its
# environment, never its command line.
_qv_wait_mariadb_user() {
  local port="$1" password="$2" i
  for i in $(seq 1 100); do
    if MYSQL_PWD="$password" mariadb --no-defaults --protocol=TCP -h 127.0.0.1 -P "$port" -u quorvel \
        -D quorvel -e "SELECT 1" >/dev/null 2>&1; then
      return 0
    fi
    kill -0 "$_QV_MARIADB_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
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
  echo "QUORVEL_TEST_POSTGRES_REPLICA_URL=$QUORVEL_TEST_POSTGRES_REPLICA_URL"
  services_start_mariadb
  echo "QUORVEL_TEST_MYSQL_URL=$QUORVEL_TEST_MYSQL_URL"
  echo "QUORVEL_TEST_TLS_CA=$QUORVEL_TEST_TLS_CA"
  services_start_nats
  echo "QUORVEL_TEST_NATS_URL=$QUORVEL_TEST_NATS_URL"
  echo "services: running; Ctrl-C stops" >&2
  while sleep 3600; do :; done
fi

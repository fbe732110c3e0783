#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: does nothing when all are present.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # libraries
  libssl-dev libspdlog-dev libfmt-dev libicu-dev libboost1.81-dev
  libsqlite3-dev libpq-dev libmariadb-dev libre2-dev libb2-dev libhowardhinnant-date-dev
  # tests and benchmarks; postgresql, mariadb-server and nats-server are the servers scripts/services.sh starts
  libgtest-dev libgmock-dev libbenchmark-dev postgresql mariadb-server nats-server
  # the NATS client with JetStream; Boost.URL reads its connection strings
  libnats-dev libboost-url1.81-dev
  # the HTTP(S) client; the offline fake server of its tests; openssl makes the tests' certificates
  libcurl4-openssl-dev libcpp-httplib-dev openssl
  # the web scraping node's HTML5 parser
  libgumbo-dev
  # the HTTP server's load generator and uvicorn peer; the WebSocket interop peer
  wrk python3-uvicorn python3-websockets
  # the task-queue benchmark's Celery peer and its broker
  redis-server python3-celery python3-redis
  # the HTTP client benchmark's Python peers
  python3-requests python3-httpx python3-aiohttp
  # the SQL benchmarks' Python peers
  python3-asyncpg python3-sqlalchemy python3-django python3-pymysql
  # the one-time code tests and benchmark cross-check against pyotp
  python3-pyotp
  # TOML for the file nodes; the file benchmarks' Python peers
  libtomlplusplus-dev python3-pandas python3-xmltodict
  # the vector-search benchmark's flat inner-product index
  python3-faiss
  # python
  python3 python3-dev python3-numpy python3-pytest python3-psycopg python3-jwt python3-cryptography
  python3-networkx python3-pip python3-setuptools
  # the BLAKE3 digests are checked against b3sum; the identity benchmark runs it as the peer
  b3sum
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"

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
  # strict Ed25519 verification (common/ed25519.hpp)
  libsodium-dev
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
  # the second ASGI server hosting VordaAsgiApp in its interop tests
  python3-hypercorn
  # the platform's browser tests: headless Chromium, driven over its DevTools protocol with python3-websockets
  chromium
  # the service platform benchmark's FastAPI peer
  python3-fastapi
  # the request metrics' exposition is read back by prometheus_client's parser, whose generate_latest is its benchmark peer
  python3-prometheus-client
  # the task-queue benchmark's Celery peer and its broker
  redis-server python3-celery python3-redis
  # the LLM deployment benchmark's cached-token peer
  python3-google-auth
  # the SigV4 signer's cross-check and benchmark peer
  python3-botocore
  # the structured-output benchmark's schema validator peer
  python3-jsonschema
  # the HTTP client benchmark's Python peers
  python3-requests python3-httpx python3-aiohttp
  # the multipart reader benchmark's peer, the parser FastAPI uses; its tests read
  # bodies that urllib3 and the curl command wrote
  python3-multipart python3-urllib3 curl
  # the SQL benchmarks' Python peers
  python3-asyncpg python3-sqlalchemy python3-django python3-pymysql
  # the migration benchmark's SQLAlchemy 1.4 reflection peer needs its PostgreSQL driver
  python3-psycopg2
  # the e-mail node's tests and benchmark: the aiosmtpd SMTP server on loopback
  python3-aiosmtpd
  # the one-time code tests and benchmark cross-check against pyotp
  python3-pyotp
  # TOML for the file nodes; the file benchmarks' Python peers
  libtomlplusplus-dev python3-pandas python3-xmltodict
  # the spreadsheet and PDF readers: zip and XML for XLSX and ODS, XLS, PDF objects and text;
  # their test fixtures and benchmark peers
  libzip-dev libxml2-dev libfreexl-dev libqpdf-dev libpoppler-cpp-dev
  python3-openpyxl python3-xlwt python3-odf python3-reportlab python3-pypdf
  # YAML for the code validation node; the interpreters the code nodes run; bubblewrap confines their children
  # (setpriv, which drops a root parent's child to nobody, is util-linux's)
  libyaml-cpp-dev python3 nodejs bubblewrap util-linux procps
  # the vector-search benchmark's flat inner-product index
  python3-faiss
  # the circuit breaker benchmark's peer
  python3-circuitbreaker
  # the security nodes: Argon2 and the HTML parser; the argon2 command, PyNaCl, bleach and argon2-cffi as test
  # and benchmark peers
  libargon2-dev libgumbo-dev argon2 python3-nacl python3-bleach python3-argon2
  # python
  # pytest-xdist runs the Python suite on every core (scripts/test.sh)
  python3 python3-dev python3-numpy python3-pytest python3-pytest-xdist python3-psycopg python3-jwt python3-cryptography
  python3-networkx python3-pip python3-setuptools
  # the trust store's key files are checked against the age command
  age
  # the edge warming benchmark's peer, ApacheBench (ab)
  apache2-utils
  # the BLAKE3 digests are checked against b3sum; the identity benchmark runs it as the peer
  b3sum
  # SAML: raw DEFLATE of the AuthnRequest; xmlsec1 signs the verifier's test responses, python3-xmlsec and
  # python3-lxml are its benchmark peers and the canonical-form cross-check
  zlib1g-dev xmlsec1 python3-xmlsec python3-lxml
  # the ML library: dense and sparse linear algebra, BLAS and LAPACK behind it, the data-parallel pool
  libeigen3-dev libopenblas-dev liblapacke-dev libtbb-dev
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

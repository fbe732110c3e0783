#!/usr/bin/env bash
# Builds the engine under a sanitizer and runs the C++ tests of the engine
# and the soak under it:
#   bash scripts/sanitize.sh address|thread [soak seconds]
# The sanitized module goes to build-<kind>/python/quorvel, never over the
# plain one in python/quorvel.
# On a shared machine bound the build: JOBS (parallel compiles, default the
# CPU count) and LOAD_LIMIT (no new compile while the load average is above
# it, default the CPU count). Only the suites below, their fixtures and the
# module are built. SOAK_PROCESSES sets the soak's worker count (default 4),
# SOAK_THREADS the threads of its one-process run (default 16).
# Under AddressSanitizer a soak process holds about 1.8 GB (its quarantine
# and shadow), so 24 GiB of memory fits about ten of them at once.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?usage: sanitize.sh address|thread [soak seconds]}
seconds=${2:-20}
dir=build-$kind
pkg=$PWD/$dir/python/quorvel
PYTHON=/usr/bin/python3

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE=$PYTHON \
  -DQUORVEL_SANITIZE="$kind" -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_PYTHON_PACKAGE_DIR="$pkg"
targets=(common_tests core_tests net_tests zantoria_tests ovex_tests mcp_tests mcp_stdio_fixture
         mcp_http_client_fixture enterprise_tests governance_tests virn_tests delegate_tests quorvel_python)
cmake --build "$dir" --target "${targets[@]}" -- -j "${JOBS:-$(nproc)}" -l "${LOAD_LIMIT:-$(nproc)}"
cp python/quorvel/__init__.py "$pkg/"

case $kind in
  address)
    runtime=$(g++ -print-file-name=libasan.so)
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
  thread)
    runtime=$(g++ -print-file-name=libtsan.so)
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
    ;;
esac

# The engine's own C++ suites: the shared helpers with the async primitives,
# and the engine.
"$dir/tests/cpp/common_tests"
"$dir/tests/cpp/core_tests"
# The network layer against its loopback fake server (the event-stream fuzz
# target's corpus and random inputs among them).
"$dir/tests/cpp/net_tests"
# The database framework's statement-text helpers (their fuzz target among
# them), its errors and its typed binding.
"$dir/tests/cpp/zantoria_tests"
# The trust protocol: canonical JSON 100,000 levels deep, the corpus and
# random inputs of its fuzz targets, the Ed25519 differential, the chains
# checked in parallel (on plain threads under ThreadSanitizer, which cannot
# see oneTBB's hand-offs).
"$dir/tests/cpp/ovex_tests"
# The MCP wire records: the corpus and random inputs of their fuzz target.
"$dir/tests/cpp/mcp_tests"
# Single sign-on: the corpus and random inputs of the key-set and ID-token
# fuzz targets, the forged-token table.
"$dir/tests/cpp/enterprise_tests"
# Governance: the organisation model readers' fuzz, the stores and the engine
# under 16 threads; the organisation document loader.
"$dir/tests/cpp/governance_tests"
"$dir/tests/cpp/virn_tests"
# Delegated execution: the audit chain, a shared lifecycle and the egress
# interceptor under eight threads.
"$dir/tests/cpp/delegate_tests"

# The soak through Python, with the sanitizer runtime loaded first.
LD_PRELOAD=$runtime PYTHONPATH="$dir/python" $PYTHON tests/soak/soak.py --processes "${SOAK_PROCESSES:-4}" --seconds "$seconds"
# And many threads of one process sharing its runtimes (SOAK_THREADS, default 16).
LD_PRELOAD=$runtime PYTHONPATH="$dir/python" $PYTHON tests/soak/soak.py --processes 1 --threads "${SOAK_THREADS:-16}" \
  --seconds "$seconds"

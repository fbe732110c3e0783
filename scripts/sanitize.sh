#!/usr/bin/env bash
# Builds the engine under a sanitizer and runs every C++ suite and the soaks
# under it:
#   bash scripts/sanitize.sh address|thread [soak seconds]
# SUITES names the C++ suites to build and run instead of all of them
# (e.g. SUITES="common core bindings ml_engine"); soak seconds 0 skips the
# soak and the module it needs, so only those suites are built.
# The sanitized module goes to build-<kind>/python/quorvel, never over the
# plain one in python/quorvel.
# On a shared machine bound the build: JOBS (parallel compiles, default the
# CPU count) and LOAD_LIMIT (no new compile while the load average is above
# it, default the CPU count). Only the suites, their fixtures and the module
# are built. SOAK_PROCESSES sets the soak's worker count (default 4),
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
# As the Makefile: ccache objects keyed on paths relative to the checkout.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

# Every C++ suite: each folder of tests/cpp with tests in it, the ML and
# tool ones (tests/cpp/ml/<name>, tests/cpp/tools/<name>) as ml_<name> and
# tools_<name>, as their binaries are named.
all_suites=$(cd tests/cpp && for d in */ ml/*/ tools/*/; do
  d=${d%/}
  if [ "$d" != ml ] && [ -n "$(find "$d" -name '*_test.cpp' -print -quit)" ]; then printf '%s ' "${d//\//_}"; fi
done)
read -r -a suites <<<"${SUITES:-$all_suites}"
targets=()
for suite in "${suites[@]}"; do
  case " $all_suites " in
    *" $suite "*) targets+=("${suite}_tests") ;;
    *) echo "sanitize: unknown suite '$suite' (one of: $all_suites)" >&2; exit 2 ;;
  esac
  # The MCP suite starts its fixture programs.
  [ "$suite" = mcp ] && targets+=(mcp_stdio_fixture mcp_http_client_fixture)
  # The trust directory's suite starts its writer and lock holder.
  [ "$suite" = zavov_odade ] && targets+=(trust_dir_fixture)
  # The database suite kills a drain run as a child process.
  [ "$suite" = zantoria ] && targets+=(drain_child_fixture)
done
[ "$seconds" != 0 ] && targets+=(quorvel_python)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DPython_EXECUTABLE=$PYTHON \
  -DQUORVEL_SANITIZE="$kind" -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_PYTHON_PACKAGE_DIR="$pkg"
cmake --build "$dir" --target "${targets[@]}" -- -j "${JOBS:-$(nproc)}" -l "${LOAD_LIMIT:-$(nproc)}"
# The package's Python modules beside the sanitized extension (the
# submodules too, which the Python suites import, and the top-level
# `_quorvel` name the classes report); never the plain build's extension,
# which has the sanitized one's name.
[ "$seconds" != 0 ] && (cd python && find quorvel -name '*.py' -exec cp --parents {} "$pkg/.." \; && cp ./*.py "$pkg/..")

# python3 does not link libstdc++: loaded first with the runtime, so that the
# sanitizer finds the C++ throw it intercepts (else the first exception the
# module throws stops the process with "CHECK failed ... __cxa_throw").
case $kind in
  address)
    runtime="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so.6)"
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
  thread)
    runtime="$(g++ -print-file-name=libtsan.so) $(g++ -print-file-name=libstdc++.so.6)"
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
    ;;
esac

# Each suite in order; suites that need a database or NATS server run those
# cases against the QUORVEL_TEST_*_URL servers when set (scripts/services.sh
# starts them) and skip them otherwise.
# ThreadSanitizer cannot follow a process that starts threads after a fork:
# the agent interrupt case forks a child that does (it runs in every plain
# build).
not_under_thread="AgentInterruptStart.*"
for suite in "${suites[@]}"; do
  echo "sanitize: ${suite}_tests under $kind"
  if [ "$kind" = thread ] && [ "$suite" = tamrix ]; then
    "$dir/tests/cpp/${suite}_tests" --gtest_filter="-$not_under_thread"
  else
    "$dir/tests/cpp/${suite}_tests"
  fi
done

# The soak through Python, with the sanitizer runtime loaded first.
[ "$seconds" = 0 ] && exit 0
LD_PRELOAD="$runtime" PYTHONPATH="$dir/python" $PYTHON tests/soak/soak.py --processes "${SOAK_PROCESSES:-4}" --seconds "$seconds"
# And many threads of one process sharing its runtimes (SOAK_THREADS, default 16).
LD_PRELOAD="$runtime" PYTHONPATH="$dir/python" $PYTHON tests/soak/soak.py --processes 1 --threads "${SOAK_THREADS:-16}" \
  --seconds "$seconds"
# And the mixed plan (waiting, callback and failing runs, Ctrl-C on the main
# thread) from as many threads, each outcome held to a one-thread run's.
LD_PRELOAD="$runtime" PYTHONPATH="$dir/python" $PYTHON tests/soak/mixed_threads.py --threads "${SOAK_THREADS:-16}" \
  --seconds "$seconds"

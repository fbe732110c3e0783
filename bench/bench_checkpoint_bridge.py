"""The cost around the driver: one store call from Python through the bridge.

Times calls whose store work is next to nothing, so that what is left is the
way there and back (argument handling, releasing and taking back the
interpreter lock, running the store's coroutine, the result as Python):

- InMemoryCheckpointStore.load of an id it does not hold;
- InMemoryDistributedLock.try_acquire and release of a lease;
- SqliteCheckpointStore.load of an id it does not hold (a temp file: one
  indexed lookup of the driver).

Set against `_noop()`, a native call that does nothing, from the same loop.
Each figure is microseconds per call, the median of REPEATS rounds of CALLS
calls with its spread (min-max). Run it with PYTHONPATH pointing at the build
to measure (python/ of a worktree), e.g. once for a branch and once for main.
"""
import os
import sys
import tempfile

from quorvel import _quorvel as q

import bench_support as bs

REPEATS = bs.rounds(7, "QUORVEL_BENCH_REPEATS")
CALLS = bs.rounds(20000, "QUORVEL_BENCH_CALLS")


def per_call_us(fn):
    def calls():
        for _ in range(CALLS):
            fn()

    return [t / CALLS * 1e6 for t in bs.sample(calls, REPEATS)]


def report(name, rounds):
    med, lo, hi = bs.summary(rounds)
    print(f"  {name:<44} {med:7.2f} us [{lo:.2f}-{hi:.2f}]")


def main():
    memory = q.InMemoryCheckpointStore()
    lock = q.InMemoryDistributedLock()

    def lock_round():
        lease = lock.try_acquire("bench-key", 30)
        lock.release(lease)

    print(f"store calls through the bridge, {REPEATS} rounds of {CALLS} calls, median [min-max]  (goal <= 5 us)")
    report("_noop() (a native call, for reference)", per_call_us(q._noop))
    report("InMemoryCheckpointStore.load (missing id)", per_call_us(lambda: memory.load("missing")))
    report("InMemoryDistributedLock try_acquire+release", per_call_us(lock_round))
    with tempfile.TemporaryDirectory() as d:
        local = q.SqliteCheckpointStore(os.path.join(d, "bridge.db"))
        report("SqliteCheckpointStore.load (missing id)", per_call_us(lambda: local.load("missing")))
        del local
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""What one blocking call costs to cross from a Python thread to an
object's own runtime and back, for operations that do almost nothing,
beside the floors it cannot beat:

  - a plain Python function call;
  - a threading.Event round trip to another Python thread and back (two
    thread wake-ups, the GIL handed over both ways);
  - ZantoriaTransaction.is_finished (a no-op body on the runtime), on the
    main thread and on a second thread (the waits differ: the main thread
    also runs the signal handlers);
  - ZantoriaExpress.count of an unknown model (fails at the model lookup,
    no statement sent).

Needs PostgreSQL (QUORVEL_TEST_POSTGRES_URL, scripts/services.sh) for the
object to exist; no statement is timed. Per call: median and spread over
several rounds.

    PYTHONPATH=python /usr/bin/python3 bench/bench_bridge_crossing_py.py
"""
import sys
import threading
import time

import bench_support as bs

ROUNDS = bs.rounds(7)
CALLS = 2_000


def per_call(fn, n=CALLS):
    """Seconds per call of fn over n calls, one sample per round."""
    out = []
    for _ in range(ROUNDS):
        t0 = time.perf_counter()
        for _ in range(n):
            fn()
        out.append((time.perf_counter() - t0) / n)
    return out


def on_thread(fn):
    """per_call(fn) measured on a thread other than the main one."""
    box = []
    t = threading.Thread(target=lambda: box.append(per_call(fn)))
    t.start()
    t.join()
    return box[0]


def event_round_trip():
    go, back = threading.Event(), threading.Event()
    stop = False

    def echo():
        while True:
            go.wait()
            go.clear()
            if stop:
                return
            back.set()

    t = threading.Thread(target=echo, daemon=True)
    t.start()

    def one():
        go.set()
        back.wait()
        back.clear()

    samples = per_call(one)
    stop = True
    go.set()
    t.join()
    return samples


def unknown_count(ex):
    def one():
        try:
            ex.count("NoSuchModelForTheBench")
        except Exception:  # noqa: BLE001 - the failure is the operation timed
            return
        raise AssertionError("count of an unknown model succeeded")

    return one


def main():
    url = bs.required_postgres_url()
    if not url:
        return 1
    from quorvel import _quorvel as q

    ex = q.ZantoriaExpress(url)
    tx = ex.transaction()
    assert tx.is_finished is False

    def plain():
        return None

    width = 44
    print(f"one crossing, {CALLS} calls per round, {ROUNDS} rounds")
    bs.show("plain Python call", per_call(plain), width)
    floor = bs.show("threading.Event round trip", event_round_trip(), width)
    main_tx = bs.show("tx.is_finished, main thread", per_call(lambda: tx.is_finished), width)
    side_tx = bs.show("tx.is_finished, other thread", on_thread(lambda: tx.is_finished), width)
    main_ex = bs.show("express.count(unknown), main thread", per_call(unknown_count(ex)), width)
    side_ex = bs.show("express.count(unknown), other thread", on_thread(unknown_count(ex)), width)
    for label, m in (("is_finished main", main_tx), ("is_finished other", side_tx),
                     ("count(unknown) main", main_ex), ("count(unknown) other", side_ex)):
        print(f"    {label} / Event round trip: {m / floor:5.2f}x")
    tx.rollback()
    ex.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())

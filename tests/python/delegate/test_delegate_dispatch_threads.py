"""Eight threads dispatching the same keys on one engine agree: every caller
of a key gets the one stored value, and exactly the callers whose action ran
report "executed"."""

import random
import threading
import time

from quorvel import _quorvel as q

THREADS = 8
KEYS = [f"key-{i}" for i in range(60)]
# A large value keeps each lookup's copy under the cache lock long enough
# for the threads to meet there.
PAD = list(range(2000))


def never_called():
    raise AssertionError("the action of a cached key must not run")


def test_racing_dispatches_agree_on_the_first_stored_value():
    engine = q.DelegateDispatchEngine()
    ran = {key: [] for key in KEYS}
    outcomes = [None] * THREADS
    start = threading.Barrier(THREADS)

    def work(slot):
        order = KEYS * 3
        random.Random(slot).shuffle(order)
        start.wait()
        mine = []
        for key in order:
            def action(key=key):
                ran[key].append(slot)
                # Hand the interpreter to another thread mid-action, so that
                # several actions of one new key overlap.
                time.sleep(0)
                return {"by": slot, "key": key, "pad": PAD}

            out = engine.dispatch(key, action)
            mine.append((key, out.executed, out.disposition, out.value))
        outcomes[slot] = mine

    threads = [threading.Thread(target=work, args=(i,)) for i in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    for key in KEYS:
        stored = engine.dispatch(key, never_called).value
        assert stored["key"] == key and stored["pad"] == PAD
        assert stored["by"] in ran[key]
        seen = [(executed, disposition, value) for mine in outcomes for k, executed, disposition, value in mine
                if k == key]
        assert len(seen) == THREADS * 3
        assert all(value == stored for _, _, value in seen)
        assert all(disposition == ("executed" if executed else "replayed_cached")
                   for executed, disposition, _ in seen)
        # Each action that ran belongs to one dispatch that reports executed.
        assert sum(executed for executed, _, _ in seen) == len(ran[key]) >= 1

"""Looking at this process's threads from a test: their names and count
(settled once leaving threads are gone), whether a call lets other Python
threads run while it waits, running a call on a thread of its own with a
limit on how long it may take, and running one call on several threads at
once."""
import os
import sys
import threading
import time


def thread_ids():
    """The ids of this process's threads, every live one.

    The kernel lists /proc/self/task by position in the thread list, so a
    listing made while threads end (Python threads just joined are still
    leaving the kernel) can skip a live thread. A listing is taken only when
    the thread count is the same before and after it and matches it.
    """
    for _ in range(10000):
        before = thread_count()
        ids = os.listdir("/proc/self/task")
        if before == len(ids) == thread_count():
            return ids
    raise AssertionError("the thread list of this process never held still")


def thread_names():
    """The kernel names (15 bytes at most) of this process's threads."""
    names = []
    for tid in thread_ids():
        try:
            with open(f"/proc/self/task/{tid}/comm") as f:
                names.append(f.read().strip())
        except (FileNotFoundError, ProcessLookupError):
            pass  # the thread ended meanwhile
    return names


def thread_count():
    """The number of this process's threads, from /proc/self/status."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    raise AssertionError("no Threads line in /proc/self/status")


def settled_thread_count(ceiling, timeout=30.0):
    """The thread count once the threads above `ceiling` have ended (a
    thread that answered a moment ago may still be leaving)."""
    deadline = time.monotonic() + timeout
    while thread_count() > ceiling and time.monotonic() < deadline:
        time.sleep(0.02)
    return thread_count()


def steady_thread_count(still=0.2, timeout=10.0):
    """The thread count once it has held still for `still` seconds."""
    deadline = time.monotonic() + timeout
    count, since = thread_count(), time.monotonic()
    while time.monotonic() - since < still and time.monotonic() < deadline:
        time.sleep(0.02)
        if thread_count() != count:
            count, since = thread_count(), time.monotonic()
    return count


def releases_gil(call, attempts=2000, at_least_secs=10.0):
    """True when `call` lets another thread run Python code while it runs.

    With a switch interval far longer than the test, a waiting thread gets the
    interpreter lock only when the running thread gives it up on its own.
    `call` runs `attempts` times, and on until `at_least_secs` have passed:
    on a loaded machine the waiter may not be scheduled during the first
    releases, while a call that keeps the lock never lets it run at all.
    """
    ran = []
    gate = threading.Lock()
    gate.acquire()

    def waiter():
        with gate:
            ran.append(True)

    t = threading.Thread(target=waiter)
    t.start()
    old = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        gate.release()
        deadline = time.monotonic() + at_least_secs
        done = 0
        while not ran and (done < attempts or time.monotonic() < deadline):
            call()
            done += 1
        seen = bool(ran)
    finally:
        sys.setswitchinterval(old)
    t.join()
    return seen


def spins_meanwhile(seconds=0.5):
    """The turns a busy loop on this thread makes in `seconds`: many turns
    while another thread waits show that its wait gave up the interpreter
    lock."""
    spins = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        spins += 1
    return spins


def finishes(fn, timeout=60):
    """Runs fn on a daemon thread; its result, or a failure if it hangs."""
    out, errors = [], []

    def body():
        try:
            out.append(fn())
        except BaseException as exc:  # noqa: BLE001 - re-raised below
            errors.append(exc)

    t = threading.Thread(target=body, daemon=True)
    t.start()
    t.join(timeout)
    assert not t.is_alive(), "the call deadlocked"
    if errors:
        raise errors[0]
    return out[0]


def run_threads(fn, count):
    """fn(i) for i in range(count), each on a thread of its own, all started
    before any is joined; their results in order. The first exception a
    thread raised is raised here once all have ended."""
    results = [None] * count
    errors = []

    def worker(i):
        try:
            results[i] = fn(i)
        except BaseException as e:  # noqa: BLE001 - raised below
            errors.append(e)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return results

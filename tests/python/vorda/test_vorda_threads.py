"""A Vorda under threads: registrations racing the taking of the core,
requests from many threads into Python handlers, and objects dropped on
other threads and at interpreter exit."""
import json
import subprocess
import sys
import threading
import time
import weakref

from quorvel import _quorvel as q

GUARD = ("Vorda.start() has been called; this Vorda instance is no longer mutable. Construct a new Vorda() to "
         "register additional handlers, plugins, or routes.")


def run_all(threads, timeout=60):
    for t in threads:
        t.start()
    deadline = time.monotonic() + timeout
    for t in threads:
        t.join(max(0.0, deadline - time.monotonic()))
    assert not any(t.is_alive() for t in threads), "threads still running after the watchdog"


def test_registrations_racing_the_take_land_whole_or_not_at_all():
    for _ in range(5):
        v = q.Vorda()
        landed, refused, unexpected = [], [], []
        start = threading.Barrier(9)

        def register(i):
            start.wait()
            for k in range(200):
                try:
                    v.handler(f"h{i}-{k}", lambda d: d)
                    landed.append(1)
                except RuntimeError as e:
                    (refused if str(e) == GUARD else unexpected).append(str(e))
        taken = []

        def take():
            start.wait()
            time.sleep(0.001)
            taken.append(q._vorda_take_core(v))
        run_all([threading.Thread(target=register, args=(i,)) for i in range(8)] + [threading.Thread(target=take)])
        assert unexpected == []
        assert taken == [len(landed)]
        assert len(landed) + len(refused) == 8 * 200
        assert repr(v) == "Vorda(<consumed by start()>)"


def test_requests_from_many_threads():
    comm = []
    lock = threading.Lock()

    def handler(d):
        with open(f"/proc/self/task/{threading.get_native_id()}/comm") as f:
            name = f.read().strip()
        with lock:
            comm.append(name)
        time.sleep(0.001)  # lets the lock go, so calls overlap
        return {"n": d["n"] * 2}

    def nested(d):
        # A blocking call from inside a handler: it waits with the lock
        # released, so the inner call can run meanwhile.
        status, _, body = q._vorda_answer(v, "double", '{"n": %d}' % d["n"])
        return {"inner": status, "body": body}
    v = q.Vorda()
    v.handler("double", handler)
    v.handler("nested", nested)
    failures = []

    def client(i):
        for k in range(40):
            n = i * 100 + k
            on_worker = k % 2 == 1
            status, _, body = q._vorda_answer(v, "double", '{"n": %d}' % n, on_worker=on_worker)
            if (status, body) != (200, '{"n":%d}' % (2 * n)):
                failures.append((status, body))
            status, _, body = q._vorda_answer(v, "nested", '{"n": %d}' % n, on_worker=on_worker)
            if (status, json.loads(body)) != (200, {"inner": 200, "body": '{"n":%d}' % (2 * n)}):
                failures.append((status, body))
    run_all([threading.Thread(target=client, args=(i,)) for i in range(16)])
    assert failures == []
    assert len(comm) == 16 * 40 * 2
    assert "quorvel-vorda-rt" not in set(comm)


def test_dropped_on_another_thread_releases_what_it_holds():
    class State:
        pass
    state = State()
    gone = []
    watch = weakref.ref(state, lambda _: gone.append(1))
    box = [q.Vorda(state=state)]
    box[0].handler("h", lambda d, s=state: s)  # the handler holds it too
    del state
    t = threading.Thread(target=box.clear)
    t.start()
    t.join(30)
    assert gone == [1] and watch() is None


def test_objects_alive_at_interpreter_exit():
    body = (
        "import threading\n"
        "from quorvel import _quorvel as q\n"
        "keep = q.Vorda(state={'a': 1})\n"
        "keep.handler('h', lambda d: d)\n"
        "print(q._vorda_answer(keep, 'h', '{\"x\": 1}')[0])\n"
        "consumed = q.Vorda()\n"
        "q._vorda_take_core(consumed)\n"
        "def late():\n"
        "    v = q.Vorda()\n"
        "    v.handler('h', lambda d: d)\n"
        "    threading.Event().wait()\n"
        "threading.Thread(target=late, daemon=True).start()\n"
    )
    proc = subprocess.run([sys.executable, "-c", body], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "200"
    assert "Traceback" not in proc.stderr


def test_fork_child_leaks_the_parents_objects_and_makes_its_own():
    body = (
        "import gc, os\n"
        "from quorvel import _quorvel as q\n"
        "v = q.Vorda(state=[1])\n"
        "v.handler('h', lambda d: d)\n"
        "assert q._vorda_answer(v, 'h', '{}', on_worker=True)[0] == 200\n"
        "pid = os.fork()\n"
        "if pid == 0:\n"
        "    del v\n"
        "    gc.collect()\n"
        "    w = q.Vorda()\n"
        "    w.handler('h', lambda d: {'child': True})\n"
        "    ok = q._vorda_answer(w, 'h', '{}', on_worker=True)[2] == '{\"child\":true}'\n"
        "    os._exit(0 if ok else 3)\n"
        "_, status = os.waitpid(pid, 0)\n"
        "print(os.waitstatus_to_exitcode(status), q._vorda_answer(v, 'h', '{}', on_worker=True)[0])\n"
    )
    proc = subprocess.run([sys.executable, "-W", "ignore::DeprecationWarning", "-c", body], capture_output=True,
                          text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["0", "200"]

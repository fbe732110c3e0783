"""A blocking run whose waiting node (an HTTP request the server never
answers) is stopped mid-wait over and over: by its node's time limit, by
the run's time limit and by Ctrl-C, after random delays. The run's wait is
on the calling thread's own loop: the main thread's, or a plain thread's
(which gets no signals). Nothing may be left behind: no socket, no thread,
no run still in flight (the next run works, over the kept-alive
connection), and every stop comes within its bound."""
import os
import subprocess
import sys

import pytest

SCRIPT = r"""
import os
import random
import signal
import socket
import sys
import threading
import time

from quorvel import _quorvel as q

# A background shell starts us with SIGINT ignored; Ctrl-C is what we test.
signal.signal(signal.SIGINT, signal.default_int_handler)

iterations, seed, on = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rng = random.Random(seed)

# Answers /ok at once on a kept-alive connection; /hang never (the request
# is read and left waiting until the client goes away).
BODY = b'{"ok":true}'
RESPONSE = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s" % (len(BODY), BODY)


def serve(conn):
    buf = b""
    with conn:
        while True:
            while b"\r\n\r\n" not in buf:
                try:
                    chunk = conn.recv(65536)
                except OSError:
                    return
                if not chunk:
                    return
                buf += chunk
            head, buf = buf.split(b"\r\n\r\n", 1)
            if b" /hang " in head.split(b"\r\n", 1)[0]:
                while conn.recv(65536):
                    pass
                return
            conn.sendall(RESPONSE)


listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(256)
port = listener.getsockname()[1]


def accept():
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


threading.Thread(target=accept, daemon=True).start()

registry = q.NodeRegistry()


def http_workflow():
    b = q.WorkflowBuilder()
    b.add_node("HTTPRequestNode", "n")
    return b.build(registry)


workflow = http_workflow()
runtime = q.Runtime(registry)
node_limited = q.Runtime(registry, q.RuntimeConfig(node_timeout=0.05))
ok_inputs = {"url": f"http://127.0.0.1:{port}/ok"}
hang_inputs = {"url": f"http://127.0.0.1:{port}/hang", "timeout": 60}


def fds():
    return len(os.listdir("/proc/self/fd"))


def os_threads():
    return len(os.listdir("/proc/self/task"))


def client_sockets():
    # Our open sockets to the server (a closed one lingering in TIME_WAIT is
    # the kernel's, not ours); the server's accepted ends are not counted.
    ours = set()
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            ours.add(target[8:-1])
    n = 0
    with open("/proc/self/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if int(fields[2].split(":")[1], 16) == port and fields[9] in ours:
                n += 1
    return n


def check_next_run_works():
    r = runtime.execute(workflow, ok_inputs)
    assert r["results"]["n"]["body"] == {"ok": True}, r


def stop_over_and_over(kinds):
    check_next_run_works()
    node_limited.execute(workflow, ok_inputs)
    base_fds, base_threads = fds(), os_threads()
    worst = {kind: 0.0 for kind in kinds}
    for i in range(iterations):
        kind = rng.choice(sorted(worst))
        delay = rng.uniform(0.0, 0.03)
        start = time.monotonic()
        try:
            if kind == "node_timeout":
                node_limited.execute(workflow, hang_inputs)
            elif kind == "time_limit":
                runtime.execute_with_opts(workflow, hang_inputs, q.ExecuteOpts(time_limit=delay + 0.001))
            else:
                timer = threading.Timer(delay, os.kill, (os.getpid(), signal.SIGINT))
                timer.start()
                try:
                    runtime.execute(workflow, hang_inputs)
                finally:
                    timer.join()
        except KeyboardInterrupt:
            assert kind == "sigint", kind
        except RuntimeError as e:
            assert kind != "sigint", e
            assert "timed out" in str(e) or "timeout" in str(e).lower(), e
        else:
            raise AssertionError(f"{kind} run returned")
        took = time.monotonic() - start
        worst[kind] = max(worst[kind], took - (0.05 if kind == "node_timeout" else delay))
        check_next_run_works()
        # A stopped request's connection is closed (the server never answered
        # it); the kept-alive one of /ok stays: a bounded number of our sockets.
        # Left behind means still open a moment later, not closing right now.
        settle_by = time.monotonic() + 1.0
        while client_sockets() > 2 and time.monotonic() < settle_by:
            time.sleep(0.01)
        assert client_sockets() <= 2, (i, kind, client_sockets())
        assert fds() <= base_fds + 4, (i, kind, fds(), base_fds)
        assert os_threads() <= base_threads + 2, (i, kind, os_threads(), base_threads)
    # Every stop came well within a second of its cause (the signal poll, the
    # timers): nothing waited out the 60 s the hanging request was given.
    assert max(worst.values()) < 2.0, worst
    return worst


if on == "main":
    worst = stop_over_and_over(["node_timeout", "time_limit", "sigint"])
else:
    outcome = {}

    def body():
        try:
            outcome["worst"] = stop_over_and_over(["node_timeout", "time_limit"])
        except BaseException as e:  # handed to the main thread
            outcome["error"] = e

    t = threading.Thread(target=body)
    t.start()
    t.join()
    if "error" in outcome:
        raise outcome["error"]
    worst = outcome["worst"]
print("ok", iterations, {k: round(v, 3) for k, v in worst.items()}, flush=True)
"""


@pytest.mark.parametrize("on", ["main", "thread"])
def test_waits_on_the_calling_thread_stop_cleanly_and_leave_nothing_behind(on):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run([sys.executable, "-c", SCRIPT, "300", "105", on], capture_output=True, text=True, env=env,
                         timeout=240)
    assert run.returncode == 0, run.stdout[-4000:] + run.stderr[-4000:]
    assert run.stdout.startswith("ok 300"), run.stdout

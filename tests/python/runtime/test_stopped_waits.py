"""A blocking run whose waiting node (an HTTP request the server never
answers) is stopped mid-wait 1,000 times: by its node's time limit, by
the run's time limit and by Ctrl-C, after random delays of a few
milliseconds. The run's wait is
on the calling thread's own loop: the main thread's, or a plain thread's
(which gets no signals). Nothing may be left behind: no socket, no thread,
no run still in flight (the next run works, over the kept-alive
connection), and every stop comes within its bound."""
import os
import subprocess
import sys

import pytest

# Ctrl-C is timed against the call it interrupts: alone on the machine.
pytestmark = pytest.mark.serial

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
NODE_LIMIT = 0.005
node_limited = q.Runtime(registry, q.RuntimeConfig(node_timeout=NODE_LIMIT))
ok_inputs = {"url": f"http://127.0.0.1:{port}/ok"}
hang_inputs = {"url": f"http://127.0.0.1:{port}/hang", "timeout": 60}


def fds():
    return len(os.listdir("/proc/self/fd"))


def os_threads():
    return len(os.listdir("/proc/self/task"))


def client_sockets():
    # Our open sockets to the server, by their peer's port (a closed one
    # lingering in TIME_WAIT is the kernel's, not ours); the server's
    # accepted ends have the client's port as their peer. The host's socket
    # table (/proc/net/tcp) is shared with every process and slow to read.
    n = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            if not os.readlink(f"/proc/self/fd/{fd}").startswith("socket:["):
                continue
            with socket.socket(fileno=os.dup(int(fd))) as s:
                if s.family == socket.AF_INET and s.getpeername()[1] == port:
                    n += 1
        except OSError:
            continue  # closed meanwhile, not connected, or not an inet socket
    return n


def check_next_run_works():
    r = runtime.execute(workflow, ok_inputs)
    assert r["results"]["n"]["body"] == {"ok": True}, r


def stop_over_and_over(kinds):
    # kinds: {kind: weight}. A Ctrl-C is seen at the drive's next signal
    # poll (every 100 ms), so each costs that long: fewer of them keep the
    # loop's time down.
    check_next_run_works()
    try:  # its threads and connection made before the counts are taken
        node_limited.execute(workflow, ok_inputs)
    except RuntimeError:
        pass  # a loaded machine may take longer than the node's limit
    base_fds, base_threads = fds(), os_threads()
    worst = {kind: 0.0 for kind in kinds}
    for i in range(iterations):
        kind = rng.choices(sorted(kinds), [kinds[k] for k in sorted(kinds)])[0]
        delay = rng.uniform(0.0, 0.003)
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
        worst[kind] = max(worst[kind], took - (NODE_LIMIT if kind == "node_timeout" else delay))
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
    worst = stop_over_and_over({"node_timeout": 9, "time_limit": 9, "sigint": 2})
else:
    outcome = {}

    def body():
        try:
            outcome["worst"] = stop_over_and_over({"node_timeout": 1, "time_limit": 1})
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
    run = subprocess.run([sys.executable, "-c", SCRIPT, "1000", "105", on], capture_output=True, text=True, env=env,
                         timeout=240)
    assert run.returncode == 0, run.stdout[-4000:] + run.stderr[-4000:]
    assert run.stdout.startswith("ok 1000"), run.stdout

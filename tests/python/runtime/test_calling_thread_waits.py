"""Runs with a waiting node (an HTTP request). Blocking runs from many
plain threads at once: each waits on its own thread's loop, and the
connections they keep alive belong to no loop. Once those threads (and
their loops) are gone, runs from another thread reuse the connections they
left instead of opening new ones. A forked child never takes a connection
its parent kept. Awaited runs leave the asyncio loop free while their
requests wait."""
import asyncio
import json
import os
import select
import socket
import threading
import time

from quorvel import _quorvel as q

BODY = b'{"ok":true}'
RESPONSE = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s" % (len(BODY), BODY)


class KeepAliveServer:
    """Answers every request on a kept-alive connection, /slow ones after
    SLOW seconds, the others at once, and counts the connections it
    accepted."""

    SLOW = 0.5

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(256)
        self.port = self.listener.getsockname()[1]
        self.accepted = 0
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.accepted += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    @staticmethod
    def _serve(conn):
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
                if b" /slow " in head.split(b"\r\n", 1)[0]:
                    time.sleep(KeepAliveServer.SLOW)
                conn.sendall(RESPONSE)

    def connections(self):
        with self.lock:
            return self.accepted


def http_run():
    registry = q.NodeRegistry()
    b = q.WorkflowBuilder()
    b.add_node("HTTPRequestNode", "n", {"max_retries": 0})
    return b.build(registry), q.Runtime(registry)


def test_connections_kept_by_threads_now_gone_serve_the_next_runs():
    server = KeepAliveServer()
    workflow, runtime = http_run()
    inputs = {"url": f"http://127.0.0.1:{server.port}/ok"}
    threads_n, runs_each = 12, 5
    start = threading.Barrier(threads_n)
    bodies, errors = [], []

    def body():
        try:
            start.wait(timeout=30)
            for _ in range(runs_each):
                bodies.append(runtime.execute(workflow, inputs)["results"]["n"]["body"])
        except BaseException as e:  # handed to the test's thread
            errors.append(e)

    threads = [threading.Thread(target=body) for _ in range(threads_n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not errors, errors
    assert bodies == [{"ok": True}] * (threads_n * runs_each)
    opened = server.connections()
    assert 1 <= opened <= threads_n
    # Every thread that kept those connections has ended with its loop; the
    # next runs, here and on a fresh thread, take a kept one.
    for _ in range(10):
        assert runtime.execute(workflow, inputs)["results"]["n"]["body"] == {"ok": True}
    fresh = threading.Thread(target=body)
    start = threading.Barrier(1)
    fresh.start()
    fresh.join(timeout=60)
    assert not errors, errors
    assert server.connections() == opened


def test_a_forked_child_opens_its_own_connection_and_leaves_the_parents_alone():
    server = KeepAliveServer()
    workflow, runtime = http_run()
    inputs = {"url": f"http://127.0.0.1:{server.port}/ok"}
    assert runtime.execute(workflow, inputs)["results"]["n"]["body"] == {"ok": True}
    assert server.connections() == 1
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: a runtime of its own (the parent's has no threads here)
        status, out = 1, {}
        try:
            os.close(read_end)
            child_workflow, child_runtime = http_run()
            out = [child_runtime.execute(child_workflow, inputs)["results"]["n"]["body"] for _ in range(3)]
            status = 0
        except BaseException as e:  # noqa: BLE001 (the parent reports it)
            out = f"{type(e).__name__}: {e}"
        finally:
            try:
                os.write(write_end, json.dumps(out).encode())
            finally:
                os._exit(status)
    os.close(write_end)
    try:
        ready, _, _ = select.select([read_end], [], [], 60)
        if not ready:
            os.kill(pid, 9)
        child = os.read(read_end, 65536).decode()
    finally:
        os.close(read_end)
        _, status = os.waitpid(pid, 0)
    assert status == 0 and json.loads(child) == [{"ok": True}] * 3, child
    # The child's requests went over a connection of its own, and the
    # parent's kept one still serves the parent.
    assert server.connections() == 2
    for _ in range(3):
        assert runtime.execute(workflow, inputs)["results"]["n"]["body"] == {"ok": True}
    assert server.connections() == 2


def test_awaited_waiting_runs_leave_the_asyncio_loop_free():
    server = KeepAliveServer()
    workflow, runtime = http_run()
    inputs = {"url": f"http://127.0.0.1:{server.port}/slow"}
    ticks = []

    async def ticker(stop):
        while not stop.is_set():
            ticks.append(time.monotonic())
            await asyncio.sleep(0.01)

    async def main():
        stop = asyncio.Event()
        tick_task = asyncio.create_task(ticker(stop))
        start = time.monotonic()
        results = await asyncio.gather(*(runtime.execute_async(workflow, inputs) for _ in range(4)))
        end = time.monotonic()
        stop.set()
        await tick_task
        return results, start, end

    results, start, end = asyncio.run(main())
    assert [r["results"]["n"]["body"] for r in results] == [{"ok": True}] * 4
    # The loop went on ticking all the while the requests waited.
    during = [t for t in ticks if start < t < end]
    assert len(during) >= 5, (len(during), end - start)
    assert max(b - a for a, b in zip(during, during[1:])) < KeepAliveServer.SLOW, during

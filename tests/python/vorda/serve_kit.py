"""Serving a Python Vorda from a test. `bound()` gives a Vorda configured for
127.0.0.1 on a free port; `served(v, port)` runs v.start() on a thread until
the port accepts, yields the outcome dict ("result" or "error" once start()
has returned) and shuts the server down at the end. `SERVE_PRELUDE` is the
same for a child interpreter (log_support.run_logged), as source text."""
import contextlib
import http.client
import json
import os
import socket
import threading
import time

from quorvel import _quorvel as q

TIMEOUT = 30


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def bound(**config):
    port = free_port()
    config.setdefault("graceful_shutdown_timeout_secs", 5)
    return q.Vorda(config=q.VordaConfig(host="127.0.0.1", port=port, **config)), port


def wait_listening(port, alive=lambda: True, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        if not alive():
            raise AssertionError("start() returned before the server listened")
        time.sleep(0.02)
    raise AssertionError(f"nothing listens on {port}")


def start_thread(v):
    outcome = {}

    def run():
        try:
            outcome["result"] = v.start()
        except BaseException as e:  # noqa: B036 (the test reads it)
            outcome["error"] = e

    t = threading.Thread(target=run, daemon=True)
    t.start()
    return t, outcome


@contextlib.contextmanager
def served(v, port):
    t, outcome = start_thread(v)
    wait_listening(port, t.is_alive)
    try:
        yield outcome
    finally:
        v.shutdown()
        t.join(TIMEOUT)
        assert not t.is_alive(), "start() did not return after shutdown()"


def post(port, path, body=None, headers=None, method="POST", timeout=TIMEOUT):
    """(status, lower-case headers, body bytes)"""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        data = None if body is None else (body if isinstance(body, (bytes, str)) else json.dumps(body))
        h = dict(headers or {})
        if data is not None:
            h.setdefault("Content-Type", "application/json")
        conn.request(method, path, body=data, headers=h)
        r = conn.getresponse()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
    finally:
        conn.close()


HERE = os.path.dirname(os.path.abspath(__file__))
SERVE_PRELUDE = f"""
import sys, threading
sys.path.insert(0, {HERE!r})
from quorvel import _quorvel as q
from serve_kit import bound, post, served, sse_frames, start_thread, wait_listening
"""


def sse_frames(port, path, headers=None, limit=None, timeout=TIMEOUT):
    """The Server-Sent Events frames of GET `path` until the stream ends (or
    `limit` frames came), each as its list of lines; keep-alives left out."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", path, headers=headers or {})
        r = conn.getresponse()
        assert r.status == 200 and r.getheader("content-type", "").startswith("text/event-stream")
        frames, frame = [], []
        for raw in r:
            line = raw.decode().rstrip("\r\n")
            if line:
                frame.append(line)
                continue
            if frame and frame != [": keep-alive"]:
                frames.append(frame)
                if limit is not None and len(frames) >= limit:
                    break
            frame = []
        return frames
    finally:
        conn.close()

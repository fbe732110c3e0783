"""Vorda.start (run, serve) and shutdown over a real socket: the served
handlers, the consumed object, the shutdown signals and their log events,
Ctrl-C on the main thread, bind failures and the lifespan shutdown callback
with its bound and result table."""
import json
import re
import os
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

from log_support import events_of, run_logged
from quorvel import _quorvel as q
from serve_kit import SERVE_PRELUDE, bound, post, served, start_thread, wait_listening

CONSUMED = "Vorda.start() has already been called; this Vorda instance is consumed."
GUARD = ("Vorda.start() has been called; this Vorda instance is no longer mutable. Construct a new Vorda() to "
         "register additional handlers, plugins, or routes.")
TIMEOUT_TEXT = ("lifespan shutdown callback exceeded graceful_shutdown_timeout_secs=1; the callback continues to run "
                "in a detached background thread.")


def raise_bad(d):
    raise ValueError("bad")


@pytest.mark.parametrize("func, status, body", [
    (lambda d: None, 200, None),
    (lambda d: {"hello": d.get("name")}, 200, {"hello": "ada"}),
    (raise_bad, 400, {"error": "invalid input: Python handler raised: bad", "code": "INVALID_INPUT"}),
])
def test_served_handlers_answer_over_the_socket(func, status, body):
    v, port = bound()
    v.handler("greet", func)
    with served(v, port):
        got_status, headers, got = post(port, "/api/greet", {"name": "ada"})
    assert (got_status, json.loads(got)) == (status, body)
    assert headers["content-type"].startswith("application/json")


@pytest.mark.parametrize("method", ["start", "run", "serve"])
def test_start_consumes_the_object_once(method):
    v, port = bound()
    v.handler("h", lambda d: 1)
    outcome = {}
    t = threading.Thread(target=lambda: outcome.update(result=getattr(v, method)()), daemon=True)
    t.start()
    wait_listening(port, t.is_alive)
    # A second start while the first serves is refused and leaves it serving.
    with pytest.raises(RuntimeError, match="^" + re.escape(CONSUMED) + "$"):
        v.start()
    assert post(port, "/api/h")[0] == 200
    with pytest.raises(RuntimeError, match="^" + re.escape(GUARD) + "$"):
        v.handler("late", lambda d: 1)
    v.shutdown()
    t.join(30)
    assert not t.is_alive() and outcome == {"result": None}
    assert repr(v) == "Vorda(<consumed by start()>)"
    for again in (v.start, v.run, v.serve):
        with pytest.raises(RuntimeError, match="^" + re.escape(CONSUMED) + "$"):
            again()
    assert v.shutdown() is None
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", port), timeout=2).close()


def test_start_takes_no_arguments():
    v = q.Vorda()
    for name in ("start", "run", "serve", "shutdown"):
        with pytest.raises(TypeError):
            getattr(v, name)(1)
        assert getattr(q.Vorda, name).__text_signature__ == "($self)"
    assert q.Vorda.start.__doc__.startswith("Start the HTTP server (blocking).")
    assert "alias" in q.Vorda.run.__doc__.lower() and "alias" in q.Vorda.serve.__doc__.lower()


def test_a_port_in_use_fails_the_start():
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        port = holder.getsockname()[1]
        v = q.Vorda(config=q.VordaConfig(host="127.0.0.1", port=port))
        with pytest.raises(RuntimeError) as e:
            v.start()
    assert str(e.value).startswith(f"server start failed: server bind error: failed to bind to 127.0.0.1:{port}: ")
    assert repr(v) == "Vorda(<consumed by start()>)"


def test_shutdown_events():
    body = SERVE_PRELUDE + """
v, port = bound()
v.shutdown()            # nothing runs: nothing logged
print("fresh", flush=True)
t, outcome = start_thread(v)
wait_listening(port, t.is_alive)
v.shutdown()
v.shutdown()            # the slot is empty now
t.join(30)
print("returned", outcome, repr(v), flush=True)
v.shutdown()
"""
    out, lines = run_logged(body, level="info")
    assert "returned {'result': None} Vorda(<consumed by start()>)" in out
    ours = [line.split(": ", 1)[1] for line in events_of(lines, "_quorvel::vorda")]
    assert ours == ["vorda.shutdown.requested", "vorda.shutdown.programmatic"]
    assert any("shutdown signal received, beginning graceful shutdown" in line for line in lines)


def test_ctrl_c_drains_and_returns_on_the_main_thread():
    """SIGINT while a slow request runs: the request completes, start()
    returns None with the interrupt consumed, and the process exits 0."""
    script = SERVE_PRELUDE + """
import time
v, port = bound()
v.handler("slow", lambda d: (time.sleep(1.5), "done")[1])
answers = []
def client():
    wait_listening(port)
    print("READY", flush=True)
    answers.append(post(port, "/api/slow"))
threading.Thread(target=client).start()
result = v.start()
print("RETURNED", result, flush=True)
while threading.active_count() > 1 and not answers:
    time.sleep(0.05)
print("ANSWER", answers[0][0], answers[0][2].decode(), flush=True)
"""
    kit = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, QUORVEL_LOG="info")
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [env.get("PYTHONPATH", ""), kit, os.path.dirname(kit)]))
    proc = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=env, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        assert proc.stdout.readline().strip() == "READY"
        time.sleep(0.5)  # the request is in the handler now
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
    assert proc.returncode == 0, err[-3000:]
    assert "RETURNED None" in out and 'ANSWER 200 "done"' in out
    assert "vorda.shutdown.sigint" in err and "vorda.shutdown.programmatic" not in err
    assert "KeyboardInterrupt" not in err


def test_start_off_the_main_thread_ignores_ctrl_c_handlers():
    """Only the main thread runs Python's signal handlers: a serve on another
    thread goes on when the main thread is interrupted."""
    v, port = bound()
    v.handler("h", lambda d: "up")
    with served(v, port) as outcome:
        # Python's own handler, also where the shell running the tests
        # ignores SIGINT.
        previous = signal.signal(signal.SIGINT, signal.default_int_handler)
        try:
            with pytest.raises(KeyboardInterrupt):
                signal.raise_signal(signal.SIGINT)
                time.sleep(1)
        finally:
            signal.signal(signal.SIGINT, previous)
        assert post(port, "/api/h")[0] == 200
        assert outcome == {}


def raise_bad_now():
    raise ValueError("bad")


def sleep_3():
    time.sleep(3)


def shutdown_thread_name():
    with open(f"/proc/self/task/{threading.get_native_id()}/comm") as f:
        seen.append(f.read().strip())


seen = []


@pytest.mark.parametrize("fail_bind", [False, True])
@pytest.mark.parametrize("callback, expect", [
    (shutdown_thread_name, "ok"),
    (raise_bad_now, "raised"),
    (sleep_3, "timeout"),
])
def test_lifespan_shutdown_result_table(callback, expect, fail_bind):
    seen.clear()
    holder = None
    if fail_bind:
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        port = holder.getsockname()[1]
        v = q.Vorda(config=q.VordaConfig(host="127.0.0.1", port=port))
    else:
        v, port = bound()
    q._vorda_set_lifespan_shutdown(v, callback, 1)
    try:
        began = time.monotonic()
        if fail_bind:
            with pytest.raises(RuntimeError) as e:
                v.start()
            raised = e.value
        else:
            t, outcome = start_thread(v)
            wait_listening(port, t.is_alive)
            began = time.monotonic()
            v.shutdown()
            t.join(30)
            raised = outcome.get("error")
        took = time.monotonic() - began
    finally:
        if holder:
            holder.close()
    if expect == "ok":
        assert seen == ["quorvel-vorda-s"]  # the OS keeps 15 bytes of the name
    if fail_bind:
        assert str(raised).startswith("server start failed: ")
        cause = raised.__cause__
        if expect == "ok":
            assert cause is None
        elif expect == "raised":
            assert type(cause) is ValueError and str(cause) == "bad"
        else:
            assert type(cause) is TimeoutError and str(cause).startswith(TIMEOUT_TEXT)
    elif expect == "timeout":
        assert type(raised) is TimeoutError and str(raised).startswith(TIMEOUT_TEXT)
    else:
        assert raised is None
    if expect == "timeout":
        assert 0.9 <= took < 2.9  # the bound, not the callback's 3 s


def test_lifespan_shutdown_events():
    body = SERVE_PRELUDE + """
import time
for callback, bound_secs in ((lambda: None, 5), (lambda: 1 / 0, 5), (lambda: time.sleep(2), 0)):
    v, port = bound()
    q._vorda_set_lifespan_shutdown(v, callback, bound_secs)
    t, outcome = start_thread(v)
    wait_listening(port, t.is_alive)
    v.shutdown()
    t.join(30)
    print(type(outcome.get("error")).__name__, flush=True)
"""
    out, lines = run_logged(body, level="info")
    assert out.split() == ["NoneType", "NoneType", "TimeoutError"]
    ours = [line for line in events_of(lines, "_quorvel::vorda") if "lifespan" in line]
    assert ours == [
        "INFO _quorvel::vorda: vorda.engine.lifespan.shutdown.start timeout_secs=5",
        "INFO _quorvel::vorda: vorda.engine.lifespan.shutdown.ok",
        "INFO _quorvel::vorda: vorda.engine.lifespan.shutdown.start timeout_secs=5",
        "WARN _quorvel::vorda: lifespan shutdown callback raised; continuing error=division by zero",
        "INFO _quorvel::vorda: vorda.engine.lifespan.shutdown.start timeout_secs=0",
        "WARN _quorvel::vorda: vorda.engine.lifespan.shutdown.timeout: callback exceeded "
        "graceful_shutdown_timeout_secs; detaching worker and continuing timeout_secs=0",
    ]


def test_registrations_while_serving():
    """start() holds the object shared: the exclusive registrations meet the
    borrow error, the shared ones the guard, shutdown() still goes through."""
    v, port = bound()
    with served(v, port):
        for register in (lambda: v.endpoint("/e", [q.HttpMethod.get()], lambda d: d),
                         lambda: v.register_sse("/s", lambda c: []),
                         lambda: v.register_websocket("/w", lambda i, m: None)):
            with pytest.raises(RuntimeError, match="^Already borrowed$"):
                register()
        for register in (lambda: v.handler("h", lambda d: d), lambda: v.handler_extract("x", lambda d: d)):
            with pytest.raises(RuntimeError, match="^" + re.escape(GUARD) + "$"):
                register()
        assert repr(v) == "Vorda(<consumed by start()>)"

"""McpServer: the registries and their adapters' texts, the transport and
authentication settings, and serve_stdio driven over pipes by a child
python3 process, in both framings."""
import json
import os
import select
import signal
import subprocess
import sys
import textwrap
import time

import jwt as pyjwt
import numpy as np
import pytest

from jwt_kit import SECRET
from quorvel import _quorvel as q

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
FAILED = "Authentication failed"


def test_registries_keep_duplicates_and_answer_with_the_first():
    s = q.McpServer("s", "1")
    assert repr(s) == 'McpServer(name="s", tools=0, resources=0, prompts=0, transport="stdio")'
    s.register_tool("t", "d", lambda a: a)
    s.register_tool("t", "d", lambda a: a)
    s.register_resource("mem://a", "a", "first")
    s.register_resource("mem://a", "a2", "second", description="d", mime_type="text/plain")
    assert (s.tool_count(), s.resource_count(), s.prompt_count()) == (2, 2, 0)
    assert s.read_resource("mem://a") == {"uri": "mem://a", "mimeType": None, "text": "first"}
    assert s.list_resources() == [
        {"uri": "mem://a", "name": "a", "description": None, "mimeType": None},
        {"uri": "mem://a", "name": "a2", "description": "d", "mimeType": "text/plain"}]
    assert repr(s) == 'McpServer(name="s", tools=2, resources=2, prompts=0, transport="stdio")'
    assert s.remove_resource("mem://a") is True and s.remove_resource("mem://a") is False
    assert s.resource_count() == 0
    with pytest.raises(TypeError) as caught:
        s.register_tool("t", "d", print, schema=[1])
    assert "while processing 'schema'" in caught.value.__notes__ and s.tool_count() == 2
    # A non-callable handler is taken; it fails only when called.
    s.register_dynamic_resource("dyn://x", "x", 5)
    with pytest.raises(RuntimeError) as caught:
        s.read_resource("dyn://x")
    assert str(caught.value).startswith("invalid input: Python resource handler raised: ")


@pytest.mark.parametrize("handler, outcome", [
    (lambda uri: "read " + uri, {"uri": "dyn://a", "mimeType": "text/x", "text": "read dyn://a"}),
    (lambda uri: b"bytes", "invalid input: resource handler must return str, got: "),
    (lambda uri: 1 / 0, "invalid input: Python resource handler raised: division by zero"),
])
def test_dynamic_resources(handler, outcome):
    s = q.McpServer("s", "1")
    s.register_dynamic_resource("dyn://a", "a", handler, mime_type="text/x")
    if isinstance(outcome, dict):
        assert s.read_resource("dyn://a") == outcome
    else:
        with pytest.raises(RuntimeError) as caught:
            s.read_resource("dyn://a")
        assert str(caught.value).startswith(outcome)
    with pytest.raises(RuntimeError) as caught:
        s.read_resource("dyn://b")
    assert str(caught.value) == "invalid input: resource not found: dyn://b"


def greet(args):
    return [{"role": "user", "content": "hi " + ",".join(f"{k}={v}" for k, v in sorted(args.items()))}]


@pytest.mark.parametrize("handler, arguments, outcome", [
    (greet, {"a": "x"}, [{"role": "user", "content": "hi a=x"}]),
    (greet, {"a": 5, "extra": "e"}, [{"role": "user", "content": "hi a=5,extra=e"}]),
    (greet, None, "missing required parameter: required argument 'a' for prompt 'p'"),
    (lambda a: (), {"a": "x"}, "invalid input: prompt handler must return a list of message dicts"),
    (lambda a: [], {"a": "x"}, []),
    (lambda a: ["x"], {"a": "x"}, "invalid input: each message must be a dict with 'role' and 'content'"),
    (lambda a: [{"content": "c"}], {"a": "x"}, "invalid input: message dict must have 'role' key"),
    (lambda a: [{"role": "r"}], {"a": "x"}, "invalid input: message dict must have 'content' key"),
    (lambda a: [{"role": 1, "content": "c"}], {"a": "x"}, "invalid input: message 'role' must be a string: "),
    (lambda a: [{"role": "r", "content": None}], {"a": "x"}, "invalid input: message 'content' must be a string: "),
    (lambda a: 1 / 0, {"a": "x"}, "invalid input: Python prompt handler raised: division by zero"),
])
def test_prompts(handler, arguments, outcome):
    s = q.McpServer("s", "1")
    s.register_prompt("p", handler, arguments=[{"name": "a"}, {"name": "b", "required": False}])
    if isinstance(outcome, list):
        assert s.get_prompt("p", arguments) == outcome
    else:
        with pytest.raises(RuntimeError) as caught:
            s.get_prompt("p", arguments)
        assert str(caught.value).startswith(outcome)


def test_prompt_declarations():
    s = q.McpServer("s", "1")
    assert s.list_prompts() == []
    s.register_prompt("bare", greet)
    s.register_prompt("p", greet, description="d", arguments=(
        {"name": "a"}, {"name": "b", "required": "no", "description": 3}, {"name": "c", "required": False,
                                                                             "description": "cd"},
        {"name": "d", "required": np.bool_(False)}))
    assert s.list_prompts() == [
        {"name": "bare", "description": None, "arguments": []},
        {"name": "p", "description": "d", "arguments": [
            {"name": "a", "description": None, "required": True},
            {"name": "b", "description": None, "required": True},
            {"name": "c", "description": "cd", "required": False},
            {"name": "d", "description": None, "required": False}]}]
    with pytest.raises(TypeError):
        s.register_prompt("x", greet, arguments="a")
    with pytest.raises(ValueError) as caught:
        s.register_prompt("x", greet, arguments=[{"description": "no name"}])
    assert str(caught.value) == "prompt argument dict must have 'name' key"
    with pytest.raises(TypeError):
        s.register_prompt("x", greet, arguments=[{"name": 1}])
    with pytest.raises(TypeError):
        s.get_prompt("p", {1: "x"})
    assert s.prompt_count() == 2
    with pytest.raises(RuntimeError) as caught:
        s.get_prompt("nope")
    assert str(caught.value) == "invalid input: prompt not found: nope"
    assert s.remove_prompt("p") is True and s.remove_prompt("p") is False


@pytest.mark.parametrize("transport, name, port", [(None, "stdio", 3000), ("SSE", "sse", 3000),
                                                    ("HTTP", "http", 8080), ("stdio", "stdio", 3000)])
def test_transports(transport, name, port):
    s = q.McpServer("s", "1", transport)
    assert (s.transport(), s.get_transport_config()) == (name, {"host": "127.0.0.1", "port": port})
    assert (s.name, s.version) == ("s", "1")


def test_transport_settings():
    with pytest.raises(ValueError) as caught:
        q.McpServer("s", "1", "websocket")
    assert str(caught.value) == "invalid input: unknown transport: websocket, expected one of: stdio, sse, http"
    s = q.McpServer("s", "1")
    s.set_http_config("0.0.0.0", 9000)
    assert (s.transport(), s.get_transport_config()) == ("stdio", {"host": "0.0.0.0", "port": 9000})
    for bad in (70000, -1):
        with pytest.raises(OverflowError):
            s.set_sse_config("h", bad)
    assert s.get_transport_config() == {"host": "0.0.0.0", "port": 9000}
    s.set_transport("stdio")
    assert s.get_transport_config() == {"host": "127.0.0.1", "port": 3000}
    s.set_transport("Http")
    assert (s.transport(), s.get_transport_config()["port"]) == ("http", 8080)
    with pytest.raises(ValueError):
        s.set_transport("ftp")
    assert s.transport() == "http"


PASS = {"authenticated": True, "identity": None, "method": None}


# A fixed expiry, not one counted from now: the tokens are parameters, and
# every pytest worker must collect the same test ids.
FAR_FUTURE = 4_102_444_800  # 2100-01-01


def jwt_token(**claims):
    claims.setdefault("exp", FAR_FUTURE)
    return "Bearer " + pyjwt.encode(claims, SECRET, algorithm="HS256")


@pytest.mark.parametrize("config, error", [
    ({"enabled": True}, "auth config missing required field: 'methods'"),
    ({"methods": []}, "auth config missing required field: 'enabled'"),
    ({"enabled": True, "methods": [1]}, "each auth method must be a dict"),
    ({"enabled": True, "methods": [{}]}, "auth method missing required field: 'type'"),
    ({"enabled": True, "methods": [{"type": "JWT"}]}, 'unknown auth method type: "JWT", expected \'api_key\' or \'jwt\''),
    ({"enabled": True, "methods": [{"type": "api_key"}]}, "api_key method missing required field: 'keys'"),
    ({"enabled": True, "methods": [{"type": "jwt"}]}, "jwt method missing required field: 'secret'"),
])
def test_with_auth_refusals_change_nothing(config, error):
    s = q.McpServer("s", "1")
    s.with_auth({"enabled": True, "methods": [{"type": "api_key", "keys": ["k"]}]})
    with pytest.raises(ValueError) as caught:
        s.with_auth(config)
    assert str(caught.value) == error
    assert s.authenticate("Bearer k")["method"] == "api_key"


@pytest.mark.parametrize("config", [
    {"enabled": 1, "methods": []},
    {"enabled": True, "methods": 5},
    {"enabled": True, "methods": [{"type": "api_key", "keys": "k"}]},
    {"enabled": True, "methods": [{"type": "jwt", "secret": SECRET, "issuer": None}]},
])
def test_with_auth_type_errors(config):
    with pytest.raises(TypeError):
        q.McpServer("s", "1").with_auth(config)


def test_authentication_settings():
    s = q.McpServer("s", "1")
    assert s.authenticate() == PASS and s.authenticate("anything") == PASS
    s.with_auth({"enabled": False, "methods": []})
    assert s.authenticate() == PASS
    s.with_auth({"enabled": True, "methods": []})
    for header in [None, "Bearer k"]:
        with pytest.raises(ValueError) as caught:
            s.authenticate(header)
        assert str(caught.value) == FAILED
    s.with_auth({"enabled": True, "methods": iter([{"type": "jwt", "secret": SECRET, "issuer": "i"},
                                                   {"type": "api_key", "keys": ["k"]}])})
    assert s.authenticate("Bearer k") == {"authenticated": True, "identity": None, "method": "api_key"}
    assert s.authenticate(jwt_token(sub="u", iss="i")) == {"authenticated": True, "identity": "u", "method": "jwt"}
    for header in ["BEARER k", jwt_token(sub="u", iss="other"), "Bearer  ", None]:
        with pytest.raises(ValueError):
            s.authenticate(header)
    s.disable_auth()
    assert s.authenticate("Bearer wrong") == PASS
    # An empty secret accepts nothing.
    s.with_auth({"enabled": True, "methods": [{"type": "jwt", "secret": ""}]})
    with pytest.raises(ValueError):
        s.authenticate("Bearer " + pyjwt.encode({"sub": "x", "exp": int(time.time()) + 60}, "", algorithm="HS256"))
    d = q.McpServer("d", "1")
    d.disable_auth()
    assert d.authenticate() == PASS


@pytest.mark.parametrize("caller, error, text", [
    ("Unauthenticated", ValueError,
     "McpServer.serve_stdio(caller=\"Unauthenticated\"): unknown caller posture. Expected 'unauthenticated' or "
     "'verified'."),
    ("verified", RuntimeError, None),
    (None, TypeError, None),
])
def test_serve_stdio_refusals(caller, error, text):
    s = q.McpServer("s", "1")
    with pytest.raises(error) as caught:
        s.serve_stdio() if caller is None else s.serve_stdio(caller)
    if text is not None:
        assert str(caught.value) == text
    if caller == "verified":
        assert "unauthenticated" in str(caught.value) and "verified" in str(caught.value)


FIXTURE = textwrap.dedent("""
    import sys, threading
    from quorvel import _quorvel as q
    s = q.McpServer("fixture", "1.0")
    s.register_tool("mixed", "gives a mixed result", lambda a: {"b": 1, "a": [None, 1.5]})
    def boom(a):
        raise RuntimeError("boom")
    s.register_tool("boom", "raises", boom)
    serving = threading.Event()
    def echo(a):
        serving.set()
        return a
    s.register_tool("echo", "echoes", echo)
    s.register_prompt("greet", lambda a: [{"role": "user", "content": "hello " + a["who"]}],
                      arguments=[{"name": "who"}])
    s.register_resource("mem://a", "a", "A", mime_type="text/plain")
    if len(sys.argv) > 1:
        # Another thread may read but not change the object while it serves
        # (a tool has run, so the run has begun and its input is still open).
        def probe():
            serving.wait()
            try:
                s.register_tool("late", "", print)
                sys.stderr.write("registered\\n")
            except RuntimeError as e:
                sys.stderr.write("probe: %s %d\\n" % (e, s.tool_count()))
        threading.Thread(target=probe).start()
    s.serve_stdio("unauthenticated")
    sys.stderr.write("served\\n")
""")


def run_fixture(data, *args):
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python"))
    return subprocess.run([sys.executable, "-c", FIXTURE, *args], input=data, capture_output=True, timeout=60,
                          env=env)


def call(i, method, params=None):
    m = {"jsonrpc": "2.0", "id": i, "method": method}
    if params is not None:
        m["params"] = params
    return json.dumps(m)


def frame(text):
    body = text.encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def unframe(data):
    out = []
    while data:
        head, _, rest = data.partition(b"\r\n\r\n")
        n = int(head.split(b":")[1])
        out.append(json.loads(rest[:n]))
        data = rest[n:]
    return out


REQUESTS = [
    call(1, "initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                           "clientInfo": {"name": "t", "version": "1"}}),
    call(2, "tools/list"),
    call(3, "tools/call", {"name": "mixed", "arguments": {}}),
    call(4, "tools/call", {"name": "boom", "arguments": {}}),
    call(5, "prompts/get", {"name": "greet", "arguments": {"who": "x"}}),
    call(6, "resources/read", {"uri": "mem://a"}),
]


@pytest.mark.parametrize("framed", [False, True])
def test_serve_stdio_answers_in_the_framing_it_is_spoken_to(framed):
    data = b"".join(frame(r) for r in REQUESTS) if framed else "".join(r + "\n" for r in REQUESTS).encode()
    done = run_fixture(data)
    assert done.returncode == 0, done.stderr.decode()
    assert done.stderr.decode().strip().endswith("served")
    replies = unframe(done.stdout) if framed else [json.loads(line) for line in done.stdout.splitlines()]
    by_id = {r["id"]: r for r in replies}
    assert sorted(by_id) == [1, 2, 3, 4, 5, 6]
    assert by_id[1]["result"]["serverInfo"] == {"name": "fixture", "version": "1.0"}
    assert [t["name"] for t in by_id[2]["result"]["tools"]] == ["mixed", "boom", "echo"]
    assert by_id[3]["result"]["content"] == [{"text": '{"a":[null,1.5],"b":1}', "type": "text"}]
    assert by_id[4]["error"] == {"code": -32603, "message": "invalid input: Python tool handler raised: boom"}
    assert by_id[5]["result"]["messages"] == [{"content": {"text": "hello x", "type": "text"}, "role": "user"}]
    assert by_id[6]["result"]["contents"] == [{"mimeType": "text/plain", "text": "A", "uri": "mem://a"}]


def test_serve_stdio_with_empty_input_returns_at_once():
    done = run_fixture(b"")
    assert (done.returncode, done.stdout) == (0, b"")


def test_serve_stdio_holds_the_object_against_changes():
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python"))
    child = subprocess.Popen([sys.executable, "-c", FIXTURE, "probe"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env)
    try:
        child.stdin.write((call(7, "tools/call", {"name": "echo", "arguments": {}}) + "\n").encode())
        child.stdin.flush()
        assert json.loads(read_line(child.stdout, 60))["id"] == 7
        probed = read_line(child.stderr, 60).decode()
    finally:
        out, err = child.communicate((REQUESTS[1] + "\n").encode(), timeout=60)
    assert child.returncode == 0, err.decode()
    assert probed == "probe: Already borrowed 3\n", probed + err.decode()
    assert json.loads(out.splitlines()[0])["id"] == 2


def read_line(pipe, timeout):
    """One line from a child's pipe, or an assertion failure after `timeout`
    seconds (a child that hangs must not hang the test)."""
    line = b""
    deadline = time.monotonic() + timeout
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        assert left > 0 and select.select([pipe], [], [], left)[0], f"no line within {timeout} s: {line!r}"
        chunk = os.read(pipe.fileno(), 1)
        assert chunk, f"the pipe closed after {line!r}"
        line += chunk
    return line


def test_ctrl_c_ends_a_run_on_the_main_thread():
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python"))
    code = textwrap.dedent("""
        import signal
        # A background shell may start the child with SIGINT ignored.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        from quorvel import _quorvel as q
        s = q.McpServer("s", "1")
        print("serving", flush=True)
        try:
            s.serve_stdio("unauthenticated")
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        # The object is free again once the run ended.
        s.register_tool("t", "", print)
        print("tools", s.tool_count(), flush=True)
    """)
    # The child's standard input stays open: only the interrupt ends the run.
    child = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env)
    assert child.stdout.readline() == b"serving\n"
    time.sleep(0.5)
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=30)
    assert child.returncode == 0, err.decode()
    assert out.decode().split() == ["interrupted", "tools", "1"]

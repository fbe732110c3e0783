"""McpClient, McpTransport and the three transport functions: the command
and URL checks with their texts, the constructor's argument rules, the
operations against the module's own McpServer served over stdio by a
python3 child, the scripted peer (mcp_peer.py) for errors, flagged results,
what goes on the wire and silence, a fake HTTP server for the network
transport's time-out and request ids, and the awaitable forms."""
import asyncio
import gc
import json
import os
import shutil
import sys
import textwrap
import threading
import time

import pytest

from log_support import events_of, run_logged
from net_kit import FakeHttpServer, Reply
from quorvel import _quorvel as q

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
PEER = os.path.join(HERE, "mcp_peer.py")
PYTHON = "python3"
# The module's server needs the interpreter the module was built for, which
# the first python3 on PATH need not be; it runs from a vetted directory.
SERVER_PYTHON = sys.executable

ALLOWED = "python, python3, uv, uvx, node, npx, deno, bun, docker"
VETTED = ("/usr/bin, /usr/local/bin, /bin, /sbin, /usr/sbin, /usr/local/sbin, /opt/homebrew/bin, /opt/local/bin, "
          "/snap/bin")
SAFETY = "(fail-closed MCP local-server spawn safety)"

SERVER_FIXTURE = textwrap.dedent("""
    import sys
    sys.path.insert(0, {python!r})
    from quorvel import _quorvel as q
    s = q.McpServer("py-fixture", "2.0")
    s.register_tool("echo", "says it back", lambda a: {{"got": a}})
    def boom(a):
        raise ValueError("boom")
    s.register_tool("boom", "raises", boom)
    s.register_resource("mem://r", "r", "resource text", mime_type="text/plain")
    s.serve_stdio("unauthenticated")
""")


@pytest.fixture(scope="module")
def server_script(tmp_path_factory):
    path = tmp_path_factory.mktemp("mcp-client") / "serve_fixture.py"
    path.write_text(SERVER_FIXTURE.format(python=os.path.join(ROOT, "python")))
    return str(path)


def served(script, **kw):
    return q.McpClient(q.stdio_transport(SERVER_PYTHON, [script]), **kw)


def peer(scenario="serve", **kw):
    return q.McpClient(q.stdio_transport(PYTHON, [PEER, scenario]), **kw)


def raw_frame(client, **call):
    """The frame the capture peer read for one tools/call, as (headers, body)."""
    raw = client.call_tool("t", **call)["raw"]
    head, _, body = raw.partition("\r\n\r\n")
    return head, json.loads(body)


# ---------------------------------------------------------------------------
# stdio_transport

@pytest.mark.parametrize("command, message", [
    ("", "command must not be empty"),
    ("./npx", f"command './npx' is a relative/CWD-relative path and was rejected {SAFETY}; pass a bare command "
              "name (resolved via the system PATH) or an absolute path"),
    ("bin/node", f"command 'bin/node' is a relative/CWD-relative path and was rejected {SAFETY}; pass a bare "
                 "command name (resolved via the system PATH) or an absolute path"),
    ("node\\x", f"command 'node\\x' is a relative/CWD-relative path and was rejected {SAFETY}; pass a bare "
                "command name (resolved via the system PATH) or an absolute path"),
    ("/usr/bin/../bin/python3", "command contains path traversal sequence '..'"),
    ("bash", f"command 'bash' is not in the allowlist and was rejected {SAFETY}; allowed commands: {ALLOWED}. To "
             "permit unlisted commands, construct the validator with CommandValidator::allow_arbitrary()"),
    ("/home/someone/bin/python3", f"command '/home/someone/bin/python3' is an absolute path outside the vetted "
                                  f"system directories and was rejected {SAFETY}; vetted directories: {VETTED}. To "
                                  "permit it, construct the validator with CommandValidator::allow_arbitrary()"),
])
def test_refused_commands_start_nothing(command, message):
    with pytest.raises(RuntimeError) as e:
        q.stdio_transport(command)
    assert str(e.value) == "MCP transport error: " + message


def test_a_vetted_path_that_does_not_exist_is_outside_the_directories():
    missing = "/usr/bin/deno"
    if os.path.exists(missing):
        pytest.skip("deno is installed here")
    with pytest.raises(RuntimeError, match="is an absolute path outside the vetted system directories"):
        q.stdio_transport(missing)


def test_an_allowed_launcher_that_is_not_installed_fails_to_spawn():
    launcher = next((name for name in ("bun", "deno", "uvx", "uv") if shutil.which(name) is None), None)
    if launcher is None:
        pytest.skip("every candidate launcher is installed")
    with pytest.raises(RuntimeError) as e:
        q.stdio_transport(launcher, ["x"])
    assert str(e.value).startswith(f"MCP connection error: failed to spawn '{launcher}': ")


@pytest.mark.parametrize("bad", [["x"], 5, None])
def test_stdio_argument_types(bad):
    with pytest.raises(TypeError):
        q.stdio_transport(bad)


def test_args_must_be_a_sequence_of_str():
    with pytest.raises(TypeError):
        q.stdio_transport(PYTHON, "-c")
    with pytest.raises(TypeError):
        q.stdio_transport(PYTHON, ["-c", 1])


def test_a_stdio_transport_starts_python_with_its_arguments():
    t = q.stdio_transport(PYTHON, ["-m", "json.tool", "--help"])
    assert repr(t) == "McpTransport(kind='stdio')"


# ---------------------------------------------------------------------------
# http_transport and sse_transport

@pytest.mark.parametrize("url, message", [
    ("http://127.0.0.1:9/", "URL points to private network"),
    ("http://10.1.2.3/mcp", "URL points to private network"),
    ("http://[::1]/", "URL points to private network"),
    ("http://LocalHost/", "URL points to private network"),
    ("http://api.localhost/", "URL points to private network"),
    ("ftp://example.test/", "unsupported URL scheme 'ftp': only http and https are allowed"),
])
def test_untrusted_urls_are_checked(url, message):
    with pytest.raises(RuntimeError) as e:
        q.http_transport(url)
    assert str(e.value) == "MCP transport error: " + message
    with pytest.raises(RuntimeError) as e:
        q.sse_transport(url, trusted=True)
    assert str(e.value) == "MCP transport error: " + message


def test_text_that_is_no_url_is_refused_unless_trusted():
    with pytest.raises(RuntimeError, match="^MCP transport error: invalid URL: "):
        q.http_transport("not a url")
    assert repr(q.http_transport("not a url", trusted=True)) == "McpTransport(kind='http', endpoint='not a url')"
    assert repr(q.http_transport("http://127.0.0.1:9/", trusted=True)) == \
        "McpTransport(kind='http', endpoint='http://127.0.0.1:9/')"


@pytest.mark.parametrize("make, expected", [
    (lambda: q.http_transport("HTTP://EXAMPLE.TEST"), "McpTransport(kind='http', endpoint='http://example.test/')"),
    (lambda: q.http_transport(url="https://svc.test/a?b=1"),
     "McpTransport(kind='http', endpoint='https://svc.test/a?b=1')"),
    (lambda: q.sse_transport("https://svc.test/mcp///"), "McpTransport(kind='sse', base='https://svc.test/mcp')"),
    (lambda: q.sse_transport(base_url="HTTPS://Svc.Test"), "McpTransport(kind='sse', base='https://svc.test')"),
])
def test_transport_reprs_show_the_stored_url(make, expected):
    assert repr(make()) == expected


def test_sse_takes_its_url_by_the_name_base_url():
    with pytest.raises(TypeError):
        q.sse_transport(url="https://svc.test/")
    with pytest.raises(TypeError):
        q.http_transport("https://svc.test/", trusted=1)


def test_url_passwords_never_reach_a_repr():
    t = q.http_transport("http://user:hunter2@127.0.0.1:9/mcp", trusted=True)
    assert "hunter2" not in repr(t)
    assert repr(t).startswith("McpTransport(kind='http', endpoint='http://")


def test_trusted_transports_warn_and_sse_still_checks():
    out, lines = run_logged(textwrap.dedent("""
        from quorvel import _quorvel as q
        q.http_transport("http://user:hunter2@127.0.0.1:9/", trusted=True)
        try:
            q.sse_transport("http://127.0.0.1:9/", trusted=True)
        except RuntimeError as e:
            print(e)
    """), level="warn")
    assert out.strip() == "MCP transport error: URL points to private network"
    warned = events_of(lines, "quorvel_mcp::client::transport")
    assert [line.split(": ", 1)[1].split(" url=")[0] for line in warned] == [
        "mcp.http_transport.trusted: SSRF validation bypassed by caller",
        "mcp.sse_transport.trusted: SSRF validation bypassed by caller",
    ]
    assert not any("hunter2" in line for line in lines)


# ---------------------------------------------------------------------------
# The constructor

def test_the_classes_refuse_wrong_construction():
    with pytest.raises(TypeError):
        q.McpTransport()
    with pytest.raises(TypeError):
        q.McpClient("x")
    with pytest.raises(TypeError):
        q.McpClient()


def test_a_transport_backs_one_client():
    t = q.http_transport("https://svc.test/mcp")
    q.McpClient(t)
    assert repr(t) == "McpTransport(kind='consumed')"
    with pytest.raises(ValueError) as e:
        q.McpClient(t)
    assert str(e.value) == "McpTransport already consumed \u2014 each transport may back only one McpClient"


@pytest.mark.parametrize("timeout, error", [("5", TypeError), (1.5, TypeError), (-1, OverflowError),
                                            (2 ** 64, OverflowError)])
def test_a_refused_timeout_leaves_the_transport_usable(timeout, error):
    t = q.http_transport("https://svc.test/mcp")
    with pytest.raises(error):
        q.McpClient(t, timeout_ms=timeout)
    assert repr(t) == "McpTransport(kind='http', endpoint='https://svc.test/mcp')"
    assert repr(q.McpClient(t)) == "McpClient(timeout_ms=30000)"


@pytest.mark.parametrize("kw, expected", [({}, 30000), ({"timeout_ms": None}, 30000), ({"timeout_ms": 1500}, 1500),
                                          ({"timeout_ms": 0}, 0), ({"timeout_ms": 2 ** 64 - 1}, 2 ** 64 - 1)])
def test_client_reprs_give_the_timeout(kw, expected):
    assert repr(q.McpClient(q.http_transport("https://svc.test/"), **kw)) == f"McpClient(timeout_ms={expected})"


def test_two_threads_racing_for_one_transport_get_one_client():
    t = q.http_transport("https://svc.test/")
    barrier = threading.Barrier(2)
    outcomes = []

    def build():
        barrier.wait()
        try:
            outcomes.append(type(q.McpClient(t)).__name__)
        except ValueError as e:
            outcomes.append(str(e))

    threads = [threading.Thread(target=build) for _ in range(2)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert sorted(outcomes) == sorted(["McpClient",
                                       "McpTransport already consumed \u2014 each transport may back only one "
                                       "McpClient"])


# ---------------------------------------------------------------------------
# Against the module's own server over stdio

def test_the_operations_against_an_mcp_server(server_script):
    c = served(server_script)
    info = c.initialize()
    assert isinstance(info, q.McpCanonicalServerInfo)
    assert (info.name, info.version, info.capabilities.has_tools()) == ("py-fixture", "2.0", True)
    tools = c.list_tools()
    assert [type(t).__name__ for t in tools] == ["McpCanonicalToolInfo"] * 2
    assert [(t.name, t.description) for t in tools] == [("echo", "says it back"), ("boom", "raises")]
    echoed = c.call_tool("echo", {"b": [1, 2], "a": None})
    assert json.loads(echoed["content"][0]["text"]) == {"got": {"a": None, "b": [1, 2]}}
    resources = c.list_resources()
    assert [(r.uri, r.name, r.mime_type) for r in resources] == [("mem://r", "r", "text/plain")]
    read = c.read_resource("mem://r")
    assert read["contents"][0]["text"] == "resource text"
    assert c.ping() is None
    assert c.close() is None and c.close() is None
    assert c.ping() is None


def test_a_raising_tool_is_a_runtime_error_and_the_client_goes_on(server_script):
    c = served(server_script)
    c.initialize()
    with pytest.raises(RuntimeError) as e:
        c.call_tool("boom")
    assert str(e.value) == "MCP tool execution error: invalid input: Python tool handler raised: boom"
    assert json.loads(c.call_tool("echo")["content"][0]["text"]) == {"got": {}}


def test_sixteen_threads_on_one_client_get_their_own_answers(server_script):
    c = served(server_script)
    c.initialize()
    answers = {}
    errors = []

    def call(i):
        try:
            for round_ in range(5):
                out = c.call_tool("echo", {"thread": i, "round": round_})
                answers.setdefault(i, []).append(json.loads(out["content"][0]["text"])["got"])
        except Exception as e:  # noqa: BLE001 (any failure is the test's finding)
            errors.append(e)

    threads = [threading.Thread(target=call, args=(i,)) for i in range(16)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert errors == []
    assert answers == {i: [{"round": r, "thread": i} for r in range(5)] for i in range(16)}


def test_the_awaitable_forms(server_script):
    c = served(server_script)

    async def main():
        info = await c.initialize_async()
        tools, resources = await asyncio.gather(c.list_tools_async(), c.list_resources_async())
        echoed = await c.call_tool_async("echo", {"x": 1})
        read = await c.read_resource_async("mem://r")
        return info, tools, resources, echoed, read

    info, tools, resources, echoed, read = asyncio.run(main())
    assert info.name == "py-fixture"
    assert [t.name for t in tools] == ["echo", "boom"]
    assert [r.uri for r in resources] == ["mem://r"]
    assert json.loads(echoed["content"][0]["text"]) == {"got": {"x": 1}}
    assert read["contents"][0]["text"] == "resource text"

    async def failing():
        await c.call_tool_async("boom")

    with pytest.raises(RuntimeError, match="^MCP tool execution error: "):
        asyncio.run(failing())


# ---------------------------------------------------------------------------
# Against the scripted peer

def test_what_goes_on_the_wire():
    c = peer("capture")
    head, body = raw_frame(c)
    assert head == f"Content-Length: {len(json.dumps(body, separators=(',', ':')))}"
    assert body == {"jsonrpc": "2.0", "method": "tools/call", "params": {"arguments": {}, "name": "t"}, "id": 1}
    cases = [({"arguments": None}, {}), ({"arguments": [1, 2]}, [1, 2]), ({"arguments": (3, "x")}, [3, "x"]),
             ({"arguments": 2 ** 70}, float(2 ** 70)), ({"arguments": {"b": 1, 1: 2}}, {"1": 2, "b": 1})]
    for id_, (call, sent) in enumerate(cases, start=2):
        _, body = raw_frame(c, **call)
        assert (body["id"], body["params"]["arguments"]) == (id_, sent)


@pytest.mark.parametrize("arguments, error, text", [
    ({"x": float("nan")}, ValueError, "argument not JSON-serializable: "),
    ({"x": float("inf")}, ValueError, "argument not JSON-serializable: "),
    ({"x": object()}, TypeError, "Object of type object is not JSON serializable"),
    ({"x": {1, 2}}, TypeError, "Object of type set is not JSON serializable"),
])
def test_arguments_json_refuses_send_nothing(arguments, error, text):
    c = peer("capture")
    with pytest.raises(error) as e:
        c.call_tool("t", arguments)
    assert str(e.value).startswith(text)
    with pytest.raises(error):
        c.call_tool_async("t", arguments)
    # Nothing was sent, so the next request still has the first id.
    _, body = raw_frame(c)
    assert body["id"] == 1


def test_peer_errors_and_flagged_results():
    c = peer()
    with pytest.raises(RuntimeError) as e:
        c.call_tool("t")
    assert str(e.value) == "MCP tool not found: t: no such tool"
    flagged = c.call_tool("flagged")
    assert flagged == {"content": [{"text": "it failed", "type": "text"}], "isError": True}
    nested = c.call_tool("nested")
    assert list(nested) == ["a", "z"]
    assert list(nested["a"]) == ["c", "y"] and list(nested["a"]["y"][0]) == ["b", "q"]
    assert c.list_tools()[0].name == "echo"


def test_an_awaitable_checks_its_arguments_at_once_and_sends_nothing_until_awaited():
    c = peer("capture")
    with pytest.raises(TypeError):
        c.call_tool_async(5)
    with pytest.raises(TypeError):
        c.read_resource_async(None)
    pending = c.call_tool_async("t", {"k": "v"})
    assert asyncio.iscoroutine(pending)
    # The coroutine sent nothing: this blocking call takes id 1.
    _, body = raw_frame(c)
    assert body["id"] == 1
    out = asyncio.run(pending)
    assert json.loads(out["raw"].partition("\r\n\r\n")[2])["params"] == {"arguments": {"k": "v"}, "name": "t"}


def test_a_silent_stdio_peer_times_out_and_then_the_transport_is_broken():
    c = peer("silent", timeout_ms=50)
    with pytest.raises(RuntimeError) as e:
        c.ping()
    assert str(e.value) == "MCP operation timed out after 50ms"
    # The late reply would be read as the next call's: the transport refuses
    # instead of answering a request with another's reply.
    with pytest.raises(RuntimeError, match="^MCP connection error: stdio transport is broken"):
        c.ping()


def test_a_silent_http_peer_times_out_each_call_with_the_next_id():
    with FakeHttpServer() as fake:
        fake.script([Reply(silent=True)])
        c = q.McpClient(q.http_transport(fake.url("/mcp"), trusted=True), timeout_ms=50)
        for _ in range(2):
            with pytest.raises(RuntimeError) as e:
                c.call_tool("t")
            assert str(e.value) == "MCP operation timed out after 50ms"
        deadline = time.monotonic() + 10
        while len(fake.requests) < 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        assert [r.json()["id"] for r in fake.requests] == [1, 2]


def test_an_http_reply_that_is_no_json_rpc_is_a_runtime_error_and_the_client_goes_on():
    with FakeHttpServer() as fake:
        fake.script([Reply(200, "not json"), Reply(500, "down"),
                     Reply(200, {"jsonrpc": "2.0", "id": 3, "result": {}})])
        c = q.McpClient(q.http_transport(fake.url("/mcp"), trusted=True))
        with pytest.raises(RuntimeError, match="^MCP serialization error: "):
            c.ping()
        with pytest.raises(RuntimeError) as e:
            c.ping()
        assert str(e.value) == "MCP protocol error: HTTP 500 Internal Server Error: down"
        assert c.ping() is None
        assert [r.json()["id"] for r in fake.requests] == [1, 2, 3]


def test_an_unreachable_server_is_a_runtime_error():
    c = q.McpClient(q.http_transport("http://127.0.0.1:1/mcp", trusted=True))
    with pytest.raises(RuntimeError, match="^MCP connection error: "):
        c.initialize()


# ---------------------------------------------------------------------------
# Children

def children_running(marker):
    """This process's child processes (zombies too) whose command line holds `marker`."""
    me = str(os.getpid())
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                ppid = f.read().rsplit(")", 1)[1].split()[1]
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read()
        except OSError:
            continue
        if ppid == me and marker.encode() in cmdline:
            found.append(pid)
    return found


def children_started(marker, count):
    """`children_running` once `count` children show their command line.

    A parent resumes from vfork before the kernel has set its child's argument
    area, so for a moment after the spawn the child's cmdline reads empty.
    """
    deadline = time.monotonic() + 10
    while len(found := children_running(marker)) < count and time.monotonic() < deadline:
        time.sleep(0.01)
    return found


def test_released_stdio_clients_leave_no_child():
    # The peer ignores arguments after its scenario: the marker tells these
    # children from any other test's.
    marker = f"released-{os.getpid()}"
    clients = [q.McpClient(q.stdio_transport(PYTHON, [PEER, "serve", marker])) for _ in range(100)]
    for c in clients[:10]:
        assert c.ping() is None
    assert len(children_started(marker, 100)) == 100
    del clients, c
    gc.collect()
    # The drop kills and reaps each child at once: no zombie is left either.
    assert children_running(marker) == []


def test_an_unconsumed_transport_ends_its_child_when_collected():
    marker = f"unconsumed-{os.getpid()}"
    t = q.stdio_transport(PYTHON, [PEER, "serve", marker])
    assert len(children_started(marker, 1)) == 1
    del t
    gc.collect()
    assert children_running(marker) == []

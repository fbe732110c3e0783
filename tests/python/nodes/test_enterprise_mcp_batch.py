"""The MCP service registry, the tool executor with failover (through the
MCP client, against a scripted peer started as "python3 -m fake_mcp_peer"
from a temporary working directory that holds the module) and the batch
processor. The registry is process-wide, so every test registers
services of its own, under capabilities of its own."""
import os
import shutil
import stat
import time
import uuid

import pytest

from net_kit import Reply
from node_support import build, run

PEER_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_mcp_peer.py")
SUPPORTED = "2024-11-05, 2025-03-26, 2025-06-18"


def fails(type_name, inputs, config=None):
    with pytest.raises(RuntimeError) as e:
        run(type_name, config or {}, inputs)
    return str(e.value)


def cap():
    return f"cap-{uuid.uuid4()}"


def discovery(**inputs):
    return run("MCPServiceDiscoveryNode", {}, inputs)


def register(endpoint, capabilities, name="svc"):
    out = discovery(operation="register", service_name=name, service_endpoint=endpoint, capabilities=capabilities)
    assert out["registered"] is True
    return out["service_id"]


def execute(config=None, **inputs):
    return run("EnterpriseMCPExecutorNode", config or {}, inputs)


PEER = "stdio://python3/-m/fake_mcp_peer"


@pytest.fixture
def peer_dir(tmp_path, monkeypatch):
    """fake_mcp_peer.py in the working directory, where "python3 -m" finds
    it; the directory also gets the pid files the peer writes."""
    shutil.copyfile(PEER_SOURCE, tmp_path / "fake_mcp_peer.py")
    monkeypatch.chdir(tmp_path)
    return tmp_path


def reaped(pid, within=20.0):
    """True once no process (not even a zombie) has the pid. The child is
    closed after the call's result is handed back (its input closed, then
    a grace period before SIGTERM), so this waits a while."""
    deadline = time.monotonic() + within
    while True:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)


def running_children_with(argument, within=20.0):
    """Pids of this process's children still running with `argument` among
    their arguments once `within` seconds have passed (an empty list as soon
    as there are none)."""
    deadline = time.monotonic() + within
    while True:
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    argv = f.read().split(b"\0")
            except (OSError, ValueError, IndexError):
                continue
            if ppid == os.getpid() and argument.encode() in argv:
                found.append(int(entry))
        if not found or time.monotonic() > deadline:
            return found
        time.sleep(0.05)


# ---------------------------------------------------------------- discovery

def test_registry_round_trip():
    c = cap()
    ids = [register("stdio://x", [c, 1, "b"]) for _ in range(2)]
    assert ids[0] != ids[1] and all(len(i) == 36 for i in ids)
    found = discovery(operation="discover", filter={"capability": c})
    assert [s["service_id"] for s in found["services"]] == sorted(ids, key=[s["service_id"] for s in found["services"]].index)
    assert set(s["service_id"] for s in found["services"]) == set(ids)
    assert found["best_match"] == found["services"][0]
    assert found["services"][0]["capabilities"] == [c, "b"]
    assert set(found["services"][0]) == {"service_id", "service_name", "service_endpoint", "capabilities", "healthy"}
    assert found["registered"] is False and found["service_id"] == ""
    none = discovery(operation="discover", filter={"capability": cap()})
    assert none["services"] == [] and none["best_match"] is None

    # Marked unhealthy: gone from a default discover, still listed.
    marked = discovery(operation="health_check", service_id=ids[0], filter={"healthy": False})
    assert marked["registered"] is True and marked["service_id"] == ids[0]
    assert [s["service_id"] for s in discovery(operation="discover", filter={"capability": c})["services"]] == [ids[1]]
    everything = discovery(operation="discover", filter={"capability": c, "healthy_only": False})["services"]
    assert {s["service_id"] for s in everything} == set(ids)
    listed = {s["service_id"]: s for s in discovery(operation="list")["services"]}
    assert listed[ids[0]]["healthy"] is False and isinstance(listed[ids[0]]["registered_at"], int)
    assert "metadata" not in listed[ids[0]]
    discovery(operation="health_check", service_id=ids[0])
    assert len(discovery(operation="discover", filter={"capability": c})["services"]) == 2

    assert discovery(operation="deregister", service_id=ids[0])["registered"] is False
    assert discovery(operation="deregister", service_id=ids[0])["registered"] is True
    assert ids[0] not in {s["service_id"] for s in discovery(operation="list")["services"]}


@pytest.mark.parametrize("inputs, message", [
    ({"operation": "Register"},
     "invalid input 'operation': expected register, deregister, discover, list, or health_check, got Register"),
    ({"operation": 5}, "missing required input: operation"),
    ({"operation": "register", "service_name": "", "service_endpoint": "e"}, "missing required input: service_name"),
    ({"operation": "register", "service_name": "n"}, "missing required input: service_endpoint"),
    ({"operation": "deregister", "service_id": ""}, "missing required input: service_id"),
    ({"operation": "health_check"}, "missing required input: service_id"),
    ({"operation": "health_check", "service_id": "no-such-id"}, "service not found: no-such-id"),
])
def test_discovery_refusals(inputs, message):
    assert message in fails("MCPServiceDiscoveryNode", inputs)


# ---------------------------------------------------------------- executor

def test_executor_refusals_without_a_call():
    assert "missing required input: service_id" in fails("EnterpriseMCPExecutorNode", {"tool_name": "t"})
    assert "missing required input: tool_name" in fails("EnterpriseMCPExecutorNode", {"service_id": "X", "tool_name": 1})
    assert ("node execution failed: tool execution failed on X: service not found: X"
            in fails("EnterpriseMCPExecutorNode", {"service_id": "X", "tool_name": "t"}))
    assert ("tool execution failed on X and all 0 failover services: service not found: X"
            in fails("EnterpriseMCPExecutorNode", {"service_id": "X", "tool_name": "t"}, {"retry_on_failure": True}))
    sick = register(f"{PEER}/echo", [cap()])
    discovery(operation="health_check", service_id=sick, filter={"healthy": False})
    assert f"service unhealthy: {sick}" in fails("EnterpriseMCPExecutorNode", {"service_id": sick, "tool_name": "t"})


def test_stdio_handshake_and_call(peer_dir):
    sid = register(f"{PEER}/echo", [cap()])
    out = execute(service_id=sid, tool_name="sum", retry_on_failure=True)
    assert out["service_used"] == sid and out["retried"] is False
    assert isinstance(out["execution_time_ms"], int) and out["execution_time_ms"] >= 0
    result = out["result"]
    assert result["tool"] == "sum" and result["arguments"] == {} and result["argv"] == ["echo"]
    init, note, call = result["seen"]
    assert init["method"] == "initialize" and init["jsonrpc"] == "2.0"
    assert init["params"] == {"protocolVersion": "2025-06-18", "capabilities": {},
                              "clientInfo": {"name": "quorvel-mcp", "version": "4.46.0"}}
    assert note == {"jsonrpc": "2.0", "method": "notifications/initialized"}
    assert call["method"] == "tools/call" and call["id"] > init["id"]
    assert reaped(result["pid"])
    # Arguments go through unchanged; "stdio:" works as well, and empty
    # pieces are dropped.
    sid2 = register("stdio:/python3//-m/fake_mcp_peer//echo/", [cap()])
    out = execute(service_id=sid2, tool_name="t", tool_args={"a": [1, "x"], "b": None})
    assert out["result"]["arguments"] == {"a": [1, "x"], "b": None} and out["result"]["argv"] == ["echo"]


ALLOWLIST = ("is not in the allowlist and was rejected (fail-closed MCP local-server spawn safety); allowed "
             "commands: python, python3, uv, uvx, node, npx, deno, bun, docker. To permit unlisted commands, "
             "construct the validator with CommandValidator::allow_arbitrary()")


@pytest.mark.parametrize("endpoint, message", [
    (f"{PEER}/version",
     f"MCP protocol error: server negotiated unsupported protocolVersion '1999-01-01'; this client supports: {SUPPORTED}"),
    (f"{PEER}/noversion",
     "MCP protocol error: initialize response missing 'protocolVersion' (handshake not negotiated)"),
    (f"{PEER}/rpcerror", "MCP tool not found: t: no such tool"),
    (f"{PEER}/noresult", "MCP protocol error: response missing result"),
    # Replies are not matched by id: a notification read in place of the
    # reply is no JSON-RPC response.
    (f"{PEER}/chatty", "MCP serialization error: "),
    ("ftp://x", "MCP connection error: unsupported MCP service endpoint scheme: ftp://x"),
    ("HTTP://x", "MCP connection error: unsupported MCP service endpoint scheme: HTTP://x"),
    ("stdio://", "MCP connection error: invalid stdio endpoint: stdio://"),
    ("stdio:///", "MCP connection error: invalid stdio endpoint: stdio:///"),
    ("stdio://no-such-program-here", f"MCP transport error: command 'no-such-program-here' {ALLOWLIST}"),
    ("stdio://bash/-c/touch started", f"MCP transport error: command 'bash' {ALLOWLIST}"),
    ("stdio:///usr/bin/python3", f"MCP transport error: command 'usr' {ALLOWLIST}"),
])
def test_failures_reach_the_message(peer_dir, endpoint, message):
    sid = register(endpoint, [cap()])
    text = fails("EnterpriseMCPExecutorNode", {"service_id": sid, "tool_name": "t"})
    assert f"tool execution failed on {sid}: tool call on {sid}@{endpoint}: {message}" in text
    assert not (peer_dir / "started").exists()


def test_http_endpoint_gets_one_tools_call(routed_https):
    fake = routed_https(["mcp.example"])
    fake.script([Reply(200, {"jsonrpc": "2.0", "id": 1, "result": {"content": [{"type": "text", "text": "hi"}]}})])
    sid = register("https://mcp.example/api", [cap()])
    out = execute(service_id=sid, tool_name="sum", tool_args={"a": 1})
    assert out["result"] == {"content": [{"type": "text", "text": "hi"}]}
    (request,) = fake.requests
    assert request.method == "POST" and request.path == "/api"
    assert request.json() == {"jsonrpc": "2.0", "method": "tools/call", "params": {"arguments": {"a": 1}, "name": "sum"},
                              "id": 1}


def test_http_endpoint_credentials_are_masked(routed_https):
    fake = routed_https(["mcp.example"])
    fake.script([Reply(500, "down")])
    sid = register("https://user:hunter2@mcp.example/api?token=abc123", [cap()])
    text = fails("EnterpriseMCPExecutorNode", {"service_id": sid, "tool_name": "t"})
    assert "hunter2" not in text and "abc123" not in text
    assert "mcp.example" in text and text.endswith("MCP protocol error: HTTP 500 Internal Server Error: down")
    assert len(fake.requests) == 1


@pytest.mark.parametrize("timeout", [0, -5])
def test_zero_timeout_fails_at_once(peer_dir, timeout):
    sid = register(f"{PEER}/echo", [cap()])
    started = time.monotonic()
    text = fails("EnterpriseMCPExecutorNode", {"service_id": sid, "tool_name": "t", "timeout_seconds": timeout})
    assert "MCP operation timed out after 0ms" in text
    assert time.monotonic() - started < 20
    assert not (peer_dir / "calls.log").exists()  # nothing was started


def calls(peer_dir):
    log = peer_dir / "calls.log"
    return log.read_text().splitlines() if log.exists() else []


def test_failover_tries_only_healthy_sharers_in_registry_order(peer_dir):
    shared, other = cap(), cap()
    primary = register(f"{PEER}/rpcerror/p", [shared, other])
    a = register(f"{PEER}/rpcerror/a", [shared])
    b = register(f"{PEER}/echo/b", ["z", other])
    register(f"{PEER}/echo/n", [cap()])  # shares nothing
    sick = register(f"{PEER}/echo/s", [shared])
    discovery(operation="health_check", service_id=sick, filter={"healthy": False})
    order = [s["service_id"] for s in discovery(operation="list")["services"] if s["service_id"] in (a, b)]
    label = {a: "rpcerror a", b: "echo b"}

    out = execute(service_id=primary, tool_name="t", retry_on_failure=True)
    assert out["service_used"] == b and out["retried"] is True and out["result"]["tool"] == "t"
    assert calls(peer_dir) == ["rpcerror p"] + [label[i] for i in order[:order.index(b) + 1]]

    # Every candidate failing: the count, and the primary's error text.
    (peer_dir / "calls.log").unlink()
    discovery(operation="health_check", service_id=b, filter={"healthy": False})
    c = register(f"{PEER}/noresult/c", [other])
    order = [s["service_id"] for s in discovery(operation="list")["services"] if s["service_id"] in (a, c)]
    label[c] = "noresult c"
    text = fails("EnterpriseMCPExecutorNode", {"service_id": primary, "tool_name": "t", "retry_on_failure": True})
    assert f"tool execution failed on {primary} and all 2 failover services: tool call on {primary}@" in text
    assert text.endswith("MCP tool not found: t: no such tool")
    assert calls(peer_dir) == ["rpcerror p"] + [label[i] for i in order]


def test_primary_without_capabilities_has_no_candidates(peer_dir):
    primary = register(f"{PEER}/rpcerror", [])
    text = fails("EnterpriseMCPExecutorNode", {"service_id": primary, "tool_name": "t", "retry_on_failure": True})
    assert f"and all 0 failover services" in text


def test_crash_and_timeout_leave_no_child_and_the_next_call_works(peer_dir):
    crash = register(f"{PEER}/crash", [cap()])
    text = fails("EnterpriseMCPExecutorNode", {"service_id": crash, "tool_name": "t"})
    assert text.endswith("MCP connection error: failed to read message body (500 bytes): early eof")
    assert reaped(int((peer_dir / "crash.pid").read_text()))

    slow = register(f"{PEER}/slow", [cap()])
    started = time.monotonic()
    text = fails("EnterpriseMCPExecutorNode", {"service_id": slow, "tool_name": "t", "timeout_seconds": 1})
    assert text.endswith("MCP operation timed out after 1000ms")
    # The timeout comes back without waiting out the peer's 5 s shutdown
    # grace; the shutdown goes on and still ends the peer.
    assert time.monotonic() - started < 5
    # On a loaded machine the second can run out while the peer's
    # interpreter is still starting, before it writes its pid; then no child
    # of ours started with its script may be left running.
    pid_file = peer_dir / "slow.pid"
    if pid_file.exists():
        assert reaped(int(pid_file.read_text()))
    else:
        assert not running_children_with("slow")

    ok = register(f"{PEER}/echo", [cap()])
    assert execute(service_id=ok, tool_name="t")["result"]["tool"] == "t"


# ---------------------------------------------------------------- batch

def batch(config=None, **inputs):
    return run("BatchProcessorNode", config or {}, inputs)


def test_batch_strategies():
    out = batch(items=[1, None, "two"])
    assert (out["processed"], out["failed"]) == (2, 1)
    assert out["results"] == [{"status": "processed", "item": 1}, {"status": "processed", "item": "two"}]
    assert out["errors"] == [{"error": "cannot process null item"}]
    assert isinstance(out["duration_ms"], int) and isinstance(out["throughput_ops_per_sec"], float)

    stopped = batch(items=[1, None, "two"], on_error="stop", batch_size=1)
    assert (stopped["processed"], stopped["failed"], len(stopped["results"])) == (1, 1, 1)
    # A stop inside a batch: what comes after the failure is not counted.
    inside = batch(items=[1, 2, None] + list(range(4, 11)), on_error="stop", batch_size=10)
    assert (inside["processed"], inside["failed"]) == (2, 1)
    assert [r["item"] for r in inside["results"]] == [1, 2]
    # Misspelt strategies continue.
    assert batch(items=[None, 1], on_error="halt-all")["processed"] == 1

    empty = batch(items=[])
    assert (empty["processed"], empty["failed"], empty["results"], empty["errors"]) == (0, 0, [], [])
    assert empty["throughput_ops_per_sec"] == 0.0


def test_batch_retry_pauses_add_up():
    # Four attempts with pauses of 1, 2 and 4 ms, then one failure.
    out = batch(items=[None], on_error="retry", retry_attempts=3)
    assert (out["processed"], out["failed"]) == (0, 1)
    assert out["duration_ms"] >= 7
    once = batch(items=[None], on_error="retry", retry_attempts=-1)
    assert once["failed"] == 1


def test_batch_keeps_item_order_under_any_sizes():
    items = list(range(1000)) + [b"\x00\xff", float("nan"), {}]
    for sizes in ({"batch_size": 7, "concurrency": 3}, {"batch_size": 0, "concurrency": 0},
                  {"batch_size": -3}, {"batch_size": 2**62, "concurrency": 2**62},
                  {"batch_size": 2**63 - 1, "concurrency": 2**63 - 1}):
        out = batch(items=items, **sizes)
        assert out["processed"] == len(items), sizes
        assert [r["item"] for r in out["results"][:1000]] == list(range(1000)), sizes
        assert [r["item"] for r in out["results"][1000:]] == ["AP8=", None, {}], sizes


@pytest.mark.parametrize("config, message", [
    ({"batch_size": 0}, "invalid input 'batch_size': expected positive integer, got 0"),
    ({"batch_size": 0, "concurrency": 0}, "invalid input 'batch_size': expected positive integer, got 0"),
    ({"concurrency": -1}, "invalid input 'concurrency': expected positive integer, got -1"),
])
def test_batch_configuration_refusals(config, message):
    with pytest.raises(RuntimeError) as info:
        build("BatchProcessorNode", config)
    assert str(info.value.__cause__) == message


def test_batch_configuration_fallbacks_and_items_refusal():
    # A text size falls back to the default and builds.
    assert batch({"batch_size": "10"}, items=[1])["processed"] == 1
    assert ("invalid input 'items': expected Array, got String(\"x\")"
            in fails("BatchProcessorNode", {"items": "x"}))
    assert "missing required input: items" in fails("BatchProcessorNode", {})

"""The platform's MCP channel over a real socket to the fixture: the Origin
and Host gate, the JSON-RPC exchange, bearer tokens minted by PyJWT, tool
calls through the governance gate and the shared worker limit. httpx drives
the exchanges; raw sockets send what a client library would not."""
import concurrent.futures
import json
import socket
import time

import httpx
import jwt
import pytest

from vorda_kit import Platform

SECRET = "0123456789abcdef0123456789abcdef"
ORIGIN = "https://a.example"
FAR = int(time.time()) + 3600

HANDLERS = [
    {"name": "echo", "kind": "echo", "description": "echoes",
     "params": [{"name": "a", "type": "integer", "required": True, "description": "the a"},
                {"name": "b", "type": "string"}]},
    {"name": "value", "kind": "value", "value": {"b": 1, "a": [True]}},
    {"name": "text", "kind": "value", "value": "x"},
    {"name": "admin", "kind": "echo", "guard": {"role": "admin"}},
    {"name": "gauge", "kind": "gauge", "ms": 30},
]
# A guarded handler needs the platform's JWT layer (the router refuses the
# build otherwise); platforms without one serve the rest.
UNGUARDED = [h for h in HANDLERS if "guard" not in h]


def token(claims, secret=SECRET, algorithm="HS256"):
    return jwt.encode({"exp": FAR, **claims}, secret, algorithm=algorithm)


def rpc(method, params=None, id=1):
    body = {"jsonrpc": "2.0", "method": method, "id": id}
    if params is not None:
        body["params"] = params
    return body


class Mcp:
    def __init__(self, platform, origin=ORIGIN):
        self.platform = platform
        self.client = httpx.Client(base_url=platform.url(""), timeout=10)
        self.headers = {"Origin": origin} if origin else {}

    def post(self, body, headers=None, bearer=None):
        h = dict(self.headers, **(headers or {}))
        if bearer is not None:
            h["Authorization"] = f"Bearer {bearer}"
        content = body if isinstance(body, (str, bytes)) else json.dumps(body)
        return self.client.post("/mcp/message", content=content, headers={"Content-Type": "application/json", **h})

    def call(self, name, bearer=None, **params):
        r = self.post(rpc("tools/call", {"name": name, **params}), bearer=bearer)
        assert r.status_code == 200, r.text
        return r.json()


def content_text(reply):
    assert "error" not in reply, reply
    assert reply["result"] == {"content": [{"text": reply["result"]["content"][0]["text"], "type": "text"}]}
    return reply["result"]["content"][0]["text"]


def error(reply):
    return reply["error"]["code"], reply["error"]["message"]


@pytest.fixture(scope="module")
def open_channel():
    p = Platform({"threads": 2, "handlers": UNGUARDED, "mcp": {"allowed_origins": [ORIGIN]}}, log_level="warn")
    yield p
    p.stop()


def raw_exchange(port, head, body=b""):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(head + body)
        out = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            out += chunk
    status = int(out.split(b" ", 2)[1])
    return status, out.split(b"\r\n\r\n", 1)[1]


def test_the_default_gate_refuses_every_browser_and_non_browser_caller():
    p = Platform({"handlers": UNGUARDED, "mcp": {}})
    try:
        for headers, text in [({}, "origin required"), ({"Origin": ORIGIN}, "origin not allowed"),
                              ({"Origin": "null"}, "origin not allowed")]:
            for method, path in [("POST", "/mcp/message"), ("GET", "/mcp/sse")]:
                r = httpx.request(method, p.url(path), headers={"Content-Type": "application/json", **headers},
                                  content=json.dumps(rpc("ping")))
                assert (r.status_code, r.text) == (403, text), (method, path, headers)
                assert r.headers["content-type"] == "text/plain; charset=utf-8"
    finally:
        p.stop()


def test_hosts_are_matched_as_sent_and_a_refused_origin_is_never_judged_by_host():
    p = Platform({"handlers": UNGUARDED, "mcp": {"allowed_origins": ["*", ORIGIN], "allowed_hosts": ["h:8080"]}},
                 log_level="warn")
    try:
        body = json.dumps(rpc("ping")).encode()

        def head(origin, host):
            lines = [b"POST /mcp/message?x=secret HTTP/1.1", b"Content-Type: application/json",
                     b"Content-Length: %d" % len(body), b"Connection: close"]
            if origin is not None:
                lines.append(b"Origin: " + origin)
            if host is not None:
                lines.append(b"Host: " + host)
            return b"\r\n".join(lines) + b"\r\n\r\n"

        cases = [
            (b"https://a.example", b"h:8080", 200, None),
            (b"https://a.example", b"h", 403, b"host not allowed"),
            (b"https://a.example", None, 403, b"host not allowed"),
            (b"https://A.example", b"h", 403, b"origin not allowed"),
            (b"*", b"h:8080", 200, None),
            (b"https://a.example\x80", b"h:8080", 403, b"origin not allowed"),
        ]
        for origin, host, status, text in cases:
            got = raw_exchange(p.port, head(origin, host), body)
            assert got[0] == status, (origin, host, got)
            if text is not None:
                assert got[1] == text
        # DEL is no header byte at all: the server itself refuses the head.
        got = raw_exchange(p.port, head(b"https://a.example\x7f", b"h:8080"), body)
        assert got[0] == 400
        log = p.log()
        assert "mcp.http.upgrade.rejected.host_not_allowed host_fp=00000000 path=/mcp/message" in log
        assert "mcp.http.upgrade.rejected.origin_unreadable path=/mcp/message" in log
        assert log.count("mcp.http.upgrade.rejected.origin_not_allowed") == 1
        assert "secret" not in log and "A.example" not in log
    finally:
        p.stop()


def test_json_rpc_exchanges_answer_one_reply_per_request(open_channel):
    mcp = Mcp(open_channel)
    cases = [
        ('{"jsonrpc":"2.0","method":"ping","id":7}', b'{"jsonrpc":"2.0","id":7,"result":{}}'),
        ('{"jsonrpc":"2.0","method":"ping","id":9007199254740993}',
         b'{"jsonrpc":"2.0","id":9007199254740993,"result":{}}'),
        ('{"jsonrpc":"1.0","method":"ping","id":"a"}', b'{"jsonrpc":"2.0","id":"a","result":{}}'),
        ('{"jsonrpc":"2.0","method":"notifications/initialized"}',
         b'{"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"method not found: notifications/initialized"}}'),
        ('{"jsonrpc":"2.0","method":"resources/read","params":{"uri":5},"id":1}',
         b'{"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"resources/read requires a string `uri` param"}}'),
    ]
    for body, reply in cases:
        r = mcp.post(body)
        assert (r.status_code, r.content) == (200, reply), body
        assert r.headers["content-type"] == "application/json"
    for body in ['{"jsonrpc":"2.0","method":"ping","id":1.5}', '{"jsonrpc":"2.0","method":"ping","id":1,"meta":{}}']:
        r = mcp.post(body)
        assert r.status_code == 422, body
        assert r.text.startswith("Failed to deserialize the JSON body into the target type: ")
    assert mcp.post("{").status_code == 400
    assert mcp.post(json.dumps(rpc("ping")), headers={"Content-Type": "text/plain"}).status_code == 415

    init = mcp.post(rpc("initialize", {"protocolVersion": "2024-11-05"})).json()["result"]
    assert init == {"capabilities": {"tools": {}}, "protocolVersion": "2024-11-05",
                    "serverInfo": {"name": "quorvel-vorda", "version": "4.46.0"}}
    assert mcp.post(rpc("initialize", {"protocolVersion": "1999"})).json()["result"]["protocolVersion"] == "2025-06-18"

    status = httpx.get(open_channel.url("/mcp/sse"), headers={"Origin": ORIGIN})
    assert status.content == b'{"status":"connected","tools_available":4,"type":"mcp_sse"}'


def test_tools_list_and_call_without_a_gate(open_channel):
    mcp = Mcp(open_channel)
    tools = mcp.post(rpc("tools/list")).json()["result"]["tools"]
    assert [t["name"] for t in tools] == ["echo", "value", "text", "gauge"]
    assert tools[0] == {"description": "echoes", "name": "echo",
                        "inputSchema": {"properties": {"a": {"description": "the a", "type": "integer"},
                                                       "b": {"type": "string"}},
                                        "required": ["a"], "type": "object"}}
    assert content_text(mcp.call("value")) == '{"a":[true],"b":1}'
    assert content_text(mcp.call("text")) == '"x"'
    assert content_text(mcp.call("echo", arguments={"a": 1})) == '{"a":1}'
    assert error(mcp.call("echo", arguments=[1])) == (-32602, "invalid input: arguments must be a JSON object")
    assert error(mcp.call("echo")) == (-32603, "missing required parameter: a")
    assert error(mcp.call("nope")) == (-32602, "tool not found: nope")
    assert error(mcp.post(rpc("tools/call", [1])).json()) == (-32602, "missing 'name' parameter in tools/call")


GATED = {
    "threads": 2,
    "handlers": UNGUARDED,
    "mcp": {
        "allowed_origins": [ORIGIN],
        "gate": {
            "allow_self_asserted_caller": True,
            "authenticator": {"enabled": True, "api_keys": ["plain-key"], "jwt_secret": SECRET},
            "enforcer": {"default_policy": "ALLOW",
                         "policies": {"text": {"requires_approval": True}, "value": {"max_cost": 10}}},
        },
    },
}


@pytest.fixture(scope="module")
def gated():
    p = Platform(GATED, log_level="debug")
    yield p
    p.stop()


def audit(platform):
    return httpx.get(platform.url("/_fixture/audit")).json()


def test_the_gate_resolves_callers_and_stamps_only_verified_facts(gated):
    mcp = Mcp(gated)
    before = len(audit(gated))
    reply = mcp.call("echo", agent_id="a1", metadata={"agent_id": "a2", "tenant_id": "evil"}, arguments={"a": 1})
    assert content_text(reply) == '{"a":1}'
    verified = token({"sub": "alice", "tenant": "acme", "clearance": " secret "})
    assert content_text(mcp.call("echo", bearer=verified, metadata="junk", arguments={"a": 2})) == '{"a":2}'
    # HS512 under the right secret verifies nothing: the call falls back to
    # the self-asserted identity.
    strong = token({"sub": "mallory", "tenant_id": "acme"}, algorithm="HS512")
    assert content_text(mcp.call("echo", bearer=strong, arguments={"a": 3})) == '{"a":3}'
    # An API key is accepted but names no subject.
    assert content_text(mcp.call("echo", bearer="plain-key", agent_id="k", arguments={"a": 4})) == '{"a":4}'
    seen = audit(gated)[before:]
    assert [(s["agent_id"], s["metadata"]) for s in seen] == [
        ("a1", {"agent_id": "a2", "args_keys": ["a"]}),
        ("alice", {"args_keys": ["a"], "caller_clearance": "secret", "tenant_id": "acme"}),
        ("", {"args_keys": ["a"]}),
        ("k", {"args_keys": ["a"]}),
    ]
    log = gated.log()
    assert "alice" not in log and "mallory" not in log and verified not in log and "plain-key" not in log
    assert "mcp.auth.tenant_resolved_from_non_canonical_claim claim=tenant tenant=" in log
    assert "MCP auth: all authentication methods failed" in log


def test_costs_and_verdicts_decide_the_run(gated):
    mcp = Mcp(gated)
    assert error(mcp.call("value", cost_estimate="12")) == (
        -32000, "governance blocked: cost_estimate is present but is not a number, so the spending limit cannot be "
                "evaluated")
    assert content_text(mcp.call("value", cost_estimate=9)) == '{"a":[true],"b":1}'  # flagged runs
    code, message = error(mcp.call("value", cost_estimate=12))
    assert code == -32000 and message.startswith("governance blocked: ")
    assert audit(gated)[-1]["cost_estimate"] == 12.0
    code, message = error(mcp.call("text"))
    assert code == -32000 and message.startswith("governance held: ")


def test_a_permission_manager_wants_a_verified_caller_with_the_scope():
    spec = json.loads(json.dumps(GATED))
    spec["mcp"]["gate"]["permissions"] = {"tools": ["echo"]}
    spec["mcp"]["gate"]["enforcer"]["tenant_grants"] = {"acme": ["echo"]}
    p = Platform(spec)
    try:
        mcp = Mcp(p)
        assert error(mcp.call("echo", agent_id="a1", arguments={"a": 1})) == (
            -32000, "permission denied: authenticated caller identity required")
        assert mcp.post(rpc("tools/list")).json()["result"]["tools"] == []
        no_scope = token({"sub": "u", "tenant_id": "acme"})
        code, message = error(mcp.call("echo", bearer=no_scope, arguments={"a": 1}))
        assert code == -32000 and message.startswith("permission denied: permission denied for tool 'echo'")
        no_tenant = token({"sub": "u", "permissions": ["tools"]})
        code, message = error(mcp.call("echo", bearer=no_tenant, arguments={"a": 1}))
        assert code == -32000 and message.startswith("governance blocked: tenant isolation is enabled")
        good = token({"sub": "u", "permissions": ["tools"], "tenant_id": "acme"})
        assert content_text(mcp.call("echo", bearer=good, arguments={"a": 1})) == '{"a":1}'
        assert [t["name"] for t in mcp.post(rpc("tools/list"), bearer=good).json()["result"]["tools"]] == ["echo"]
    finally:
        p.stop()


def test_guards_read_the_claims_of_the_platforms_jwt_layer():
    p = Platform({"handlers": HANDLERS, "mcp": {"allowed_origins": [ORIGIN], "jwt_layer_secret": SECRET}})
    try:
        mcp = Mcp(p)
        admin = token({"sub": "root", "role": "admin", "iat": int(time.time())})
        user = token({"sub": "bob", "role": "user", "iat": int(time.time())})
        assert content_text(mcp.call("admin", bearer=admin)) == "{}"
        assert error(mcp.call("admin", bearer=user)) == (-32602, "tool not found: admin")
        names = [t["name"] for t in mcp.post(rpc("tools/list"), bearer=admin).json()["result"]["tools"]]
        assert "admin" in names
        assert "admin" not in [t["name"] for t in mcp.post(rpc("tools/list"), bearer=user).json()["result"]["tools"]]
        assert mcp.post(rpc("ping")).status_code == 401  # the layer refuses a request without a token
    finally:
        p.stop()


def test_concurrent_tool_calls_share_the_worker_limit():
    p = Platform({"threads": 4, "handlers": UNGUARDED, "mcp": {"allowed_origins": [ORIGIN], "max_workers": 4}})
    try:
        def one(i):
            with httpx.Client(timeout=30) as c:
                r = c.post(p.url("/mcp/message"), headers={"Origin": ORIGIN, "Content-Type": "application/json"},
                           content=json.dumps(rpc("tools/call", {"name": "gauge"}, id=i)))
                assert r.status_code == 200, r.text
                reply = r.json()
                assert reply["id"] == i
                return json.loads(content_text(reply))["running"]

        with concurrent.futures.ThreadPoolExecutor(64) as pool:
            running = list(pool.map(one, range(64)))
        assert len(running) == 64
        assert max(running) <= 4
        assert max(running) >= 2  # the calls did overlap
        # The status route takes no permit.
        assert httpx.get(p.url("/mcp/sse"), headers={"Origin": ORIGIN}).status_code == 200
    finally:
        p.stop()

"""Our record texts against a peer no one here wrote: the official TypeScript
SDK (@modelcontextprotocol/sdk 1.32.3 on Debian's nodejs 20, installed as
test_sdk_interop does) checks what our to_json writes with its own message
schemas (types.js): requests, notifications, responses, error responses,
tools, resources, server info and capabilities. The other way, the messages
its Client writes (initialize, notifications/initialized, tools/list,
tools/call), captured by a transport of the script's own, are read by our
from_json and written back equal as JSON. Without node or npm the test
skips, except under CI=true, where it fails."""
import json
import subprocess

import pytest

from npm_support import npm_install
from quorvel._quorvel import (JsonRpcError, JsonRpcId, JsonRpcRequest, JsonRpcResponse, McpCanonicalResourceInfo,
                              McpCanonicalServerCapabilities, McpCanonicalServerInfo, McpCanonicalToolInfo)

SDK = "@modelcontextprotocol/sdk@1.32.3"

# Reads [[schema, text], ...] on stdin, answers each with the schema's
# verdict, then runs a Client against a transport that records what it sends
# and answers every request itself.
SCRIPT = r"""
import { readFileSync } from "node:fs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import * as types from "@modelcontextprotocol/sdk/types.js";

const checks = JSON.parse(readFileSync(0, "utf8"));
const out = { verdicts: [], sent: [] };
for (const [schema, text] of checks) {
  const r = types[schema].safeParse(JSON.parse(text));
  out.verdicts.push(r.success ? "ok" : r.error.issues.map((i) => i.path.join(".") + ": " + i.message).join("; "));
}

const replies = {
  "initialize": { protocolVersion: "2025-06-18", capabilities: { tools: { listChanged: true } },
                  serverInfo: { name: "peer", version: "1.0" } },
  "tools/list": { tools: [{ name: "echo", inputSchema: { type: "object" } }] },
  "tools/call": { content: [{ type: "text", text: "hi" }], isError: false },
};
const transport = {
  async start() {},
  async send(message) {
    out.sent.push(JSON.stringify(message));
    if (message.method && message.id !== undefined) {
      const reply = { jsonrpc: "2.0", id: message.id, result: replies[message.method] };
      setImmediate(() => transport.onmessage(reply));
    }
  },
  async close() { transport.onclose?.(); },
};
const client = new Client({ name: "quorvel-interop", version: "1.0.0" });
await client.connect(transport);
await client.listTools();
await client.callTool({ name: "echo", arguments: { a: 1, nested: { z: [true, null, 2.5], b: "é" } } });
await client.close();
console.log(JSON.stringify(out));
"""

SCHEMA = {"type": "object", "properties": {"a": {"type": "integer"}}, "required": ["a"]}

# (what it is, the SDK's schema, our text)
OURS = [
    ("request", "JSONRPCRequestSchema", JsonRpcRequest("tools/call", {"name": "echo", "arguments": {"a": 1}}, 7)),
    ("request with a string id", "JSONRPCRequestSchema", JsonRpcRequest("ping", None, "req-1")),
    ("notification", "JSONRPCNotificationSchema", JsonRpcRequest.notification("notifications/initialized")),
    ("notification with params", "JSONRPCNotificationSchema",
     JsonRpcRequest.notification("notifications/progress", {"progressToken": 1, "progress": 0.5})),
    ("response", "JSONRPCResponseSchema", JsonRpcResponse.success(7, {"content": [], "isError": False})),
    ("error response", "JSONRPCErrorResponseSchema",
     JsonRpcResponse.failure(JsonRpcId("r"), JsonRpcError(-32602, "bad", {"field": "a"}))),
    ("tool", "ToolSchema", McpCanonicalToolInfo("echo", "Echo the input", SCHEMA)),
    ("tool without description", "ToolSchema", McpCanonicalToolInfo("t", input_schema={"type": "object"})),
    ("resource", "ResourceSchema", McpCanonicalResourceInfo("mem://a", "a", "A resource", "text/plain")),
    ("bare resource", "ResourceSchema", McpCanonicalResourceInfo("mem://b", "b")),
    ("server info", "ImplementationSchema", McpCanonicalServerInfo("s", "1.0", McpCanonicalServerCapabilities(True))),
    ("capabilities", "ServerCapabilitiesSchema",
     McpCanonicalServerCapabilities(True, True, True, False, True, True, False, True, True, False)),
    ("no capabilities", "ServerCapabilitiesSchema", McpCanonicalServerCapabilities()),
]
# What the SDK is known to refuse, with the member it names: a tool read
# without a schema writes "inputSchema": null, which MCP does not allow; an
# error response to a request whose id was unreadable writes "id": null, as
# JSON-RPC 2.0 requires, where the SDK's schema only allows the member left
# out.
REFUSED = [
    ("tool read without a schema", "ToolSchema", McpCanonicalToolInfo.from_json('{"name":"t"}'), "inputSchema"),
    ("error response without id", "JSONRPCErrorResponseSchema",
     JsonRpcResponse.failure(None, JsonRpcError.parse_error()), "id"),
]


@pytest.fixture(scope="module")
def peer_run(tmp_path_factory):
    folder = npm_install(tmp_path_factory, "mcp-sdk-records", SDK)
    (folder / "records.mjs").write_text(SCRIPT)
    checks = [[schema, record.to_json()] for _, schema, record in OURS]
    checks += [[schema, record.to_json()] for _, schema, record, _ in REFUSED]
    done = subprocess.run(["node", str(folder / "records.mjs")], input=json.dumps(checks), capture_output=True,
                          text=True, timeout=60, cwd=folder)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_the_sdk_accepts_our_texts(peer_run):
    verdicts = peer_run["verdicts"]
    assert {what: v for (what, _, _), v in zip(OURS, verdicts)} == {what: "ok" for what, _, _ in OURS}
    for (what, _, record, member), verdict in zip(REFUSED, verdicts[len(OURS):]):
        print(f"the SDK refuses the {what} {record.to_json()}, as expected: {verdict}")
        assert verdict != "ok" and verdict.startswith(member + ": ")


def test_we_read_what_the_sdk_client_writes(peer_run):
    sent = peer_run["sent"]
    methods = [json.loads(text).get("method") for text in sent]
    assert methods == ["initialize", "notifications/initialized", "tools/list", "tools/call"]
    for text in sent:
        ours = JsonRpcRequest.from_json(text)
        assert json.loads(ours.to_json()) == json.loads(text)
        assert ours.to_dict() == json.loads(text)
    initialize, initialized, _, call = (JsonRpcRequest.from_json(t) for t in sent)
    assert initialized.is_notification() and not initialize.is_notification()
    assert initialize.params["clientInfo"] == {"name": "quorvel-interop", "version": "1.0.0"}
    assert call.params["arguments"] == {"a": 1, "nested": {"b": "é", "z": [True, None, 2.5]}}

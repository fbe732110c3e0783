"""Our stdio server against a client no one here wrote: the official
TypeScript SDK (@modelcontextprotocol/sdk 1.32.3 on Debian's nodejs 20),
installed with npm into a folder of its own, starts mcp_stdio_fixture as its
child (one message per line, as both sides speak), initializes, lists and
calls tools and prompts and reads a resource. A failing tool comes back as
the JSON-RPC error the server core gives it, which the SDK raises as an
McpError with that code and message.

The fixture is the C++ test binary of build/tests/cpp (QUORVEL_MCP_STDIO_FIXTURE
names another). Without node, npm or the fixture the test skips, except
under CI=true, where it fails."""
import json
import os
import subprocess

import pytest

from npm_support import need, npm_install

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
FIXTURE = os.environ.get("QUORVEL_MCP_STDIO_FIXTURE",
                         os.path.join(ROOT, os.environ.get("BUILD_DIR", "build"), "tests", "cpp", "mcp_stdio_fixture"))
SDK = "@modelcontextprotocol/sdk@1.32.3"

SCRIPT = r"""
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const transport = new StdioClientTransport({ command: process.argv[2], args: [] });
let negotiated = null;
transport.setProtocolVersion = (v) => { negotiated = v; };
const client = new Client({ name: "quorvel-interop", version: "1.0.0" });
await client.connect(transport);
const out = { negotiated, server: client.getServerVersion(), capabilities: client.getServerCapabilities() };
out.tools = (await client.listTools()).tools.map((t) => t.name);
out.echo = await client.callTool({ name: "echo", arguments: { a: 1 } });
try {
  out.fail = await client.callTool({ name: "fail", arguments: {} });
} catch (e) {
  out.fail = { code: e.code, message: e.message };
}
out.prompts = (await client.listPrompts()).prompts;
out.prompt = await client.getPrompt({ name: "greet", arguments: { who: "x" } });
out.resource = await client.readResource({ uri: "mem://a" });
await client.ping();
await client.close();
console.log(JSON.stringify(out));
"""


@pytest.fixture(scope="module")
def sdk_dir(tmp_path_factory):
    need(os.access(FIXTURE, os.X_OK), f"the fixture binary is needed: {FIXTURE}")
    folder = npm_install(tmp_path_factory, "mcp-sdk", SDK)
    (folder / "interop.mjs").write_text(SCRIPT)
    return folder


def test_the_official_sdk_speaks_to_our_stdio_server(sdk_dir):
    done = subprocess.run(["node", str(sdk_dir / "interop.mjs"), FIXTURE], capture_output=True, text=True,
                          timeout=60, cwd=sdk_dir)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout.strip().splitlines()[-1])
    # The SDK asks for its newest version; the server answers the newest of
    # its own, which the SDK supports.
    print(f"protocol versions agreed: client SDK 1.32.3 and server negotiated {out['negotiated']}")
    assert out["negotiated"] == "2025-06-18"
    assert out["server"] == {"name": "fixture", "version": "1.0.0"}
    assert out["capabilities"] == {"tools": {"listChanged": False}, "prompts": {"listChanged": False},
                                   "resources": {"listChanged": False, "subscribe": False}}
    assert out["tools"] == ["echo", "fail"]
    assert out["echo"] == {"content": [{"type": "text", "text": '{"a":1}'}], "isError": False}
    assert out["fail"]["code"] == -32602
    assert "tool failed" in out["fail"]["message"]
    assert out["prompts"] == [{"name": "greet", "arguments": [{"name": "who", "required": True}]}]
    assert out["prompt"]["messages"] == [{"role": "user", "content": {"type": "text", "text": "hello"}}]
    assert out["resource"]["contents"] == [{"uri": "mem://a", "mimeType": "text/plain", "text": "A"}]

"""The platform's MCP channel against a client no one here wrote: the
official TypeScript SDK (@modelcontextprotocol/sdk 1.32.3 on Debian's nodejs
20, installed with npm into a folder of its own) with its
StreamableHTTPClientTransport on POST /mcp/message, an allowed Origin among
its request headers. It initializes, lists the tools, calls one and asks for
a prompt, which the channel has none of. Without node or npm the test skips,
except under CI=true, where it fails."""
import json
import os
import shutil
import subprocess

import pytest

from vorda_kit import Platform

SDK = "@modelcontextprotocol/sdk@1.32.3"
ORIGIN = "https://app.example"

SCRIPT = r"""
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const transport = new StreamableHTTPClientTransport(new URL(process.argv[2]), {
  requestInit: { headers: { Origin: process.argv[3] } },
});
const client = new Client({ name: "quorvel-interop", version: "1.0.0" });
const errors = [];
client.onerror = (e) => errors.push(String(e));
await client.connect(transport);
const out = { server: client.getServerVersion(), capabilities: client.getServerCapabilities(),
              protocol: transport.protocolVersion };
out.tools = (await client.listTools()).tools;
out.echo = await client.callTool({ name: "echo", arguments: { a: 1, b: "x" } });
try {
  out.prompt = await client.getPrompt({ name: "greet", arguments: {} });
} catch (e) {
  out.prompt = { code: e.code, message: e.message };
}
await client.close();
out.errors = errors;
console.log(JSON.stringify(out));
"""


def need(condition, why):
    if condition:
        return
    if os.environ.get("CI") == "true":
        pytest.fail(why)
    pytest.skip(why)


@pytest.fixture(scope="module")
def sdk_dir(tmp_path_factory):
    need(shutil.which("node") and shutil.which("npm"), "node and npm are needed")
    folder = tmp_path_factory.mktemp("mcp-sdk")
    done = subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--prefix", str(folder), SDK],
                          capture_output=True, text=True, timeout=300)
    need(done.returncode == 0, f"npm install {SDK} failed: {done.stderr[-500:]}")
    (folder / "interop.mjs").write_text(SCRIPT)
    return folder


def test_the_official_sdk_speaks_to_the_platforms_mcp_channel(sdk_dir):
    spec = {"threads": 2, "mcp": {"allowed_origins": [ORIGIN]},
            "handlers": [{"name": "echo", "kind": "echo", "description": "echoes",
                          "params": [{"name": "a", "type": "integer", "required": True}]}]}
    platform = Platform(spec)
    try:
        done = subprocess.run(["node", str(sdk_dir / "interop.mjs"), platform.url("/mcp/message"), ORIGIN],
                              capture_output=True, text=True, timeout=60, cwd=sdk_dir)
    finally:
        platform.stop()
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout.strip().splitlines()[-1])
    assert out["server"] == {"name": "quorvel-vorda", "version": "4.46.0"}
    assert out["capabilities"] == {"tools": {}}
    assert out["tools"] == [{"name": "echo", "description": "echoes",
                             "inputSchema": {"type": "object", "properties": {"a": {"type": "integer"}},
                                             "required": ["a"]}}]
    assert out["echo"] == {"content": [{"type": "text", "text": '{"a":1,"b":"x"}'}]}
    assert out["prompt"]["code"] == -32602
    assert "prompt not found: greet" in out["prompt"]["message"]
    print(f"SDK 1.32.3 negotiated {out['protocol']}; client errors seen: {out['errors']}")

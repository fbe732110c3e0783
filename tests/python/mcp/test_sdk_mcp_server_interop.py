"""McpServer over stdio against the official TypeScript SDK
(@modelcontextprotocol/sdk 1.32.3 on Debian's nodejs 20, installed with npm
into a folder of its own): the SDK's stdio client starts a python3 child
serving an McpServer, initializes, lists and calls tools (a raising one
comes back as McpError -32603 with the handler's text), renders a prompt
and reads a resource. Without node or npm the test skips, except under
CI=true, where it fails."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

from npm_support import npm_install

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
SDK = "@modelcontextprotocol/sdk@1.32.3"

FIXTURE = textwrap.dedent("""
    from quorvel import _quorvel as q
    s = q.McpServer("py-fixture", "2.0")
    s.register_tool("mixed", "a mixed result", lambda a: {"b": 1, "a": [None, 1.5]})
    def boom(a):
        raise ValueError("boom")
    s.register_tool("boom", "raises", boom)
    s.register_prompt("greet", lambda a: [{"role": "user", "content": "hello " + a["who"]}],
                      arguments=[{"name": "who", "description": "whom"}])
    s.register_dynamic_resource("dyn://a", "a", lambda uri: "read " + uri, mime_type="text/plain")
    s.serve_stdio("unauthenticated")
""")

SCRIPT = r"""
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const transport = new StdioClientTransport({
  command: process.argv[2], args: ["-c", process.argv[3]],
  env: { PATH: process.env.PATH, PYTHONPATH: process.argv[4] },
});
const client = new Client({ name: "quorvel-interop", version: "1.0.0" });
await client.connect(transport);
const out = { server: client.getServerVersion() };
out.tools = (await client.listTools()).tools.map((t) => t.name);
out.mixed = await client.callTool({ name: "mixed", arguments: {} });
try {
  out.boom = await client.callTool({ name: "boom", arguments: {} });
} catch (e) {
  out.boom = { code: e.code, message: e.message };
}
out.prompt = await client.getPrompt({ name: "greet", arguments: { who: "x" } });
out.resource = await client.readResource({ uri: "dyn://a" });
await client.close();
console.log(JSON.stringify(out));
"""


@pytest.fixture(scope="module")
def sdk_dir(tmp_path_factory):
    folder = npm_install(tmp_path_factory, "mcp-sdk-server", SDK)
    (folder / "interop.mjs").write_text(SCRIPT)
    return folder


def test_the_official_sdk_client_reaches_a_python_mcp_server(sdk_dir):
    done = subprocess.run(["node", str(sdk_dir / "interop.mjs"), sys.executable, FIXTURE, os.path.join(ROOT, "python")],
                          capture_output=True, text=True, timeout=120, cwd=sdk_dir)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout.strip().splitlines()[-1])
    assert out["server"] == {"name": "py-fixture", "version": "2.0"}
    assert out["tools"] == ["mixed", "boom"]
    assert out["mixed"]["content"] == [{"type": "text", "text": '{"a":[null,1.5],"b":1}'}]
    assert out["boom"]["code"] == -32603
    assert "invalid input: Python tool handler raised: boom" in out["boom"]["message"]
    assert out["prompt"]["messages"] == [{"role": "user", "content": {"type": "text", "text": "hello x"}}]
    assert out["resource"]["contents"] == [{"uri": "dyn://a", "mimeType": "text/plain", "text": "read dyn://a"}]

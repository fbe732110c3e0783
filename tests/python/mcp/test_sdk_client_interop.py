"""McpClient and OAuth2Client against peers no one here wrote: the official
TypeScript SDK (@modelcontextprotocol/sdk 1.32.3 on Debian's nodejs 20,
installed with npm into a folder of its own). Its Streamable HTTP server
(stateful: the session id initialize hands out is required after it)
serves a tool and a resource to McpClient over http_transport, blocking and
awaited; its authorization-server router, with the SDK's in-memory demo
provider on loopback http, issues a code for our PKCE request and redeems
it only with the matching verifier. Without node or npm the tests skip,
except under CI=true, where they fail."""
import asyncio
import json
import subprocess
import urllib.error
import urllib.parse
import urllib.request

import pytest

from npm_support import npm_install
from quorvel import _quorvel as q

SDK = "@modelcontextprotocol/sdk@1.32.3"

MCP_SERVER = r"""
import http from "node:http";
import { randomUUID } from "node:crypto";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { z } from "zod";

const server = new McpServer({ name: "sdk-interop", version: "1.2.3" });
server.tool("echo", { text: z.string() }, async ({ text }) => ({ content: [{ type: "text", text: `echo: ${text}` }] }));
server.resource("note", "mem://note", async (uri) => ({ contents: [{ uri: uri.href, text: "a note" }] }));
const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: () => randomUUID() });
await server.connect(transport);
function readBody(req) {
  return new Promise((resolve) => {
    let data = "";
    req.on("data", (c) => (data += c));
    req.on("end", () => resolve(data ? JSON.parse(data) : undefined));
  });
}
const httpServer = http.createServer(async (req, res) => transport.handleRequest(req, res, await readBody(req)));
httpServer.listen(0, "127.0.0.1", () => console.log(`port ${httpServer.address().port}`));
"""

AUTH_SERVER = r"""
import http from "node:http";
import express from "express";
import { mcpAuthRouter } from "@modelcontextprotocol/sdk/server/auth/router.js";
import { DemoInMemoryAuthProvider } from "@modelcontextprotocol/sdk/examples/server/demoInMemoryOAuthProvider.js";

const provider = new DemoInMemoryAuthProvider();
await provider.clientsStore.registerClient({
  client_id: "quorvel-test", redirect_uris: ["http://localhost/cb"], token_endpoint_auth_method: "none",
  grant_types: ["authorization_code"], response_types: ["code"],
});
const app = express();
const httpServer = http.createServer(app);
httpServer.listen(0, "127.0.0.1", () => {
  const port = httpServer.address().port;
  app.use(mcpAuthRouter({ provider, issuerUrl: new URL(`http://localhost:${port}`) }));
  console.log(`port ${port}`);
});
"""


@pytest.fixture(scope="module")
def sdk_dir(tmp_path_factory):
    folder = npm_install(tmp_path_factory, "mcp-sdk-client", SDK)
    (folder / "mcp_server.mjs").write_text(MCP_SERVER)
    (folder / "auth_server.mjs").write_text(AUTH_SERVER)
    return folder


def started(folder, script):
    """The node server of `script` and the port it printed."""
    proc = subprocess.Popen(["node", str(folder / script)], cwd=folder, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    if not line.startswith("port "):
        proc.kill()
        pytest.fail(f"{script} did not start: {line}{proc.stderr.read()[-2000:]}")
    return proc, int(line.split()[1])


@pytest.fixture
def sdk_server(sdk_dir):
    proc, port = started(sdk_dir, "mcp_server.mjs")
    yield f"http://127.0.0.1:{port}/mcp"
    proc.kill()
    proc.wait()


@pytest.fixture
def auth_server(sdk_dir):
    proc, port = started(sdk_dir, "auth_server.mjs")
    yield port
    proc.kill()
    proc.wait()


def test_the_client_against_the_sdk_streamable_http_server(sdk_server):
    c = q.McpClient(q.http_transport(sdk_server, trusted=True), timeout_ms=20000)
    info = c.initialize()
    assert (info.name, info.version, info.capabilities.has_tools()) == ("sdk-interop", "1.2.3", True)
    tools = c.list_tools()
    assert [t.name for t in tools] == ["echo"]
    assert tools[0].input_schema["properties"] == {"text": {"type": "string"}}
    assert c.call_tool("echo", {"text": "hi"}) == {"content": [{"text": "echo: hi", "type": "text"}]}
    assert [(r.uri, r.name) for r in c.list_resources()] == [("mem://note", "note")]
    assert c.read_resource("mem://note") == {"contents": [{"text": "a note", "uri": "mem://note"}]}
    assert c.ping() is None
    # The SDK refuses arguments its schema does not take, as a flagged
    # result or as a JSON-RPC error; either way no echo.
    try:
        refused = c.call_tool("echo", {"text": 5})
        assert refused.get("isError") is True
    except RuntimeError as e:
        assert str(e).startswith("MCP tool execution error: ")

    async def awaited():
        echoed = await c.call_tool_async("echo", {"text": "async"})
        listed, read = await asyncio.gather(c.list_tools_async(), c.read_resource_async("mem://note"))
        return echoed, listed, read

    echoed, listed, read = asyncio.run(awaited())
    assert echoed == {"content": [{"text": "echo: async", "type": "text"}]}
    assert [t.name for t in listed] == ["echo"]
    assert read["contents"][0]["text"] == "a note"


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def authorize(url):
    """The query of the redirect the authorization endpoint answers with."""
    opener = urllib.request.build_opener(_NoRedirect)
    try:
        opener.open(url, timeout=20)
    except urllib.error.HTTPError as e:
        assert e.code == 302, e.read()
        location = e.headers["Location"]
        assert location.startswith("http://localhost/cb?")
        return dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(location).query))
    pytest.fail("the authorization endpoint did not redirect")


def test_the_pkce_pair_is_accepted_by_the_sdk_authorization_server(auth_server):
    base = f"http://localhost:{auth_server}"
    c = q.OAuth2Client("quorvel-test", base + "/token", authorization_endpoint=base + "/authorize",
                       redirect_uri="http://localhost/cb", scopes=["mcp:tools"], allow_insecure_localhost=True)
    req = c.build_authorization_request()
    answer = authorize(req.authorization_url)
    assert c.verify_state(req.state, answer["state"]) is None
    token = c.redeem_authorization_code(answer["code"], req.verifier)
    assert (token.token_type.lower(), token.expires_in, token.scope) == ("bearer", 3600, "mcp:tools")
    assert len(token.access_token) >= 32

    # Another flow redeemed with the first flow's verifier is refused.
    other = c.build_authorization_request()
    code = authorize(other.authorization_url)["code"]
    with pytest.raises(RuntimeError) as e:
        c.redeem_authorization_code(code, req.verifier)
    assert str(e.value) == "token endpoint rejected request: status=400 oauth_error=invalid_grant"
    with pytest.raises(ValueError):
        c.verify_state(other.state, req.state)


def test_the_sdk_metadata_names_the_endpoints_we_were_given(auth_server):
    base = f"http://localhost:{auth_server}"
    with urllib.request.urlopen(base + "/.well-known/oauth-authorization-server", timeout=20) as r:
        meta = json.load(r)
    assert (meta["authorization_endpoint"], meta["token_endpoint"]) == (base + "/authorize", base + "/token")
    assert "S256" in meta["code_challenge_methods_supported"]

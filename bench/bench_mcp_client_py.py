"""The MCP client bindings from Python, each beside its peer.

  stdio   tools/call of an echo tool, p50 of 10,000 calls a round. Ours:
          McpClient over stdio_transport to a python3 child serving the
          module's McpServer (serve_stdio). Peer: the official TypeScript
          SDK's own pair (@modelcontextprotocol/sdk 1.32.3 on Debian's
          nodejs 20, installed with npm into a temporary folder): its Client
          and StdioClientTransport to a node child serving its McpServer
          with the same tool over StdioServerTransport, timed in node.
          Goal: our p50 at most 0.5x the SDK's.
  pkce    OAuth2Client.build_authorization_request beside a Python
          reference (secrets.token_bytes, hashlib.sha256, base64url,
          urllib.parse.urlencode of the same pairs). Goal: at least 3x.

Rounds alternate between the two sides; each side prints its median and
spread and the ratio of the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_mcp_client_py.py [stdio] [pkce]
"""
import base64
import hashlib
import json
import os
import secrets
import shutil
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time
import urllib.parse

import bench_support as bs
from quorvel import _quorvel as q

ROUNDS = bs.rounds(5)
CALLS = 10_000
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
SDK = "@modelcontextprotocol/sdk@1.32.3"

OUR_SERVER = textwrap.dedent(f"""
    import sys
    sys.path.insert(0, {os.path.join(ROOT, "python")!r})
    from quorvel import _quorvel as q
    s = q.McpServer("bench", "1.0")
    s.register_tool("echo", "echo", lambda a: a)
    s.serve_stdio("unauthenticated")
""")

SDK_SERVER = r"""
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { z } from "zod";
const server = new McpServer({ name: "bench", version: "1.0" });
server.tool("echo", { text: z.string() }, async (a) => ({ content: [{ type: "text", text: JSON.stringify(a) }] }));
await server.connect(new StdioServerTransport());
"""

SDK_CLIENT = r"""
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
const calls = Number(process.argv[3]);
const client = new Client({ name: "bench", version: "1.0" });
await client.connect(new StdioClientTransport({ command: "node", args: [process.argv[2]] }));
const times = [];
for (let i = 0; i < calls; i++) {
  const t0 = process.hrtime.bigint();
  await client.callTool({ name: "echo", arguments: { text: "hi" } });
  times.push(Number(process.hrtime.bigint() - t0) / 1e9);
}
times.sort((a, b) => a - b);
console.log(JSON.stringify({ p50: times[Math.floor(times.length / 2)] }));
await client.close();
"""


def p50(samples):
    return sorted(samples)[len(samples) // 2]


def stdio_section():
    if not (shutil.which("node") and shutil.which("npm")):
        print("stdio: node and npm are needed; skipped")
        return
    folder = tempfile.mkdtemp(prefix="quorvel-bench-mcp-")
    done = subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--prefix", folder, SDK],
                          capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        print("stdio: npm install failed; skipped:", done.stderr[-300:])
        return
    with open(os.path.join(folder, "server.mjs"), "w") as f:
        f.write(SDK_SERVER)
    with open(os.path.join(folder, "client.mjs"), "w") as f:
        f.write(SDK_CLIENT)
    server_py = os.path.join(folder, "our_server.py")
    with open(server_py, "w") as f:
        f.write(OUR_SERVER)

    def ours():
        c = q.McpClient(q.stdio_transport(sys.executable, [server_py]))
        c.initialize()
        out = c.call_tool("echo", {"text": "hi"})
        assert json.loads(out["content"][0]["text"]) == {"text": "hi"}, out
        times = []
        for _ in range(CALLS):
            t0 = time.perf_counter()
            c.call_tool("echo", {"text": "hi"})
            times.append(time.perf_counter() - t0)
        return p50(times)

    def peer():
        run = subprocess.run(["node", os.path.join(folder, "client.mjs"), os.path.join(folder, "server.mjs"),
                              str(CALLS)], capture_output=True, text=True, cwd=folder, timeout=600)
        assert run.returncode == 0, run.stderr
        return json.loads(run.stdout.strip().splitlines()[-1])["p50"]

    mine, theirs = [], []
    for _ in range(ROUNDS):
        mine.append(ours())
        theirs.append(peer())
    report("stdio tools/call p50", mine, theirs, goal=lambda r: r <= 0.5, goal_text="<= 0.5x")
    shutil.rmtree(folder, ignore_errors=True)


def pkce_section():
    endpoint = "https://as.example/authorize"
    c = q.OAuth2Client("app", "https://as.example/token", authorization_endpoint=endpoint,
                       redirect_uri="https://app.example/cb", scopes=["read", "write"])

    def reference():
        verifier = base64.urlsafe_b64encode(secrets.token_bytes(32)).rstrip(b"=").decode()
        state = base64.urlsafe_b64encode(secrets.token_bytes(32)).rstrip(b"=").decode()
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        query = urllib.parse.urlencode([("response_type", "code"), ("client_id", "app"),
                                        ("redirect_uri", "https://app.example/cb"), ("state", state),
                                        ("code_challenge", challenge), ("code_challenge_method", "S256"),
                                        ("scope", "read write")])
        return endpoint + "?" + query, verifier, state

    ours_url = c.build_authorization_request().authorization_url
    ref_url = reference()[0]
    strip = lambda u: [k for k, _ in urllib.parse.parse_qsl(urllib.parse.urlsplit(u).query)]  # noqa: E731
    bs.require_equal(strip(ours_url) == strip(ref_url), "both build the same query keys in the same order")
    n = 20_000
    mine, theirs = [], []
    for _ in range(ROUNDS):
        mine.append(bs.best(c.build_authorization_request, n, repeat=1))
        theirs.append(bs.best(reference, n, repeat=1))
    report("build_authorization_request", mine, theirs, goal=lambda r: r >= 3, goal_text=">= 3x", speedup=True)


def report(name, mine, theirs, goal, goal_text, speedup=False):
    m, t = statistics.median(mine), statistics.median(theirs)
    ratio = t / m if speedup else m / t
    print(f"{name} (load {open('/proc/loadavg').read().split()[0]}, {len(mine)} rounds):")
    print(f"  ours  {m * 1e6:9.2f} us  [{min(mine) * 1e6:.2f}-{max(mine) * 1e6:.2f}]")
    print(f"  peer  {t * 1e6:9.2f} us  [{min(theirs) * 1e6:.2f}-{max(theirs) * 1e6:.2f}]")
    what = "speed-up" if speedup else "ours/peer"
    print(f"  {what} {ratio:.2f}x, goal {goal_text} {bs.verdict(goal(ratio))}")


if __name__ == "__main__":
    if bs.section_wanted("stdio"):
        stdio_section()
    if bs.section_wanted("pkce"):
        pkce_section()
    sys.exit(0)

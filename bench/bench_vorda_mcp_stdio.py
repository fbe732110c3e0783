"""An echo tool called over stdio by the official TypeScript SDK's client
(@modelcontextprotocol/sdk 1.32.3 on Debian's nodejs 20, npm-installed
into a temporary folder):

  ours  McpServer.serve_stdio in a python3 child, the tool a Python lambda
  peer  the SDK's own McpServer on its StdioServerTransport in a node
        child, the tool a JavaScript function

Each round starts the server, initializes, then calls the tool CALLS times
one after another and takes the median latency of a call; rounds alternate
between the two sides. Goal: ours p50 at most 0.7x the peer's.

Run after a build: /usr/bin/python3 bench/bench_vorda_mcp_stdio.py
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import bench_support as bs

ROUNDS = bs.rounds(3)
CALLS = int(os.environ.get("QUORVEL_BENCH_CALLS", "2000"))
SDK = "@modelcontextprotocol/sdk@1.32.3"

OURS = """
from quorvel import _quorvel as q
s = q.McpServer("bench", "1.0")
s.register_tool("echo", "echoes", lambda a: a)
s.serve_stdio("unauthenticated")
"""

PEER = r"""
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { z } from "zod";
const server = new McpServer({ name: "bench", version: "1.0" });
server.tool("echo", { text: z.string() }, async (a) => ({ content: [{ type: "text", text: JSON.stringify(a) }] }));
await server.connect(new StdioServerTransport());
"""

CLIENT = r"""
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
const [command, ...args] = JSON.parse(process.argv[2]);
const calls = Number(process.argv[3]);
const transport = new StdioClientTransport({ command, args, env: { PATH: process.env.PATH, PYTHONPATH: process.env.PYTHONPATH || "" } });
const client = new Client({ name: "bench", version: "1.0" });
await client.connect(transport);
const times = [];
let last = null;
for (let i = 0; i < calls; i++) {
  const t = process.hrtime.bigint();
  last = await client.callTool({ name: "echo", arguments: { text: "hello " + (i % 10) } });
  times.push(Number(process.hrtime.bigint() - t) / 1e3);
}
await client.close();
times.sort((a, b) => a - b);
console.log(JSON.stringify({ p50: times[times.length >> 1], last }));
"""


def run(folder, command):
    env = dict(os.environ, PYTHONPATH=os.path.join(bs.ROOT, "python"))
    done = subprocess.run(["node", os.path.join(folder, "client.mjs"), json.dumps(command), str(CALLS)], cwd=folder,
                          capture_output=True, text=True, check=True, env=env, timeout=600)
    out = json.loads(done.stdout.strip().splitlines()[-1])
    # Both sides must really have answered the tool, not an error.
    text = out["last"]["content"][0]["text"]
    if out["last"].get("isError") or json.loads(text) != {"text": f"hello {(CALLS - 1) % 10}"}:
        sys.exit(f"{command[0]}: unexpected answer {out['last']}")
    return out


def main():
    if not shutil.which("node") or not shutil.which("npm"):
        sys.exit("node and npm are needed")
    folder = tempfile.mkdtemp(prefix="quorvel-bench-mcp-")
    try:
        subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--prefix", folder, SDK], check=True,
                       capture_output=True, timeout=300)
        for name, text in (("client.mjs", CLIENT), ("peer.mjs", PEER)):
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        sides = {"ours": [sys.executable, "-c", OURS], "peer": ["node", os.path.join(folder, "peer.mjs")]}
        p50 = {"ours": [], "peer": []}
        for r in range(ROUNDS):
            for side in (("ours", "peer") if r % 2 == 0 else ("peer", "ours")):
                out = run(folder, sides[side])
                p50[side].append(out["p50"])
            print(f"round {r + 1}: ours p50 {p50['ours'][-1]:.1f} us   peer p50 {p50['peer'][-1]:.1f} us", flush=True)
        ours, peer = statistics.median(p50["ours"]), statistics.median(p50["peer"])
        spread = {k: (max(v) - min(v)) / statistics.median(v) * 100 for k, v in p50.items()}
        ratio = ours / peer
        print(f"echo tool over stdio, SDK 1.32.3 client, {CALLS} calls a round, {ROUNDS} rounds")
        print(f"  McpServer (ours)   p50 {ours:.1f} us (spread {spread['ours']:.0f}%)")
        print(f"  SDK McpServer      p50 {peer:.1f} us (spread {spread['peer']:.0f}%)")
        print(f"  ratio {ratio:.2f}x   goal <= 0.7x: {'met' if ratio <= 0.7 else 'missed'}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

"""The platform's MCP tool call against FastAPI on uvicorn.

POST /mcp/message with a JSON-RPC "tools/call" of an echo tool, driven by
wrk -t4 -c128 for 10 s a round, three alternating rounds: the platform's
fixture (tests/cpp/vorda/fixture: the Origin and Host gate, the request
record reader, the dispatch, the arguments walker, the handler call, the
result walker and the reply writer) on one thread, beside FastAPI 0.92 with
one uvicorn 0.17.6 worker whose endpoint reads the same request and answers
the same reply. Prints each round's requests/s, the medians, the ratio and
the spread. Goal: 5x.

Needs wrk, python3-fastapi and python3-uvicorn (scripts/deps.sh).
"""
import json
import os
import shutil
import statistics
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_support import rounds  # noqa: E402
from bench_vorda_server import GOAL, SECONDS, run_wrk, start_fastapi, start_fixture  # noqa: E402

ORIGIN = "https://bench.example"
BODY = json.dumps({"jsonrpc": "2.0", "method": "tools/call", "id": 1,
                   "params": {"name": "echo", "arguments": {"name": "world", "count": 3, "tags": ["a", "b"]}}},
                  separators=(",", ":"))
SPEC = json.dumps({"threads": 1, "handlers": [{"name": "echo", "kind": "echo"}],
                   "mcp": {"allowed_origins": [ORIGIN]}})

# The same exchange as plain FastAPI code: the Origin check, the request's
# members, the tool lookup, the result as compact key-ordered JSON text in
# one text content item.
FASTAPI_APP = r'''
import json
import sys
from fastapi import FastAPI, Request
from fastapi.responses import JSONResponse, PlainTextResponse
import uvicorn

app = FastAPI()
TOOLS = {"echo": lambda args: args}

@app.post("/mcp/message")
async def message(request: Request):
    if request.headers.get("origin") != "https://bench.example":
        return PlainTextResponse("origin not allowed", status_code=403)
    body = await request.json()
    params = body.get("params") or {}
    tool = TOOLS.get(params.get("name"))
    if tool is None:
        return {"jsonrpc": "2.0", "id": body.get("id"),
                "error": {"code": -32602, "message": "tool not found: %s" % params.get("name")}}
    text = json.dumps(tool(params.get("arguments") or {}), separators=(",", ":"), sort_keys=True)
    return {"jsonrpc": "2.0", "id": body.get("id"), "result": {"content": [{"text": text, "type": "text"}]}}

uvicorn.run(app, host="127.0.0.1", port=int(sys.argv[1]), log_level="warning", access_log=False, lifespan="off")
'''

WRK_SCRIPT = f'''
wrk.method = "POST"
wrk.body = '{BODY}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Origin"] = "{ORIGIN}"
'''


def answer(port):
    req = urllib.request.Request(f"http://127.0.0.1:{port}/mcp/message", data=BODY.encode(),
                                 headers={"Content-Type": "application/json", "Origin": ORIGIN})
    with urllib.request.urlopen(req) as r:
        return json.loads(r.read())


def main():
    if shutil.which("wrk") is None:
        raise SystemExit("wrk is missing (scripts/deps.sh installs it)")
    n = rounds(3)
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "post.lua")
        with open(script, "w") as f:
            f.write(WRK_SCRIPT)
        ours, ours_port = start_fixture(SPEC)
        peer, peer_port = start_fastapi(folder, FASTAPI_APP)
        try:
            a, b = answer(ours_port), answer(peer_port)
            if a != b:
                raise SystemExit(f"the two servers answer differently: {a} vs {b}")
            print(f"both answer {json.dumps(a, separators=(',', ':'))}")
            ours_rps, peer_rps = [], []
            for i in range(n):
                ours_rps.append(run_wrk(ours_port, script, "/mcp/message"))
                peer_rps.append(run_wrk(peer_port, script, "/mcp/message"))
                print(f"round {i + 1}: vorda {ours_rps[-1]:,.0f} req/s   FastAPI {peer_rps[-1]:,.0f} req/s", flush=True)
        finally:
            for p in (ours, peer):
                p.terminate()
                p.wait()
    mo, mp = statistics.median(ours_rps), statistics.median(peer_rps)
    spread = lambda xs: (max(xs) - min(xs)) / statistics.median(xs) * 100  # noqa: E731
    print(f"POST /mcp/message tools/call echo, wrk -t4 -c128, {n} x {SECONDS} s, one server thread each")
    print(f"  vorda_fixture   {mo:12,.0f} req/s  (spread {spread(ours_rps):.1f}%)")
    print(f"  FastAPI+uvicorn {mp:12,.0f} req/s  (spread {spread(peer_rps):.1f}%)")
    ratio = mo / mp
    print(f"  ratio {ratio:.2f}x   goal {GOAL:.0f}x: {'met' if ratio >= GOAL else 'missed'}")


if __name__ == "__main__":
    main()

"""A scripted MCP server for the stdio client's tests, speaking Content-Length
frames on its standard streams: python3 mcp_peer.py <scenario>.

Scenarios:
  serve          answers initialize, tools/list, tools/call (echo: the
                 arguments back as text; flagged: a result with isError
                 true; nested: members out of key order; any other name
                 error -32601 "no such tool"), resources/list,
                 resources/read and ping;
                 notifications get nothing; ends at the end of its input
  version=V      as serve, negotiating protocolVersion V
  capture        answers every request with {"raw": <its frame as read>}
  slow=S         as serve, each reply S seconds late
  silent         reads every request and answers none
  exit           ends at once
  stubborn       ignores SIGTERM, answers one request (so the caller knows
                 it is set), then ignores the end of its input; runs until
                 killed
"""

import json
import signal
import sys
import time

STDIN = sys.stdin.buffer
STDOUT = sys.stdout.buffer


def read_frame():
    raw = b""
    length = None
    while True:
        line = STDIN.readline()
        if not line:
            return None, raw
        raw += line
        text = line.rstrip(b"\r\n")
        if not text:
            break
        if text.startswith(b"Content-Length: "):
            length = int(text[len(b"Content-Length: "):])
    body = STDIN.read(length or 0)
    return body, raw + body


def write(message):
    body = json.dumps(message, separators=(",", ":")).encode()
    STDOUT.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
    STDOUT.flush()


def answer(request, version):
    method = request.get("method")
    params = request.get("params") or {}
    if method == "initialize":
        return {"protocolVersion": version, "capabilities": {"tools": {"listChanged": False}},
                "serverInfo": {"name": "peer", "version": "0.1"}}
    if method == "tools/list":
        return {"tools": [{"name": "echo", "description": "says it back", "inputSchema": {"type": "object"}}]}
    if method == "tools/call":
        if params.get("name") == "flagged":
            return {"content": [{"type": "text", "text": "it failed"}], "isError": True}
        if params.get("name") == "nested":
            return {"z": 1, "a": {"y": [{"q": 1, "b": 2}], "c": None}}
        if params.get("name") != "echo":
            return {"error": {"code": -32601, "message": "no such tool"}}
        return {"content": [{"type": "text", "text": json.dumps(params.get("arguments"), separators=(",", ":"))}],
                "isError": False}
    if method == "resources/list":
        return {"resources": [{"uri": "mem://a", "name": "a"}]}
    if method == "resources/read":
        return {"contents": [{"uri": params.get("uri"), "text": "A"}]}
    if method == "ping":
        return {}
    return {"error": {"code": -32601, "message": "Method not found: %s" % method}}


def serve(version="2025-06-18", delay=0.0):
    while True:
        body, _ = read_frame()
        if body is None:
            return
        request = json.loads(body)
        if "id" not in request:
            continue
        result = answer(request, version)
        if delay:
            time.sleep(delay)
        if "error" in result:
            write({"jsonrpc": "2.0", "id": request["id"], "error": result["error"]})
        else:
            write({"jsonrpc": "2.0", "id": request["id"], "result": result})


def main():
    scenario = sys.argv[1] if len(sys.argv) > 1 else "serve"
    if scenario == "serve":
        serve()
    elif scenario.startswith("version="):
        serve(version=scenario.split("=", 1)[1])
    elif scenario.startswith("slow="):
        serve(delay=float(scenario.split("=", 1)[1]))
    elif scenario == "capture":
        while True:
            body, raw = read_frame()
            if body is None:
                return
            request = json.loads(body)
            if "id" in request:
                write({"jsonrpc": "2.0", "id": request["id"], "result": {"raw": raw.decode()}})
    elif scenario == "silent":
        while read_frame()[0] is not None:
            pass
    elif scenario == "exit":
        return
    elif scenario == "stubborn":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        body, _ = read_frame()
        if body is not None:
            write({"jsonrpc": "2.0", "id": json.loads(body).get("id"), "result": {}})
        STDIN.read()
        while True:
            time.sleep(60)


if __name__ == "__main__":
    main()

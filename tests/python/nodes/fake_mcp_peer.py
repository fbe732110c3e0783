#!/usr/bin/python3
"""A scripted MCP server on standard input and output, framed with
Content-Length headers. The first argument picks the script:

  echo       answers every request; the tools/call result holds the tool
             name, its arguments, every message seen and the peer's pid
  version    answers initialize with protocolVersion 1999-01-01
  noversion  answers initialize without a protocolVersion
  rpcerror   answers tools/call with a JSON-RPC error
  noresult   answers tools/call with neither result nor error
  slow       never answers tools/call
  crash      writes half a frame for tools/call, then dies
  chatty     sends a notification and a request of its own before answering

Every initialize appends the peer's arguments to <its own directory>/calls.log.
When it starts, the peer writes its pid to
<its own directory>/<script>.pid, so a test can check it was reaped."""
import json
import os
import sys
import time

MODE = sys.argv[1] if len(sys.argv) > 1 else "echo"
HERE = os.path.dirname(os.path.abspath(__file__))
inp = sys.stdin.buffer
out = sys.stdout.buffer


def read_message():
    length = None
    while True:
        line = inp.readline()
        if not line:
            return None
        line = line.strip()
        if not line:
            break
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    return json.loads(inp.read(length))


def send(message):
    body = json.dumps(message).encode()
    out.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
    out.flush()


def note_pid():
    with open(os.path.join(HERE, MODE + ".pid"), "w") as f:
        f.write(str(os.getpid()))


# Written at start, not at tools/call: on a loaded machine a short timeout
# can fire while the peer is still starting, and the test must still find
# the process it expects to be reaped.
note_pid()
seen = []
while True:
    msg = read_message()
    if msg is None:
        break
    seen.append(msg)
    method = msg.get("method")
    if method == "initialize":
        with open(os.path.join(HERE, "calls.log"), "a") as f:
            f.write(" ".join(sys.argv[1:]) + "\n")
        version = {"version": "1999-01-01"}.get(MODE, "2025-06-18")
        result = {"capabilities": {}, "serverInfo": {"name": "fake", "version": "1"}}
        if MODE != "noversion":
            result["protocolVersion"] = version
        send({"jsonrpc": "2.0", "id": msg["id"], "result": result})
    elif method == "tools/call":
        if MODE == "slow":
            time.sleep(3600)
        if MODE == "crash":
            out.write(b"Content-Length: 500\r\n\r\n{\"jsonrpc\"")
            out.flush()
            os._exit(3)
        if MODE == "rpcerror":
            send({"jsonrpc": "2.0", "id": msg["id"], "error": {"code": -32601, "message": "no such tool"}})
            continue
        if MODE == "noresult":
            send({"jsonrpc": "2.0", "id": msg["id"]})
            continue
        if MODE == "chatty":
            send({"jsonrpc": "2.0", "method": "notifications/progress", "params": {}})
            send({"jsonrpc": "2.0", "id": 99, "method": "roots/list"})
        params = msg["params"]
        send({"jsonrpc": "2.0", "id": msg["id"],
              "result": {"tool": params["name"], "arguments": params["arguments"], "seen": seen,
                         "pid": os.getpid(), "argv": sys.argv[1:]}})

"""A forwarder drains an InMemoryMessageBus one message at a time and relays
each dict over loopback HTTP to a child process that rebuilds it with a bus
of its own and journals it before acknowledging. The child is killed with
SIGKILL mid-stream: every acknowledged message is in its journal, whole and
equal, and every other message is still held by the forwarder or queued."""
import json
import os
import signal
import subprocess
import sys

import httpx

import quorvel
from quorvel import _quorvel as q

CHILD = r"""
import http.server, json, os, sys
from quorvel import _quorvel as q
journal = open(sys.argv[1], "a", encoding="utf-8")
bus = q.InMemoryMessageBus()

class Relay(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        m = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        bus.send(m["from_agent"], m["to_agent"], m["payload"])
        (rebuilt,) = bus.receive(m["to_agent"])
        rebuilt["original_id"] = m["id"]
        journal.write(json.dumps(rebuilt) + "\n")
        journal.flush()
        os.fsync(journal.fileno())
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass

server = http.server.HTTPServer(("127.0.0.1", 0), Relay)
print(server.server_address[1], flush=True)
server.serve_forever()
"""

TOTAL = 3000


def test_killed_receiver_loses_no_acknowledged_message(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(quorvel.__file__)))
    journal = tmp_path / "journal.jsonl"
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(journal)], env=env, stdout=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, text=True)
    bus = q.InMemoryMessageBus()
    protocol = q.A2AProtocol(q.AgentRegistry(), bus)
    sent = {}
    for i in range(TOTAL):
        payload = {"n": i, "text": "é" * (i % 7), "nested": [i, {"k": None}]}
        sent[i] = payload
        bus.send("fwd", "remote", payload)
    acked, held = [], []
    try:
        port = int(child.stdout.readline())
        kill_after = TOTAL // 3
        with httpx.Client(timeout=5.0) as client:
            while True:
                m = protocol.receive_message("remote")
                if m is None:
                    break
                if len(acked) == kill_after:
                    # Mid-stream: the next relays meet a dead receiver.
                    child.send_signal(signal.SIGKILL)
                    child.wait()
                try:
                    r = client.post(f"http://127.0.0.1:{port}/", content=json.dumps(m),
                                    headers={"Content-Type": "application/json"})
                    ok = r.status_code == 200
                except httpx.HTTPError:
                    ok = False
                if ok:
                    acked.append(m)
                else:
                    held.append(m)
                    break
    finally:
        if child.poll() is None:
            child.send_signal(signal.SIGKILL)
            child.wait()
    assert len(acked) == kill_after
    journaled = {}
    for line in journal.read_text(encoding="utf-8").splitlines():
        entry = json.loads(line)  # every line whole
        journaled[entry["original_id"]] = entry
    for m in acked:
        entry = journaled[m["id"]]
        assert (entry["from_agent"], entry["to_agent"], entry["payload"]) == (m["from_agent"], m["to_agent"],
                                                                              m["payload"])
        assert entry["payload"] == sent[m["payload"]["n"]]
    # Nothing lost on our side: the acknowledged, the one held and the queued
    # make up every message, each once and in order.
    rest = bus.receive("remote")
    order = [m["payload"]["n"] for m in acked + held + rest]
    assert order == list(range(TOTAL))

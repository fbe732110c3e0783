"""Webhook URLs carry secrets: for each HTTP alert type, a target URL with a
token in its user information, its path and its query, aimed at a closed
port, at a server that never answers and at one answering 500. No output,
error text or log line may hold any of the tokens. The cases run in a child
process (at debug level for the nodes' own events, warn for everything) so
its whole log can be read; the never-answering cases run side by side, each
bounded by the 10-second limit of one attempt."""
import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
KIT = os.path.dirname(HERE)
TOKENS = ["Us3rT0ken", "Pa55T0ken", "PathT0ken9", "QueryT0ken7"]

CHILD = r"""
import json, socket, sys, threading
sys.path.insert(0, sys.argv[1])
from quorvel import _quorvel as q
from net_kit import FakeHttpServer, Reply

def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port

silent = FakeHttpServer(); silent.script([Reply(silent=True)])
failing = FakeHttpServer(); failing.script([Reply(500, "PathT0ken9 echoed back")])
TARGETS = {
    "closed": ("127.0.0.1:%d" % closed_port(), 1),
    "silent": ("127.0.0.1:%d" % silent.port, 0),
    "500": ("127.0.0.1:%d" % failing.port, 1),
}
TYPES = ["AlertNode", "SlackAlertNode", "TeamsAlertNode", "DiscordAlertNode", "PagerDutyAlertNode"]

def one(type_name, case, out):
    where, retries = TARGETS[case]
    url = "http://Us3rT0ken:Pa55T0ken@%s/hooks/PathT0ken9/x?token=QueryT0ken7&v=1" % where
    config = {"max_retries": retries}
    if type_name == "PagerDutyAlertNode":
        config["events_url"] = url
        inputs = {"routing_key": "k", "summary": "s"}
    else:
        inputs = {"webhook_url": url, "message": "m"}
    registry = q.NodeRegistry()
    b = q.WorkflowBuilder()
    b.add_node(type_name, "n", config)
    try:
        result = q.Runtime(registry).execute(b.build(registry), inputs)["results"]["n"]
        out.append([type_name, case, json.dumps(result)])
    except RuntimeError as e:
        out.append([type_name, case, "error: " + str(e)])

out = []
threads = [threading.Thread(target=one, args=(t, c, out)) for t in TYPES for c in TARGETS]
for t in threads: t.start()
for t in threads: t.join()
silent.close(); failing.close()
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def attempts():
    env = {k: v for k, v in os.environ.items() if k in ("PATH", "PYTHONPATH", "LD_LIBRARY_PATH")}
    env["QUORVEL_LOG"] = "warn"
    proc = subprocess.run([sys.executable, "-c", CHILD, KIT], env=env, capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr[-4000:]
    return json.loads(proc.stdout), proc.stderr


def test_every_case_ends_in_outputs(attempts):
    results, log = attempts
    assert len(results) == 15
    by_case = {(t, c): json.loads(text) for t, c, text in results}
    for (type_name, case), out in by_case.items():
        assert out["sent"] is False, (type_name, case)
        assert out["response_status"] == (500 if case == "500" else 0), (type_name, case)
    # The failures without a response were logged, with the host kept.
    for message in ["alert webhook delivery failed", "slack alert webhook delivery failed",
                    "teams alert webhook delivery failed", "discord alert webhook delivery failed",
                    "pagerduty alert delivery failed"]:
        assert message in log
    assert "127.0.0.1" in log


def test_no_output_or_log_line_holds_a_token(attempts):
    results, log = attempts
    for type_name, case, text in results:
        for token in TOKENS:
            assert token not in text, (type_name, case, token)
    for line in log.splitlines():
        for token in TOKENS:
            assert token not in line, line

"""One-node workflows for the node library's tests: build a workflow of one
node from NodeRegistry() and run it, giving that node's outputs."""
from quorvel import _quorvel as q

# The providers' API hosts the AI nodes call; tests route them to a loopback fake.
PROVIDER_HOSTS = [
    "api.openai.com",
    "api.anthropic.com",
    "generativelanguage.googleapis.com",
    "api.mistral.ai",
    "api.cohere.ai",
    "api.deepseek.com",
]

KEY_VARIABLES = [
    "OPENAI_API_KEY",
    "ANTHROPIC_API_KEY",
    "GOOGLE_API_KEY",
    "GEMINI_API_KEY",
    "MISTRAL_API_KEY",
    "COHERE_API_KEY",
    "DEEPSEEK_API_KEY",
]


def build(type_name, config=None, registry=None):
    registry = registry or q.NodeRegistry()
    b = q.WorkflowBuilder()
    b.add_node(type_name, "n", config or {})
    return registry, b.build(registry)


def run(type_name, config=None, inputs=None):
    registry, workflow = build(type_name, config)
    return q.Runtime(registry).execute(workflow, inputs or {})["results"]["n"]


# The start of a child script for the secrets tests: a TLS fake for the
# three chat providers, the test CA, and a port nothing listens on.
SECRETS_CHILD_PRELUDE = r"""
import json, socket, sys
from quorvel import _quorvel as q
from net_kit import FakeHttpServer, Reply, test_ca

HOSTS = ["api.openai.com", "api.anthropic.com", "generativelanguage.googleapis.com"]
fake = FakeHttpServer(tls=True, hosts=HOSTS)
ca = test_ca().ca_file

def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port
"""


def run_logged_child(body, key):
    """Runs SECRETS_CHILD_PRELUDE + `body` in a fresh interpreter with debug
    logging and `key` as every provider's API key, so its log lines can be
    read whole; gives the JSON it printed and its log (stderr)."""
    import json
    import os
    import subprocess
    import sys

    kit = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = {k: v for k, v in os.environ.items() if k in ("PATH", "PYTHONPATH", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = os.pathsep.join([kit, env.get("PYTHONPATH", "")])
    env["QUORVEL_LOG"] = "debug"
    for name in ("OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GOOGLE_API_KEY"):
        env[name] = key
    proc = subprocess.run([sys.executable, "-c", SECRETS_CHILD_PRELUDE + body], env=env,
                          capture_output=True, text=True, timeout=240)
    assert proc.returncode == 0, proc.stderr[-4000:]
    return json.loads(proc.stdout), proc.stderr

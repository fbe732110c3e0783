"""LLMNode round trip from Python, beside a plain Python client doing the
same exchange.

Both talk HTTPS to the same loopback fake (the tests' FakeHttpServer, routed
under api.openai.com) answering an OpenAI-format reply of about 1 KB:

- ours: Runtime.execute of a one-node LLMNode workflow (build once, execute
  per call), which builds the conversation, posts the JSON body, reads and
  parses the reply and returns the node's outputs as Python values;
- baseline: http.client over one kept-alive HTTPSConnection, posting the
  same JSON body and reading the reply with json.loads.

Prints p50 and p99 per call and the ratio of the p50s (goal: at most 1.0x),
then the cost of constructing NodeRegistry() (the core types, the node
library and the permission evaluator).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_llm_node.py
"""
import http.client
import json
import os
import ssl
import subprocess
import sys
import time

from quorvel import _quorvel as q

KIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python")
HOST = "api.openai.com"
CALLS = 400
WARMUP = 40
REPLY = {
    "id": "chatcmpl-bench",
    "object": "chat.completion",
    "model": "gpt-4o",
    "choices": [{"index": 0, "message": {"role": "assistant", "content": "x" * 820}, "finish_reason": "stop"}],
    "usage": {"prompt_tokens": 12, "completion_tokens": 200, "total_tokens": 212},
}

# The fake runs in a process of its own, as a provider would: in this
# process its handler threads would compete for the interpreter lock with
# the measured calls. The fake writes status line, headers and body as
# separate segments; with Nagle's algorithm on, each reply would wait out the
# client's delayed ACK (about 40 ms), swamping both sides, so it is off.
SERVER = r"""
import json, sys
import net_kit
from net_kit import FakeHttpServer, Reply, test_ca
net_kit._Handler.disable_nagle_algorithm = True
fake = FakeHttpServer(tls=True, hosts=[sys.argv[1]])
fake.script([Reply(200, json.loads(sys.argv[2]))])
print(fake.port, test_ca().ca_file, flush=True)
sys.stdin.read()
fake.close()
"""


def percentiles(samples):
    s = sorted(samples)
    return s[len(s) // 2], s[min(len(s) - 1, int(len(s) * 0.99))]


def timed(fn, n):
    for _ in range(WARMUP):
        fn()
    out = []
    for _ in range(n):
        t0 = time.perf_counter_ns()
        fn()
        out.append(time.perf_counter_ns() - t0)
    return out


def main():
    os.environ["OPENAI_API_KEY"] = "bench-key"
    os.environ.pop("QUORVEL_GOVERNANCE_REQUIRED", None)
    q.clear_governance_required_override()
    env = dict(os.environ, PYTHONPATH=KIT)
    server = subprocess.Popen([sys.executable, "-c", SERVER, HOST, json.dumps(REPLY)], env=env,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port, ca_file = server.stdout.readline().split()
        port = int(port)
        reply_bytes = len(json.dumps(REPLY).encode())
        q._set_test_routes({HOST: port}, ca_file)
        try:
            registry = q.NodeRegistry()
            b = q.WorkflowBuilder()
            b.add_node("LLMNode", "n", {})
            workflow = b.build(registry)
            runtime = q.Runtime(registry)
            inputs = {"model": "gpt-4o", "prompt": "Say something long."}

            def ours():
                out = runtime.execute(workflow, inputs)["results"]["n"]
                assert len(out["response"]) == 820

            body = json.dumps({"model": "gpt-4o", "messages": [{"role": "user", "content": inputs["prompt"]}]})
            context = ssl.create_default_context(cafile=ca_file)
            context.check_hostname = False  # connected by address; the certificate is still verified
            conn = http.client.HTTPSConnection("127.0.0.1", port, context=context)
            headers = {"Authorization": "Bearer bench-key", "Content-Type": "application/json", "Host": HOST}

            def baseline():
                conn.request("POST", "/v1/chat/completions", body=body, headers=headers)
                reply = json.loads(conn.getresponse().read())
                assert len(reply["choices"][0]["message"]["content"]) == 820

            mine = timed(ours, CALLS)
            base = timed(baseline, CALLS)
            conn.close()
        finally:
            q._set_test_routes(None)
    finally:
        server.stdin.close()
        server.wait(timeout=30)

    (p50, p99), (b50, b99) = percentiles(mine), percentiles(base)
    print(f"reply body {reply_bytes} bytes, {CALLS} calls each, HTTPS on loopback, fake in another process")
    print(f"{'LLMNode via Runtime.execute':34s} p50 {p50 / 1e3:8.1f} us  p99 {p99 / 1e3:8.1f} us")
    print(f"{'http.client + json (baseline)':34s} p50 {b50 / 1e3:8.1f} us  p99 {b99 / 1e3:8.1f} us")
    print(f"ratio of p50s: {p50 / b50:.2f}x (goal <= 1.0x)")

    build_times = timed(q.NodeRegistry, 200)
    r50, r99 = percentiles(build_times)
    print(f"{'NodeRegistry() (138 types)':34s} p50 {r50 / 1e3:8.1f} us  p99 {r99 / 1e3:8.1f} us")


if __name__ == "__main__":
    main()

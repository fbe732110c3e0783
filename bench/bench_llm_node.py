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
import json

from quorvel import _quorvel as q

import bench_support as bs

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

def main():
    bs.provider_key()
    with bs.fake_provider(HOST, REPLY) as (port, ca_file):
        reply_bytes = len(json.dumps(REPLY).encode())
        runtime, workflow = bs.one_node("LLMNode")
        inputs = {"model": "gpt-4o", "prompt": "Say something long."}

        def ours():
            out = runtime.execute(workflow, inputs)["results"]["n"]
            assert len(out["response"]) == 820

        body = json.dumps({"model": "gpt-4o", "messages": [{"role": "user", "content": inputs["prompt"]}]})
        conn = bs.provider_connection(port, ca_file)
        headers = {"Authorization": "Bearer bench-key", "Content-Type": "application/json", "Host": HOST}

        def baseline():
            conn.request("POST", "/v1/chat/completions", body=body, headers=headers)
            reply = json.loads(conn.getresponse().read())
            assert len(reply["choices"][0]["message"]["content"]) == 820

        mine = bs.timed_ns(ours, CALLS, WARMUP)
        base = bs.timed_ns(baseline, CALLS, WARMUP)
        conn.close()

    (p50, p99), (b50, b99) = bs.percentiles(mine), bs.percentiles(base)
    print(f"reply body {reply_bytes} bytes, {CALLS} calls each, HTTPS on loopback, fake in another process")
    print(f"{'LLMNode via Runtime.execute':34s} p50 {p50 / 1e3:8.1f} us  p99 {p99 / 1e3:8.1f} us")
    print(f"{'http.client + json (baseline)':34s} p50 {b50 / 1e3:8.1f} us  p99 {b99 / 1e3:8.1f} us")
    print(f"ratio of p50s: {p50 / b50:.2f}x (goal <= 1.0x)")

    build_times = bs.timed_ns(q.NodeRegistry, 200, WARMUP)
    r50, r99 = bs.percentiles(build_times)
    print(f"{'NodeRegistry() (138 types)':34s} p50 {r50 / 1e3:8.1f} us  p99 {r99 / 1e3:8.1f} us")


if __name__ == "__main__":
    main()

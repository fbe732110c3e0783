"""VisionProcessor.analyze of a 1 MiB image against a fake OpenAI provider in
a process of its own (bench_support.fake_provider), beside python3-httpx
posting the same request body, built in Python with `base64` and `json`, to
the same fake over one kept-alive TLS connection.

Both sides send the same chat request (model gpt-4o, the vision system
prompt, one user message holding the JSON text with the image's data URI,
seed 42, 4096 output tokens) and read the answer's text; the bodies are held
equal first. Rounds alternate the sides; the medians of requests/s, their
spread and the ratio are printed (goal: at least 1.5x).

Run after a build:
  PYTHONPATH=python /usr/bin/python3 bench/tamrix/bench_vision_analyze.py
"""
import base64
import json
import os
import ssl
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

import httpx  # noqa: E402

from quorvel import _quorvel as q  # noqa: E402

ROUNDS = bs.rounds(7)
CALLS = 40
GOAL = 1.5
SYSTEM = ("You are a vision analysis assistant. Analyze the provided image and respond to the user's prompt "
          "accurately.")
CHAT_REPLY = {"id": "chatcmpl-1", "object": "chat.completion", "model": "gpt-4o",
              "choices": [{"index": 0, "message": {"role": "assistant", "content": "A photo of a cat"},
                           "finish_reason": "stop"}],
              "usage": {"prompt_tokens": 12, "completion_tokens": 4, "total_tokens": 16}}


def peer_body(data, prompt):
    """The request a Python program would build for the same analysis."""
    uri = "data:image/png;base64," + base64.b64encode(data).decode("ascii")
    user = json.dumps({"content": [{"text": prompt, "type": "text"},
                                   {"image_url": {"detail": "auto", "url": uri}, "type": "image_url"}],
                       "provider": "openai", "type": "multimodal"}, separators=(",", ":"), ensure_ascii=False)
    return json.dumps({"model": "gpt-4o", "messages": [{"role": "system", "content": SYSTEM},
                                                       {"role": "user", "content": user}],
                       "max_tokens": 4096, "seed": 42})


def same_request(data):
    """Whether ours sends what the peer sends: ours captured by a fake in
    this process, compared as JSON with the peer's body."""
    sys.path.insert(0, bs.TEST_KIT)
    from net_kit import FakeHttpServer, Reply, test_ca

    with FakeHttpServer(tls=True, hosts=["api.openai.com"]) as fake:
        fake.script([Reply(200, CHAT_REPLY)])
        q._set_test_routes({"api.openai.com": fake.port}, test_ca().ca_file)
        try:
            q.VisionProcessor("openai", q.LlmClient.from_env()).analyze(q.ImageInput(data, "png"), "What is this?")
        finally:
            q._set_test_routes(None)
        (sent,) = fake.requests
    return json.loads(sent.body) == json.loads(peer_body(data, "What is this?"))


def main():
    data = os.urandom(1024 * 1024)
    bs.provider_key()
    bs.require_equal(same_request(data), "both sides send the same request body")
    with bs.fake_provider("api.openai.com", CHAT_REPLY) as (port, ca_file):
        vision = q.VisionProcessor("openai", q.LlmClient.from_env())
        context = ssl.create_default_context(cafile=ca_file)
        context.check_hostname = False  # reached by address; the certificate is still verified
        peer = httpx.Client(verify=context, headers={"Authorization": "Bearer bench-key"}, timeout=60)
        url = f"https://127.0.0.1:{port}/v1/chat/completions"

        def peer_once():
            r = peer.post(url, content=peer_body(data, "What is this?"), headers={"Content-Type": "application/json"})
            r.raise_for_status()
            return r.json()["choices"][0]["message"]["content"]

        image = q.ImageInput(data, "png")
        ours_text = vision.analyze(image, "What is this?")
        bs.require_equal(ours_text == peer_once() == "A photo of a cat", "both sides read the same answer")

        def ours():
            for _ in range(CALLS):
                vision.analyze(q.ImageInput(data, "png"), "What is this?")

        def theirs():
            for _ in range(CALLS):
                peer_once()

        mine, base = bs.alternate(ours, theirs, ROUNDS)
        peer.close()
    m, m_lo, m_hi = bs.summary([CALLS / t for t in mine])
    p, p_lo, p_hi = bs.summary([CALLS / t for t in base])
    print(f"VisionProcessor.analyze of a 1 MiB image over HTTPS to a fake OpenAI provider: {ROUNDS} rounds of "
          f"{CALLS} requests")
    print(f"  {'VisionProcessor.analyze':34s} {m:8.1f} requests/s  spread {m_lo:.1f} .. {m_hi:.1f}")
    print(f"  {'httpx + base64 + json (peer)':34s} {p:8.1f} requests/s  spread {p_lo:.1f} .. {p_hi:.1f}")
    print(f"  ratio ours / peer: {m / p:.2f}x (goal >= {GOAL}x: {bs.verdict(m / p >= GOAL, missed='MISSED')})")


if __name__ == "__main__":
    started = time.monotonic()
    main()
    print(f"  ({time.monotonic() - started:.1f} s)")

"""LlmClient.embed of 64 texts from Python, beside python3-httpx doing the
same exchange.

Both talk HTTPS to the same loopback fake (the tests' FakeHttpServer in a
process of its own, routed under api.openai.com) answering an OpenAI-format
"/embeddings" reply of 64 vectors of 128 four-digit floats (about 60 KB of JSON):

- ours: LlmClient.from_env().embed(texts, "openai"), which posts the body,
  reads and parses the reply and returns list[list[float]];
- peer: one kept-alive httpx.Client posting the same JSON body to the same
  server and decoding the reply with json.loads.

Rounds alternate the sides; prints calls/s of each (median and spread over
rounds) and the ratio (goal: ours at least 1.5x the peer's calls/s).
httpx 0.23 writes a request's headers and body in two segments on a socket
without TCP_NODELAY, so each of its calls waits out the fake's delayed ACK;
http.client on one kept-alive connection, which writes a small request in
one segment, is shown beside it as a second reference.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_llm_embed.py
"""
import json
import random

import httpx

from quorvel import _quorvel as q

import bench_support as bs

HOST = "api.openai.com"
TEXTS = 64
DIMS = 128
CALLS_PER_ROUND = 20
ROUNDS = bs.rounds(7)
GOAL = 1.5


def reply():
    rng = random.Random(64)
    data = [{"object": "embedding", "index": i, "embedding": [round(rng.uniform(-1, 1), 4) for _ in range(DIMS)]}
            for i in range(TEXTS)]
    return {"object": "list", "data": data, "model": "text-embedding-3-small",
            "usage": {"prompt_tokens": 640, "total_tokens": 640}}


def main():
    bs.provider_key()
    texts = [f"text number {i}: " + "lorem ipsum " * 8 for i in range(TEXTS)]
    body = json.dumps({"input": texts, "model": "text-embedding-3-small"})
    with bs.fake_provider(HOST, reply()) as (port, ca_file):
        client = q.LlmClient.from_env()
        peer = httpx.Client(verify=ca_file, base_url=f"https://127.0.0.1:{port}",
                            headers={"Authorization": "Bearer bench-key", "Content-Type": "application/json",
                                     "Host": HOST})

        conn = bs.provider_connection(port, ca_file)
        conn_headers = {"Authorization": "Bearer bench-key", "Content-Type": "application/json", "Host": HOST}

        def plain():
            for _ in range(CALLS_PER_ROUND):
                conn.request("POST", "/v1/embeddings", body=body, headers=conn_headers)
                data = json.loads(conn.getresponse().read())["data"]
                out = [d["embedding"] for d in sorted(data, key=lambda d: d["index"])]
                assert len(out) == TEXTS and len(out[0]) == DIMS

        def ours():
            for _ in range(CALLS_PER_ROUND):
                out = client.embed(texts, "openai")
                assert len(out) == TEXTS and len(out[0]) == DIMS

        def theirs():
            for _ in range(CALLS_PER_ROUND):
                out = [d["embedding"] for d in sorted(json.loads(peer.post("/v1/embeddings", content=body).content)["data"],
                                                      key=lambda d: d["index"])]
                assert len(out) == TEXTS and len(out[0]) == DIMS

        first = client.embed(texts, "openai")
        again = [d["embedding"] for d in json.loads(peer.post("/v1/embeddings", content=body).content)["data"]]
        bs.require_equal(first == again, "both sides decode the same vectors")
        ours(), theirs(), plain()  # warm the connections
        mine, base, simple = bs.alternate_all([ours, theirs, plain], ROUNDS)
        peer.close()
        conn.close()

    rate = lambda t: CALLS_PER_ROUND / t  # noqa: E731
    m, m_lo, m_hi = bs.summary([rate(t) for t in mine])
    p, p_lo, p_hi = bs.summary([rate(t) for t in base])
    print(f"embed of {TEXTS} texts, {DIMS}-float vectors, {ROUNDS} rounds of {CALLS_PER_ROUND} calls, HTTPS on "
          "loopback, fake in another process")
    print(f"  {'LlmClient.embed':30s} {m:8.1f} calls/s  spread {m_lo:.1f} .. {m_hi:.1f}")
    print(f"  {'httpx + json (peer)':30s} {p:8.1f} calls/s  spread {p_lo:.1f} .. {p_hi:.1f}")
    print(f"  ratio ours / peer: {m / p:.2f}x (goal >= {GOAL}x: {bs.verdict(m / p >= GOAL, missed='MISSED')})")
    c, c_lo, c_hi = bs.summary([rate(t) for t in simple])
    print(f"  {'http.client + json (reference)':30s} {c:8.1f} calls/s  spread {c_lo:.1f} .. {c_hi:.1f}")
    print(f"  ratio ours / http.client: {m / c:.2f}x")


if __name__ == "__main__":
    main()

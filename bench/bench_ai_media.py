"""EmbeddingNode and TextToSpeechNode round trips from Python, beside plain
Python doing the same work.

Both talk HTTPS to the tests' FakeHttpServer, run in a process of its own
and routed under the providers' host names.

- Embeddings: a reply of 1,000 vectors of 1,536 floats (about 20 MB of
  JSON). Ours: Runtime.execute of a one-node EmbeddingNode workflow (the
  request, the read under the client's cap, the parse, the vectors as
  Python lists of floats). Peers: json.loads of the same body plus building
  the node's output dict (goal: ours at least 1.5x faster), and the same
  preceded by an http.client fetch over a kept-alive connection.
- Speech: a 1 MB audio reply. Ours: Runtime.execute of TextToSpeechNode
  (the bytes as standard Base64). Peer: http.client plus base64.b64encode.
  The per-call floor (the fastest call) of each is printed.

Each measurement runs in several rounds; the median of the round medians is
reported with the spread (lowest and highest round median).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_ai_media.py
"""
import base64
import json
import os
import random
import statistics
import subprocess
import sys

from quorvel import _quorvel as q

import bench_support as bs

HOST = "api.openai.com"
VECTORS, DIMS = 1000, 1536
ROUNDS, EMBED_CALLS, TTS_CALLS = bs.rounds(5), 4, 40
AUDIO_BYTES = 1 << 20

# The fake serves a fixed body per path from files, with Nagle's algorithm off
# (the status line, headers and body leave as separate writes).
SERVER = r"""
import sys
import net_kit
from net_kit import FakeHttpServer, Reply, test_ca
net_kit._Handler.disable_nagle_algorithm = True
fake = FakeHttpServer(tls=True, hosts=[sys.argv[1]])
with open(sys.argv[2], "rb") as f:
    fake.route("/v1/embeddings", Reply(200, f.read(), content_type="application/json"))
with open(sys.argv[3], "rb") as f:
    fake.route("/v1/audio/speech", Reply(200, f.read(), content_type="audio/mpeg"))
print(fake.port, test_ca().ca_file, flush=True)
sys.stdin.read()
fake.close()
"""


def embedding_body():
    rng = random.Random(1)
    data = [{"object": "embedding", "index": i, "embedding": [round(rng.uniform(-1, 1), 8) for _ in range(DIMS)]}
            for i in range(VECTORS)]
    return json.dumps({"object": "list", "data": data, "model": "gpt-e",
                       "usage": {"prompt_tokens": 1000, "total_tokens": 1000}}).encode()


def rounds(fn, calls, warmup=1):
    for _ in range(warmup):
        fn()
    medians, floor = [], float("inf")
    for _ in range(ROUNDS):
        samples = bs.timed_ns(fn, calls)
        medians.append(statistics.median(samples))
        floor = min(floor, min(samples))
    return statistics.median(medians), min(medians), max(medians), floor


def outputs_of(reply, model):
    """What EmbeddingNode gives, built from a parsed reply."""
    # json.loads has built the float lists already; they are taken as they are.
    vectors = [item["embedding"] for item in reply["data"]]
    usage = reply.get("usage") or {}
    out = {"embeddings": vectors, "dimensions": len(vectors[0]) if vectors else 0, "model": model,
           "usage": {k: usage.get(k, 0) for k in ("prompt_tokens", "completion_tokens", "total_tokens")}}
    if vectors:
        out["embedding"] = vectors[0]
    return out


def line(name, m):
    med, lo, hi, floor = m
    print(f"{name:44s} median {med / 1e6:9.2f} ms  spread {lo / 1e6:8.2f}-{hi / 1e6:8.2f} ms  floor {floor / 1e6:8.2f} ms")


def main():
    bs.provider_key()
    body = embedding_body()
    audio = bytes(random.Random(2).getrandbits(8) for _ in range(AUDIO_BYTES))
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        body_file, audio_file = os.path.join(tmp, "e.json"), os.path.join(tmp, "a.bin")
        with open(body_file, "wb") as f:
            f.write(body)
        with open(audio_file, "wb") as f:
            f.write(audio)
        env = dict(os.environ, PYTHONPATH=bs.TEST_KIT)
        server = subprocess.Popen([sys.executable, "-c", SERVER, HOST, body_file, audio_file], env=env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            port, ca_file = server.stdout.readline().split()
            port = int(port)
            results = measure(port, ca_file, body, audio)
        finally:
            server.stdin.close()
            server.wait(timeout=60)
    report(body, results)


def measure(port, ca_file, body, audio):
    q._set_test_routes({HOST: port}, ca_file)
    try:
        registry = q.NodeRegistry()
        runtime = q.Runtime(registry)
        embed_wf = bs.node_workflow(registry, "EmbeddingNode")
        tts_wf = bs.node_workflow(registry, "TextToSpeechNode")
        embed_inputs = {"texts": [f"text {i}" for i in range(VECTORS)], "model": "gpt-e"}
        tts_inputs = {"text": "Say something.", "model": "tts-1"}

        def ours_embed():
            out = runtime.execute(embed_wf, embed_inputs)["results"]["n"]
            assert len(out["embeddings"]) == VECTORS and out["dimensions"] == DIMS

        def json_only():
            out = outputs_of(json.loads(body), "gpt-e")
            assert len(out["embeddings"]) == VECTORS

        conn = bs.provider_connection(port, ca_file)
        headers = {"Authorization": "Bearer bench-key", "Content-Type": "application/json", "Host": HOST}
        embed_request = json.dumps({"model": "gpt-e", "input": embed_inputs["texts"]})

        def fetch_and_json():
            conn.request("POST", "/v1/embeddings", body=embed_request, headers=headers)
            out = outputs_of(json.loads(conn.getresponse().read()), "gpt-e")
            assert len(out["embeddings"]) == VECTORS

        def ours_tts():
            out = runtime.execute(tts_wf, tts_inputs)["results"]["n"]
            assert len(out["audio"]) == (AUDIO_BYTES + 2) // 3 * 4

        tts_request = json.dumps({"model": "tts-1", "input": tts_inputs["text"], "voice": "alloy", "speed": 1.0})

        def python_tts():
            conn.request("POST", "/v1/audio/speech", body=tts_request, headers=headers)
            encoded = base64.b64encode(conn.getresponse().read()).decode()
            assert len(encoded) == (AUDIO_BYTES + 2) // 3 * 4

        results = {
            "ours_embed": rounds(ours_embed, EMBED_CALLS),
            "json_only": rounds(json_only, EMBED_CALLS),
            "fetch_json": rounds(fetch_and_json, EMBED_CALLS),
            "ours_tts": rounds(ours_tts, TTS_CALLS, warmup=5),
            "python_tts": rounds(python_tts, TTS_CALLS, warmup=5),
        }
        conn.close()
        return results
    finally:
        q._set_test_routes(None)


def report(body, r):
    print(f"embeddings reply {len(body) / 1e6:.1f} MB ({VECTORS} x {DIMS} floats), {ROUNDS} rounds of "
          f"{EMBED_CALLS} calls, HTTPS on loopback, fake in another process")
    line("EmbeddingNode via Runtime.execute", r["ours_embed"])
    line("json.loads + output lists (no HTTP)", r["json_only"])
    line("http.client + json.loads + output lists", r["fetch_json"])
    print(f"ratio json.loads/ours: {r['json_only'][0] / r['ours_embed'][0]:.2f}x (goal >= 1.5x); "
          f"with the fetch: {r['fetch_json'][0] / r['ours_embed'][0]:.2f}x")
    print(f"speech reply {AUDIO_BYTES} bytes, {ROUNDS} rounds of {TTS_CALLS} calls")
    line("TextToSpeechNode via Runtime.execute", r["ours_tts"])
    line("http.client + base64.b64encode", r["python_tts"])
    print(f"per-call floor: ours {r['ours_tts'][3] / 1e6:.2f} ms, Python {r['python_tts'][3] / 1e6:.2f} ms, "
          f"ratio {r['ours_tts'][3] / r['python_tts'][3]:.2f}x")


if __name__ == "__main__":
    main()

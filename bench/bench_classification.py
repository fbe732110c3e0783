"""The text-analysis nodes beside plain Python doing the same work.

1. Answers: the extraction of the JSON object from 10,000 model answers
   (plain objects, json-fenced and prose-wrapped, 200 B to 20 KB) and its
   parse. Ours is bench_classification (Google Benchmark, one repetition per
   round) on the corpus written here; the peer runs the same steps in Python
   (str.strip, str.find, slicing, json.loads). Goal: ours at least 5x faster.
2. Round trip: one ClassificationNode run through Runtime.execute against a
   loopback HTTPS fake (routed under api.openai.com, in a process of its
   own) beside an http.client loop over one kept-alive connection posting
   the same request, reading the reply and doing the same extraction and
   parse. Goal: ours no slower (ratio at most 1.0).

Each part runs several rounds, ours and the peer alternating; it prints the
median and the spread (lowest to highest round) of each and the ratio of
the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_classification.py
"""
import json
import math
import os
import random
import statistics
import subprocess
import tempfile
import time

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(7)
ANSWERS = 10000
CALLS = 200
WARMUP = 40
HOST = "api.openai.com"
WORDS = ["the", "text", "mentions", "pricing", "clearly", "while", "support", "refund", "late", "delivery", "and",
         "tone", "is", "mostly", "negative", "customer", "reports", "a", "broken", "item", "after", "two", "weeks", "of"]


# --- the answers -------------------------------------------------------------


def answer_object(rng, target):
    """A classification answer of about `target` bytes; its reasoning is prose
    with a line break or a quoted word now and then (JSON escapes)."""
    n = rng.randint(2, 8)
    head = '{"label": "label_0", "labels": ["label_0"], "confidence": 0.%d, "scores": {' % (100 + rng.randint(0, 23))
    head += ", ".join('"label_%d": 0.%d' % (i, 10 + rng.randint(0, 23) * 3) for i in range(n))
    parts = [head, '}, "reasoning": "']
    size = sum(map(len, parts))
    while size + 2 < target:
        c = rng.randint(0, 239)
        w = '\\"quoted\\" ' if c < 3 else "end.\\n" if c < 7 else "end. " if c < 23 else WORDS[rng.randint(0, 23)] + " "
        parts.append(w)
        size += len(w)
    parts.append('"}')
    return "".join(parts)


def corpus():
    rng = random.Random(7)
    out = []
    for i in range(ANSWERS):
        obj = answer_object(rng, int(math.exp(rng.uniform(math.log(200), math.log(20000)))))
        if i % 3 == 0:
            out.append(obj)
        elif i % 3 == 1:
            out.append("```json\n" + obj + "\n```")
        else:
            out.append("Based on the text, here is the classification:\n" + obj +
                       "\nLet me know if you need anything else.")
    return out


def extract(answer):
    """The node's extraction steps, in Python."""
    t = answer.strip()
    if t.startswith("{"):
        return t
    i = t.find("```json")
    if i >= 0:
        rest = t[i + 7:]
        j = rest.find("```")
        if j >= 0:
            return rest[:j].strip()
    i = t.find("```")
    if i >= 0:
        rest = t[i + 3:]
        nl = rest.find("\n")
        if nl >= 0:
            rest = rest[nl + 1:]
        j = rest.find("```")
        if j >= 0:
            return rest[:j].strip()
    first, last = t.find("{"), t.rfind("}")
    if first >= 0 and last > first:
        return t[first:last + 1]
    raise ValueError("could not extract JSON from classification response")


def native_round(binary, corpus_file):
    """One pass of ours over the corpus, in seconds (Google Benchmark's time
    per pass, the corpus loaded before timing)."""
    env = dict(os.environ, QUORVEL_CLASSIFICATION_CORPUS=corpus_file)
    done = subprocess.run([binary, "--benchmark_filter=^BM_ExtractAndParse$", "--benchmark_format=json"], env=env,
                          capture_output=True, text=True, check=True)
    [run] = [b for b in json.loads(done.stdout)["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
    assert run["time_unit"] == "ms"
    return run["real_time"] / 1e3


def answers_part():
    answers = corpus()
    total = sum(len(a.encode()) for a in answers)
    binary = bs.binary("bench_classification", BUILD_DIR)
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(answers, f)
        corpus_file = f.name
    try:
        ours, peer = [], []
        for _ in range(ROUNDS):
            ours.append(native_round(binary, corpus_file))
            t0 = time.perf_counter()
            objects = 0
            for a in answers:
                objects += isinstance(json.loads(extract(a)), dict)
            peer.append(time.perf_counter() - t0)
            assert objects == len(answers)
    finally:
        os.unlink(corpus_file)
    print(f"1. extraction + JSON parse of {len(answers)} answers ({total / 1e6:.1f} MB), {ROUNDS} rounds")
    report("ours (bench_classification)", ours, "ms", 1e3)
    report("Python (str.find, slicing, json.loads)", peer, "ms", 1e3)
    ratio = statistics.median(peer) / statistics.median(ours)
    print(f"   ours is {ratio:.1f}x faster (goal >= 5x)")


# --- the round trip ----------------------------------------------------------

ANSWER = ("Here is the classification:\n" +
          json.dumps({"label": "billing", "labels": ["billing"], "confidence": 0.91,
                      "scores": {"billing": 0.91, "shipping": 0.06, "other": 0.03},
                      "reasoning": "The customer asks about a double charge on the invoice. " * 12}) +
          "\nLet me know if you need anything else.")
REPLY = {"id": "chatcmpl-bench", "object": "chat.completion", "model": "gpt-4o",
         "choices": [{"index": 0, "message": {"role": "assistant", "content": ANSWER}, "finish_reason": "stop"}],
         "usage": {"prompt_tokens": 120, "completion_tokens": 200, "total_tokens": 320}}
LABELS = ["billing", "shipping", "other"]
TEXT = "I was charged twice for my last order, please refund one of the payments."
SYSTEM = (
    "You are a text classification system. Classify the given text into one or more of these labels: "
    f"[{', '.join(LABELS)}].\n"
    "You must assign exactly one label.\n"
    "Respond ONLY with valid JSON in this exact format:\n"
    '{"label": "best_label", "labels": ["label1", ...], "confidence": 0.95, "scores": {"label1": 0.95, '
    '"label2": 0.05}, "reasoning": "brief explanation"}\n'
    "All labels in the scores object must be from the provided label list.\n"
    "The confidence field is the score of the best label (0.0 to 1.0).\n"
    "Do not include any text outside the JSON object.")

def round_median(fn):
    return statistics.median(bs.timed_ns(fn, CALLS)) / 1e9


def round_trip_part():
    bs.provider_key()
    with bs.fake_provider(HOST, REPLY) as (port, ca_file):
        runtime, workflow = bs.one_node("ClassificationNode", {"labels": LABELS})
        inputs = {"model": "gpt-4o", "text": TEXT}

        def ours():
            out = runtime.execute(workflow, inputs)["results"]["n"]
            assert out["label"] == "billing"

        body = json.dumps({"model": "gpt-4o", "temperature": 0.0, "messages": [
            {"role": "system", "content": SYSTEM},
            {"role": "user", "content": "Classify the following text:\n\n" + TEXT}]})
        conn = bs.provider_connection(port, ca_file)
        headers = {"Authorization": "Bearer bench-key", "Content-Type": "application/json", "Host": HOST}

        def peer():
            conn.request("POST", "/v1/chat/completions", body=body, headers=headers)
            response = conn.getresponse()
            reply = json.loads(response.read())
            assert response.status == 200
            answer = json.loads(extract(reply["choices"][0]["message"]["content"]))
            assert answer["label"] == "billing"

        for _ in range(WARMUP):
            ours()
            peer()
        mine, base = [], []
        for _ in range(ROUNDS):
            mine.append(round_median(ours))
            base.append(round_median(peer))
        conn.close()
    print(f"2. one classification round trip, HTTPS on loopback, reply {len(json.dumps(REPLY))} bytes, "
          f"{ROUNDS} rounds of {CALLS} calls (per-call median of each round)")
    report("ours (ClassificationNode, Runtime.execute)", mine, "us", 1e6)
    report("Python (http.client + extraction + json)", base, "us", 1e6)
    print(f"   ratio ours/Python: {statistics.median(mine) / statistics.median(base):.2f} (goal <= 1.0)")


def report(name, rounds, unit, scale):
    lo, hi = min(rounds) * scale, max(rounds) * scale
    print(f"   {name:44s} median {statistics.median(rounds) * scale:9.1f} {unit}  spread {lo:.1f}-{hi:.1f} {unit}")


def main():
    answers_part()
    round_trip_part()


if __name__ == "__main__":
    main()

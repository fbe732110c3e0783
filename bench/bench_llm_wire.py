"""The LLM client's wire formats and error-body redaction beside plain Python.

1. Conversation: a 40-turn conversation with four tools (user, assistant
   tool-call, tool-result and assistant-text turns, a system prompt,
   temperature and max_tokens) built into the OpenAI, Anthropic and Google
   request bodies and written as JSON, and one reply of each format read
   back (content, tool calls with parsed arguments, finish reason, usage).
   Ours is bench_llm_wire's BM_Conversation (Google Benchmark, one
   repetition per round); the peer builds the same bodies as Python dicts
   and writes them with json.dumps (sorted keys, no white space) and reads
   the replies with json.loads. Goal: ours at least 3x faster.
2. Redaction: redact_error_body over a 64 KB provider error body (bearer
   tokens, credential members, dotted tokens in prose and JSON) beside the
   same three passes with Python's re. Goal: ours at least 3x faster.

Both sides are held equal first: the bodies ours writes and the redacted
text must be byte-identical to the peer's. Each part runs several rounds,
ours and the peer alternating; it prints the median and the spread (lowest
to highest round) of each and the ratio of the medians.

Run after a build: /usr/bin/python3 bench/bench_llm_wire.py
"""
import json
import os
import random
import re
import statistics
import subprocess
import tempfile
import time

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(7)
PASSES = 200  # peer passes per round, timed together
WORDS = ["the", "order", "shipped", "late", "refund", "invoice", "customer", "asks", "about", "a", "double",
         "charge", "and", "tone", "is", "calm", "please", "check", "status", "of"]


# --- the conversation --------------------------------------------------------


def sentence(rng, n):
    return " ".join(WORDS[rng.randint(0, len(WORDS) - 1)] for _ in range(n))


def conversation():
    rng = random.Random(11)
    tools = []
    for t in range(4):
        params = [{"name": f"p{p}", "type": ["string", "integer", "boolean"][p], "description": sentence(rng, 4),
                   "required": p != 2} for p in range(3)]
        tools.append({"name": f"tool_{t}", "description": sentence(rng, 8), "params": params})
    turns = []
    call = 0
    while len(turns) < 40:
        turns.append({"role": "user", "content": sentence(rng, 30)})
        name = f"tool_{rng.randint(0, 3)}"
        call_id = f"call_{call}"
        call += 1
        args = {"p0": sentence(rng, 3), "p1": rng.randint(0, 1000)}
        turns.append({"role": "assistant", "content": "", "calls": [{"id": call_id, "name": name, "args": args}]})
        turns.append({"role": "tool", "results": [{"id": call_id, "name": name, "content": sentence(rng, 25)}]})
        turns.append({"role": "assistant", "content": sentence(rng, 40)})
    return {"model": "gpt-4o", "system": sentence(rng, 20), "temperature": 0.5, "max_tokens": 1024,
            "tools": tools, "turns": turns[:40]}


def replies():
    text = "The order shipped on the 3rd and the refund was issued " * 6
    args = json.dumps({"p0": "status of order", "p1": 42})
    return {
        "openai": json.dumps({"id": "chatcmpl-1", "object": "chat.completion", "created": 1, "model": "gpt-4o",
                              "choices": [{"index": 0, "message": {"role": "assistant", "content": text,
                                                                   "tool_calls": [
                                                                       {"id": "call_a", "type": "function",
                                                                        "function": {"name": "tool_1",
                                                                                     "arguments": args}}]},
                                           "finish_reason": "tool_calls"}],
                              "usage": {"prompt_tokens": 2048, "completion_tokens": 96, "total_tokens": 2144}}),
        "anthropic": json.dumps({"id": "msg_1", "type": "message", "role": "assistant", "model": "claude-3-5-sonnet",
                                 "content": [{"type": "text", "text": text},
                                             {"type": "tool_use", "id": "toolu_a", "name": "tool_1",
                                              "input": {"p0": "status of order", "p1": 42}}],
                                 "stop_reason": "tool_use", "usage": {"input_tokens": 2048, "output_tokens": 96}}),
        "google": json.dumps({"candidates": [{"content": {"role": "model", "parts": [
            {"text": text}, {"functionCall": {"name": "tool_1", "args": {"p0": "status of order", "p1": 42}}}]},
            "finishReason": "STOP"}], "usageMetadata": {"promptTokenCount": 2048, "candidatesTokenCount": 96,
                                                        "totalTokenCount": 2144}}),
    }


def openai_schema(tool):
    props = {}
    for p in tool["params"]:
        props[p["name"]] = {"type": p["type"], "description": p["description"]}
    return {"type": "function", "function": {"name": tool["name"], "description": tool["description"],
                                             "parameters": {"type": "object", "properties": props,
                                                            "required": [p["name"] for p in tool["params"]
                                                                         if p["required"]]}}}


def dumps(body):
    return json.dumps(body, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def openai_body(c):
    messages = [{"role": "system", "content": c["system"]}]
    for t in c["turns"]:
        if t["role"] == "user":
            messages.append({"role": "user", "content": t["content"]})
        elif t["role"] == "assistant":
            m = {"role": "assistant", "content": t["content"]}
            if "calls" in t:
                m["tool_calls"] = [{"id": k["id"], "type": "function",
                                    "function": {"name": k["name"], "arguments": dumps(k["args"])}}
                                   for k in t["calls"]]
            messages.append(m)
        else:
            for r in t["results"]:
                messages.append({"role": "tool", "tool_call_id": r["id"], "content": r["content"]})
    return {"model": c["model"], "messages": messages, "temperature": c["temperature"],
            "max_tokens": c["max_tokens"], "tools": [openai_schema(t) for t in c["tools"]]}


def anthropic_body(c):
    messages = []
    for t in c["turns"]:
        if t["role"] == "user":
            messages.append({"role": "user", "content": t["content"]})
        elif t["role"] == "assistant":
            blocks = [{"type": "text", "text": t["content"]}] if t["content"] else []
            blocks += [{"type": "tool_use", "id": k["id"], "name": k["name"], "input": k["args"]}
                       for k in t.get("calls", [])]
            messages.append({"role": "assistant", "content": blocks if blocks else ""})
        else:
            messages.append({"role": "user", "content": [
                {"type": "tool_result", "tool_use_id": r["id"], "content": r["content"], "is_error": False}
                for r in t["results"]]})
    tools = []
    for t in c["tools"]:
        f = openai_schema(t)["function"]
        tools.append({"name": f["name"], "description": f["description"], "input_schema": f["parameters"]})
    return {"model": c["model"], "messages": messages, "max_tokens": c["max_tokens"], "system": c["system"],
            "temperature": c["temperature"], "tools": tools}


def google_body(c):
    contents = []
    for t in c["turns"]:
        if t["role"] == "user":
            contents.append({"role": "user", "parts": [{"text": t["content"]}]})
        elif t["role"] == "assistant":
            parts = [{"text": t["content"]}] if t["content"] else []
            parts += [{"functionCall": {"name": k["name"], "args": k["args"]}} for k in t.get("calls", [])]
            contents.append({"role": "model", "parts": parts or [{"text": ""}]})
        else:
            contents.append({"role": "function", "parts": [
                {"functionResponse": {"name": r["name"], "response": {"content": r["content"]}}}
                for r in t["results"]]})
    decls = []
    for t in c["tools"]:
        f = openai_schema(t)["function"]
        decls.append({"name": f["name"], "description": f["description"], "parameters": f["parameters"]})
    return {"contents": contents, "systemInstruction": {"parts": [{"text": c["system"]}]},
            "generationConfig": {"temperature": c["temperature"], "maxOutputTokens": c["max_tokens"]},
            "tools": [{"functionDeclarations": decls}]}


def count(v):
    return v if isinstance(v, int) and not isinstance(v, bool) and v >= 0 else 0


def read_openai(text):
    doc = json.loads(text)
    choice = doc["choices"][0]
    message = choice["message"]
    calls = []
    for k in message.get("tool_calls") or []:
        try:
            calls.append((k["id"], k["function"]["name"], json.loads(k["function"]["arguments"])))
        except (KeyError, TypeError, ValueError):
            pass
    usage = doc.get("usage") or {}
    return (message.get("content") or "", calls, choice.get("finish_reason"),
            (count(usage.get("prompt_tokens")), count(usage.get("completion_tokens")),
             count(usage.get("total_tokens"))))


def read_anthropic(text):
    doc = json.loads(text)
    blocks = doc.get("content") or []
    content = "".join(b["text"] for b in blocks if b.get("type") == "text" and isinstance(b.get("text"), str))
    calls = [(b["id"], b["name"], b["input"]) for b in blocks if b.get("type") == "tool_use"]
    usage = doc.get("usage") or {}
    p, c = count(usage.get("input_tokens")), count(usage.get("output_tokens"))
    return content, calls, doc.get("stop_reason"), (p, c, p + c)


def read_google(text):
    doc = json.loads(text)
    cand = doc["candidates"][0]
    parts = cand["content"]["parts"]
    content = "".join(p["text"] for p in parts if isinstance(p.get("text"), str))
    calls = [("fc_" + p["functionCall"]["name"], p["functionCall"]["name"], p["functionCall"]["args"])
             for p in parts if "functionCall" in p]
    usage = doc.get("usageMetadata") or {}
    return (content, calls, cand.get("finishReason"),
            (count(usage.get("promptTokenCount")), count(usage.get("candidatesTokenCount")),
             count(usage.get("totalTokenCount"))))


def peer_pass(c, r):
    out = [dumps(openai_body(c)), dumps(anthropic_body(c)), dumps(google_body(c))]
    read_openai(r["openai"])
    read_anthropic(r["anthropic"])
    read_google(r["google"])
    return out


# --- the error body ----------------------------------------------------------

KEYS = ["access_token", "accessToken", "session_token", "sessionToken", "id_token", "idToken", "refresh_token",
        "refreshToken", "api_key", "apiKey", "client_secret", "clientSecret", "password", "secret"]
BEARER = re.compile(r"Bearer [^\t\n\f\r \"',\\\]}]*")
KEY_PATTERNS = [(k, re.compile('("' + k + '":")[^"]*(")?')) for k in KEYS]
DOTTED = re.compile(r"(?<![A-Za-z0-9_-])[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}")


def peer_redact(text):
    text = BEARER.sub("Bearer ***", text)
    for key, pattern in KEY_PATTERNS:
        if key in text:
            text = pattern.sub(r"\1***\2", text)
    return DOTTED.sub("***.***.***", text)


def error_body():
    rng = random.Random(5)
    pieces = []
    size = 0
    alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"
    while size < 64 * 1024:
        c = rng.randint(0, 19)
        if c == 0:
            piece = "Authorization: Bearer sk-" + "".join(rng.choice(alphabet) for _ in range(32)) + ", "
        elif c == 1:
            piece = '{"%s":"%s","x":1} ' % (rng.choice(KEYS), "".join(rng.choice(alphabet) for _ in range(24)))
        elif c == 2:
            piece = ".".join("".join(rng.choice(alphabet) for _ in range(rng.randint(8, 40))) for _ in range(3)) + " "
        else:
            piece = sentence(rng, 12) + ". "
        pieces.append(piece)
        size += len(piece)
    return "".join(pieces)[: 64 * 1024]


# --- running -------------------------------------------------------------------


def native(binary, benchmark, env):
    done = subprocess.run([binary, f"--benchmark_filter=^{benchmark}$", "--benchmark_format=json"], env=env,
                          capture_output=True, text=True, check=True)
    [run] = [b for b in json.loads(done.stdout)["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
    return run["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3}[run["time_unit"]]


def main():
    c, r, body = conversation(), replies(), error_body()
    binary = bs.binary("bench_llm_wire", BUILD_DIR)
    with tempfile.TemporaryDirectory() as d:
        inputs = os.path.join(d, "inputs.json")
        with open(inputs, "w") as f:
            json.dump({"conversation": c, "replies": r, "error_body": body}, f)
        env = dict(os.environ, QUORVEL_LLM_WIRE_INPUTS=inputs)
        dumped = json.loads(subprocess.run([binary, "--dump"], env=env, capture_output=True, text=True,
                                           check=True).stdout)
        bs.require_equal(dumped["bodies"] == peer_pass(c, r), "the three request bodies")
        bs.require_equal(dumped["redacted"] == peer_redact(body), "the redacted error body")

        sections = [("1. 40-turn conversation: three bodies built and written, three replies read",
                     "BM_Conversation", lambda: peer_pass(c, r), "Python dicts + json.dumps/json.loads"),
                    (f"2. redact_error_body over {len(body)} bytes", "BM_RedactErrorBody",
                     lambda: peer_redact(body), "Python re, the same three passes")]
        for title, benchmark, peer_fn, peer_name in sections:
            ours, peer = [], []
            for _ in range(ROUNDS):
                ours.append(native(binary, benchmark, env))
                t0 = time.perf_counter()
                for _ in range(PASSES):
                    peer_fn()
                peer.append((time.perf_counter() - t0) / PASSES)
            print(f"{title}, {ROUNDS} rounds")
            bs.show("ours (bench_llm_wire)", ours, 40)
            bs.show(peer_name, peer, 40)
            ratio = statistics.median(peer) / statistics.median(ours)
            print(f"   ours is {ratio:.1f}x faster (goal >= 3x: {bs.verdict(ratio >= 3, missed='MISSED')})")


if __name__ == "__main__":
    main()

"""Structured output and the OpenAI chat reader beside plain Python.

1. extract_and_validate of a 2 KB reply (a sentence of prose, then a ```json
   fence holding an object) against a 10-property schema, beside Python
   finding the fence with re, decoding it with json.loads and checking it
   with python3-jsonschema's validate. Goal: ours at least 10x faster.
2. The OpenAI reader on a 4 KB chat reply with three tool calls, beside
   json.loads and a dict walk that takes the content, decodes each call's
   arguments with json.loads, and reads the finish reason and the usage.
   Goal: ours at least 3x faster.

Ours is bench_structured_output (Google Benchmark, one run per round). Each
part runs several rounds, ours and the peer alternating; it prints the
median and the spread of each and the ratio of the medians. --dump checks
first that both sides read the inputs alike.

Run after a build: /usr/bin/python3 bench/bench_structured_output.py
"""
import json
import os
import re
import subprocess
import tempfile
import time

import jsonschema

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(7)
PASSES = 2000


def schema():
    props = {
        "name": {"type": "string"}, "age": {"type": "integer"}, "score": {"type": "number"},
        "active": {"type": "boolean"}, "tags": {"type": "array", "items": {"type": "string"}},
        "address": {"type": "object", "required": ["city"],
                    "properties": {"city": {"type": "string"}, "zip": {"type": "string"}}},
        "notes": {"type": "string"}, "rank": {"type": "integer"},
        "history": {"type": "array", "items": {"type": "object", "properties": {"year": {"type": "integer"}}}},
        "owner": {"type": "string"},
    }
    return {"type": "object", "required": ["name", "age", "tags"], "properties": props}


def reply():
    def text_of(notes):
        doc = {"name": "Ada Lovelace", "age": 36, "score": 97.5, "active": True,
               "tags": [f"tag-{i}" for i in range(30)], "address": {"city": "London", "zip": "W1"},
               "notes": notes, "rank": 1, "history": [{"year": 1815 + i} for i in range(20)], "owner": "bench"}
        return ("Here is the record you asked for, checked against the schema:\n```json\n" +
                json.dumps(doc, indent=2) + "\n```\nLet me know if anything else is needed.")
    # Notes pad the reply to 2 KB.
    return text_of("n" * max(0, 2048 - len(text_of(""))))


def openai_reply():
    calls = []
    for i in range(3):
        args = {"query": f"weather in city number {i} " + "q" * 300, "limit": 10 + i, "units": "metric",
                "fields": ["temp", "wind", "rain"]}
        calls.append({"id": f"call_{i}", "type": "function",
                      "function": {"name": f"tool_{i}", "arguments": json.dumps(args)}})
    content = "I will look these up for you. " + "c" * 2248
    body = {"id": "chatcmpl-1", "object": "chat.completion", "created": 1, "model": "gpt-4o",
            "choices": [{"index": 0, "message": {"role": "assistant", "content": content, "tool_calls": calls},
                         "finish_reason": "tool_calls"}],
            "usage": {"prompt_tokens": 512, "completion_tokens": 128, "total_tokens": 640}}
    return json.dumps(body)


FENCE = re.compile(r"```json\n(.*?)```", re.S)


def peer_extract(text, sch):
    t = text.strip()
    try:
        value = json.loads(t)
    except ValueError:
        m = FENCE.search(t)
        value = json.loads(m.group(1).strip())
    jsonschema.validate(value, sch)
    return value


def peer_read(body):
    root = json.loads(body)
    choice = root["choices"][0]
    message = choice["message"]
    content = message.get("content") if isinstance(message.get("content"), str) else ""
    calls = []
    for c in message.get("tool_calls") or []:
        f = c.get("function")
        if isinstance(c.get("id"), str) and isinstance(f, dict) and isinstance(f.get("name"), str):
            try:
                calls.append({"id": c["id"], "name": f["name"], "arguments": json.loads(f["arguments"])})
            except (TypeError, ValueError):
                pass
    finish = choice.get("finish_reason")
    reason = "max_iterations" if finish == "length" else ("tool_call" if finish == "tool_calls" or calls else "stop")
    usage = root.get("usage") or {}
    return {"content": content, "tool_calls": calls, "finish_reason": reason,
            "total_tokens": usage.get("total_tokens", 0)}


def main():
    text, sch, body = reply(), schema(), openai_reply()
    binary = bs.binary("bench_structured_output", BUILD_DIR)
    with tempfile.TemporaryDirectory() as d:
        inputs = os.path.join(d, "inputs.json")
        with open(inputs, "w") as f:
            json.dump({"reply": text, "schema": sch, "openai": body}, f)
        env_extra = {"QUORVEL_STRUCTURED_INPUTS": inputs}
        env = dict(os.environ, **env_extra)
        dumped = json.loads(subprocess.run([binary, "--dump"], env=env, capture_output=True, text=True,
                                           check=True).stdout)
        bs.require_equal(dumped["value"] == peer_extract(text, sch), "the extracted document")
        bs.require_equal(dumped["reply"] == peer_read(body), "the read reply")

        sections = [(f"1. extract_and_validate of a {len(text)}-byte fenced reply, 10-property schema",
                     "BM_ExtractAndValidate", lambda: peer_extract(text, sch), "re + json.loads + jsonschema", 10),
                    (f"2. OpenAI reader on a {len(body)}-byte reply with three tool calls", "BM_OpenAiReader",
                     lambda: peer_read(body), "json.loads + dict walk", 3)]
        for title, benchmark, peer_fn, peer_name, goal in sections:
            ours, peer = [], []
            for _ in range(ROUNDS):
                ours.extend(bs.seconds(r) for r in bs.gbench("bench_structured_output", 1,
                                                             [f"--benchmark_filter=^{benchmark}$"], env=env_extra,
                                                             build=BUILD_DIR))
                t0 = time.perf_counter()
                for _ in range(PASSES):
                    peer_fn()
                peer.append((time.perf_counter() - t0) / PASSES)
            print(f"{title}, {ROUNDS} rounds")
            bs.report_pair(f"  ({peer_name})", ours, peer, 1, "op", goal)


if __name__ == "__main__":
    main()

"""Replies of the fake OpenAI chat API the agent tests script, a tool whose
calls are recorded, and the waits and thread runs the tests share."""
import json
import threading
import time

from net_kit import Reply


def chat(content="", calls=(), prompt_tokens=0, completion_tokens=0, delay=0.0):
    """One chat completion: `content`, and the tool calls (id, name, args),
    answered after `delay` seconds."""
    message = {"role": "assistant", "content": content}
    if calls:
        message["tool_calls"] = [
            {"id": cid, "type": "function", "function": {"name": name, "arguments": json.dumps(args)}}
            for cid, name, args in calls
        ]
    body = {
        "id": "chatcmpl-1",
        "object": "chat.completion",
        "model": "gpt-4o",
        "choices": [{"index": 0, "message": message, "finish_reason": "tool_calls" if calls else "stop"}],
        "usage": {"prompt_tokens": prompt_tokens, "completion_tokens": completion_tokens,
                  "total_tokens": prompt_tokens + completion_tokens},
    }
    return Reply(200, body, delay=delay)


class Recorder:
    """A tool handler keeping every argument dict it was called with."""

    def __init__(self, answer="ok", sleep=0.0):
        self.calls = []
        self.answer = answer
        self.sleep = sleep
        self.lock = threading.Lock()

    def __call__(self, args):
        if self.sleep:
            threading.Event().wait(self.sleep)
        with self.lock:
            self.calls.append(args)
        return self.answer


def wait_for(predicate, limit):
    """Whether `predicate()` holds within `limit` seconds."""
    deadline = time.monotonic() + limit
    while not predicate() and time.monotonic() < deadline:
        time.sleep(0.01)
    return predicate()


def outcomes_of(n_threads, runs, attempt, limit):
    """`attempt()` run `runs` times on each of `n_threads` threads: what each
    gave, or the text of the RuntimeError it raised, once every thread has
    ended (each must end within `limit` seconds, else a deadlock)."""
    outcomes = []
    lock = threading.Lock()

    def worker():
        for _ in range(runs):
            try:
                kind = attempt()
            except RuntimeError as e:
                kind = str(e)
            with lock:
                outcomes.append(kind)

    threads = [threading.Thread(target=worker) for _ in range(n_threads)]
    for t in threads:
        t.start()
    deadline = time.monotonic() + limit
    for t in threads:
        t.join(max(0.0, deadline - time.monotonic()))
    assert not any(t.is_alive() for t in threads), "deadlock"
    return outcomes

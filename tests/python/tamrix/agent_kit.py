"""Replies of the fake OpenAI chat API the agent tests script, and a tool
whose calls are recorded."""
import json
import threading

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

"""Helpers of the orchestration tests: callables that answer, fail or
count, and an engine envelope that allows exactly the named actions."""
import json
import threading

D1_R1 = {"segments": [{"node_type": "Department", "sequence": 1}, {"node_type": "Role", "sequence": 1}]}

KEYS = ["response", "iterations", "tool_calls_made", "total_tokens", "prompt_tokens", "completion_tokens",
        "duration_ms", "session_id"]


def allow_actions(eng, *actions):
    """Lets the role D1-R1 of `eng` perform exactly `actions` ("llm_call:coder")."""
    operational = {"allowed_operations": list(actions), "denied_operations": [], "resource_limits": {},
                   "require_approval_for": []}
    env = {"envelope_id": "00000000-0000-0000-0000-000000000000", "version": "1.0",
           "issued_at": "2025-01-01T00:00:00Z", "issuer": "D1-R1", "subject": {"subject_type": "Agent", "id": "a"},
           "dimensions": {"operational": operational}}
    eng.set_role_envelope(json.dumps({"role_address": D1_R1, "envelope": env, "set_by": D1_R1, "version": 1,
                                      "created_at": "2025-01-01T00:00:00Z", "modified_at": "2025-01-01T00:00:00Z"}))
    return eng


class Recorder:
    """A callable answering `answer(input)` and recording its inputs; it raises
    the given exception for the first `fail_first` calls."""

    def __init__(self, answer=lambda s: s, fail_first=0, error=ValueError("bad input")):
        self.answer, self.fail_first, self.error = answer, fail_first, error
        self.inputs = []
        self.lock = threading.Lock()

    def __call__(self, text):
        with self.lock:
            self.inputs.append(text)
            n = len(self.inputs)
        if n <= self.fail_first:
            raise self.error
        return self.answer(text)


def const(text):
    return Recorder(lambda _: text)


def check_result(d, response):
    """The agent-result dict of one callable-based run."""
    assert list(d) == KEYS
    assert d["response"] == response
    assert (d["iterations"], d["tool_calls_made"], d["total_tokens"], d["prompt_tokens"],
            d["completion_tokens"], d["duration_ms"]) == (1, 0, 0, 0, 0, 0)
    sid = d["session_id"]
    assert len(sid) == 36 and sid == sid.lower() and sid[14] == "4" and [len(p) for p in sid.split("-")] == \
        [8, 4, 4, 4, 12]

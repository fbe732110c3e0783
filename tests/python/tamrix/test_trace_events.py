"""TraceEvent and AgentDiagnostics: construction checks in their order, the
canonical JSON text (checked against a reference writer made here from the
schema's rules), the dict form, and the collector under many threads."""
import json
import math
import random
import re
import threading
from decimal import Decimal

import pytest

from quorvel import _quorvel as q

TE = q.TraceEvent
TYPES = ["agent.run.start", "agent.run.end", "agent.step", "tool.call.start", "tool.call.end", "llm.call.start",
         "llm.call.end", "judge.verdict", "loop.suspected", "budget.exceeded", "error"]
KEYS = sorted(["agent_id", "completion_tokens", "cost_microdollars", "duration_ms", "envelope_id", "event_id",
               "event_type", "llm_model", "parent_event_id", "payload", "payload_hash", "prompt_tokens", "run_id",
               "span_id", "status", "tenant_id", "timestamp", "tool_name", "trace_id"])
STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00$")
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


# -- the reference writer ------------------------------------------------

def ref_string(s):
    out = ['"']
    for ch in s:
        c = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch in "\b\t\n\f\r":
            out.append({"\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r"}[ch])
        elif c < 0x20:
            out.append("\\u%04x" % c)
        elif c < 0x80:
            out.append(ch)
        elif c < 0x10000:
            out.append("\\u%04x" % c)
        else:
            c -= 0x10000
            out.append("\\u%04x\\u%04x" % (0xD800 + (c >> 10), 0xDC00 + (c & 0x3FF)))
    out.append('"')
    return "".join(out)


def ref_float(x):
    if x == 0:
        return "-0.0" if math.copysign(1, x) < 0 else "0.0"
    sign = "-" if x < 0 else ""
    _, digits, exp = Decimal(repr(abs(x))).as_tuple()
    digits = "".join(map(str, digits)).rstrip("0") or "0"
    e = len("".join(map(str, Decimal(repr(abs(x))).as_tuple()[1]))) + exp - 1
    if -5 <= e <= 15:
        if e >= 0:
            whole = digits[:e + 1].ljust(e + 1, "0")
            frac = digits[e + 1:] or "0"
        else:
            whole, frac = "0", "0" * (-e - 1) + digits
        return f"{sign}{whole}.{frac}"
    mant = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    return f"{sign}{mant}e{'+' if e > 0 else '-'}{abs(e)}"


def ref_value(v):
    if v is None:
        return "null"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return ref_float(v) if math.isfinite(v) else "null"
    if isinstance(v, str):
        return ref_string(v)
    if isinstance(v, list):
        return "[" + ",".join(ref_value(x) for x in v) + "]"
    return "{" + ",".join(ref_string(k) + ":" + ref_value(v[k]) for k in sorted(v)) + "}"


def ref_canonical(d):
    return ref_value(d)


# -- construction ----------------------------------------------------------

def test_minimal_event():
    e = TE("agent.run.start", "r", "a")
    assert UUID4.match(e.event_id) and e.cost_microdollars == 0
    assert STAMP.match(e.timestamp)
    text = e.serialize_canonical_json()
    assert text.startswith('{"agent_id":"a","completion_tokens":null,"cost_microdollars":0,')
    assert text.endswith('"trace_id":null}') and " " not in text
    d = json.loads(text)
    assert list(d) == KEYS and d == e.to_dict() and list(e.to_dict()) == KEYS
    assert all(d[k] is None for k in KEYS if k not in ("agent_id", "run_id", "event_id", "event_type", "timestamp",
                                                        "cost_microdollars"))
    for attr in ["parent_event_id", "trace_id", "span_id", "tenant_id", "envelope_id", "tool_name", "llm_model",
                 "prompt_tokens", "completion_tokens", "duration_ms", "status", "payload_hash", "payload_json"]:
        assert getattr(e, attr) is None
    assert not hasattr(e, "payload")
    assert repr(e) == f'TraceEvent(event_type="agent.run.start", run_id="r", agent_id="a", event_id="{e.event_id}")'
    assert TE.__module__ == "quorvel._quorvel" and q.AgentDiagnostics.__module__ == "quorvel._quorvel"
    assert TE.__doc__.startswith("Canonical, serializable event in an agent execution trace.")
    assert TE.__text_signature__.startswith("(event_type, run_id, agent_id, *, event_id=None, timestamp=None, "
                                            "cost_microdollars=0,")


@pytest.mark.parametrize("kwargs,error,message", [
    (dict(event_type="Agent.Run.Start"), ValueError,
     'unknown TraceEvent event_type: "Agent.Run.Start" (see schemas/trace-event.v1.json)'),
    (dict(event_type=" agent.step"), ValueError,
     'unknown TraceEvent event_type: " agent.step" (see schemas/trace-event.v1.json)'),
    (dict(event_type='agent"\\'), ValueError,
     'unknown TraceEvent event_type: "agent\\"\\\\" (see schemas/trace-event.v1.json)'),
    (dict(event_type="agent.run.started"), ValueError, None),
    (dict(status="OK"), ValueError,
     "unknown TraceEvent status: \"OK\" (must be 'ok', 'error', or 'cancelled')"),
    (dict(status=""), ValueError, "unknown TraceEvent status: \"\" (must be 'ok', 'error', or 'cancelled')"),
    (dict(timestamp="nope"), ValueError, "invalid RFC 3339 timestamp: input contains invalid characters"),
    (dict(timestamp="2026-01-01"), ValueError, "invalid RFC 3339 timestamp: premature end of input"),
    (dict(timestamp="2026-02-30T00:00:00Z"), ValueError, "invalid RFC 3339 timestamp: input is out of range"),
    (dict(timestamp="2026-01-01T00:00:00Zx"), ValueError, "invalid RFC 3339 timestamp: trailing input"),
    (dict(cost_microdollars=None), TypeError, None),
    (dict(cost_microdollars=-1), OverflowError, None),
    (dict(cost_microdollars=2 ** 64), OverflowError, None),
    (dict(prompt_tokens=-1), OverflowError, None),
    (dict(prompt_tokens="1"), TypeError, None),
    (dict(duration_ms="1.0"), TypeError, None),
    (dict(event_id=5), TypeError, None),
    (dict(timestamp=__import__("datetime").datetime.now()), TypeError, None),
    (dict(run_id=None), TypeError, None),
])
def test_refusals(kwargs, error, message):
    args = dict(event_type="agent.step", run_id="r", agent_id="a")
    args.update(kwargs)
    with pytest.raises(error) as e:
        TE(**args)
    if message is not None:
        assert str(e.value) == message


def test_checks_run_in_order():
    # The event type is judged before the timestamp, the timestamp before the status.
    with pytest.raises(ValueError, match="event_type"):
        TE("bad", "r", "a", timestamp="nope", status="OK")
    with pytest.raises(ValueError, match="RFC 3339"):
        TE("error", "r", "a", timestamp="nope", status="OK")
    # Types are converted before any value check.
    with pytest.raises(TypeError):
        TE("bad", "r", "a", status=3)


def test_positional_limit():
    with pytest.raises(TypeError):
        TE("agent.step", "r", "a", "event-id")


def test_fields_read_back():
    e = TE("llm.call.end", "r", "a", event_id="", timestamp="2026-01-01T10:00:00+02:00", cost_microdollars=2 ** 64 - 1,
           prompt_tokens=2 ** 53 + 1, completion_tokens=0, duration_ms=5, status="cancelled", payload_hash="h",
           tool_name="t", llm_model="m", parent_event_id="p", trace_id="tr", span_id="s", tenant_id="te",
           envelope_id="en")
    assert e.event_id == "" and e.timestamp == "2026-01-01T08:00:00.000000+00:00"
    assert e.duration_ms == 5.0 and isinstance(e.duration_ms, float) and e.status == "cancelled"
    text = e.serialize_canonical_json()
    assert f'"cost_microdollars":{2 ** 64 - 1},' in text and f'"prompt_tokens":{2 ** 53 + 1},' in text
    assert e.to_dict()["cost_microdollars"] == 2 ** 64 - 1
    assert TE("agent.step", "r", "a", timestamp="2026-01-01T12:00:00.123456789+02:00").timestamp == (
        "2026-01-01T10:00:00.123456+00:00")
    assert TE("agent.step", "r", "a", timestamp="2026-01-01 12:00:00z").timestamp == "2026-01-01T12:00:00.000000+00:00"


@pytest.mark.parametrize("duration,written", [
    (2145.0, "2145.0"), (1e16, "1e+16"), (1.5e16, "1.5e+16"), (1e-5, "0.00001"), (1e-6, "1e-6"), (2.5e-7, "2.5e-7"),
    (1e15, "1000000000000000.0"), (0.5, "0.5"), (0.0, "0.0"), (-0.0, "-0.0"), (-3.25, "-3.25"),
    (float("nan"), "null"), (float("inf"), "null"), (float("-inf"), "null"),
])
def test_duration_form(duration, written):
    e = TE("agent.step", "r", "a", duration_ms=duration)
    assert f'"duration_ms":{written},' in e.serialize_canonical_json()
    if written == "null":
        assert e.to_dict()["duration_ms"] is None


def test_text_escapes():
    e = TE("agent.step", "r\t\x1f", "é\U0001F600", tool_name='q"\\/\x7f')
    text = e.serialize_canonical_json()
    assert text.isascii()
    assert '"agent_id":"\\u00e9\\ud83d\\ude00"' in text and '"run_id":"r\\t\\u001f"' in text
    assert '"tool_name":"q\\"\\\\/\x7f"' in text
    d = e.to_dict()
    assert d["agent_id"] == "é\U0001F600" and d["run_id"] == "r\t\x1f"


@pytest.mark.parametrize("payload,payload_json,canonical", [
    ('{"b":1,"a":2.50}', '{"a":2.5,"b":1}', '{"a":2.5,"b":1}'),
    ("hello", '"hello"', '"hello"'),
    (5, "5", "5"),
    ({"a": 1}, json.dumps("{'a': 1}"), json.dumps("{'a': 1}")),
    (["x"], json.dumps("['x']"), json.dumps("['x']")),
    (True, '"True"', '"True"'),
    ('{"a":1,"a":2}', '{"a":2}', '{"a":2}'),
    ('[1e16] \n\t', "[1e16]", "[1e+16]"),
    ('"é"', '"é"', '"\\u00e9"'),
    (None, None, "null"),
])
def test_payload(payload, payload_json, canonical):
    e = TE("agent.step", "r", "a", payload=payload)
    assert e.payload_json == payload_json
    assert f'"payload":{canonical},' in e.serialize_canonical_json()


def test_payload_str_failure_propagates():
    class Bad:
        def __str__(self):
            raise KeyError("boom")

    with pytest.raises(KeyError):
        TE("agent.step", "r", "a", payload=Bad())


def test_deep_payload_is_kept_as_text():
    deep = "[" * 200 + "]" * 200
    assert TE("agent.step", "r", "a", payload=deep).payload_json == json.dumps(deep)


def random_text(rng):
    pool = "abc\"\\/\t\n\x00\x1f\x7fé€\U0001F600 "
    return "".join(rng.choice(pool) for _ in range(rng.randrange(0, 8)))


def random_payload(rng, depth=0):
    kind = rng.randrange(6 if depth < 3 else 4)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind == 1:
        return rng.randrange(-2 ** 63, 2 ** 63)
    if kind == 2:
        return rng.choice([rng.uniform(-1e6, 1e6), 10.0 ** rng.randrange(-20, 20), 2.5e-7, 1e-5, 123456789.125])
    if kind == 3:
        return random_text(rng)
    if kind == 4:
        return [random_payload(rng, depth + 1) for _ in range(rng.randrange(3))]
    return {random_text(rng): random_payload(rng, depth + 1) for _ in range(rng.randrange(3))}


def test_random_events_match_the_reference_writer():
    rng = random.Random(20260101)
    for _ in range(300):
        kw = {}
        for name in ["parent_event_id", "trace_id", "span_id", "tenant_id", "envelope_id", "tool_name", "llm_model",
                     "payload_hash", "event_id"]:
            if rng.random() < 0.5:
                kw[name] = random_text(rng)
        for name in ["prompt_tokens", "completion_tokens", "cost_microdollars"]:
            if rng.random() < 0.5:
                kw[name] = rng.choice([0, 7, 2 ** 53 + 1, 2 ** 64 - 1])
        if rng.random() < 0.5:
            kw["duration_ms"] = rng.choice([rng.uniform(0, 1e5), 1e16, 1e-6, float("nan"), 3.0])
        if rng.random() < 0.5:
            kw["status"] = rng.choice(["ok", "error", "cancelled"])
        if rng.random() < 0.7:
            kw["payload"] = json.dumps(random_payload(rng))
        e = TE(rng.choice(TYPES), random_text(rng), random_text(rng), **kw)
        text = e.serialize_canonical_json()
        d = e.to_dict()
        assert json.loads(text) == d
        assert text == ref_canonical(d), kw


# -- the collector ---------------------------------------------------------

def test_collector():
    diag = q.AgentDiagnostics("a", "r")
    assert repr(diag) == 'AgentDiagnostics(agent_id="a", run_id="r", events=0)'
    assert (diag.agent_id, diag.run_id) == ("a", "r")
    assert diag.is_empty() and len(diag) == 0 and not diag and diag.serialize_json() == "[]" and diag.events() == []
    recorded = [TE("agent.run.start", "r", "a"), TE("agent.step", "other-run", "other-agent", payload="é"),
                TE("agent.run.end", "r", "a", status="ok")]
    for e in recorded:
        assert diag.record_event(e) is None
    assert len(diag) == 3 and diag and not diag.is_empty()
    assert diag.serialize_json() == "[" + ",".join(e.serialize_canonical_json() for e in recorded) + "]"
    out = diag.events()
    assert [e.event_id for e in out] == [e.event_id for e in recorded]
    assert all(a is not b for a, b in zip(out, recorded)) and all(a is not b for a, b in zip(out, diag.events()))
    assert repr(diag).endswith("events=3)")
    with pytest.raises(TypeError) as e:
        diag.record_event("not an event")
    assert "while processing 'event'" in e.value.__notes__
    assert q.AgentDiagnostics(agent_id="", run_id="").agent_id == ""
    with pytest.raises(TypeError):
        q.AgentDiagnostics("a")


def test_sixteen_threads_record_exactly():
    diag = q.AgentDiagnostics("a", "r")
    per_thread = 500
    start = threading.Barrier(16)

    def work(i):
        start.wait()
        for n in range(per_thread):
            diag.record_event(TE("agent.step", "r", "a", event_id=f"{i}-{n}"))
            if n % 100 == 0:
                diag.serialize_json()

    threads = [threading.Thread(target=work, args=(i,)) for i in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(diag) == 16 * per_thread
    ids = [e.event_id for e in diag.events()]
    assert len(set(ids)) == 16 * per_thread
    for i in range(16):
        mine = [x for x in ids if x.startswith(f"{i}-")]
        assert mine == [f"{i}-{n}" for n in range(per_thread)]
    assert len(json.loads(diag.serialize_json())) == 16 * per_thread

"""SpanContext, MetricsCollector, TracingManager, LogAggregator and
ObservabilityManager: counters per agent (stopping at the top), span
identity and traces, the bounded log with its level parsing and filters,
the manager's shared components and its JSON exports, and many threads."""
import json
import re
import threading

import pytest

from quorvel import _quorvel as q

U64 = 2**64 - 1
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def notes(e):
    return str(e.value) + "".join(getattr(e.value, "__notes__", []))


def test_metrics_per_agent():
    m = q.MetricsCollector()
    m.record_latency("agent-1", 250)
    m.record_tokens("agent-1", 500, 200)
    got = m.get_metrics()
    assert got == {"agent-1": {"total_calls": 1, "total_latency_ms": 250, "avg_latency_ms": 250.0,
                               "total_input_tokens": 500, "total_output_tokens": 200, "error_count": 0,
                               "tool_calls": 0}}
    assert list(got["agent-1"]) == ["total_calls", "total_latency_ms", "avg_latency_ms", "total_input_tokens",
                                    "total_output_tokens", "error_count", "tool_calls"]
    got["agent-1"]["total_calls"] = 99
    assert m.get_metrics()["agent-1"]["total_calls"] == 1
    m.record_tool_call("agent-1", "search", 10**6)
    m.record_error("agent-1", "timeout")
    m.record_latency("Agent-1", 0)
    after = m.get_metrics()
    assert (after["agent-1"]["total_calls"], after["agent-1"]["total_latency_ms"]) == (1, 250)
    assert (after["agent-1"]["tool_calls"], after["agent-1"]["error_count"]) == (1, 1)
    assert after["Agent-1"]["total_calls"] == 1 and after["Agent-1"]["avg_latency_ms"] == 0.0
    assert repr(m) == "MetricsCollector(agents=2)"
    m.reset()
    assert m.get_metrics() == {} and repr(m) == "MetricsCollector(agents=0)"
    m.record_latency("agent-1", 5)
    assert m.get_metrics()["agent-1"]["total_latency_ms"] == 5


def test_metrics_average_and_untimed_agents():
    m = q.MetricsCollector()
    m.record_latency("a", 100)
    m.record_latency("a", 201)
    m.record_error("b", "x")
    got = m.get_metrics()
    assert (got["a"]["total_latency_ms"], got["a"]["avg_latency_ms"]) == (301, 150.5)
    assert (got["b"]["total_calls"], got["b"]["avg_latency_ms"]) == (0, 0.0)


@pytest.mark.parametrize("call, args, error, name", [
    ("record_latency", ("a", -1), OverflowError, "duration_ms"),
    ("record_latency", ("a", 1.5), TypeError, "duration_ms"),
    ("record_tokens", ("a", 1, 2**64), OverflowError, "output_tokens"),
    ("record_error", ("a", 3), TypeError, "error_type"),
    ("record_tool_call", ("a", "t", -5), OverflowError, "duration_ms"),
    ("record_latency", (b"a", 1), TypeError, "agent_name"),
])
def test_metrics_argument_errors_record_nothing(call, args, error, name):
    m = q.MetricsCollector()
    with pytest.raises(error) as e:
        getattr(m, call)(*args)
    assert name in notes(e)
    assert m.get_metrics() == {}


def test_metrics_counts_stop_at_the_top():
    m = q.MetricsCollector()
    m.record_latency("a", U64)
    m.record_latency("a", U64)
    m.record_tokens("a", U64, U64)
    m.record_tokens("a", 7, 7)
    got = m.get_metrics()["a"]
    assert (got["total_calls"], got["total_latency_ms"], got["total_input_tokens"], got["total_output_tokens"]) == (
        2, U64, U64, U64)


def test_span_context_identity():
    root = q.SpanContext.root("r")
    assert root.parent_span_id is None and root.name == "r" and root.trace_id != root.span_id
    for ident in (root.trace_id, root.span_id):
        assert UUID.match(ident) and ident[14] == "4" and ident[19] in "89ab"
    assert repr(root) == f"SpanContext(trace_id={root.trace_id}, span_id={root.span_id}, root)"
    child = root.child("c")
    assert (child.trace_id, child.parent_span_id) == (root.trace_id, root.span_id)
    assert child.span_id not in (root.span_id, root.trace_id) and root.parent_span_id is None
    assert repr(child).endswith(f", parent={root.span_id})")
    with pytest.raises(TypeError):
        q.SpanContext()
    with pytest.raises(AttributeError):
        root.name = "x"


def test_tracing_spans_and_traces():
    t = q.TracingManager()
    root = q.SpanContext.root("r")  # never started here
    span = t.start_span("s", parent=root)
    assert (span.trace_id, span.parent_span_id) == (root.trace_id, root.span_id)
    other = t.start_span("s2", root)
    t.add_span_attribute(span, "k", "1")
    t.add_span_attribute(span, "k", "2")
    t.end_span(span)
    trace = t.get_trace(root.trace_id)
    assert list(trace) == ["trace_id", "spans"] and trace["trace_id"] == root.trace_id
    first, second = trace["spans"]
    assert list(first) == ["span_id", "parent_span_id", "name", "start_time", "end_time", "attributes"]
    assert (first["span_id"], first["name"], first["attributes"]) == (span.span_id, "s", {"k": "2"})
    assert first["end_time"] >= first["start_time"] > 0
    assert second["span_id"] == other.span_id and second["end_time"] is None
    assert t.get_trace("nope") is None
    stranger = q.SpanContext.root("x")
    assert t.end_span(stranger) is None and t.add_span_attribute(stranger, "k", "v") is None
    assert t.get_trace(stranger.trace_id) is None
    top = t.start_span("top")
    assert top.parent_span_id is None and t.get_trace(top.trace_id)["spans"][0]["parent_span_id"] is None
    assert repr(t) == "TracingManager()"


@pytest.mark.parametrize("call, args, name", [
    ("start_span", ("s", "not-a-context"), "parent"),
    ("end_span", (None,), "ctx"),
    ("add_span_attribute", (q.SpanContext.root("r"), "k", 5), "value"),
    ("get_trace", (5,), "trace_id"),
])
def test_tracing_argument_errors(call, args, name):
    with pytest.raises(TypeError) as e:
        getattr(q.TracingManager(), call)(*args)
    assert name in notes(e)


def test_log_bound_and_repr():
    logs = q.LogAggregator(3)
    for i in range(5):
        logs.log("info", "a", f"m{i}")
    assert [e["message"] for e in logs.get_logs()] == ["m2", "m3", "m4"]
    assert repr(logs) == "LogAggregator(entries=3)"
    zero = q.LogAggregator(0)
    for i in range(3):
        zero.log("debug", "a", f"z{i}")
    assert [e["message"] for e in zero.get_logs()] == ["z2"]


@pytest.mark.parametrize("given, stored", [("INFO", "info"), ("Warning", "warn"), ("warn", "warn"),
                                           ("Error", "error"), ("debug", "debug")])
def test_log_levels_read_back(given, stored):
    logs = q.LogAggregator(10)
    logs.log(given, "a", "m")
    assert logs.get_logs()[0]["level"] == stored


@pytest.mark.parametrize("level, shown", [("verbose", '"verbose"'), ("VERBOSE", '"verbose"'),
                                          ('x"y', '"x\\"y"'), ("ÉRROR", '"érror"')])
def test_log_unknown_level(level, shown):
    logs = q.LogAggregator(10)
    message = f"unknown log level: {shown}; valid levels: debug, info, warn, error"
    with pytest.raises(ValueError) as e:
        logs.log(level, "a", "m")
    assert str(e.value) == message
    with pytest.raises(ValueError) as e:
        logs.get_logs(level)
    assert str(e.value) == message
    assert repr(logs) == "LogAggregator(entries=0)"


def test_log_filters_and_entry_shape():
    logs = q.LogAggregator(100)
    root = q.SpanContext.root("r")
    logs.log("error", "a", "e1", metadata={"k": "v"}, span_context=root)
    logs.log("warn", "a", "w1")
    logs.log("error", "b", "e2")
    logs.log("debug", "a", "d1")
    assert [e["message"] for e in logs.get_logs("error")] == ["e1", "e2"]
    assert [e["message"] for e in logs.get_logs(level="error", agent_name="a")] == ["e1"]
    assert [e["message"] for e in logs.get_logs(agent_name="a")] == ["e1", "w1", "d1"]
    first, second = logs.get_logs()[:2]
    assert list(first) == ["timestamp", "level", "agent_name", "message", "metadata", "span_context"]
    assert first["metadata"] == {"k": "v"}
    assert first["span_context"] == {"trace_id": root.trace_id, "span_id": root.span_id, "parent_span_id": None,
                                     "name": "r"}
    assert list(first["span_context"]) == ["trace_id", "span_id", "parent_span_id", "name"]
    assert (second["metadata"], second["span_context"]) == (None, None)


@pytest.mark.parametrize("kwargs, name", [({"metadata": {"k": 1}}, "metadata"), ({"metadata": [1]}, "metadata"),
                                          ({"span_context": "x"}, "span_context")])
def test_log_argument_errors_record_nothing(kwargs, name):
    logs = q.LogAggregator(5)
    with pytest.raises(TypeError) as e:
        logs.log("info", "a", "m", **kwargs)
    assert name in notes(e)
    assert logs.get_logs() == []
    with pytest.raises(OverflowError):
        q.LogAggregator(-1)


def test_manager_shares_and_exports():
    obs = q.ObservabilityManager()
    assert obs.export_metrics_json() == "{}" and repr(obs) == "ObservabilityManager()"
    first, second = obs.metrics, obs.metrics
    assert first is not second
    first.record_latency("agent-1", 250)
    assert second.get_metrics()["agent-1"]["total_calls"] == 1
    text = obs.export_metrics_json()
    assert text == ('{\n  "agent-1": {\n    "total_calls": 1,\n    "total_latency_ms": 250,\n'
                    '    "avg_latency_ms": 250.0,\n    "total_input_tokens": 0,\n    "total_output_tokens": 0,\n'
                    '    "error_count": 0,\n    "tool_calls": 0\n  }\n}')
    with pytest.raises(ValueError) as e:
        obs.export_trace_json("nope")
    assert str(e.value) == "trace not found: nope"
    span = obs.tracing.start_span("run")
    child = obs.tracing.start_span("step \"1\" é", parent=span)
    obs.tracing.add_span_attribute(child, "k", "v")
    obs.tracing.end_span(span)
    exported = json.loads(obs.export_trace_json(trace_id=span.trace_id))
    assert exported == obs.tracing.get_trace(span.trace_id)
    assert exported["spans"][0]["parent_span_id"] is None and exported["spans"][1]["end_time"] is None
    assert '"step \\"1\\" é"' in obs.export_trace_json(span.trace_id)
    obs.logging.log("info", "a", "m")
    assert repr(obs.logging) == "LogAggregator(entries=1)"
    kept = obs.metrics
    del obs
    assert kept.get_metrics()["agent-1"]["total_latency_ms"] == 250


def test_manager_log_holds_ten_thousand():
    obs = q.ObservabilityManager()
    logs = obs.logging
    for i in range(10_005):
        logs.log("info", "a", str(i))
    got = obs.logging.get_logs()
    assert len(got) == 10_000 and got[0]["message"] == "5" and got[-1]["message"] == "10004"


def test_many_threads_at_once():
    obs = q.ObservabilityManager()
    costs = q.CostTracker()
    threads, rounds = 16, 300
    barrier = threading.Barrier(threads + 2)
    root = obs.tracing.start_span("root")
    failures = []

    def work(i):
        metrics, tracing, logging = obs.metrics, obs.tracing, obs.logging
        barrier.wait()
        for n in range(rounds):
            metrics.record_latency(f"agent-{i % 4}", 2)
            metrics.record_tokens(f"agent-{i % 4}", 3, 1)
            costs.record("m", 10, 10)
            span = tracing.start_span(f"s{i}-{n}", parent=root)
            tracing.add_span_attribute(span, "n", str(n))
            tracing.end_span(span)
            logging.log("info", f"agent-{i}", f"{i}:{n}")

    def read():
        barrier.wait()
        for _ in range(100):
            try:
                json.loads(obs.export_metrics_json())
                json.loads(obs.export_trace_json(root.trace_id))
                for entry in obs.logging.get_logs():
                    i, n = entry["message"].split(":")
                    if entry["agent_name"] != f"agent-{i}":
                        failures.append(entry)
            except Exception as exc:  # noqa: BLE001 - gathered for the main thread
                failures.append(exc)

    pool = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    pool += [threading.Thread(target=read) for _ in range(2)]
    for th in pool:
        th.start()
    for th in pool:
        th.join()
    assert failures == []
    got = obs.metrics.get_metrics()
    per_agent = threads // 4 * rounds
    for a in range(4):
        m = got[f"agent-{a}"]
        assert (m["total_calls"], m["total_latency_ms"], m["total_input_tokens"]) == (
            per_agent, 2 * per_agent, 3 * per_agent)
    assert costs.request_count() == threads * rounds and costs.total_tokens() == 20 * threads * rounds
    spans = obs.tracing.get_trace(root.trace_id)["spans"]
    assert len(spans) == 1 + threads * rounds and all(s["end_time"] is not None for s in spans[1:])
    assert len(obs.logging.get_logs()) == min(10_000, threads * rounds)

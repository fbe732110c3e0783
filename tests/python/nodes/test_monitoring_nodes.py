"""The monitoring family's analytic nodes, each run as a one-node workflow."""
import pytest
from quorvel import _quorvel as q

from node_support import build, run

ACCESS = [
    'h - - [10/Oct/2024:13:55:36 +0000] "GET /ok HTTP/1.1" 200 512',
    'h - - [10/Oct/2024:13:55:37 +0000] "GET /gone HTTP/1.1" 404 -',
    'h - - [10/Oct/2024:13:55:38 +0000] "POST /api HTTP/1.1" 503 19',
]


def failure(type_name, inputs):
    with pytest.raises(RuntimeError) as e:
        run(type_name, {}, inputs)
    return str(e.value)


def test_log_processor_json_levels_and_dropped_lines():
    out = run("LogProcessorNode", {}, {"log_lines": [
        '{"level":"WARN"}', '{"severity":"Fatal"}', '{"level":3,"severity":"error"}', "not json", "[1]"]})
    assert out["parsed_entries"] == [{"level": "WARN"}, {"severity": "Fatal"}, {"level": 3, "severity": "error"}]
    assert (out["warning_count"], out["error_count"], out["matched_count"]) == (1, 1, 3)
    assert out["extracted_fields"] == {}


@pytest.mark.parametrize("operand, statuses", [(399, [404, 503]), (399.0, [])])
def test_log_processor_access_lines_filter_and_extract(operand, statuses):
    out = run("LogProcessorNode", {}, {
        "log_lines": ACCESS, "format": "nginx",
        "filters": [{"field": "status", "operator": "gt", "value": operand}],
        "fields_to_extract": ["status", "nobody"]})
    assert [e["status"] for e in out["parsed_entries"]] == statuses
    assert out["matched_count"] == len(statuses)
    # Counted before filtering, whatever the filter kept.
    assert (out["warning_count"], out["error_count"]) == (1, 1)
    assert out["extracted_fields"] == ({"status": statuses} if statuses else {})
    if statuses:
        gone = out["parsed_entries"][0]
        assert gone["level"] == "warning" and "body_bytes_sent" not in gone


def test_log_processor_needs_an_array_of_lines():
    assert "missing required input: log_lines" in failure("LogProcessorNode", {"log_lines": "x"})


def test_metrics_collector_exposition():
    metrics = [
        {"name": "b", "type": "counter", "value": 2}, {"name": "b", "type": "counter", "value": 3.5},
        {"name": "a", "type": "counter", "value": 1}, {"name": "c", "type": "gauge", "value": 10},
        {"name": "c", "type": "gauge", "value": 7}, {"name": "h", "type": "histogram", "value": 1},
        {"name": "h", "type": "histogram", "value": 2}, {"name": "h", "type": "histogram", "value": 3}, {},
    ]
    out = run("MetricsCollectorNode", {}, {"metrics": metrics})
    assert out["recorded"] == 9
    assert out["prometheus_text"] == (
        "# TYPE a counter\na 1\n# TYPE b counter\nb 5.5\n# TYPE c gauge\nc 7\n# TYPE unknown gauge\nunknown 1\n"
        "# TYPE h histogram\nh_sum 6\nh_count 3")
    assert out["metrics_snapshot"] == {"counters": {"a": 1.0, "b": 5.5}, "gauges": {"c": 7.0, "unknown": 1.0},
                                       "histograms": {"h": [1.0, 2.0, 3.0]}}


def test_metrics_collector_names_cannot_add_lines():
    out = run("MetricsCollectorNode", {}, {"metrics": [{"name": "x 9\n# TYPE y gauge\ny", "value": 1}]})
    assert out["prometheus_text"].count("\n") == 1
    assert out["metrics_snapshot"]["gauges"] == {"x 9\n# TYPE y gauge\ny": 1.0}


def points(values):
    return [{"timestamp": i, "value": v} for i, v in enumerate(values)]


@pytest.mark.parametrize("inputs, flagged", [
    ({"metrics_history": points([10, 10, 10, 10, 50])}, []),
    ({"metrics_history": points([10, 10, 10, 10, 50]), "sensitivity": 1.5}, [4]),
    ({"metrics_history": points([10, 10, 10, 10, 50]), "sensitivity": 1}, []),
    ({"metrics_history": points([1, 2, 3, 100]), "detection_method": "moving_average", "window_size": 3}, [2, 3]),
    ({"metrics_history": points(range(1, 9)), "detection_method": "iqr"}, []),
])
def test_performance_anomaly_methods(inputs, flagged):
    out = run("PerformanceAnomalyNode", {}, inputs)
    assert [p["timestamp"] for p in out["anomalies"] if p["is_anomaly"]] == flagged
    assert out["anomaly_count"] == len(flagged)
    assert len(out["anomalies"]) == len(inputs["metrics_history"])
    if inputs["metrics_history"][-1]["value"] == 50:
        assert (out["baseline_mean"], out["baseline_stddev"]) == (18.0, 16.0)
        assert out["anomalies"][-1] == {"timestamp": 4, "value": 50.0, "score": 2.0,
                                        "is_anomaly": flagged == [4]}


def test_performance_benchmark_statistics():
    out = run("PerformanceBenchmarkNode", {}, {"values": [100, 200, 300, 400]})
    assert out == {"mean_ns": 250.0, "std_dev_ns": pytest.approx(111.80339887498948), "min_ns": 100.0,
                   "max_ns": 400.0, "p50_ns": 250.0, "p95_ns": 385.0, "p99_ns": 396.99999999999994,
                   "throughput_ops_per_sec": 4000000.0, "sample_count": 4}
    empty = run("PerformanceBenchmarkNode", {}, {"values": []})
    assert empty.pop("sample_count") == 0
    assert list(empty.values()) == [0.0] * 8


def test_performance_benchmark_times_itself_within_limits():
    out = run("PerformanceBenchmarkNode", {}, {"iterations": 50, "warmup_iterations": 0})
    assert out["sample_count"] == 50 and 0 <= out["min_ns"] <= out["p50_ns"] <= out["max_ns"]
    assert "expected non-negative integer, got -1" in failure("PerformanceBenchmarkNode", {"iterations": -1})
    assert "resource limit exceeded: iterations (limit: 10000000)" in failure(
        "PerformanceBenchmarkNode", {"iterations": 2**62})


def test_transaction_monitor_batch_and_single():
    batch = [{"transaction_id": "a", "operation": "start"}, {"transaction_id": "b", "operation": "start"},
             {"transaction_id": "a", "operation": "complete", "duration_ms": 120},
             {"transaction_id": "b", "operation": "fail", "duration_ms": 40}]
    out = run("TransactionMonitorNode", {}, {"transactions": batch})
    assert out == {"status": "failed", "duration_ms": 40, "step_count": 0, "success_rate": 0.5,
                   "settled_transactions": 2, "active_transactions": 0}
    steps = run("TransactionMonitorNode", {}, {"transactions": [
        {"transaction_id": "t1"}, {"transaction_id": "t1", "operation": "update", "metadata": {"k": 1}},
        {"transaction_id": "t1", "operation": "update"}, 5]})
    assert steps == {"status": "active", "duration_ms": 0, "step_count": 2, "success_rate": None,
                     "settled_transactions": 0, "active_transactions": 1}
    single = run("TransactionMonitorNode", {}, {"transaction_id": "t", "operation": "complete"})
    assert single["status"] == "unknown" and single["success_rate"] is None


@pytest.mark.parametrize("inputs, message", [
    ({"transactions": [{"transaction_id": "a"}, {"operation": "Start"}]},
     "invalid input 'operation': expected start, update, complete, or fail, got Start"),
    ({"operation": "start"}, "missing required input: transaction_id"),
    ({"transaction_id": 1, "operation": "start"}, "missing required input: transaction_id"),
    ({"transactions": {}, "transaction_id": "t"}, "missing required input: operation"),
])
def test_transaction_monitor_refusals(inputs, message):
    assert message in failure("TransactionMonitorNode", inputs)


def test_deadlock_detector_cycles_in_walk_order():
    edges = [{"holder": h, "waiter": w, "resource": "r"} for h, w in [("B", "A"), ("C", "A"), ("A", "B"), ("A", "C")]]
    out = run("DeadlockDetectorNode", {}, {"edges": edges})
    assert out == {"deadlock_detected": True, "cycles": [["A", "C"], ["B", "A"]],
                   "involved_processes": ["A", "B", "C"],
                   "resolution_suggestion": "Deadlock detected involving 3 processes. Consider releasing resources "
                                            "in a consistent order or using timeout-based acquisition."}
    none = run("DeadlockDetectorNode", {}, {"edges": []})
    assert none == {"deadlock_detected": False, "cycles": [], "involved_processes": [],
                    "resolution_suggestion": "No deadlock detected."}


def test_deadlock_detector_long_chain():
    n = 100_000
    edges = [{"holder": f"p{(i + 1) % n}", "waiter": f"p{i}"} for i in range(n)]
    out = run("DeadlockDetectorNode", {}, {"edges": edges})
    assert len(out["cycles"]) == 1 and len(out["cycles"][0]) == n
    assert len(out["involved_processes"]) == n


def trace(*events):
    return [{"thread_id": t, "operation": o, "resource": r, "timestamp": ts} for t, o, r, ts in events]


@pytest.mark.parametrize("inputs, races, confidence", [
    ({"execution_trace": trace(("T1", "write", "x", 1), ("T2", "read", "x", 2))},
     [{"resource": "x", "thread1": "T1", "thread2": "T2", "timestamp1": 1, "timestamp2": 2}], 0.75),
    ({"analysis_type": "lock_based", "execution_trace": trace(
        ("T1", "lock", "m", 1), ("T1", "write", "x", 2), ("T2", "lock", "m", 3), ("T2", "write", "x", 4))},
     [], 0.04),
    ({"analysis_type": "lock_based", "execution_trace": trace(
        ("T1", "lock", "m", 1), ("T1", "unlock", "m", 2), ("T1", "write", "x", 3), ("T2", "write", "x", 4))},
     [{"resource": "x", "thread1": "T1", "thread2": "T2", "timestamp1": 3, "timestamp2": 4}], 0.625),
])
def test_race_condition_detector(inputs, races, confidence):
    out = run("RaceConditionDetectorNode", {}, inputs)
    assert out == {"races_detected": bool(races), "race_conditions": races, "confidence_score": confidence}


def test_connection_dashboard_latencies_and_aggregation():
    conns = [{"status": "active", "protocol": "tcp", "metrics": {"latency_ms": 10}},
             {"status": "error", "protocol": "tcp", "metrics": {"latency_ms": 20.5}},
             {"status": "idle", "protocol": "udp", "metrics": {"latency_ms": "30"}},
             {"status": "connected"}]
    out = run("ConnectionDashboardNode", {}, {"connections": conns, "aggregate_by": "protocol"})
    assert out["aggregation"] == {"tcp": 2, "udp": 1, "unknown": 1}
    assert out["dashboard"] == {"total_connections": 4, "active_count": 2, "error_count": 1,
                                "avg_latency_ms": 15.25, "p95_latency_ms": 10.0}
    by_status = run("ConnectionDashboardNode", {}, {"connections": [3, {}], "aggregate_by": 7})
    assert by_status["aggregation"] == {"unknown": 1}
    assert by_status["dashboard"] == {"total_connections": 2, "active_count": 0, "error_count": 0}


@pytest.mark.parametrize("type_name, name", [
    ("MetricsCollectorNode", "metrics"), ("PerformanceAnomalyNode", "metrics_history"),
    ("DeadlockDetectorNode", "edges"), ("RaceConditionDetectorNode", "execution_trace"),
    ("ConnectionDashboardNode", "connections"),
])
def test_required_arrays(type_name, name):
    assert f"missing required input: {name}" in failure(type_name, {name: {"not": "an array"}})


def test_instance_only_inputs_pass_the_unknown_parameter_check():
    # Declared by the instance but not by the registration record.
    out = run("PerformanceAnomalyNode", {}, {"metrics_history": points([1, 2]), "metric_name": "cpu",
                                             "window_size": 2})
    assert out["anomaly_count"] == 0
    out = run("LogProcessorNode", {}, {"log_lines": ["x"], "format": "raw", "fields_to_extract": ["raw"]})
    assert out["extracted_fields"] == {"raw": ["x"]}

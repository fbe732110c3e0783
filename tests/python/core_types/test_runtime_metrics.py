"""RuntimeMetrics: counters fed from Python and their Prometheus text."""
import pytest

from quorvel import _quorvel as q

# (metric name, help text) in exposition order.
METRICS = [
    ("quorvel_workflow_started_total", "Total number of workflow executions started."),
    ("quorvel_workflow_completed_total", "Total number of workflow executions completed successfully."),
    ("quorvel_workflow_failed_total", "Total number of workflow executions that failed."),
    ("quorvel_nodes_executed_total", "Total number of individual node executions that succeeded."),
    ("quorvel_nodes_failed_total", "Total number of individual node executions that failed."),
    ("quorvel_workflow_execution_duration_seconds_total", "Cumulative workflow execution time in seconds."),
    (
        "quorvel_workflow_abandoned_total",
        "Workflow runs that ended without a terminal record — a dropped run future or a node panic. "
        "Each one is a durable row stuck at Running.",
    ),
    (
        "quorvel_checkpoint_purge_failed_total",
        "Cancelled runs whose checkpoint payload could NOT be purged. Non-zero means a killed run's raw inputs "
        "and node outputs are still on disk, and resumable.",
    ),
    (
        "quorvel_dlq_push_failed_total",
        "Dead-letter pushes that failed. Each one is an unrecoverable run that never reached the retry surface.",
    ),
]

READERS = ["workflows_started", "workflows_completed", "workflows_failed", "nodes_executed", "nodes_failed",
           "total_execution_us"]


def exposition(values):
    return "".join(
        f"# HELP {name} {help_text}\n# TYPE {name} counter\n{name} {value}\n"
        for (name, help_text), value in zip(METRICS, values, strict=True)
    )


def counters(m):
    return {name: getattr(m, name)() for name in READERS}


def test_new_object_is_all_zero():
    m = q.RuntimeMetrics()
    assert counters(m) == dict.fromkeys(READERS, 0)
    assert m.to_prometheus() == exposition(["0"] * 9)
    assert repr(m) == "RuntimeMetrics(started=0, completed=0, failed=0)"


def test_recording_updates_counters_and_exposition():
    m = q.RuntimeMetrics()
    m.record_workflow_start()
    m.record_workflow_start()
    m.record_node_executed()
    m.record_workflow_complete(1200)
    assert m.total_execution_us() == 1200
    assert m.to_prometheus() == exposition(["2", "1", "0", "1", "0", "0.0012", "0", "0", "0"])

    m.record_workflow_failed(duration_us=800)
    m.record_node_failed()
    assert counters(m) == {
        "workflows_started": 2,
        "workflows_completed": 1,
        "workflows_failed": 1,
        "nodes_executed": 1,
        "nodes_failed": 1,
        "total_execution_us": 2000,
    }
    assert m.to_prometheus() == exposition(["2", "1", "1", "1", "1", "0.002", "0", "0", "0"])
    assert repr(m) == "RuntimeMetrics(started=2, completed=1, failed=1)"


@pytest.mark.parametrize(
    "total_us, shown",
    [
        (3_000_000, "3"),
        (1, "0.000001"),
        (1_500_000, "1.5"),
        (123_456_789, "123.456789"),
        (10**19, "10000000000000"),
    ],
)
def test_duration_seconds_in_shortest_plain_decimal(total_us, shown):
    m = q.RuntimeMetrics()
    m.record_workflow_complete(total_us)
    line = m.to_prometheus().splitlines()[17]
    assert line == f"quorvel_workflow_execution_duration_seconds_total {shown}"


def test_each_record_method_moves_only_its_counters():
    cases = {
        "record_workflow_start": ((), {"workflows_started": 1}),
        "record_workflow_complete": ((7,), {"workflows_completed": 1, "total_execution_us": 7}),
        "record_workflow_failed": ((7,), {"workflows_failed": 1, "total_execution_us": 7}),
        "record_node_executed": ((), {"nodes_executed": 1}),
        "record_node_failed": ((), {"nodes_failed": 1}),
    }
    for method, (args, moved) in cases.items():
        m = q.RuntimeMetrics()
        assert getattr(m, method)(*args) is None
        assert counters(m) == {**dict.fromkeys(READERS, 0), **moved}, method


def test_total_wraps_around_at_two_to_the_64():
    m = q.RuntimeMetrics()
    m.record_workflow_complete(2**64 - 1)
    assert m.total_execution_us() == 2**64 - 1
    m.record_workflow_failed(2)
    assert m.total_execution_us() == 1


@pytest.mark.parametrize(
    "bad, error",
    [(-1, OverflowError), (2**64, OverflowError), (1.5, TypeError), ("1", TypeError), (None, TypeError)],
)
def test_bad_durations_are_refused_and_change_nothing(bad, error):
    m = q.RuntimeMetrics()
    for method in (m.record_workflow_complete, m.record_workflow_failed):
        with pytest.raises(error) as e:
            method(bad)
        assert e.value.__notes__ == ["while processing 'duration_us'"]
    assert counters(m) == dict.fromkeys(READERS, 0)


def test_objects_count_independently():
    a, b = q.RuntimeMetrics(), q.RuntimeMetrics()
    a.record_workflow_start()
    a.record_workflow_complete(5)
    assert b.workflows_started() == 0 and b.total_execution_us() == 0
    assert a.workflows_started() == 1


def test_class_frame():
    with pytest.raises(TypeError):
        q.RuntimeMetrics(1)
    with pytest.raises(TypeError, match="takes 0 positional arguments but 1 was given"):
        q.RuntimeMetrics().record_node_failed(1)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'duration_us'"):
        q.RuntimeMetrics().record_workflow_complete()
    assert q.RuntimeMetrics.record_workflow_complete.__text_signature__ == "($self, duration_us)"
    assert q.RuntimeMetrics.to_prometheus.__doc__ == "Export metrics in Prometheus text format."
    assert q.RuntimeMetrics.__doc__.startswith("Process-level metrics for the Quorvel workflow runtime.")

"""The edge family's computing nodes from Python: resource analysis,
scaling and optimisation, cluster health and the platform facts, each run
as a one-node workflow."""
import math
import os
import platform as host_platform
import subprocess
import sys

import pytest

from node_support import run, run_logged_child


def fails(type_name, inputs, config=None):
    with pytest.raises(RuntimeError) as e:
        run(type_name, config or {}, inputs)
    return str(e.value)


def an(config=None, **inputs):
    return run("ResourceAnalyzerNode", config or {}, inputs)


def sc(config=None, **inputs):
    return run("ResourceScalerNode", config or {}, inputs)


def op(config=None, **inputs):
    return run("ResourceOptimizerNode", config or {}, inputs)


def mon(config=None, **inputs):
    return run("EdgeMonitoringNode", config or {}, inputs)


def pl(**inputs):
    return run("PlatformNode", {}, inputs)


TYPES = [
    ("ResourceAnalyzerNode", "analyze, summarize, recommend", "Analyze"),
    ("ResourceScalerNode", "scale_horizontal, scale_vertical, auto_scale, plan", "scale"),
    ("ResourceOptimizerNode", "optimize, evaluate, right_size", "Optimize"),
    ("EdgeMonitoringNode", "aggregate, health, summary, threshold", "Health"),
    ("PlatformNode", "info, os, arch, cpus, env", "Info"),
]


@pytest.mark.parametrize("type_name,operations,wrong", TYPES)
def test_operation_is_required_and_exact(type_name, operations, wrong):
    for bad in ({}, {"operation": 1}, {"operation": None}):
        assert "missing required input: operation" in fails(type_name, bad)
    assert f"invalid input 'operation': expected {operations}, got {wrong}" in fails(type_name, {"operation": wrong})


# ------------------------------------------------------------ analyzer

@pytest.mark.parametrize("samples,config,trend", [
    ([10, 20, 30], {}, "increasing"),
    ([10.0, 20.0, 30.0], {}, "increasing"),
    ([0, 0, 0], {}, "stable"),
    ([30, 20, 10], {}, "decreasing"),
    ([1, 2], {"trend_threshold": 1}, "increasing"),      # an Integer threshold is ignored
    ([1, 2], {"trend_threshold": 1.0}, "stable"),        # relative slope 2/3
    ([5], {}, "stable"),
])
def test_analyze_trend(samples, config, trend):
    out = an(config, operation="analyze", samples=samples)
    assert out["trend"] == trend
    assert out["sample_count"] == len(samples)


def test_analyze_statistics_skip_nan_in_min_and_max():
    out = an(operation="analyze", samples=[5])
    assert (out["average"], out["min"], out["max"], out["resource_name"]) == (5.0, 5.0, 5.0, "unknown")
    out = an(operation="analyze", samples=[math.nan, 3, -1.5], resource_name="cpu")
    assert (out["min"], out["max"], out["resource_name"]) == (-1.5, 3.0, "cpu")
    assert math.isnan(out["average"])
    assert set(out) == {"resource_name", "trend", "average", "min", "max", "sample_count"}


@pytest.mark.parametrize("inputs,error", [
    ({"operation": "analyze"}, "missing required input: samples"),
    ({"operation": "analyze", "samples": {"a": 1}}, "invalid input 'samples': expected array of numbers, got Object("),
    ({"operation": "analyze", "samples": [1, "x"]}, "invalid input 'samples': expected numeric value, got String(\"x\")"),
    ({"operation": "analyze", "samples": []}, "invalid input 'samples': expected non-empty array, got empty array"),
    ({"operation": "summarize", "nodes_data": 3}, "invalid input 'nodes_data': expected array of objects, got Integer(3)"),
    ({"operation": "recommend", "analysis": [1]}, "invalid input 'analysis': expected object, got Array("),
    ({"operation": "recommend"}, "missing required input: analysis"),
])
def test_analyzer_input_errors(inputs, error):
    assert error in fails("ResourceAnalyzerNode", inputs)


def test_summarize_counts_every_element_and_only_float_fields():
    out = an(operation="summarize", nodes_data=[{"cpu_percent": 50.0, "memory_percent": 40.0}, 7,
                                                {"cpu_percent": 99, "memory_percent": "x"}])
    assert out == {"total_nodes": 3,
                   "summary": {"total_nodes": 3, "average_cpu_percent": 50.0 / 3,
                               "average_memory_percent": 40.0 / 3}}
    out = an(operation="summarize", nodes_data=[])
    assert out["summary"] == {"total_nodes": 0, "average_cpu_percent": 0.0, "average_memory_percent": 0.0}
    out = an(operation="summarize", nodes_data=[{"cpu_percent": math.inf}])
    assert out["summary"]["average_cpu_percent"] is None


@pytest.mark.parametrize("analysis,lines", [
    ({}, ["OK: resource usage is stable at 0.0%."]),
    ({"trend": "increasing", "average": 95.0, "resource_name": "cpu"},
     ["CRITICAL: cpu usage is increasing and already at 95.0%. Consider scaling up immediately.",
      "CRITICAL: cpu usage at 95.0% exceeds 90% threshold. Immediate action required."]),
    ({"trend": "increasing", "average": 50.0, "resource_name": "mem"},
     ["WARNING: mem usage is increasing. Monitor closely."]),
    ({"trend": "stable", "average": 75.25, "resource_name": "disk"},
     ["WARNING: disk usage at 75.2% exceeds 70% threshold."]),       # 75.25 is a tie: even digit
    ({"trend": "decreasing", "average": 10.0}, ["INFO: resource usage is decreasing and at 10.0%. Consider scaling down to save costs."]),
    ({"trend": "stable", "average": 70.0}, ["OK: resource usage is stable at 70.0%."]),
    ({"trend": "increasing", "average": 95}, ["WARNING: resource usage is increasing. Monitor closely."]),  # Integer average is 0
])
def test_recommend_lines_in_order(analysis, lines):
    assert an(operation="recommend", analysis=analysis) == {"recommendations": lines}


# ------------------------------------------------------------ scaler

def test_scale_horizontal_clamps_lower_bound_first():
    out = sc(operation="scale_horizontal", current_instances=3, target_instances=250)
    assert out == {"action": "scale_horizontal", "current_instances": 3, "target_instances": 100,
                   "scale_direction": "up", "message": "Horizontal scaling from 3 to 100 instances (direction: up)"}
    assert sc(operation="scale_horizontal", current_instances=5, target_instances=4.0)["target_instances"] == 5
    inverted = {"min_instances": 10, "max_instances": 5}
    for t in (1, 7, 50):
        assert sc(inverted, operation="scale_horizontal", target_instances=t)["target_instances"] == 5


@pytest.mark.parametrize("config,inputs,target,direction,message", [
    ({}, {"current_instances": 4, "cpu_percent": 90.0}, 6, "up",
     "Auto-scale: CPU at 90.0% (target: 60.0%), scaling from 4 to 6 instances"),
    ({}, {"current_instances": 4, "cpu_percent": 10.0}, 1, "down",
     "Auto-scale: CPU at 10.0% (target: 60.0%), scaling from 4 to 1 instances"),
    ({}, {}, 1, "none", "Auto-scale: CPU at 50.0% (target: 60.0%), scaling from 1 to 1 instances"),
    ({"target_cpu_percent": 75}, {"current_instances": 3.0, "cpu_percent": 90}, 1, "none",
     "Auto-scale: CPU at 50.0% (target: 60.0%), scaling from 1 to 1 instances"),
    ({"target_cpu_percent": 0.0}, {"cpu_percent": 1.0}, 100, "up",
     "Auto-scale: CPU at 1.0% (target: 0.0%), scaling from 1 to 100 instances"),
    ({}, {"current_instances": 2**63 - 1, "cpu_percent": 90.0}, 100, "down",
     f"Auto-scale: CPU at 90.0% (target: 60.0%), scaling from {2**63 - 1} to 100 instances"),
])
def test_auto_scale(config, inputs, target, direction, message):
    out = sc(config, operation="auto_scale", **inputs)
    assert (out["target_instances"], out["scale_direction"], out["message"]) == (target, direction, message)


def test_plan_and_vertical():
    out = sc(operation="plan", current_instances=2, cpu_percent=30.0, memory_percent=80.0)
    assert out["target_instances"] == 3
    assert out["message"] == "Scaling plan generated: 2 -> 3 instances"
    assert out["plan"] == {"current_instances": 2, "target_instances": 3, "min_instances": 1, "max_instances": 100,
                           "target_cpu_percent": 60.0, "cooldown_seconds": 300,
                           "metrics": {"cpu_percent": 30.0, "memory_percent": 80.0},
                           "cpu_based_target": 1, "memory_based_target": 3}
    out = sc(operation="plan", cpu_percent=math.nan, memory_percent=-math.inf)
    assert out["plan"]["metrics"] == {"cpu_percent": None, "memory_percent": None}
    assert out["target_instances"] == 1
    assert sc(operation="scale_vertical") == {"action": "scale_vertical", "cpu_cores": 2, "memory_gb": 4,
                                             "scale_direction": "up",
                                             "message": "Vertical scaling to 2 CPU cores and 4 GB memory"}


# ------------------------------------------------------------ optimizer

@pytest.mark.parametrize("inputs,action,target,savings,lines", [
    ({"cpu_percent": 10.0, "memory_percent": 10.0, "current_instances": 10}, "scale_in", 5, 50.0,
     ["Scale in from 10 to 5 instances due to low utilization (CPU: 10.0%, Memory: 10.0%)"]),
    ({"cpu_percent": 10.0, "memory_percent": 10.0}, "scale_in", 1, 0.0, []),
    ({"cpu_percent": 90.0, "current_instances": 4}, "scale_out", 6, 0.0,
     ["Scale out from 4 to 6 instances due to high utilization (CPU: 90.0%, Memory: 50.0%)"]),
    ({"cpu_percent": 85.0, "current_instances": 1}, "scale_out", 2, 0.0,
     ["Scale out from 1 to 2 instances due to high utilization (CPU: 85.0%, Memory: 50.0%)"]),
    ({"cpu_percent": 80.0}, "none", 1, 0.0, ["Current resource allocation is within acceptable thresholds"]),
    ({"cpu_percent": 10.0, "memory_percent": 50.0, "current_instances": 3}, "none", 3, 0.0,
     ["Current resource allocation is within acceptable thresholds"]),
    ({"cpu_percent": 90.0, "current_instances": 2**63 - 1}, "scale_out", 2**63 - 1, 0.0,
     [f"Scale out from {2**63 - 1} to {2**63 - 1} instances due to high utilization (CPU: 90.0%, Memory: 50.0%)"]),
])
def test_optimize(inputs, action, target, savings, lines):
    out = op(operation="optimize", **inputs)
    assert out == {"action": action, "target_instances": target, "estimated_savings": savings, "recommendations": lines}


def test_optimizer_thresholds_take_floats_only():
    assert op({"high_cpu_threshold": 90}, operation="optimize", cpu_percent=85.0)["action"] == "scale_out"
    assert op({"high_cpu_threshold": 90.0}, operation="optimize", cpu_percent=85.0)["action"] == "none"


@pytest.mark.parametrize("cpu,memory,score,action,line", [
    (50.0, 50.0, 100.0, "none", "Resource allocation is efficient."),
    (100.0, 10.0, 36.67, "right_size", "Resource allocation is inefficient. Consider right-sizing."),
    (150.0, 150.0, 0.0, "right_size", "Resource allocation is inefficient. Consider right-sizing."),
    (80.0, 50.0, 90.0, "none", "Resource allocation is efficient."),
    (20.0, 50.0, 83.33, "none", "Resource allocation is efficient."),
    (10.0, 50.0, 66.67, "none", "Resource allocation is acceptable but could be improved."),
    (math.nan, 50.0, 0.0, "right_size", "Resource allocation is inefficient. Consider right-sizing."),
])
def test_evaluate(cpu, memory, score, action, line):
    out = op(operation="evaluate", cpu_percent=cpu, memory_percent=memory)
    assert round(out["efficiency_score"], 2) == score
    assert (out["action"], out["recommendations"]) == (action, [line])


@pytest.mark.parametrize("inputs,target,action,line", [
    ({"cpu_percent": 90.0, "memory_percent": 30.0, "current_instances": 4}, 6, "resize",
     "Increase instances from 4 to 6 to achieve ~60% utilization"),
    ({"cpu_percent": 0.0, "memory_percent": 0.0}, 1, "none", "Current instance count is already right-sized"),
    ({"cpu_percent": 0.0, "memory_percent": 0.0, "current_instances": 5}, 1, "resize",
     "Decrease instances from 5 to 1 to achieve ~60% utilization"),
    ({"cpu_percent": 60.0, "memory_percent": 60.0, "current_instances": 3}, 3, "none",
     "Current instance count is already right-sized"),
])
def test_right_size(inputs, target, action, line):
    assert op(operation="right_size", **inputs) == {"target_instances": target, "action": action,
                                                   "recommendations": [line]}


# ------------------------------------------------------------ monitoring

def test_health_classification_includes_equality():
    out = mon(operation="health", nodes_metrics=[{"cpu_percent": 70.0, "memory_percent": 0.0}])
    assert (out["overall_status"], out["degraded_count"], out["healthy_count"]) == ("degraded", 1, 0)
    out = mon(operation="health", nodes_metrics=[{"cpu_percent": 95.0, "memory_percent": 10.0}])
    assert (out["overall_status"], out["unhealthy_count"]) == ("unhealthy", 1)
    out = mon(operation="aggregate", nodes_metrics=[5, {"cpu_percent": 50.0}, {"cpu_percent": 99}])
    assert out == {"overall_status": "healthy", "avg_cpu": 25.0, "avg_memory": 0.0, "node_count": 2,
                   "healthy_count": 2, "degraded_count": 0, "unhealthy_count": 0,
                   "message": "Aggregated metrics from 2 nodes: 2 healthy, 0 degraded, 0 unhealthy"}
    assert mon(operation="health", nodes_metrics=[5, {"cpu_percent": 50.0}]) == \
        mon(operation="aggregate", nodes_metrics=[5, {"cpu_percent": 50.0}])
    assert mon(operation="health", nodes_metrics=[]) == {"overall_status": "unknown", "node_count": 0,
                                                        "avg_cpu": 0.0, "avg_memory": 0.0,
                                                        "message": "No nodes to aggregate"}
    assert mon({"cpu_unhealthy_threshold": 80}, operation="health",
               nodes_metrics=[{"cpu_percent": 85.0}])["overall_status"] == "degraded"


def test_summary_names_records_by_position():
    out = mon(operation="summary", nodes_metrics=[{"cpu_percent": 10.0}, 1,
                                                  {"cpu_percent": 72.25, "memory_percent": 5.0},
                                                  {"node_id": "edge-a", "memory_percent": 99.0}])
    assert out["alerts"] == ["WARNING: node-2 is degraded (CPU: 72.2%, Memory: 5.0%)",
                             "CRITICAL: edge-a is unhealthy (CPU: 0.0%, Memory: 99.0%)"]
    assert out["node_count"] == 3


@pytest.mark.parametrize("record,alerts", [
    ({"cpu_percent": 90.0}, []),
    ({"cpu_percent": 90.5}, ["ALERT: node-0 CPU at 90.5% exceeds unhealthy threshold (90%)"]),
    ({"node_id": "x", "cpu_percent": 99.0, "memory_percent": 99.0},
     ["ALERT: x CPU at 99.0% exceeds unhealthy threshold (90%)",
      "ALERT: x memory at 99.0% exceeds unhealthy threshold (95%)"]),
])
def test_threshold_is_strict(record, alerts):
    out = mon(operation="threshold", nodes_metrics=[record])
    assert out == {"alerts": alerts, "all_ok": not alerts, "node_count": 1,
                   "message": "All nodes within thresholds" if not alerts else "Some nodes exceed thresholds"}


def test_threshold_rounds_the_limit_like_every_other_text():
    out = mon({"cpu_unhealthy_threshold": 92.5}, operation="threshold", nodes_metrics=[{"cpu_percent": 93.0}])
    assert out["alerts"] == ["ALERT: node-0 CPU at 93.0% exceeds unhealthy threshold (92%)"]


def test_nodes_metrics_errors():
    assert "missing required input: nodes_metrics" in fails("EdgeMonitoringNode", {"operation": "summary"})
    assert "invalid input 'nodes_metrics': expected array of objects, got Object(" in \
        fails("EdgeMonitoringNode", {"operation": "health", "nodes_metrics": {"cpu_percent": 1.0}})


# ------------------------------------------------------------ platform

def test_platform_facts():
    info = pl(operation="info")
    assert set(info) == {"os", "arch", "family", "cpus", "exe_suffix", "dll_suffix"}
    assert (info["os"], info["family"], info["exe_suffix"], info["dll_suffix"]) == ("linux", "unix", "", ".so")
    assert info["arch"] == host_platform.machine()
    assert info["cpus"] == len(os.sched_getaffinity(0))
    assert pl(operation="os") == {"os": "linux"}
    assert pl(operation="arch") == {"arch": host_platform.machine()}


def test_cpus_count_the_processors_the_process_may_use():
    # Pinned to one processor before the runtime's threads exist, so they
    # inherit the mask: the machine's count would be the wrong answer.
    body = ("import os, sys; os.sched_setaffinity(0, {min(os.sched_getaffinity(0))}); "
            "sys.path.insert(0, %r); from node_support import run; "
            "print(run('PlatformNode', {}, {'operation': 'cpus'})['cpus'])" % os.path.dirname(__file__))
    out = subprocess.run([sys.executable, "-c", body], capture_output=True, text=True, timeout=120, check=True)
    assert out.stdout.strip() == "1"


def test_env_reads_one_variable():
    os.environ["QV_EDGE_PLATFORM_T"] = "hello"
    try:
        assert pl(operation="env", env_var="QV_EDGE_PLATFORM_T") == {"value": "hello"}
    finally:
        del os.environ["QV_EDGE_PLATFORM_T"]
    assert pl(operation="env", env_var="QV_EDGE_PLATFORM_T") == {"value": ""}
    assert "missing required input: env_var" in fails("PlatformNode", {"operation": "env", "env_var": 5})
    assert "missing required input: env_var" in fails("PlatformNode", {"operation": "env"})


def test_env_value_stays_out_of_the_debug_log():
    key = "sk-edge-platform-secret-7f3a9c"
    body = """
r = q.NodeRegistry()
b = q.WorkflowBuilder()
b.add_node("PlatformNode", "n", {})
wf = b.build(r)
out = q.Runtime(r).execute(wf, {"operation": "env", "env_var": "OPENAI_API_KEY"})["results"]["n"]
print(json.dumps(out))
"""
    out, log = run_logged_child(body, key)
    assert out == {"value": key}
    assert log.strip(), "the child logged nothing at debug level"
    assert key not in log and key[-8:] not in log

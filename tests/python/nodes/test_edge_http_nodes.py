"""The edge family's HTTP-calling nodes from Python, against the loopback
fake standing in for the cluster API, the container engine, the cloud
instance API and the endpoints being warmed."""
import json
import socket

import pytest

from http_support import fake  # noqa: F401 (a fixture)
from net_kit import FakeHttpServer, Reply
from node_support import run


def fails(type_name, inputs, config=None):
    with pytest.raises(RuntimeError) as e:
        run(type_name, config or {}, inputs)
    return str(e.value) + " | " + str(e.value.__cause__)


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


# ------------------------------------------------------------ conventions

EDGE_OPERATIONS = [
    ("KubernetesNode", "list_pods, get_pod, deploy, scale, delete, get_logs"),
    ("DockerNode", "list_containers, run, stop, remove, inspect, logs"),
    ("CloudNode", "list_instances, get_instance, start_instance, stop_instance, create_instance, delete_instance"),
    ("PlatformNode", "info, os, arch, cpus, env"),
    ("ResourceAnalyzerNode", "analyze, summarize, recommend"),
    ("ResourceOptimizerNode", "optimize, evaluate, right_size"),
    ("ResourceScalerNode", "scale_horizontal, scale_vertical, auto_scale, plan"),
    ("EdgeStateMachineNode", "define, transition, get_state, reset, list"),
    ("EdgeDataNode", "store, retrieve, delete, sync, validate, diff, list"),
    ("EdgeCoordinationNode", "create_cluster, join, leave, elect_leader, get_leader, get_members, check_quorum"),
    ("EdgeWarmingNode", "warm, check, batch"),
    ("EdgeMonitoringNode", "aggregate, health, summary, threshold"),
    ("EdgeMigrationNode", "plan, start, advance, rollback, complete, status, list"),
]


@pytest.mark.parametrize("type_name,operations", EDGE_OPERATIONS)
def test_every_edge_type_requires_a_string_operation_it_offers(type_name, operations, fake):
    config = {"api_server": fake.url(""), "api_url": fake.url(""), "base_url": fake.url("")}
    for bad in ({}, {"operation": 1}, {"operation": None}):
        assert "missing required input: operation" in fails(type_name, bad, config)
    first = operations.split(", ")[0]
    wrong = first[0].upper() + first[1:]
    assert (f"invalid input 'operation': expected {operations}, got {wrong}"
            in fails(type_name, {"operation": wrong, "url": fake.url("/")}, config))
    assert fake.requests == []


# ------------------------------------------------------------ Kubernetes

def k8s(fake, config=None, **inputs):
    return run("KubernetesNode", {"api_server": fake.url(""), **(config or {})}, inputs)


def test_kubernetes_requests_paths_bodies_and_messages(fake):
    fake.script([Reply(200, {"items": []})])
    out = k8s(fake, operation="list_pods", namespace=7)
    assert out == {"result": {"items": []}, "status": "200", "message": "listed pods in namespace default"}

    out = k8s(fake, operation="get_pod", name="api-1", namespace="prod")
    assert out["message"] == "retrieved pod api-1 in namespace prod"

    k8s(fake, operation="deploy")
    k8s(fake, operation="deploy", manifest={"kind": "Pod", "metadata": {"name": "x"}}, namespace="stage")
    k8s(fake, operation="scale", name="web", replicas=3.0)
    out = k8s(fake, operation="scale", name="web", replicas=4, namespace="prod")
    assert out["message"] == "scaled web to 4 replicas in namespace prod"
    out = k8s(fake, operation="delete", name="api-1")
    assert out["message"] == "deleted api-1 in namespace default"

    sent = [(r.method, r.target, r.body) for r in fake.requests]
    assert sent == [
        ("GET", "/api/v1/namespaces/default/pods", b""),
        ("GET", "/api/v1/namespaces/prod/pods/api-1", b""),
        ("POST", "/apis/apps/v1/namespaces/default/deployments", b"null"),
        ("POST", "/apis/apps/v1/namespaces/stage/deployments", b'{"kind":"Pod","metadata":{"name":"x"}}'),
        ("PUT", "/apis/apps/v1/namespaces/default/deployments/web/scale",
         b'{"apiVersion":"autoscaling/v1","kind":"Scale","metadata":{"name":"web","namespace":"default"},'
         b'"spec":{"replicas":1}}'),
        ("PUT", "/apis/apps/v1/namespaces/prod/deployments/web/scale",
         b'{"apiVersion":"autoscaling/v1","kind":"Scale","metadata":{"name":"web","namespace":"prod"},'
         b'"spec":{"replicas":4}}'),
        ("DELETE", "/api/v1/namespaces/default/pods/api-1", b""),
    ]
    bodies = [r for r in fake.requests if r.body]
    assert all(r.header("Content-Type") == "application/json" for r in bodies)
    assert all(r.header("Authorization") is None for r in fake.requests)


def test_kubernetes_scale_default_and_error_status_is_a_result(fake):
    fake.script([Reply(403, {"kind": "Status", "reason": "Forbidden"})])
    out = k8s(fake, operation="scale", name="web")
    assert out == {"result": {"kind": "Status", "reason": "Forbidden"}, "status": "403",
                   "message": "scaled web to 1 replicas in namespace default"}


def test_kubernetes_logs_are_text_and_the_container_is_a_query_value(fake):
    fake.script([Reply(200, b"line one\n\xff\xfeend", content_type="text/plain")])
    out = k8s(fake, operation="get_logs", name="api-1", container="side car&x=1")
    assert out == {"result": "line one\n\ufffd\ufffdend", "status": "200",
                   "message": "retrieved logs from pod api-1 in namespace default"}
    k8s(fake, operation="get_logs", name="api-1")
    assert [r.target for r in fake.requests] == [
        "/api/v1/namespaces/default/pods/api-1/log?container=side%20car%26x%3D1",
        "/api/v1/namespaces/default/pods/api-1/log",
    ]


def test_kubernetes_bearer_token_goes_on_every_request(fake):
    fake.script([Reply(200, {})])
    for op in ({"operation": "list_pods"}, {"operation": "delete", "name": "p"}):
        k8s(fake, {"bearer_token": "tok-123", "default_namespace": "team"}, **op)
    k8s(fake, {"bearer_token": ""}, operation="list_pods")
    assert [r.header("Authorization") for r in fake.requests] == ["Bearer tok-123", "Bearer tok-123", "Bearer "]
    assert fake.requests[0].target == "/api/v1/namespaces/team/pods"


@pytest.mark.parametrize("name", ["a/b", "x?y=1", "frag#1", "100%", "../etc", "a/../../b"])
def test_path_inputs_stay_one_segment(fake, name):
    fake.script([Reply(200, {})])
    k8s(fake, operation="get_pod", name=name, namespace=name)
    run("DockerNode", {"api_url": fake.url("")}, {"operation": "inspect", "container_id": name})
    run("CloudNode", {"base_url": fake.url("")}, {"operation": "get_instance", "instance_id": name})
    from urllib.parse import unquote
    for r in fake.requests:
        segments = r.target.split("/")
        assert "?" not in r.target and "#" not in r.target
        assert name in [unquote(s) for s in segments]
    assert [len(r.target.split("/")) for r in fake.requests] == [7, 4, 3]


@pytest.mark.parametrize("type_name,inputs,missing", [
    ("KubernetesNode", {"operation": "get_pod"}, "name"),
    ("KubernetesNode", {"operation": "scale", "name": 5}, "name"),
    ("DockerNode", {"operation": "stop", "container_id": 12}, "container_id"),
    ("DockerNode", {"operation": "run"}, "image"),
    ("CloudNode", {"operation": "get_instance"}, "instance_id"),
    ("CloudNode", {"operation": "delete_instance", "instance_id": ["i"]}, "instance_id"),
])
def test_a_missing_required_input_sends_nothing(fake, type_name, inputs, missing):
    config = {"api_server": fake.url(""), "api_url": fake.url(""), "base_url": fake.url("")}
    assert f"missing required input: {missing}" in fails(type_name, inputs, config)
    assert fake.requests == []


@pytest.mark.parametrize("type_name,inputs,field", [
    ("KubernetesNode", {"operation": "delete", "name": ".."}, "name"),
    ("KubernetesNode", {"operation": "list_pods", "namespace": "."}, "namespace"),
    ("DockerNode", {"operation": "remove", "container_id": ".."}, "container_id"),
    ("CloudNode", {"operation": "delete_instance", "instance_id": "..."}, "instance_id"),
])
def test_a_dots_only_path_input_is_refused_unsent(fake, type_name, inputs, field):
    config = {"api_server": fake.url(""), "api_url": fake.url(""), "base_url": fake.url("")}
    assert f"invalid input '{field}'" in fails(type_name, inputs, config)
    assert fake.requests == []


# ------------------------------------------------------------ Docker

def docker(fake, **inputs):
    return run("DockerNode", {"api_url": fake.url("")}, inputs)


def test_docker_run_sends_env_in_key_order_and_starts_the_created_container(fake):
    fake.route("/containers/create", Reply(201, {"Id": "c0ffee/1", "Warnings": []}))
    fake.route("/containers/c0ffee%2F1/start", Reply(204))
    out = docker(fake, operation="run", image="nginx:1", env={"B": "2", "A": "1", "N": 5},
                 ports={"80/tcp": {}})
    assert out == {"result": {"Id": "c0ffee/1", "Warnings": []}, "status": "201",
                   "message": "created and started container from image nginx:1"}
    create, start = fake.requests
    assert create.method == "POST" and create.target == "/containers/create"
    assert create.json() == {"Image": "nginx:1", "Env": ["A=1", "B=2", "N="], "ExposedPorts": {"80/tcp": {}}}
    assert create.body.startswith(b'{"Env":["A=1","B=2","N="]')
    assert (start.method, start.target, start.body) == ("POST", "/containers/c0ffee%2F1/start", b"")


def test_docker_run_sends_env_only_for_an_object(fake):
    fake.route("/containers/create", Reply(201, {"Id": "abc"}))
    docker(fake, operation="run", image="busybox", env=["A=1"])
    assert fake.requests[0].json() == {"Image": "busybox"}


@pytest.mark.parametrize("answer", [
    Reply(404, {"message": "No such image: ghost"}),
    Reply(201, {"Id": 42}),
    Reply(200, ["not", "an", "object"]),
])
def test_docker_run_starts_nothing_when_the_engine_created_no_container(fake, answer):
    fake.route("/containers/create", answer)
    out = docker(fake, operation="run", image="ghost")
    assert out == {"result": json.loads(answer.body), "status": str(answer.status),
                   "message": "container not created from image ghost"}
    assert [r.target for r in fake.requests] == ["/containers/create"]


def test_docker_operations_paths_and_results(fake):
    fake.route("/containers/json", Reply(200, [{"Id": "a"}]))
    fake.route("/containers/a/stop", Reply(304))
    fake.route("/containers/a", Reply(204))
    fake.route("/containers/a/json", Reply(500, {"message": "boom"}))
    fake.route("/containers/a/logs", Reply(200, b"\x01\x00\x00\x00\x00\x00\x00\x03hi\xc3(", content_type="x/y"))
    assert docker(fake, operation="list_containers", all="true") == {
        "result": [{"Id": "a"}], "status": "200", "message": "listed containers"}
    docker(fake, operation="list_containers", all=True)
    docker(fake, operation="list_containers", all=1)
    assert docker(fake, operation="stop", container_id="a") == {
        "result": None, "status": "304", "message": "stopped container a"}
    assert docker(fake, operation="remove", container_id="a") == {
        "result": None, "status": "204", "message": "removed container a"}
    assert docker(fake, operation="inspect", container_id="a") == {
        "result": {"message": "boom"}, "status": "500", "message": "inspected container a"}
    assert docker(fake, operation="logs", container_id="a") == {
        "result": "\x01\x00\x00\x00\x00\x00\x00\x03hi\ufffd(", "status": "200",
        "message": "retrieved logs for container a"}
    assert [(r.method, r.target) for r in fake.requests] == [
        ("GET", "/containers/json"), ("GET", "/containers/json?all=true"), ("GET", "/containers/json"),
        ("POST", "/containers/a/stop"), ("DELETE", "/containers/a"), ("GET", "/containers/a/json"),
        ("GET", "/containers/a/logs?stdout=true&stderr=true"),
    ]


def test_docker_base_url_is_joined_as_written(fake):
    fake.script([Reply(200, [])])
    run("DockerNode", {"api_url": fake.url("/v1.43/")}, {"operation": "list_containers"})
    run("DockerNode", {"api_url": fake.url("/v1.43")}, {"operation": "list_containers"})
    assert [r.target for r in fake.requests] == ["/v1.43//containers/json", "/v1.43/containers/json"]


@pytest.mark.parametrize("type_name,config_key,inputs,text", [
    ("DockerNode", "api_url", {"operation": "list_containers"}, "list_containers request failed: "),
    ("DockerNode", "api_url", {"operation": "run", "image": "x"}, "create container request failed: "),
    ("KubernetesNode", "api_server", {"operation": "get_logs", "name": "p"}, "get_logs request failed: "),
    ("CloudNode", "base_url", {"operation": "list_instances"}, "cloud API request failed: "),
])
def test_an_unreachable_service_fails_with_the_request_failed_text(type_name, config_key, inputs, text):
    message = fails(type_name, inputs, {config_key: f"http://127.0.0.1:{closed_port()}"})
    assert text in message


@pytest.mark.parametrize("type_name,config_key,inputs,text", [
    ("DockerNode", "api_url", {"operation": "inspect", "container_id": "a"}, "failed to parse inspect response: "),
    ("KubernetesNode", "api_server", {"operation": "list_pods"}, "failed to parse list_pods response: "),
    ("CloudNode", "base_url", {"operation": "start_instance", "instance_id": "i-1"},
     "failed to parse cloud API response: "),
])
def test_a_body_that_is_not_json_fails_with_the_parse_text(fake, type_name, config_key, inputs, text):
    fake.script([Reply(204)])
    assert text in fails(type_name, inputs, {config_key: fake.url("")})


# ------------------------------------------------------------ Cloud

def cloud(fake, conf=None, **inputs):
    return run("CloudNode", {"base_url": fake.url(""), **(conf or {})}, inputs)


def test_cloud_requests_bodies_and_outputs(fake):
    fake.script([Reply(200, {"ok": True})])
    assert cloud(fake, operation="create_instance") == {
        "result": {"ok": True}, "status": "200", "message": "created instance in region us-east-1",
        "provider": "generic"}
    out = cloud(fake, {"provider": "aws", "api_key": "key-9"}, operation="create_instance",
                config={"disk": 20}, instance_type="large", region="eu west/1")
    assert out["message"] == "created instance in region eu west/1" and out["provider"] == "aws"
    assert cloud(fake, operation="list_instances")["message"] == "listed instances in region us-east-1"
    cloud(fake, operation="list_instances", region="a&b")
    for op, verb in [("get_instance", "retrieved"), ("start_instance", "started"), ("stop_instance", "stopped"),
                     ("delete_instance", "deleted")]:
        assert cloud(fake, operation=op, instance_id="i-1")["message"] == f"{verb} instance i-1"
    sent = [(r.method, r.target, r.body) for r in fake.requests]
    assert sent == [
        ("POST", "/instances", b'{"config":{},"instance_type":"standard","region":"us-east-1"}'),
        ("POST", "/instances", b'{"config":{"disk":20},"instance_type":"large","region":"eu west/1"}'),
        ("GET", "/instances?region=us-east-1", b""),
        ("GET", "/instances?region=a%26b", b""),
        ("GET", "/instances/i-1", b""),
        ("POST", "/instances/i-1/start", b""),
        ("POST", "/instances/i-1/stop", b""),
        ("DELETE", "/instances/i-1", b""),
    ]
    assert [r.header("Authorization") for r in fake.requests[:3]] == [None, "Bearer key-9", None]


def test_cloud_error_status_with_json_is_a_result(fake):
    fake.script([Reply(500, {"error": "quota"})])
    assert cloud(fake, operation="get_instance", instance_id="i-1")["result"] == {"error": "quota"}
    assert cloud(fake, operation="get_instance", instance_id="i-1")["status"] == "500"


# ------------------------------------------------------------ warming

def warm(config=None, **inputs):
    return run("EdgeWarmingNode", config or {}, inputs)


def summary(url, requests, ok, failed):
    return {"url": url, "requests": requests, "success_count": ok, "failure_count": failed,
            "success": failed == 0}


def strip_times(results):
    out = []
    for s in results:
        s = dict(s)
        assert isinstance(s.pop("total_time_ms"), float)
        assert isinstance(s.pop("avg_latency_ms"), float)
        out.append(s)
    return out


def test_warm_counts_every_answer_as_success(fake):
    fake.script([Reply(500, "down")])
    out = warm(operation="warm", url=fake.url("/health"))
    assert strip_times(out["results"]) == [summary(fake.url("/health"), 3, 3, 0)]
    assert (out["success_count"], out["failure_count"]) == (3, 0)
    assert out["message"] == f"Warmed {fake.url('/health')} with 3 requests"
    assert out["total_time_ms"] == out["results"][0]["total_time_ms"]
    assert len(fake.requests) == 3 and all(r.method == "GET" and r.body == b"" for r in fake.requests)


@pytest.mark.parametrize("given,sent", [(4.0, 3), ("5", 3), (0, 0), (-4, 0), (2, 2)])
def test_warm_request_count(fake, given, sent):
    out = warm(operation="warm", url=fake.url("/"), requests=given)
    assert len(fake.requests) == sent
    assert out["message"] == f"Warmed {fake.url('/')} with {sent} requests"
    s = out["results"][0]
    assert (s["requests"], s["success_count"], s["failure_count"], s["success"]) == (sent, sent, 0, True)
    if sent == 0:
        assert s["avg_latency_ms"] == 0.0


@pytest.mark.parametrize("concurrency,limit", [(2, 2), (0, 1), (-3, 1), ("9", 5)])
def test_warm_keeps_at_most_concurrency_requests_in_flight(concurrency, limit):
    with FakeHttpServer() as server:
        server.script([Reply(200, "ok", delay=0.05)])
        out = warm({"concurrency": concurrency}, operation="warm", url=server.url("/"), requests=10)
        assert (out["success_count"], out["failure_count"]) == (10, 0)
        assert server.max_in_flight == limit
        # Waiting for a permit is not latency: each request alone takes
        # about the server's delay, the burst about ten delays over the limit.
        s = out["results"][0]
        assert s["avg_latency_ms"] < s["total_time_ms"] * 0.75


def test_a_negative_timeout_is_a_zero_limit_not_none(fake):
    fake.script([Reply(200, "slow", delay=0.3)])
    out = warm({"timeout_seconds": -5}, operation="warm", url=fake.url("/"), requests=2)
    assert (out["success_count"], out["failure_count"]) == (0, 2)


def test_warm_failures_are_counted_and_the_node_succeeds():
    dead = f"http://127.0.0.1:{closed_port()}/"
    for url in (dead, "not a url", "ftp://127.0.0.1/x"):
        out = warm(operation="warm", url=url, requests=4)
        assert strip_times(out["results"]) == [summary(url, 4, 0, 4)]
        assert (out["success_count"], out["failure_count"]) == (0, 4)


def test_check_sends_one_request_and_reports_responsiveness(fake):
    out = warm(operation="check", url=fake.url("/"), requests=9)
    assert len(fake.requests) == 1
    assert "total_time_ms" not in out
    assert (out["success_count"], out["failure_count"], out["message"]) == (1, 0, f"{fake.url('/')} is responsive")
    dead = f"http://127.0.0.1:{closed_port()}/"
    out = warm(operation="check", url=dead)
    assert (out["success_count"], out["failure_count"], out["message"]) == (0, 1, f"{dead} is not responsive")


def test_batch_warms_each_string_url_in_order(fake):
    a, b = fake.url("/a"), fake.url("/b")
    dead = f"http://127.0.0.1:{closed_port()}/"
    out = warm(operation="batch", urls=[a, 7, dead, None, b], requests=2, url="ignored")
    assert strip_times(out["results"]) == [summary(a, 2, 2, 0), summary(dead, 2, 0, 2), summary(b, 2, 2, 0)]
    assert (out["success_count"], out["failure_count"], out["message"]) == (4, 2, "Warmed 3 endpoints")
    assert [r.path for r in fake.requests] == ["/a", "/a", "/b", "/b"]
    out = warm(operation="batch", urls=[])
    assert (out["results"], out["success_count"], out["failure_count"], out["message"]) == ([], 0, 0,
                                                                                           "Warmed 0 endpoints")


def test_batch_and_warm_input_errors():
    assert "missing required input: urls" in fails("EdgeWarmingNode", {"operation": "batch"})
    assert "invalid input 'urls': expected array of strings" in fails(
        "EdgeWarmingNode", {"operation": "batch", "urls": "http://x/"})
    assert "missing required input: url" in fails("EdgeWarmingNode", {"operation": "warm", "url": 3})
    assert "missing required input: url" in fails("EdgeWarmingNode", {"operation": "check"})

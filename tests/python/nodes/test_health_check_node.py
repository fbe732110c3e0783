"""HealthCheckNode against loopback targets: HTTP listeners answering 204,
404, 500 or slowly, a listener for TCP, a closed port and a listener whose
backlog is full (connections to it never complete)."""
import socket

import pytest
from quorvel import _quorvel as q

from net_kit import FakeHttpServer, Reply
from node_support import build, run


def failure(inputs, config=None):
    with pytest.raises(RuntimeError) as e:
        run("HealthCheckNode", config or {}, inputs)
    return str(e.value)


@pytest.fixture
def servers():
    made = {}

    def start(name, replies):
        server = FakeHttpServer()
        server.script(replies)
        made[name] = server
        return server

    yield start
    for server in made.values():
        server.close()


@pytest.fixture
def listener():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    yield "127.0.0.1:%d" % s.getsockname()[1]
    s.close()


@pytest.fixture
def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


@pytest.fixture
def full_backlog():
    """A listener that never accepts, its backlog filled, so a new connection
    waits for a SYN-ACK that does not come."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(0)
    addr = s.getsockname()
    fillers = []
    for _ in range(16):
        c = socket.socket()
        c.settimeout(0.2)
        try:
            c.connect(addr)
        except (socket.timeout, BlockingIOError, OSError):
            c.close()
            break
        fillers.append(c)
    else:
        pytest.fail("the backlog never filled")
    yield "127.0.0.1:%d" % addr[1]
    for c in fillers:
        c.close()
    s.close()


@pytest.mark.parametrize("parallel", [True, False])
def test_statuses_tcp_and_the_aggregate(servers, listener, closed_port, parallel):
    ok = servers("204", [Reply(204)])
    missing = servers("404", [Reply(404)])
    broken = servers("500", [Reply(500, "x" * 100000)])
    targets = [
        {"url": ok.url("/health")},
        {"url": missing.url(), "type": "http"},
        {"url": 42},
        "not an object",
        {"url": broken.url(), "type": "https"},
        {"url": listener, "type": "tcp"},
        {"url": "127.0.0.1:%d" % closed_port, "type": "tcp"},
    ]
    out = run("HealthCheckNode", {}, {"targets": targets, "parallel": parallel})
    assert sorted(out) == ["healthy_count", "overall_status", "results", "unhealthy_count"]
    results = out["results"]
    assert [(r["status"], r["message"]) for r in results[:4]] == [
        ("healthy", "HTTP 204"),
        ("degraded", "HTTP 404"),
        ("unhealthy", "HTTP 500"),
        ("healthy", "TCP connection successful"),
    ]
    assert results[4]["status"] == "unhealthy"
    assert results[4]["message"].startswith("TCP connection failed: ")
    assert [r["url"] for r in results] == [ok.url("/health"), missing.url(), broken.url(), listener,
                                           "127.0.0.1:%d" % closed_port]
    for r in results:
        assert sorted(r) == ["latency_ms", "message", "status", "url"]
        assert r["latency_ms"] >= 0
    assert (out["overall_status"], out["healthy_count"], out["unhealthy_count"]) == ("unhealthy", 2, 2)
    # A GET with nothing of the node's own.
    request = ok.requests[0]
    assert (request.method, request.target, request.body) == ("GET", "/health", b"")


@pytest.mark.parametrize("statuses, overall, healthy", [
    ([], "healthy", 0),
    ([204, 404], "degraded", 1),
    ([200, 302], "healthy", 2),
])
def test_overall_status(servers, statuses, overall, healthy):
    targets = [{"url": servers(str(i), [Reply(s, location="/elsewhere")]).url()} for i, s in enumerate(statuses)]
    out = run("HealthCheckNode", {}, {"targets": targets})
    assert (out["overall_status"], out["healthy_count"], out["unhealthy_count"]) == (overall, healthy, 0)


def test_a_redirect_is_reported_not_followed(servers):
    moved = servers("moved", [Reply(301, location="/other")])
    out = run("HealthCheckNode", {}, {"targets": [{"url": moved.url("/first")}]})
    assert out["results"][0]["message"] == "HTTP 301"
    assert [r.target for r in moved.requests] == ["/first"]


def test_upper_case_tcp_gets_the_http_check(listener):
    out = run("HealthCheckNode", {}, {"targets": [{"url": listener, "type": "TCP", "timeout_ms": 2000}]})
    r = out["results"][0]
    assert r["status"] == "unhealthy"
    assert r["message"].startswith("HTTP request failed: ")


def test_time_limits(servers, full_backlog):
    slow = servers("slow", [Reply(200, delay=3)])
    out = run("HealthCheckNode", {"default_timeout_ms": 150}, {"targets": [
        {"url": slow.url()},
        {"url": full_backlog, "type": "tcp", "timeout_ms": 50},
        {"url": full_backlog, "type": "tcp", "timeout_ms": 1.5},  # a float is ignored: the default applies
    ]})
    http, tcp, tcp_default = out["results"]
    assert (http["status"], http["message"]) == ("unhealthy", "HTTP request timed out")
    assert 100 <= http["latency_ms"] < 3000
    assert (tcp["status"], tcp["message"], tcp["latency_ms"]) == ("unhealthy", "TCP connection timed out", 50)
    assert (tcp_default["message"], tcp_default["latency_ms"]) == ("TCP connection timed out", 150)


@pytest.mark.parametrize("parallel, most_in_flight", [(True, 3), ("false", 3), (False, 1)])
def test_parallel_or_one_after_another(parallel, most_in_flight):
    with FakeHttpServer() as server:
        server.script([Reply(204, delay=0.3)])
        out = run("HealthCheckNode", {}, {"targets": [{"url": server.url("/%d" % i)} for i in range(3)],
                                          "parallel": parallel})
        assert [r["url"] for r in out["results"]] == [server.url("/%d" % i) for i in range(3)]
        assert server.max_in_flight == most_in_flight
        if most_in_flight == 1:
            assert [r.target for r in server.requests] == ["/0", "/1", "/2"]


@pytest.mark.parametrize("targets", [{"url": "x"}, "x", None])
def test_targets_must_be_an_array(targets):
    inputs = {} if targets is None else {"targets": targets}
    assert "missing required input: targets" in failure(inputs)


def test_negative_default_timeout_fails_at_build():
    with pytest.raises(RuntimeError) as info:
        build("HealthCheckNode", {"default_timeout_ms": -1})
    assert str(info.value.__cause__) == "invalid input 'default_timeout_ms': expected non-negative integer, got -1"


def test_unresolvable_and_malformed_tcp_targets():
    out = run("HealthCheckNode", {}, {"targets": [
        {"url": "no-port-here", "type": "tcp", "timeout_ms": 2000},
        {"url": "127.0.0.1:notaport", "type": "tcp", "timeout_ms": 2000},
    ]})
    for r in out["results"]:
        assert r["status"] == "unhealthy"
        assert r["message"].startswith("TCP connection failed: ")


def test_tls_is_verified():
    # A certificate from the test CA, which nothing here trusts.
    with FakeHttpServer(tls=True, hosts=["127.0.0.1"]) as server:
        server.script([Reply(204)])
        out = run("HealthCheckNode", {}, {"targets": [{"url": server.url("/h")}]})
        r = out["results"][0]
        assert r["status"] == "unhealthy"
        assert r["message"].startswith("HTTP request failed: ")
        assert server.requests == []

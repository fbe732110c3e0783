"""Middleware configurations built in Python as clients meet them on a
served Vorda: the rate limit, an exception override, CSRF, refused
configurations at start, monitoring, and CORS as headless Chromium applies
it to a page of another origin."""
import json

import httpx
import pytest

from browser_support import Chromium
from quorvel import _quorvel as q
from serve_kit import bound, served

OPEN_AUTH = q.EntAuthConfig(required=False)


def enterprise(**parts):
    return q.MiddlewareConfig().with_enterprise(q.EnterpriseMiddlewareConfig(auth=OPEN_AUTH, **parts))


def serve_with(config, handlers=None, setter="set_middleware"):
    v, port = bound()
    getattr(v, setter)(config)
    for name, fn in (handlers or {"echo": lambda inputs: inputs}).items():
        v.handler(name, fn)
    return v, port


def test_the_rate_limit_answers_past_its_count():
    v, port = serve_with(q.MiddlewareConfig().with_rate_limit(3))
    with served(v, port), httpx.Client(base_url=f"http://127.0.0.1:{port}") as c:
        statuses = [c.post("/api/echo", json={"inputs": {}}).status_code for _ in range(3)]
        r = c.post("/api/echo", json={"inputs": {}})
    assert statuses == [200, 200, 200]
    assert r.status_code == 429 and r.headers["retry-after"] == "60"
    assert r.headers["content-type"] == "application/json"
    assert r.content == b'{"error":"rate limit exceeded","code":"RATE_LIMIT_EXCEEDED"}'


def test_an_exception_override_answers_a_raising_handler():
    errors = q.ErrorHandlerConfig()
    errors.register_exception(ValueError, 422, "E_BAD")
    errors.register_exception(KeyError, 503, "E_GONE")

    def bad(inputs):
        raise ValueError("secret detail")

    def gone(inputs):
        raise KeyError("k")

    v, port = serve_with(enterprise(error_handler=errors), {"bad": bad, "gone": gone})
    with served(v, port), httpx.Client(base_url=f"http://127.0.0.1:{port}") as c:
        r = c.post("/api/bad", json={"inputs": {}})
        g = c.post("/api/gone", json={"inputs": {}})
    assert r.status_code == 422
    assert r.json() == {"code": "E_BAD", "error": "Request rejected"}
    # The dispatch's class label is for the error layer only: it leaves the
    # server on no answer.
    assert "x-vorda-error-class" not in r.headers and "x-vorda-error-class" not in g.headers
    assert r.headers["x-request-id"]
    assert b"secret detail" not in r.content
    assert g.status_code == 503 and g.json()["code"] == "E_GONE" and g.json()["error"] == "Internal server error"


def test_csrf_refuses_a_state_changing_request_without_an_allowed_origin():
    v, port = serve_with(enterprise(csrf=q.CsrfConfig.with_origins(["https://a.example"])))
    with served(v, port), httpx.Client(base_url=f"http://127.0.0.1:{port}") as c:
        missing = c.post("/api/echo", json={"inputs": {}})
        foreign = c.post("/api/echo", json={"inputs": {}}, headers={"Origin": "https://b.example"})
        allowed = c.post("/api/echo", json={"inputs": {}}, headers={"Origin": "https://a.example"})
        referer = c.post("/api/echo", json={"inputs": {}}, headers={"Referer": "https://a.example/page?x=1"})
    for r in (missing, foreign):
        assert r.status_code == 403
        assert r.json() == {"error": "CSRF validation failed", "code": "CSRF_REJECTED"}
    assert allowed.status_code == 200 and referer.status_code == 200


@pytest.mark.parametrize("config, text", [
    (lambda: q.MiddlewareConfig.from_preset("enterprise"), "JWT_SECRET"),
    (lambda: q.MiddlewareConfig().with_cors(["https://a.example", "*"]),
     "CORS configuration error: invalid CORS origin: *"),
    (lambda: enterprise(metrics=q.MetricsConfig.enabled_at("stats")), "metrics route 'GET stats' has an invalid path"),
])
def test_configurations_refused_when_the_server_starts(monkeypatch, config, text):
    monkeypatch.delenv("JWT_SECRET", raising=False)
    v, port = serve_with(config())
    with pytest.raises(RuntimeError) as e:
        v.start()
    assert str(e.value).startswith("server start failed: ") and text in str(e.value)


def test_set_middleware_is_applied_again_at_start_and_add_middleware_replaces():
    v, port = bound()
    v.set_middleware(q.MiddlewareConfig().enable_security_headers())
    v.preset(q.Preset("lightweight"))
    v.add_middleware(q.MiddlewareConfig())
    v.handler("echo", lambda inputs: inputs)
    with served(v, port), httpx.Client(base_url=f"http://127.0.0.1:{port}") as c:
        r = c.post("/api/echo", json={"inputs": {}})
    assert r.headers["x-frame-options"] == "SAMEORIGIN"

    w, port = bound()
    w.add_middleware(q.MiddlewareConfig().enable_security_headers())
    w.add_middleware(q.MiddlewareConfig())
    w.handler("echo", lambda inputs: inputs)
    with served(w, port), httpx.Client(base_url=f"http://127.0.0.1:{port}") as c:
        r = c.post("/api/echo", json={"inputs": {}})
    assert r.status_code == 200 and "x-frame-options" not in r.headers


def test_monitoring_serves_metrics_at_its_path():
    v, port = bound()
    v.set_monitoring_config(q.MonitoringConfig(audit=False, metrics_path="/stats", allow_unauthenticated=True))
    v.handler("echo", lambda inputs: inputs)
    def echo_requests(text):
        # The counters are the process's, so earlier tests' requests may be
        # counted too: the post must add exactly one.
        counts = [float(line.rsplit(" ", 1)[1]) for line in text.splitlines()
                  if "requests_total{" in line and '"/api/echo"' in line and 'method="POST"' in line]
        return sum(counts)

    with served(v, port), httpx.Client(base_url=f"http://127.0.0.1:{port}") as c:
        before = c.get("/stats")
        c.post("/api/echo", json={"inputs": {}})
        r = c.get("/stats")
    assert r.status_code == 200
    assert r.headers["content-type"].startswith("text/plain")
    assert echo_requests(r.text) == echo_requests(before.text) + 1


def test_mutators_after_start_raise_the_guard_error():
    v, port = bound()
    with served(v, port):
        pass
    for call in (lambda: v.set_middleware(q.MiddlewareConfig()), lambda: v.add_middleware(q.MiddlewareConfig()),
                 lambda: v.set_monitoring_config(q.MonitoringConfig())):
        with pytest.raises(RuntimeError, match="no longer mutable"):
            call()
    with pytest.raises(TypeError):
        q.Vorda().set_middleware(q.MonitoringConfig())


FETCH = """
    try {
        const r = await fetch(%s, {method: "POST", headers: {"Content-Type": "application/json"},
                                   body: JSON.stringify({inputs: {n: 1}})});
        return ["ok", r.status, await r.text()];
    } catch (e) {
        return ["refused", String(e)];
    }"""


@pytest.mark.parametrize("allow", [False, True])
def test_a_browser_on_another_origin_meets_the_cors_policy(allow):
    v, port = bound()
    page_origin = f"http://localhost:{port}"
    config = q.MiddlewareConfig.from_preset("standard")
    if allow:
        config = config.with_cors([page_origin])
    v.set_middleware(config)
    v.handler("echo", lambda inputs: inputs)
    target = f"http://127.0.0.1:{port}/api/echo"
    with served(v, port), Chromium.launch() as browser:
        page = browser.new_page(page_origin + "/")
        try:
            answer = page.evaluate(FETCH % json.dumps(target))
        finally:
            page.close()
    if allow:
        assert answer[0] == "ok" and answer[1] == 200 and json.loads(answer[2])
    else:
        assert answer[0] == "refused" and "Failed to fetch" in answer[1]

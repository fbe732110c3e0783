"""The platform router as a client meets it over a real socket: the API
channel's health summary and listing, the refusals of a bad configuration,
the layer order (sessions outermost, probes and the open metrics route
outside authentication), sub-applications, the worker limit and sessions
under load."""
import base64
import hashlib
import hmac
import json
import re
import signal
import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from vorda_kit import FIXTURE, Platform, json_body

SECRET = "0123456789abcdef0123456789abcdef"


def token(claims):
    def b64(raw):
        return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()
    head = b64(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
    body = b64(json.dumps(dict({"sub": "u1", "exp": 4102444800, "iat": 1700000000}, **claims)).encode())
    sig = b64(hmac.new(SECRET.encode(), f"{head}.{body}".encode(), hashlib.sha256).digest())
    return f"{head}.{body}.{sig}"


def refusal(spec):
    """What the fixture says on stderr when the router build refuses."""
    done = subprocess.run([FIXTURE, json.dumps(spec)], capture_output=True, text=True, timeout=30)
    assert done.returncode == 2, done.stdout
    return done.stderr.strip().removeprefix("vorda_fixture: ")


def test_health_and_discovery_describe_the_handlers():
    p = Platform({"handlers": [{"name": "greet", "kind": "echo",
                                "params": [{"name": "who", "type": "string", "required": True}]}],
                  "mounts": [{"prefix": "/admin", "spec": {"enable_api": True}}]})
    try:
        got = p.request("GET", "/health")
        assert got[0] == 200 and got[2] == b'{"handlers":["greet"],"status":"ok","version":"4.46.0"}'
        assert got[1]["content-type"] == "application/json"
        assert p.request("GET", "/")[2] == (
            b'[{"description":null,"method":"POST","name":"greet","params":[{"description":null,"name":"who",'
            b'"required":true,"type":"string"}],"path":"/api/greet"}]')
        # The sub-application's own discovery route answers at the bare prefix.
        assert p.request("GET", "/admin") == (200, p.request("GET", "/admin")[1], b"[]")
        assert json_body(p.request("GET", "/admin/health"))["handlers"] == []
        assert json_body(p.post_json("/api/greet", {"who": "x"})) == {"who": "x"}
    finally:
        p.stop()


@pytest.mark.parametrize("spec, starts", [
    ({"handlers": [{"name": "a", "guard": {"auth": True}}], "auth": {"jwt_secret": SECRET, "register_only": True}},
     "configuration error: auth guards require an INSTALLED VordaAuthPlugin, but this plugin was only REGISTERED "
     "via bare vorda.add_plugin(..) — "),
    ({"event_bus_capacity": 0, "mcp": {"max_response_fanout": 0}},
     "configuration error: event_bus_capacity must be at least 1: a zero-capacity broadcast channel cannot be "
     "constructed, so the value could not be applied"),
    ({"max_workers": 0},
     "configuration error: max_workers = 0 would block every handler request forever (a zero-permit semaphore is "
     "never acquirable); use None for no limit, or a positive value for a real cap"),
    ({"endpoints": [{"path": "/users/{user_id}", "methods": ["GET"]}, {"path": "/users/{id}", "methods": ["POST"]}]},
     "route conflict: endpoint 'POST /users/{id}' conflicts with route '/users/{user_id}' — the two share the "
     "capture-position shape '/users/{}' but differ in capture name;"),
    ({"handlers": [{"name": "orders"}], "extractors": [{"name": "orders"}]},
     "route conflict: handler name collision at '/api/orders' — registered through both Vorda::handler and "
     "Vorda::handler_extract; pick one"),
    ({"k8s": {"readiness_path": "readyz"}},
     "configuration error: reserved K8s probe route 'GET readyz' has an invalid path: route paths MUST start with "
     "'/'"),
    ({"endpoints": [{"path": "/u/:id", "methods": ["GET"]}]},
     "configuration error: route '/u/:id' cannot be mounted: the segment ':id' begins with ':'"),
    ({"mounts": [{"prefix": "/", "spec": {}}]}, "configuration error: custom router prefix '/' cannot be nested: "),
])
def test_a_refused_build_names_its_reason(spec, starts):
    assert refusal(spec).startswith(starts)


def test_with_the_api_channel_off_the_other_channels_still_answer():
    p = Platform({"enable_api": False, "handlers": [{"name": "a"}], "endpoints": [{"path": "/e", "methods": ["GET"]}],
                  "mcp": {"allow_absent_origin": True}, "mounts": [{"prefix": "/sub", "spec": {}}]},
                 log_level="info")
    try:
        for method, path in [("GET", "/"), ("GET", "/health"), ("POST", "/api/a"), ("GET", "/e")]:
            assert p.request(method, path)[0] == 404, path
        assert p.request("HEAD", "/events/stream")[0] == 200
        assert p.request("GET", "/sub/health")[0] == 200
        got = p.post_json("/mcp/message", {"jsonrpc": "2.0", "id": 1, "method": "tools/list"})
        assert got[0] == 200 and [t["name"] for t in json_body(got)["result"]["tools"]] == ["a"]
        assert "config.enable_api = false — the HTTP API channel is not mounted" in p.log()
    finally:
        p.stop()


@pytest.mark.parametrize("open_metrics", [False, True])
def test_probes_and_open_metrics_answer_without_credentials(open_metrics):
    p = Platform({"handlers": [{"name": "a"}], "auth": {"jwt_secret": SECRET},
                  "monitoring": {"audit": False, "allow_unauthenticated": open_metrics},
                  "k8s": {"starting": True}})
    try:
        assert p.post_json("/api/a", {})[0] == 401
        assert p.request("POST", "/api/a", "{}", {"Content-Type": "application/json",
                                                  "Authorization": "Bearer " + token({})})[0] == 200
        assert p.request("GET", "/metrics")[0] == (200 if open_metrics else 401)
        assert p.request("GET", "/metrics", headers={"Authorization": "Bearer " + token({})})[0] == 200
        answers = [(s, b) for s, _, b in (p.request("GET", path) for path in ("/healthz", "/readyz", "/startupz"))]
        assert answers == [(200, b'{"status":"alive"}'), (503, b'{"status":"not ready"}'),
                           (503, b'{"status":"starting"}')]
    finally:
        p.stop()


class Commanded(Platform):
    """A fixture whose stdin takes commands."""

    def __init__(self, spec):
        self.log_file = None
        self.proc = subprocess.Popen([FIXTURE, json.dumps(spec)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        match = re.match(r"PORT (\d+)", self.proc.stdout.readline())
        assert match, "the fixture did not start"
        self.port = int(match.group(1))

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()


def test_probe_flags_set_at_run_time_turn_the_answers():
    p = Commanded({"k8s": {"starting": True, "liveness_path": "/live"}})
    try:
        assert p.request("GET", "/healthz")[0] == 404  # custom paths replace the defaults
        assert p.command("probe ready 1") == "OK" and p.command("probe started 1") == "OK"
        assert [p.request("GET", path)[0] for path in ("/live", "/readyz", "/startupz")] == [200, 200, 200]
        assert p.command("probe alive 0") == "OK"
        assert p.request("GET", "/live") == (503, p.request("GET", "/live")[1], b'{"status":"not alive"}')
        assert p.request("GET", "/readyz")[0] == 200
    finally:
        p.stop()


def test_sessions_read_the_header_or_cookie_and_never_adopt_unknown_ids():
    p = Commanded({"extractors": [{"name": "who", "path": "/who", "methods": ["GET"], "kind": "session"}],
                   "sessions": {}, "auth": {"jwt_secret": SECRET}})
    try:
        status, headers, body = p.request("GET", "/who")
        assert status == 401  # refused by authentication, still given a session
        cookie = headers["set-cookie"]
        match = re.fullmatch(r"vorda_session=([0-9a-f-]{36}); Path=/; SameSite=Lax; HttpOnly", cookie)
        assert match, cookie
        known = match.group(1)
        auth = {"Authorization": "Bearer " + token({})}
        cases = [
            ({"Cookie": f"a=1; vorda_session=; vorda_session={known}"}, known),
            ({"X-Session-Id": known, "Cookie": "vorda_session=other"}, known),
            ({"X-Session-Id": "made-up-by-the-client"}, None),
        ]
        for sent, expected in cases:
            got = json_body(p.request("GET", "/who", headers=dict(auth, **sent)))["id"]
            if expected is None:
                assert got != "made-up-by-the-client" and len(got) == 36
            else:
                assert got == expected, sent
        # The first caller's session and the one made for the unknown id.
        assert p.command("sessions") == "SESSIONS gets=3 puts=4 stored=2"
    finally:
        p.stop()


def test_without_set_cookie_sessions_are_still_loaded_and_saved():
    p = Commanded({"extractors": [{"name": "who", "path": "/who", "methods": ["GET"], "kind": "session"}],
                   "sessions": {"set_cookie": False, "backend": "fail_put"}})
    try:
        status, headers, body = p.request("GET", "/who", headers={"X-Session-Id": "abc"})
        assert status == 200 and "set-cookie" not in headers
        assert len(json.loads(body)["id"]) == 36
        assert p.command("sessions") == "SESSIONS gets=1 puts=1 stored=0"
    finally:
        p.stop()


def test_a_thousand_new_callers_get_a_thousand_sessions_with_one_save_each():
    p = Commanded({"threads": 4, "extractors": [{"name": "who", "path": "/who", "methods": ["GET"],
                                                 "kind": "session"}], "sessions": {}})
    try:
        with ThreadPoolExecutor(max_workers=64) as pool:
            ids = list(pool.map(lambda _: json_body(p.request("GET", "/who"))["id"], range(1000)))
        assert len(set(ids)) == 1000
        assert p.command("sessions") == "SESSIONS gets=0 puts=1000 stored=1000"
    finally:
        p.stop()


def test_one_worker_serialises_handlers_while_health_answers():
    p = Platform({"threads": 4, "max_workers": 1, "handlers": [{"name": "g", "kind": "gauge", "ms": 20}]})
    try:
        results, health = [], []
        barrier = threading.Barrier(33)

        def call():
            barrier.wait()
            results.append(json_body(p.post_json("/api/g", {})))

        def probe():
            barrier.wait()
            time.sleep(0.1)
            started = time.monotonic()
            health.append((p.request("GET", "/health")[0], time.monotonic() - started, len(results)))

        threads = [threading.Thread(target=call) for _ in range(32)] + [threading.Thread(target=probe)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert results == [{"running": 1}] * 32
        status, took, done_by_then = health[0]
        assert status == 200 and done_by_then < 32
    finally:
        p.stop()

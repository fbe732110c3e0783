"""DataFabricEngine REST sources against the loopback fake: registration and
its descriptor errors in their order, fetches with each kind of
authentication and query, status and JSON failures, the circuit breaker,
the outbound guard (schemes, private addresses however spelt or resolved,
redirects, the body cap, a zero timeout, control characters) and secrets
kept out of every error text and log line."""
import resource
import socket

import pytest
from net_kit import FakeHttpServer, Reply
from quorvel import _quorvel as q

SSRF_LOOPBACK = "fetch_source failed: configuration error: SSRF protection: requests to private IP 127.0.0.1 are blocked"
MISSING_TYPE = "REST source auth dict is missing required 'type' (none/bearer/api_key/basic)"
TOKEN, API_KEY, PASSWORD, URL_PASSWORD = "tok-S3CRET-1", "key-S3CRET-2", "pw-S3CRET-3", "up-S3CRET-4"


@pytest.fixture
def fake():
    with FakeHttpServer() as server:
        server.script([Reply(200, {"n": 1})])
        yield server


@pytest.fixture
def fabric():
    return q.DataFabricEngine("sqlite::memory:")


def raised(fn, *args, exc=Exception, **kwargs):
    with pytest.raises(exc) as info:
        fn(*args, **kwargs)
    return info.value


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_registration_and_names(fabric, fake):
    assert fabric.register_rest_source("users", fake.url("/users"), allow_private_networks=True) is None
    assert fabric.register_rest_source("orders", "not a url at all") is None  # judged at the first fetch
    assert sorted(fabric.source_names()) == ["orders", "users"]
    err = raised(fabric.register_rest_source, "users", fake.url("/other"), exc=RuntimeError)
    assert str(err) == "register_rest_source failed: configuration error: source adapter already registered: users"
    assert fake.requests == []  # registration sends nothing
    assert fabric.fetch_source("users") == {"n": 1}
    assert [r.path for r in fake.requests] == ["/users"]  # the first adapter stayed


def test_descriptor_errors_come_first_then_the_url_then_the_name(fabric):
    fabric.register_rest_source("taken", "http://example.test/")
    value_errors = [
        ({"token": "t"}, MISSING_TYPE),
        ({"type": "basic", "password": "p"}, "REST source auth type 'basic' requires 'username'"),
        ({"type": "basic"}, "REST source auth type 'basic' requires 'username'"),
        ({"type": "basic", "username": "u"}, "REST source auth type 'basic' requires 'password'"),
        ({"type": "api_key", "key": "k"}, "REST source auth type 'api_key' requires 'header'"),
        ({"type": "api_key", "header": "X-Key"}, "REST source auth type 'api_key' requires 'key'"),
        ({"type": "bearer"}, "REST source auth type 'bearer' requires 'token'"),
        ({"type": "Bearer", "token": "t"}, "unknown REST source auth type Bearer: expected none/bearer/api_key/basic"),
    ]
    for auth, text in value_errors:
        for url in ("", "http://example.test/"):  # before the empty URL and the taken name
            err = raised(fabric.register_rest_source, "taken", url, auth=auth, exc=ValueError)
            assert str(err) == text, auth
    for auth in ({"type": 1}, {"type": "bearer", "token": b"t"}):
        assert type(raised(fabric.register_rest_source, "x", "", auth=auth, exc=TypeError)) is TypeError
    for kwargs, exc, param in [({"auth": []}, TypeError, "auth"), ({"timeout_secs": -1}, OverflowError, "timeout_secs"),
                               ({"timeout_secs": 1.5}, TypeError, "timeout_secs"),
                               ({"allow_private_networks": 1}, TypeError, "allow_private_networks")]:
        err = raised(fabric.register_rest_source, "x", "http://example.test/", exc=exc, **kwargs)
        assert f"while processing '{param}'" in err.__notes__
    err = raised(fabric.register_rest_source, "taken", "", exc=RuntimeError)
    assert str(err) == ("REST source construction failed: configuration error: REST source adapter URL cannot be "
                        "empty")
    for ok in ({}, {"type": "none"}, None):
        fabric.register_rest_source(f"ok-{len(fabric.source_names())}", "http://example.test/", auth=ok)
    assert sorted(fabric.source_names()) == ["ok-1", "ok-2", "ok-3", "taken"]


def test_fetches_send_the_authentication_and_the_query(fabric, fake):
    fake.script([Reply(200, {"ints": [1, -2, 2**63 - 1], "f": 1.5, "s": "x", "none": None, "l": [True]})])
    cases = [
        ("plain", None, None),
        ("bearer", {"type": "bearer", "token": "t"}, ("authorization", "Bearer t")),
        ("key", {"type": "api_key", "header": "X-Key", "key": "k"}, ("x-key", "k")),
        ("basic", {"type": "basic", "username": "Aladdin", "password": "open sesame"},
         ("authorization", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==")),
    ]
    for name, auth, header in cases:
        fabric.register_rest_source(name, fake.url(f"/{name}"), auth=auth, allow_private_networks=True)
        got = fabric.fetch_source(name)
        assert got == {"ints": [1, -2, 2**63 - 1], "f": 1.5, "s": "x", "none": None, "l": [True]}
        assert all(type(i) is int for i in got["ints"])
        if header:
            assert fake.requests[-1].header(header[0]) == header[1], name
        else:
            assert fake.requests[-1].header("authorization") is None
    # The largest timeout is held at a limit, never wrapped into a refused one.
    fabric.register_rest_source("patient", fake.url("/patient"), timeout_secs=2**64 - 1, allow_private_networks=True)
    assert fabric.fetch_source("patient")["s"] == "x"
    fabric.register_rest_source("paged", fake.url("/users?sort=id"), allow_private_networks=True)
    fabric.fetch_source("plain", query="page=2")
    fabric.fetch_source("paged", query="page=3")
    assert [r.target for r in fake.requests[-2:]] == ["/plain?page=2", "/users?sort=id&page=3"]


def test_status_and_body_failures(fabric, fake):
    fabric.register_rest_source("s", fake.url("/items?token=abc"), allow_private_networks=True)
    fake.script([Reply(404, "missing")])
    err = raised(fabric.fetch_source, "s", query="page=2", exc=RuntimeError)
    assert str(err).startswith(f"fetch_source failed: configuration error: HTTP 404 Not Found from "
                               f"http://127.0.0.1:{fake.port}/items")
    assert "abc" not in str(err) and "page=2" not in str(err)
    fake.script([Reply(200, "not json", content_type="application/json")])
    err = raised(fabric.fetch_source, "s", exc=RuntimeError)
    assert str(err).startswith("fetch_source failed: configuration error: JSON parse error in response: ")


def test_the_breaker_opens_after_three_failures_and_serves_the_last_value(fabric, fake):
    fake.route("/bad", Reply(500, "down"))
    fabric.register_rest_source("bad", fake.url("/bad"), allow_private_networks=True)
    for _ in range(3):
        assert "HTTP 500" in str(raised(fabric.fetch_source, "bad", exc=RuntimeError))
    assert len(fake.requests) == 3
    err = raised(fabric.fetch_source, "bad", exc=RuntimeError)
    assert str(err) == ("fetch_source failed: configuration error: circuit breaker open for source 'bad' "
                        "(failures: 3, state: Open)")
    assert len(fake.requests) == 3  # the fourth sent nothing

    fabric.register_rest_source("flaky", fake.url("/flaky"), allow_private_networks=True)
    assert fabric.fetch_source("flaky") == {"n": 1}
    fake.route("/flaky", Reply(503, "down"))
    for _ in range(3):
        raised(fabric.fetch_source, "flaky", exc=RuntimeError)
    sent = len(fake.requests)
    assert fabric.fetch_source("flaky") == {"n": 1}
    assert len(fake.requests) == sent


def test_private_destinations_are_refused_before_any_request(fabric, fake, routed_https):
    routed = routed_https(["svc.example.test"])  # the resolver hook answers 127.0.0.1 for it
    cases = [
        (fake.url("/x"), SSRF_LOOPBACK),
        (f"http://2130706433:{fake.port}/", "fetch_source failed: configuration error: SSRF protection: requests to "
                                            "2130706433 are blocked (it resolves to private IP 127.0.0.1)"),
        (f"http://[::ffff:127.0.0.1]:{fake.port}/", "fetch_source failed: configuration error: SSRF protection: "
                                                    "requests to private IP ::ffff:127.0.0.1 are blocked"),
        (f"http://localhost:{fake.port}/", "fetch_source failed: configuration error: SSRF protection: requests to "
                                           "localhost are blocked"),
        (routed.url("/x", host="svc.example.test"), "fetch_source failed: configuration error: SSRF protection: "
                                                    "requests to svc.example.test are blocked (it resolves to "
                                                    "private IP 127.0.0.1)"),
        ("file:///x", "fetch_source failed: configuration error: unsupported URL scheme: file"),
        ("gopher://x", "fetch_source failed: configuration error: unsupported URL scheme: gopher"),
    ]
    for i, (url, text) in enumerate(cases):
        fabric.register_rest_source(f"s{i}", url)
        for _ in range(2):  # the same refusal every time, never a state text
            assert str(raised(fabric.fetch_source, f"s{i}", exc=RuntimeError)).startswith(text), url
    # The scheme check holds with private networks allowed too.
    fabric.register_rest_source("file", "file:///etc/passwd", allow_private_networks=True)
    assert "unsupported URL scheme: file" in str(raised(fabric.fetch_source, "file", exc=RuntimeError))
    assert fake.requests == [] and routed.requests == []


def test_redirects_caps_zero_timeouts_and_control_characters(fabric, fake):
    with FakeHttpServer() as elsewhere:
        fake.route("/moved", Reply(302, location=elsewhere.url("/private")))
        fabric.register_rest_source("moved", fake.url("/moved"), allow_private_networks=True)
        err = raised(fabric.fetch_source, "moved", exc=RuntimeError)
        assert str(err).startswith("fetch_source failed: configuration error: HTTP 302 Found from ")
        assert elsewhere.requests == []

    chunk = b" " * (1 << 20)
    fake.route("/huge", Reply(200, chunks=[b"["] + [chunk] * 100 + [b"]"], content_type="application/json"))
    fabric.register_rest_source("huge", fake.url("/huge"), allow_private_networks=True)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    err = raised(fabric.fetch_source, "huge", exc=RuntimeError)
    grown_mib = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024
    assert str(err) == "fetch_source failed: configuration error: response body exceeds 16777216 bytes"
    assert grown_mib < 64

    sent = len(fake.requests)
    fake.route("/silent", Reply(silent=True))
    fabric.register_rest_source("zero", fake.url("/silent"), timeout_secs=0, allow_private_networks=True)
    err = raised(fabric.fetch_source, "zero", exc=RuntimeError)
    assert str(err) == ("fetch_source failed: configuration error: failed to build HTTP client: request timeout must "
                        "be greater than zero")
    err = raised(fabric.fetch_source, "zero", exc=RuntimeError)  # never "no limit" later either
    assert str(err) == "fetch_source failed: configuration error: adapter not active (state: Error)"
    fabric.register_rest_source("ctl", fake.url("/ctl"), allow_private_networks=True)
    for query in ("a\r\nX-Injected: 1", "a\tb", "a\x00b"):
        err = raised(fabric.fetch_source, "ctl", query=query, exc=RuntimeError)
        assert str(err) == "fetch_source failed: configuration error: request URL holds a control character; refused"
    assert len(fake.requests) == sent


def test_secrets_appear_in_no_error_text_or_log_line(fabric, fake, capfd):
    down = closed_port()
    auths = {"bearer": {"type": "bearer", "token": TOKEN},
             "key": {"type": "api_key", "header": "X-Api-Key", "key": API_KEY},
             "basic": {"type": "basic", "username": "u", "password": PASSWORD}}
    fake.script([Reply(401, "no")])
    texts = []
    for name, auth in auths.items():
        for where, url in [("up", fake.url("/p")), ("down", f"http://u:{URL_PASSWORD}@127.0.0.1:{down}/p?token={TOKEN}")]:
            fabric.register_rest_source(f"{name}-{where}", url, auth=auth, allow_private_networks=True)
            for _ in range(4):  # through the open breaker too
                texts.append(str(raised(fabric.fetch_source, f"{name}-{where}", exc=RuntimeError)))
        fabric.register_rest_source(f"{name}-blocked", f"http://u:{URL_PASSWORD}@127.0.0.1:{down}/", auth=auth)
        texts.append(str(raised(fabric.fetch_source, f"{name}-blocked", exc=RuntimeError)))
    texts.append(repr(fabric))
    captured = capfd.readouterr()
    for secret in (TOKEN, API_KEY, PASSWORD, URL_PASSWORD):
        assert not any(secret in t for t in texts), secret
        assert secret not in captured.err and secret not in captured.out, secret
    assert any("HTTP 401" in t for t in texts) and any("HTTP request failed" in t for t in texts)
    assert any(r.header("x-api-key") == API_KEY for r in fake.requests)  # it was sent, only not shown

"""HttpClient and HttpResponse: the outbound client Python code calls, its
URL guard, attempts and back-off, and the response record, against TLS fakes
routed under public test names."""
import socket
import time

import pytest

import net_kit
from net_kit import Reply, test_ca
from quorvel import _quorvel as q

HOST = "svc.test"


@pytest.fixture
def fake(routed_https):
    return routed_https([HOST])


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


@pytest.mark.parametrize("kwargs, exc, text", [
    ({"allowed_hosts": "svc.test"}, TypeError, None),
    ({"allowed_hosts": {"svc.test"}}, TypeError, None),
    ({"allowed_hosts": ["svc.test", 1]}, TypeError, None),
    ({"timeout_secs": -1}, OverflowError, None),
    ({"timeout_secs": 1.5}, TypeError, None),
    ({"max_retries": 2**32}, OverflowError, "out of range integral type conversion attempted"),
    ({"max_retries": -1}, OverflowError, None),
    ({"max_retries": "3"}, TypeError, None),
])
def test_constructor_refuses_bad_arguments(kwargs, exc, text):
    with pytest.raises(exc) as info:
        q.HttpClient(**kwargs)
    if text is not None:
        assert str(info.value) == text


def test_constructor_accepts_positions_and_edge_values():
    assert repr(q.HttpClient()) == "HttpClient(ssrf_protection=enabled)"
    assert repr(q.HttpClient(("a.test",), 0, 0)) == "HttpClient(ssrf_protection=enabled)"
    q.HttpClient([], 2**64 - 1, 2**32 - 1)


@pytest.mark.parametrize("client, call, text", [
    (q.HttpClient(), ("get", "http://127.0.0.1/"), "SSRF blocked: URL points to private/loopback network"),
    (q.HttpClient(["127.0.0.1", "localhost"]), ("get", "http://127.0.0.1/"),
     "SSRF blocked: URL points to private/loopback network"),
    (q.HttpClient(["localhost"]), ("get", "http://localhost:8080/"),
     "SSRF blocked: URL points to private/loopback network"),
    (q.HttpClient(), ("get", "http://169.254.1.1/"), "SSRF blocked: URL points to private/loopback network"),
    (q.HttpClient(), ("get", "http://169.254.169.254/latest/meta-data"),
     "SSRF blocked: URL points to private/loopback network"),
    (q.HttpClient(["100.100.100.200"]), ("get", "http://100.100.100.200/latest/meta-data"),
     "SSRF blocked: URL points to cloud metadata endpoint"),
    (q.HttpClient(), ("get", "not a url at all metadata.google.internal"),
     "SSRF blocked: URL points to cloud metadata endpoint"),
    (q.HttpClient(), ("get", "https://svc.test/?u=metadata.google.internal"),
     "SSRF blocked: URL points to cloud metadata endpoint"),
    (q.HttpClient([]), ("get", "https://svc.test/"), "SSRF blocked: host 'svc.test' is not in the allowed hosts list"),
    (q.HttpClient(["svc.test:443"]), ("get", "https://svc.test/"),
     "SSRF blocked: host 'svc.test' is not in the allowed hosts list"),
    (q.HttpClient(), ("get", "ftp://svc.test/"),
     "SSRF blocked: unsupported URL scheme 'ftp': only http and https are allowed"),
    (q.HttpClient(), ("request", "get x", "https://svc.test/"), "invalid URL: invalid HTTP method: get x"),
    (q.HttpClient(), ("request", "", "https://svc.test/"), "invalid URL: invalid HTTP method: "),
])
def test_refusals_come_before_any_connection(fake, client, call, text):
    method, *args = call
    with pytest.raises(q.HttpClientError) as info:
        getattr(client, method)(*args)
    assert str(info.value) == text
    assert fake.requests == []


def test_malformed_url_is_refused_before_the_method():
    with pytest.raises(q.HttpClientError) as info:
        q.HttpClient().request("bad method", "not a url")
    assert str(info.value).startswith("invalid URL: malformed URL: ")


def test_allow_list_ignores_ascii_case(fake):
    fake.script([Reply(200, "ok")])
    assert q.HttpClient(["SVC.TEST"]).get(f"https://{HOST}/a").body == "ok"


@pytest.mark.parametrize("verb, args, method, body", [
    ("get", (), "GET", None),
    ("delete", (), "DELETE", None),
    ("put", ("not json",), "PUT", b"not json"),
    ("post", ('{"a":1}',), "POST", b'{"a":1}'),
])
def test_verbs_send_their_method_and_body(fake, verb, args, method, body):
    fake.script([Reply(201, "done")])
    r = getattr(q.HttpClient(), verb)(f"https://{HOST}/x", *args)
    assert (r.status, r.body) == (201, "done")
    sent = fake.requests[-1]
    assert sent.method == method and sent.path == "/x"
    if body is None:
        assert sent.body == b"" and sent.header("content-type") is None
    else:
        assert sent.body == body and sent.header("content-type") == "application/json"


def test_request_sends_method_headers_and_body_as_given(fake, monkeypatch):
    monkeypatch.setattr(net_kit._Handler, "do_get", net_kit._Handler._handle, raising=False)
    client = q.HttpClient()
    client.request("get", f"https://{HOST}/lower")
    assert fake.requests[-1].method == "get"
    client.request("POST", f"https://{HOST}/h", {"X-One": "1"}, "")
    sent = fake.requests[-1]
    assert sent.header("x-one") == "1" and sent.header("content-type") == "application/json" and sent.body == b""
    client.request("POST", f"https://{HOST}/n", None, None)
    assert fake.requests[-1].header("content-type") is None


def test_request_refuses_wrong_argument_types():
    client = q.HttpClient()
    for args in [(1, "https://svc.test/"), ("GET", "https://svc.test/", {"a": 1}),
                 ("GET", "https://svc.test/", None, b"x"), ("GET", "https://svc.test/", [("a", "b")])]:
        with pytest.raises(TypeError):
            client.request(*args)
    with pytest.raises(TypeError):
        client.post("https://svc.test/", None)


def test_response_record(fake):
    fake.script([Reply(200, b"\xc3\xa9", headers=[("X-Dup", "a"), ("X-Dup", "b"), ("X-Bad", "caf\xe9")])])
    r = q.HttpClient().get(f"https://{HOST}/")
    assert r.body == "é" and repr(r) == "HttpResponse(status=200, body_len=2)"
    h = r.headers
    assert h["x-dup"] == "b" and "x-bad" not in h
    h["x-dup"] = "changed"
    assert r.headers["x-dup"] == "b" and r.headers is not r.headers
    with pytest.raises(AttributeError):
        r.status = 500
    with pytest.raises(TypeError):
        q.HttpResponse()


def test_body_that_is_not_utf8_gets_replacement_characters(fake):
    fake.script([Reply(200, b"ok\xff\xfe!")])
    assert q.HttpClient().get(f"https://{HOST}/").body == "ok\ufffd\ufffd!"


@pytest.mark.parametrize("status", [404, 500])
def test_error_statuses_are_responses_after_one_attempt(fake, status):
    fake.script([Reply(status, "no")])
    r = q.HttpClient().get(f"https://{HOST}/e")
    assert (r.status, r.body) == (status, "no")
    assert len(fake.requests) == 1


@pytest.mark.parametrize("retries, attempts", [(0, 1), (1, 2)])
def test_time_outs_are_retried_with_the_same_body(fake, retries, attempts):
    fake.script([Reply(silent=True)])
    client = q.HttpClient(timeout_secs=1, max_retries=retries)
    with pytest.raises(q.HttpClientError) as info:
        client.post(f"https://{HOST}/slow", "payload")
    assert str(info.value) == "request timed out"
    sent = fake.requests
    assert len(sent) == attempts and all(r.body == b"payload" for r in sent)


def test_closed_port_is_tried_four_times_with_back_off():
    q._set_test_routes({"down.test": closed_port()}, test_ca().ca_file)
    try:
        started = time.monotonic()
        with pytest.raises(q.HttpClientError) as info:
            q.HttpClient().get("https://down.test/")
        waited = time.monotonic() - started
        assert str(info.value).startswith("connection error: connection failed: ")
        # The pauses alone are 100 + 200 + 400 ms.
        assert waited >= 0.7
    finally:
        q._set_test_routes(None)


def test_name_without_a_route_that_does_not_resolve_fails_to_connect():
    with pytest.raises(q.HttpClientError) as info:
        q.HttpClient(max_retries=0).get("https://no-such-host.invalid/")
    assert str(info.value).startswith("connection error: connection failed: ")


def test_one_client_serves_many_threads_and_reuses_connections(fake):
    import threading
    fake.script([Reply(200, "x")])
    client = q.HttpClient()
    results, errors = [], []

    def worker():
        try:
            for _ in range(10):
                results.append(client.get(f"https://{HOST}/t").status)
        except Exception as e:  # noqa: BLE001 (reported below)
            errors.append(e)

    threads = [threading.Thread(target=worker) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and results == [200] * 80
    assert len({r.peer for r in fake.requests}) < 80

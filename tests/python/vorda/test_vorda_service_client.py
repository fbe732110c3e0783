"""ServiceClient and JsonServiceClient: construction and its checks, URL
joining, JSON bodies, the error classes and their messages, and the two
classes' agreement on every scripted answer, against TLS fakes routed under
public test names."""
import json
import threading

import pytest

from net_kit import Reply
from quorvel import _quorvel as q

HOST = "svc.test"
BASE = f"https://{HOST}/api"


@pytest.fixture
def fake(routed_https):
    return routed_https([HOST])


CLASSES = [q.ServiceClient, q.JsonServiceClient]


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("kwargs, exc, text", [
    ({"bearer_token": "a\nb"}, q.ServiceClientInvalidHeaderError,
     "invalid_header: invalid header value: failed to parse header value"),
    ({"headers": {"x y": "v"}}, q.ServiceClientInvalidHeaderError,
     "invalid_header: invalid header name: invalid HTTP header name"),
    ({"headers": {"x-ok": "a\x7fb"}}, q.ServiceClientInvalidHeaderError,
     "invalid_header: invalid header value: failed to parse header value"),
    ({"timeout_secs": -1}, ValueError, "cannot convert float seconds to Duration: value is negative"),
    ({"timeout_secs": float("nan")}, ValueError,
     "cannot convert float seconds to Duration: value is either too big or NaN"),
    ({"timeout_secs": 1e30}, ValueError, "cannot convert float seconds to Duration: value is either too big or NaN"),
    ({"timeout_secs": "1"}, TypeError, None),
    ({"allowed_hosts": "svc.test"}, TypeError, None),
    ({"bearer_token": 5}, TypeError, None),
    ({"headers": {"a": 1}}, TypeError, None),
])
def test_constructor_refusals(cls, kwargs, exc, text):
    with pytest.raises(exc) as info:
        cls(BASE, **kwargs)
    if text is not None:
        assert str(info.value) == text


@pytest.mark.parametrize("cls", CLASSES)
def test_constructor_takes_base_url_only_by_position_or_name(cls):
    with pytest.raises(TypeError):
        cls(BASE, None)
    cls(base_url=BASE, timeout_secs=2)
    with pytest.raises(TypeError):
        cls(42)


def test_reprs_show_the_base_url_with_credentials_masked():
    assert repr(q.ServiceClient(BASE)) == f"ServiceClient(base_url='{BASE}', ssrf_protection=enabled)"
    assert repr(q.JsonServiceClient(BASE)) == f"JsonServiceClient(base_url='{BASE}', typed=True)"
    shown = repr(q.ServiceClient("https://user:hunter2@svc.test/api"))
    assert "hunter2" not in shown and "svc.test/api" in shown


@pytest.mark.parametrize("base, path, target", [
    (f"https://{HOST}/api/", "/users/42", "/api/users/42"),
    (f"https://{HOST}/api", "users/42", "/api/users/42"),
    (f"https://{HOST}/api//", "", "/api"),
    (f"https://{HOST}/api", "///", "/api"),
    (f"https://{HOST}/api", "/q?x=1", "/api/q?x=1"),
])
def test_url_joining(fake, base, path, target):
    fake.script([Reply(200, {"ok": True})])
    assert q.ServiceClient(base).get(path) == {"ok": True}
    assert fake.requests[-1].target == target


@pytest.mark.parametrize("cls, method", [(q.ServiceClient, "get"), (q.ServiceClient, "post_raw"),
                                         (q.JsonServiceClient, "delete_typed")])
def test_empty_base_url_fails_every_call(cls, method):
    client = cls("")
    args = ("/x", {}) if "post" in method else ("/x",)
    with pytest.raises(q.ServiceClientInvalidPathError) as info:
        getattr(client, method)(*args)
    assert str(info.value) == "invalid_path: base URL is empty"


def test_bodies_headers_and_token_on_the_wire(fake):
    fake.script([Reply(200, {"id": 1})])
    client = q.ServiceClient(BASE, bearer_token="tok", headers={"X-Tenant": "t1"})
    assert client.post("/x", {"b": 1, "a": 2}) == {"id": 1}
    sent = fake.requests[-1]
    assert sent.body == b'{"a":2,"b":1}' and sent.header("content-type") == "application/json"
    assert sent.header("authorization") == "Bearer tok" and sent.header("x-tenant") == "t1"
    client.put("/x", {})
    assert fake.requests[-1].method == "PUT" and fake.requests[-1].body == b"{}"
    q.ServiceClient(BASE, bearer_token="tok", headers={"Authorization": "Basic zz"}).get("/y")
    assert fake.requests[-1].header("authorization") == "Basic zz"


class Sub(dict):
    pass


def test_body_must_be_a_dict_and_is_checked_before_sending(fake):
    client = q.ServiceClient(BASE)
    with pytest.raises(TypeError) as info:
        client.post("/x", [1, 2])
    assert "body" in str(info.value) or any("body" in n for n in getattr(info.value, "__notes__", []))
    with pytest.raises(TypeError) as info:
        client.post("/x", {"ok": {1: "x"}})
    assert str(info.value) == "'int' object is not an instance of 'str'"
    assert fake.requests == []
    fake.script([Reply(200, "null")])
    assert client.post("/x", Sub(a=1)) is None
    assert fake.requests[-1].body == b'{"a":1}'


def test_raw_methods_return_every_status(fake):
    fake.script([Reply(500, "boom", headers={"X-A": "1"})])
    r = q.ServiceClient(BASE).get_raw("/e")
    assert isinstance(r, q.HttpResponse) and (r.status, r.body, r.headers["x-a"]) == (500, "boom", "1")
    r = q.ServiceClient(BASE).post_raw("/e", {"k": "v"})
    assert r.status == 500 and fake.requests[-1].body == b'{"k":"v"}'


# Scripted answers and what both classes must make of them: a value, or an
# exception class and its message.
LONG = "x" * 10000
TWO_BYTE = "é" * 300  # 600 bytes: the 512-byte cut falls on a character boundary
CASES = [
    (Reply(200, {"a": [1, 2.5, None, True]}), {"a": [1, 2.5, None, True]}),
    (Reply(200, "null"), None),
    (Reply(200, "[1, 2]"), [1, 2]),
    (Reply(200, '"s"'), "s"),
    (Reply(204, b""), (q.ServiceClientDeserializeError,
                       "deserialize_response status=204 error=EOF while parsing a value at line 1 column 0 body=")),
    (Reply(200, "{bad"), (q.ServiceClientDeserializeError, None)),
    (Reply(404, LONG), (q.ServiceClientHttpStatusError,
                        "http_status status=404 body=" + "x" * 512 + "... [truncated 3610 bytes]")),
    (Reply(500, TWO_BYTE), (q.ServiceClientHttpStatusError,
                            "http_status status=500 body=" + "é" * 256 + "... [truncated 88 bytes]")),
    (Reply(503, "down"), (q.ServiceClientHttpStatusError, "http_status status=503 body=down")),
    (Reply(200, b"\xff"), (q.ServiceClientDeserializeError, None)),
]


def outcome(call):
    try:
        return ("value", call())
    except q.ServiceClientError as e:
        return (type(e), str(e))


@pytest.mark.parametrize("reply, expected", CASES)
@pytest.mark.parametrize("plain, typed, body", [("get", "get_typed", None), ("delete", "delete_typed", None),
                                                ("put", "put_typed", {"k": 1}), ("post", "post_typed", {"k": 1})])
def test_both_classes_agree_on_every_answer(fake, reply, expected, plain, typed, body):
    fake.script([reply])
    args = ("/r",) if body is None else ("/r", body)
    a = outcome(lambda: getattr(q.ServiceClient(BASE), plain)(*args))
    b = outcome(lambda: getattr(q.JsonServiceClient(BASE), typed)(*args))
    assert a == b
    if isinstance(expected, tuple):
        cls, text = expected
        assert a[0] is cls
        assert issubclass(a[0], q.ServiceClientError)
        if text is not None:
            assert a[1] == text
        else:
            assert a[1].startswith("deserialize_response status=200 error=")
    else:
        assert a == ("value", expected)


def test_ssrf_refusals_are_http_errors():
    for client, text in [
        (q.ServiceClient("http://localhost:8080/api", allowed_hosts=["localhost"]),
         "http: SSRF blocked: URL points to private/loopback network"),
        (q.ServiceClient("http://10.0.0.5/api"), "http: SSRF blocked: URL points to private/loopback network"),
        (q.JsonServiceClient("https://other.test/api", allowed_hosts=["svc.test"]),
         "http: SSRF blocked: host 'other.test' is not in the allowed hosts list"),
    ]:
        with pytest.raises(q.ServiceClientHttpError) as info:
            (client.get if isinstance(client, q.ServiceClient) else client.get_typed)("/x")
        assert str(info.value) == text


def test_allow_list_ignores_ascii_case(fake):
    fake.script([Reply(200, "1")])
    assert q.ServiceClient(BASE, allowed_hosts=("SVC.test",)).get("/") == 1


def test_silent_service_times_out_after_four_attempts(fake):
    fake.script([Reply(silent=True)])
    for client, call in [(q.ServiceClient(BASE, timeout_secs=1.0), "get"),
                         (q.JsonServiceClient(BASE, timeout_secs=1.0), "get_typed")]:
        before = len(fake.requests)
        with pytest.raises(q.ServiceClientHttpError) as info:
            getattr(client, call)("/slow")
        assert str(info.value) == "http: request timed out"
        assert len(fake.requests) - before == 4


def test_threads_share_one_client_and_its_connections(fake):
    fake.script([Reply(200, {"n": 7})])
    client = q.ServiceClient(BASE)
    results, errors = [], []

    def worker(i):
        try:
            for _ in range(10):
                results.append(client.post("/t", {"i": i}))
        except Exception as e:  # noqa: BLE001 (reported below)
            errors.append(e)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and results == [{"n": 7}] * 160
    sent = fake.requests
    assert sorted(json.loads(r.body)["i"] for r in sent) == sorted(list(range(16)) * 10)
    assert len({r.peer for r in sent}) < len(sent)

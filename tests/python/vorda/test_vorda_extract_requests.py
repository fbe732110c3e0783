"""What extractor handlers receive from a request and how their results and
exceptions become responses, served through Vorda.start()."""
import asyncio
import json
import textwrap

import pytest

from extract_kit import call, extract_error
from log_support import run_logged
from quorvel import _quorvel as q
from quorvel.vorda.extractors import Bytes, Depends, Query, Request, TypedHeader, VordaHandlerError
from serve_kit import SERVE_PRELUDE, bound, post, served


class Raises(Exception):
    def __init__(self, status_code, body):
        super().__init__("typed")
        self.status_code = status_code
        self.body = body


def result_of(value):
    return lambda: value


def raising(exc):
    def h():
        raise exc
    return h


async def coroutine_result():
    await asyncio.sleep(0)
    return {"async": True}


async def coroutine_raise():
    await asyncio.sleep(0)
    raise ValueError("async boom")


ANSWERS = [
    # handler, status, body (None: empty)
    (result_of(None), 204, None),
    (result_of((201, {"made": 1})), 201, {"made": 1}),
    (result_of(("201", {})), 400, extract_error("Bad Request",
                                                "handler returned 2-tuple; first element must be int status code")),
    (result_of((-1, {})), 400, extract_error("Bad Request",
                                             "handler returned 2-tuple; first element must be int status code")),
    (result_of((1000, {})), 400, extract_error("Bad Request", "invalid status: 1000")),
    (result_of((99, {})), 400, extract_error("Bad Request", "invalid status: 99")),
    (result_of((1, 2, 3)), 200, [1, 2, 3]),
    (result_of("text"), 200, "text"),
    (result_of(b"\x00\x01"), 200, "AAE="),
    (result_of(float("nan")), 200, None),
    (raising(ValueError("boom")), 400, extract_error("Bad Request", "boom")),
    (raising(VordaHandlerError(403, {"why": "no"})), 403, {"why": "no"}),
    (raising(VordaHandlerError(418, "short and stout")), 418, "short and stout"),
    (raising(Raises(99, {"low": 1})), 500, {"low": 1}),
    (raising(Raises("x", {"nan": 1})), 500, {"nan": 1}),
    (raising(Raises(409, object())), 409,
     {"error": {"code": "HANDLER_ERROR", "message": "handler raised VordaHandlerError"}}),
    (coroutine_result, 200, {"async": True}),
    (coroutine_raise, 400, extract_error("Bad Request", "async boom")),
    (result_of(object()), 400, None),  # not convertible: a handler error, text checked below
]


def test_results_and_exceptions_become_responses():
    v, port = bound()
    for i, (h, _, _) in enumerate(ANSWERS):
        v.handler_extract(f"a{i}", h)
    with served(v, port):
        got = [post(port, f"/api/a{i}") for i in range(len(ANSWERS))]
    for (h, status, body), (got_status, headers, raw) in zip(ANSWERS, got):
        assert got_status == status, (h, raw)
        if status == 204:
            assert raw == b"" and "content-type" not in headers
        elif body is None and status == 400:
            assert json.loads(raw)["error"]["code"] == "Bad Request"
        else:
            assert headers["content-type"] == "application/json"
            assert (json.loads(raw) if body is not None else json.loads(raw)) == body, h


def test_json_body_parameters():
    v, port = bound()
    v.handler_extract("echo", lambda body: body)
    with served(v, port):
        assert call(port, "/api/echo") == (200, {})
        assert call(port, "/api/echo", {"a": [1, {"b": None}]}) == (200, {"a": [1, {"b": None}]})
        status, body = call(port, "/api/echo", [1, 2])
        bad_status, bad = call(port, "/api/echo", b"{nope")
    assert (status, body) == (400, extract_error(
        "Bad Request",
        "parse body as JSON object: ValueError: request body must be a JSON object for inputs-dict handlers"))
    assert bad_status == 400
    assert bad["error"]["message"].startswith("parse body as JSON object: ValueError: parse JSON: ")


@pytest.mark.parametrize("query, expected", [
    ("a=1&a=2&b", {"a": "1", "b": ""}),
    ("a%20b=c+d", {"a b": "c d"}),
    ("&&x=%41&", {"x": "A"}),
    ("", {}),
])
def test_query_parameters(query, expected):
    v, port = bound()

    def h(q: Query):
        return q

    v.endpoint_extract("q", "/q", [q.HttpMethod.get()], h)
    with served(v, port):
        assert call(port, "/q?" + query if query else "/q", method="GET") == (200, expected)


class Page:
    def __init__(self, n, size="10"):
        self.n, self.size = int(n), int(size)


def test_query_and_header_type_arguments():
    v, port = bound()

    def paged(p: Query[Page]):
        return [p.n, p.size]

    def header(x_request_id: TypedHeader, x_count: TypedHeader[int] = None):
        return [x_request_id, x_count]

    v.endpoint_extract("paged", "/paged", [q.HttpMethod.get()], paged)
    v.handler_extract("hdr", header)
    with served(v, port):
        assert call(port, "/paged?n=3", method="GET") == (200, [3, 10])
        assert call(port, "/paged?size=2", method="GET") == (400, extract_error("Bad Request", "invalid input"))
        assert call(port, "/api/hdr", headers={"X-Request-Id": "r-1", "X-Count": "7"}) == (200, ["r-1", 7])
        assert call(port, "/api/hdr", headers={"X-Request-Id": "caf\u00e9".encode()}) == (200, [None, None])
        assert call(port, "/api/hdr", headers={"X-Count": "many"}) == (400, extract_error("Bad Request",
                                                                                       "invalid input"))


def test_bytes_and_request_object():
    v, port = bound()
    seen = {}

    def h(raw: Bytes, r: Request, again: Request):
        seen["same"] = r is again
        return {"raw": raw.decode(), "method": r.method, "path": r.path, "raw_query": r.raw_query, "query": r.query,
                "cookies": r.cookies, "path_params": r.path_params, "ua": r.headers.get("user-agent")}

    v.endpoint_extract("r", "/r/{id}", [q.HttpMethod.put()], h)
    with served(v, port):
        status, body = call(port, "/r/9?k=v&k=w", b"hello", {"Cookie": " a=1; b = 2 ;c", "User-Agent": "t"},
                            method="PUT")
        _, plain = call(port, "/r/9", b"", method="PUT")
    assert status == 200 and seen["same"] is True
    assert body == {"raw": "hello", "method": "PUT", "path": "/r/9", "raw_query": "k=v&k=w", "query": {"k": "v"},
                    "cookies": {"a": "1", "b ": " 2", "c": ""}, "path_params": {"id": "9"}, "ua": "t"}
    assert plain["raw_query"] is None


def test_nul_in_captured_values_is_invalid_input():
    v, port = bound()

    def by_query(qs: Query):
        return qs

    def by_request(r: Request):
        return r.method

    def by_header(x_t: TypedHeader):
        return x_t

    v.endpoint_extract("q", "/q", [q.HttpMethod.get()], by_query)
    v.endpoint_extract("r", "/r", [q.HttpMethod.get()], by_request)
    v.endpoint_extract("p", "/p/{x}", [q.HttpMethod.get()], lambda x: x)
    with served(v, port):
        for path in ("/q?a=%00", "/r?a=%00", "/r?%00=1"):
            assert call(port, path, method="GET") == (400, extract_error("Bad Request", "invalid input")), path
        assert call(port, "/r?a=1", method="GET") == (200, "GET")


def test_dependency_override_applies_from_the_next_request():
    v, port = bound()

    def real():
        return "real"

    def h(d=Depends(real)):
        return d

    v.handler_extract("dep", h)
    with served(v, port):
        before = call(port, "/api/dep")
        v.set_dependency_override(real, lambda: "fake")
        during = call(port, "/api/dep")
        v.clear_dependency_override(real)
        after = call(port, "/api/dep")
    assert [before, during, after] == [(200, "real"), (200, "fake"), (200, "real")]


def test_dependency_errors_and_coroutines():
    v, port = bound()

    async def async_dep():
        return 5

    def failing():
        raise VordaHandlerError(401, {"auth": "missing"})

    v.handler_extract("adep", lambda n=Depends(async_dep): n * 2)
    v.handler_extract("fdep", lambda n=Depends(failing): n)
    with served(v, port):
        assert call(port, "/api/adep") == (200, 10)
        assert call(port, "/api/fdep") == (401, {"auth": "missing"})


def test_positional_only_parameter_is_a_call_error():
    v, port = bound()
    namespace = {}
    exec("def h(body, /):\n    return body\n", namespace)
    v.handler_extract("po", namespace["h"])
    with served(v, port):
        status, body = call(port, "/api/po")
    assert status == 400 and "positional-only" in body["error"]["message"]


def test_body_over_the_cap_is_refused_before_the_handler():
    v, port = bound()
    ran = []
    v.handler_extract("big", lambda: ran.append(1))
    with served(v, port):
        over = post(port, "/api/big", b"x" * 16785409, {"Content-Type": "application/octet-stream"})
        at = post(port, "/api/big", b"x" * 16785408, {"Content-Type": "application/octet-stream"})
    assert over[0] == 400
    assert json.loads(over[2]) == {"code": "INVALID_INPUT", "error":
                                   "invalid input: multipart body too large: read 16785408 bytes, exceeds limit 16777216"}
    assert at[0] == 204 and ran == [1]


def test_missing_multidict_answers_500():
    script = SERVE_PRELUDE + textwrap.dedent("""
        import builtins, http.client, json
        real_import = builtins.__import__
        def no_multidict(name, *a, **k):
            if name == "multidict":
                raise ImportError("No module named 'multidict'")
            return real_import(name, *a, **k)
        builtins.__import__ = no_multidict
        from quorvel.vorda.extractors import Headers
        def h(hs: Headers):
            return 1
        v, port = bound()
        v.handler_extract("hs", h)
        with served(v, port):
            status, _, body = post(port, "/api/hs")
        print(status, json.loads(body)["error"]["message"])
    """)
    out, _ = run_logged(script)
    assert out.strip() == ("500 build headers: ImportError: multidict>=6.0 is required for extractor "
                                  "handlers: No module named 'multidict'")


def test_log_events_of_a_request():
    script = SERVE_PRELUDE + textwrap.dedent("""
        from quorvel.vorda.extractors import Depends, Path, VordaHandlerError
        def dep():
            return 1
        def typed(p: Path[int]):
            return p
        def deny():
            raise VordaHandlerError(403, {})
        def fail():
            raise ValueError("bad thing")
        v, port = bound()
        v.handler_extract("dep", lambda a=Depends(dep), b=Depends(dep): a + b)
        v.endpoint_extract("typed", "/t/{p}", [q.HttpMethod.get()], typed)
        v.handler_extract("deny", deny)
        v.handler_extract("fail", fail)
        with served(v, port):
            print([post(port, "/api/dep")[0], post(port, "/t/x", method="GET")[0],
                   post(port, "/api/deny")[0], post(port, "/api/fail")[0]])
    """)
    out, lines = run_logged(script)
    ours = [line for line in lines if " _quorvel::vorda_extract: " in line]
    assert out.strip() == "[200, 400, 403, 400]"
    assert [line.split(" dep_key=")[0] for line in ours[:2]] == [
        "DEBUG _quorvel::vorda_extract: vorda.depends.resolved dep_name=dep",
        "DEBUG _quorvel::vorda_extract: vorda.depends.resolved dep_name=dep",
    ]
    assert ours[0].endswith("cached=false") and ours[1].endswith("cached=true")
    assert ours[2:] == [
        "DEBUG _quorvel::vorda_extract: vorda.endpoint_extract.coercion_failed handler=typed extractor=Path "
        "error=invalid literal for int() with base 10: 'x'",
        "INFO _quorvel::vorda_extract: vorda.handler_extract.raised handler=deny status=403",
        "WARN _quorvel::vorda_extract: vorda.handler_extract.error handler=fail error=bad thing",
    ]

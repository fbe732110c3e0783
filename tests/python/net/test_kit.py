"""The offline network kit: the private route hook's arguments, and the fake
server and test CA seen through the standard library's own client."""
import http.client
import json
import socket
import ssl
import threading

import pytest

import quorvel
from net_kit import FakeHttpServer, Reply, test_ca
from quorvel import _quorvel

HOST = "api.example-provider.test"


def tls_client_context(trust_ca=True):
    ctx = ssl.create_default_context()
    if trust_ca:
        ctx.load_verify_locations(test_ca().ca_file)
    return ctx


def https_get(port, server_name, path="/", trust_ca=True):
    """GET over TLS to 127.0.0.1:port, checking the certificate against
    `server_name` as a client routed there would."""
    ctx = tls_client_context(trust_ca)
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        with ctx.wrap_socket(raw, server_hostname=server_name) as tls:
            tls.sendall(f"GET {path} HTTP/1.1\r\nHost: {server_name}\r\nConnection: close\r\n\r\n".encode())
            response = http.client.HTTPResponse(tls)
            response.begin()
            return response.status, response.read()


# --- the private hook ---------------------------------------------------------

def test_route_hook_is_private():
    assert "_set_test_routes" not in quorvel.__all__
    assert "_set_test_routes" not in _quorvel.__all__
    assert not hasattr(quorvel, "_set_test_routes")  # `import *` does not carry it over


@pytest.mark.parametrize("args, kwargs, error, text, note", [
    (([("h", 1)],), {}, TypeError, "'list' object is not an instance of 'dict'", "routes"),
    (({1: 443},), {}, TypeError, "'int' object is not an instance of 'str'", "routes"),
    (({"h": "443"},), {}, TypeError, "'str' object is not an instance of 'int'", "routes"),
    (({"h": True},), {}, TypeError, "'bool' object is not an instance of 'int'", "routes"),
    (({"h": 0},), {}, ValueError, "the port for 'h' must be between 1 and 65535, got 0", "routes"),
    (({"h": 65536},), {}, ValueError, "the port for 'h' must be between 1 and 65535, got 65536", "routes"),
    (({"h": 2**70},), {}, OverflowError, None, "routes"),
    (({"": 443},), {}, ValueError, "a routed host must be a plain host name, got ''", "routes"),
    (({"h:443": 443},), {}, ValueError, "a routed host must be a plain host name, got 'h:443'", "routes"),
    (({"h": 443}, 5), {}, TypeError, "'int' object is not an instance of 'str'", "ca_file"),
    (({"h": 443},), {"ca_file": b"/x"}, TypeError, "'bytes' object is not an instance of 'str'", "ca_file"),
])
def test_route_hook_argument_errors(args, kwargs, error, text, note):
    with pytest.raises(error) as info:
        _quorvel._set_test_routes(*args, **kwargs)
    if text is not None:
        assert str(info.value) == text
    assert info.value.__notes__ == [f"while processing '{note}'"]


def test_route_hook_signature_errors():
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'routes'"):
        _quorvel._set_test_routes()
    with pytest.raises(TypeError, match=r"takes at most 2 arguments \(3 given\)|takes from 1 to 2 positional"):
        _quorvel._set_test_routes({}, None, 3)
    with pytest.raises(TypeError, match=r"unexpected keyword argument 'port'"):
        _quorvel._set_test_routes({}, port=1)


def test_route_hook_refuses_an_unreadable_ca_file(tmp_path):
    missing = tmp_path / "nope.pem"
    with pytest.raises(FileNotFoundError) as info:
        _quorvel._set_test_routes({HOST: 443}, str(missing))
    assert info.value.filename == str(missing)
    assert info.value.__notes__ == ["while processing 'ca_file'"]


@pytest.mark.parametrize("routes", [None, {}, {HOST: 443, "Other.Test": 8443}])
def test_route_hook_accepts_and_clears(routes):
    try:
        assert _quorvel._set_test_routes(routes, test_ca().ca_file) is None
        assert _quorvel._set_test_routes(routes) is None
        assert _quorvel._set_test_routes(routes, ca_file=None) is None
    finally:
        assert _quorvel._set_test_routes(None) is None


def test_routed_https_fixture_serves_the_named_host(routed_https):
    fake = routed_https([HOST])
    fake.script([Reply(200, {"model": "m"})])
    status, body = https_get(fake.port, HOST, "/v1/x")
    assert (status, json.loads(body)) == (200, {"model": "m"})
    assert fake.url("/v1/x", host=HOST) == f"https://{HOST}/v1/x"
    assert fake.requests[0].header("host") == HOST


# --- the fake server and the test CA ------------------------------------------

def test_tls_certificate_names_the_hosts_and_needs_the_ca():
    with FakeHttpServer(tls=True, hosts=[HOST]) as fake:
        fake.script([Reply(200, "secure")])
        for name in (HOST, "localhost", "127.0.0.1"):
            assert https_get(fake.port, name) == (200, b"secure")
        with pytest.raises(ssl.SSLCertVerificationError, match="Hostname mismatch|doesn't match"):
            https_get(fake.port, "other.example-provider.test")
        with pytest.raises(ssl.SSLCertVerificationError, match="unable to get local issuer|self.signed"):
            https_get(fake.port, HOST, trust_ca=False)


def test_ca_issues_one_pair_per_host_set_signed_by_itself():
    ca = test_ca()
    assert ca is test_ca()
    pair = ca.issue(["b.test", "a.test"])
    assert ca.issue(["a.test", "b.test"]) == pair
    assert ca.issue(["c.test"]) != pair
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(*pair)  # the key matches the certificate


def test_script_runs_in_order_then_repeats_the_last_and_routes_win():
    with FakeHttpServer() as fake:
        fake.script([Reply(201, "one"), Reply(202, "two")])
        fake.route("/fixed", Reply(299, "fixed"))
        conn = http.client.HTTPConnection("127.0.0.1", fake.port, timeout=10)
        seen = []
        for path in ("/a", "/fixed?q=1", "/b", "/c", "/d"):
            conn.request("GET", path)
            r = conn.getresponse()
            seen.append((r.status, r.read()))
        conn.close()
    assert seen == [(201, b"one"), (299, b"fixed"), (202, b"two"), (202, b"two"), (202, b"two")]


def test_requests_are_recorded_as_sent_over_one_kept_alive_connection():
    with FakeHttpServer() as fake:
        conn = http.client.HTTPConnection("127.0.0.1", fake.port, timeout=10)
        conn.putrequest("POST", "/p/a%2Fb?x=%20&y=1", skip_accept_encoding=True)
        conn.putheader("X-First", "1")
        conn.putheader("x-second", "two")
        conn.putheader("X-First", "again")
        conn.putheader("Content-Length", "4")
        conn.endheaders(b"\x00\xff\r\n")
        conn.getresponse().read()
        # A chunked request body arrives de-chunked.
        conn.request("PUT", "/chunked", body=iter([b"ab", b"", b"cde"]), encode_chunked=True,
                     headers={"Transfer-Encoding": "chunked"})
        conn.getresponse().read()
        conn.close()
        first, second = fake.requests
    assert (first.method, first.target, first.path) == ("POST", "/p/a%2Fb?x=%20&y=1", "/p/a%2Fb")
    assert [(k, v) for k, v in first.headers if k.lower().startswith("x-")] == [
        ("X-First", "1"), ("x-second", "two"), ("X-First", "again")]
    assert first.header("x-first") == "1"
    assert first.header("missing") is None
    assert first.body == b"\x00\xff\r\n"
    assert (second.method, second.body) == ("PUT", b"abcde")
    assert first.peer == second.peer
    assert first.time <= second.time


@pytest.mark.parametrize("reply, status, content_type, body", [
    (Reply(200, {"a": [1, "é"]}), 200, "application/json", json.dumps({"a": [1, "é"]}).encode()),
    (Reply(404, "not here"), 404, "text/plain; charset=utf-8", b"not here"),
    (Reply(200, b"\xff\xfe{", content_type="application/json"), 200, "application/json", b"\xff\xfe{"),
    (Reply(200, b"\x00\x01"), 200, "application/octet-stream", b"\x00\x01"),
    (Reply(200, chunks=["data: a\n\n", b"", "data: b\n\n"], content_type="text/event-stream"), 200,
     "text/event-stream", b"data: a\n\ndata: b\n\n"),
])
def test_reply_bodies(reply, status, content_type, body):
    with FakeHttpServer() as fake:
        fake.script([reply])
        conn = http.client.HTTPConnection("127.0.0.1", fake.port, timeout=10)
        conn.request("GET", "/")
        r = conn.getresponse()
        got = r.read()
        assert (r.status, r.getheader("Content-Type"), got) == (status, content_type, body)
        assert (r.getheader("Transfer-Encoding") == "chunked") == (reply.chunks is not None)
        # The connection survives the reply, chunked or not.
        conn.request("GET", "/again")
        assert conn.getresponse().read() == body
        conn.close()


def test_headers_and_redirects():
    with FakeHttpServer() as fake:
        fake.script([Reply(302, location="/next", headers=[("Set-Cookie", "a=1"), ("Set-Cookie", "b=2")]),
                     Reply(200, "x", headers={"Retry-After": "3", "Content-Type": "text/html"})])
        conn = http.client.HTTPConnection("127.0.0.1", fake.port, timeout=10)
        conn.request("GET", "/")
        r = conn.getresponse()
        r.read()
        assert r.status == 302
        assert r.getheader("Location") == "/next"
        assert r.headers.get_all("Set-Cookie") == ["a=1", "b=2"]
        conn.request("GET", "/next")
        r = conn.getresponse()
        assert r.read() == b"x"
        assert r.headers.get_all("Content-Type") == ["text/html"]
        assert r.getheader("Retry-After") == "3"
        conn.close()


def test_raw_body_is_written_as_it_is():
    with FakeHttpServer() as fake:
        fake.script([Reply(raw_body=b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort")])
        with socket.create_connection(("127.0.0.1", fake.port), timeout=10) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
            got = b""
            while chunk := s.recv(4096):
                got += chunk
    assert got == b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort"


def test_silent_reply_holds_the_connection_until_close():
    fake = FakeHttpServer()
    fake.script([Reply(silent=True)])
    outcome = {}

    def call():
        conn = http.client.HTTPConnection("127.0.0.1", fake.port, timeout=30)
        try:
            conn.request("GET", "/hang")
            conn.getresponse()
            outcome["answered"] = True
        except (http.client.RemoteDisconnected, ConnectionError) as e:
            outcome["closed"] = type(e).__name__

    t = threading.Thread(target=call)
    t.start()
    try:
        while not fake.requests:
            t.join(0.01)
        assert fake.in_flight == 1
        assert t.is_alive()
    finally:
        fake.close()
    t.join(30)
    assert not t.is_alive()
    assert "answered" not in outcome and "closed" in outcome
    assert fake.in_flight == 0
    assert fake.max_in_flight == 1


def test_close_ends_idle_kept_alive_connections():
    fake = FakeHttpServer()
    conn = http.client.HTTPConnection("127.0.0.1", fake.port, timeout=30)
    conn.request("GET", "/")
    conn.getresponse().read()
    fake.close()
    fake.close()  # twice is harmless
    # The idle connection was shut, and nothing listens any more.
    assert conn.sock.recv(1) == b""
    conn.close()
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", fake.port), timeout=10)

"""The offline network kit of the Python tests: a scriptable loopback HTTP(S)
server, a test CA made once per session, and the `routed_https` fixture that
stands a TLS fake in for an outside host under its real name.

    def test_client(routed_https):
        fake = routed_https(["api.example-provider.test"])
        fake.script([Reply(200, {"ok": True}), Reply(429, "slow down")])
        ...  # anything in quorvel that calls https://api.example-provider.test/
        assert fake.requests[0].header("authorization") == "Bearer k"

The server answers from a script (replies in order, the last one repeats), a
reply fixed per path or a function of the request, and records every request. It speaks HTTP/1.1 with
keep-alive, so a client's connection reuse shows in `RecordedRequest.peer`.
Replies can be delayed, streamed in chunks, hold the connection silently
until the server closes or until the client gives up, carry any bytes (bad UTF-8 too), or be raw bytes
written on the socket as they are (a malformed response).

The root conftest.py hands `routed_https` to every test folder; tests import
`Reply`, `FakeHttpServer` and `test_ca` from this module by name.
"""
import atexit
import ipaddress
import json
import os
import select
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

__all__ = ["Reply", "RecordedRequest", "FakeHttpServer", "TestCa", "test_ca", "routed_https"]


class Reply:
    """One scripted answer.

    `body` is bytes, str (sent as UTF-8) or a dict/list (sent as JSON, with
    application/json unless `content_type` says otherwise). `headers` is a
    dict or a list of (name, value) pairs, sent in order. `delay` seconds pass
    before the answer; `silent` never answers and holds the connection until
    the server closes; `location` sets the Location header; `chunks` (bytes
    or str) are streamed with chunked transfer coding, `chunk_delay` seconds
    apart, instead of `body`. `raw_body` is written on the socket as it is, in
    place of the whole response (status line and headers included), and the
    connection is then closed. `stall` never answers either and ends once
    the client closes its end, so `in_flight` counts the calls a client still
    holds open.
    """

    def __init__(self, status=200, body=b"", headers=None, content_type=None, delay=0.0, silent=False,
                 location=None, chunks=None, chunk_delay=0.0, raw_body=None, stall=False):
        self.status = status
        self.stall = stall
        if isinstance(body, (dict, list)):
            self.body = json.dumps(body).encode()
            default_type = "application/json"
        elif isinstance(body, str):
            self.body = body.encode()
            default_type = "text/plain; charset=utf-8"
        else:
            self.body = bytes(body)
            default_type = "application/octet-stream"
        self.content_type = content_type if content_type is not None else default_type
        if headers is None:
            headers = []
        self.headers = list(headers.items()) if isinstance(headers, dict) else list(headers)
        self.delay = delay
        self.silent = silent
        self.location = location
        self.chunks = None if chunks is None else [c.encode() if isinstance(c, str) else bytes(c) for c in chunks]
        self.chunk_delay = chunk_delay
        self.raw_body = raw_body

    def __repr__(self):
        return f"Reply(status={self.status}, body={self.body[:40]!r})"


class RecordedRequest:
    """One request as the server read it."""

    def __init__(self, method, target, headers, body, peer, at):
        self.method = method
        self.target = target  # path and query as sent, still percent-encoded
        self.headers = headers  # [(name, value)] in arrival order
        self.body = body  # bytes, de-chunked
        self.peer = peer  # (address, port) of the client's connection
        self.time = at  # time.monotonic() when the request had been read

    @property
    def path(self):
        return self.target.split("?", 1)[0]

    def header(self, name):
        """The first value of `name` (case-insensitive), or None."""
        name = name.lower()
        for k, v in self.headers:
            if k.lower() == name:
                return v
        return None

    def json(self):
        return json.loads(self.body)

    def __repr__(self):
        return f"RecordedRequest({self.method} {self.target})"


class TestCa:
    """A throwaway CA made with the openssl command in `directory`.

    `ca_file` is its certificate (PEM); `issue(hosts)` makes a server
    certificate for the host names and IP addresses given and returns
    (cert_file, key_file), the same pair for the same hosts.
    """

    __test__ = False  # not a test class, whatever pytest's name rule says

    def __init__(self, directory):
        self.directory = directory
        self.ca_file = os.path.join(directory, "ca.pem")
        self._ca_key = os.path.join(directory, "ca.key")
        self._issued = {}
        self._lock = threading.Lock()
        _openssl("req", "-x509", *_EC_KEY, "-keyout", self._ca_key, "-out", self.ca_file, "-days", "2",
                 "-subj", "/CN=quorvel-python-test-ca",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def issue(self, hosts):
        names = tuple(sorted(set(hosts)))
        if not names:
            raise ValueError("a certificate needs at least one host")
        with self._lock:
            if names in self._issued:
                return self._issued[names]
            n = len(self._issued)
            stem = os.path.join(self.directory, f"server{n}")
            sans = []
            for h in names:
                try:
                    ipaddress.ip_address(h)
                    sans.append(f"IP:{h}")
                except ValueError:
                    sans.append(f"DNS:{h}")
            with open(stem + ".ext", "w") as f:
                f.write(f"subjectAltName={','.join(sans)}\nbasicConstraints=CA:FALSE\n"
                        "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
            _openssl("req", *_EC_KEY, "-keyout", stem + ".key", "-out", stem + ".csr", "-subj", f"/CN={names[0]}")
            _openssl("x509", "-req", "-in", stem + ".csr", "-CA", self.ca_file, "-CAkey", self._ca_key,
                     "-CAcreateserial", "-out", stem + ".pem", "-days", "2", "-extfile", stem + ".ext")
            self._issued[names] = (stem + ".pem", stem + ".key")
            return self._issued[names]


_EC_KEY = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes")


def _openssl(*args):
    done = subprocess.run(["openssl", *args], capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"openssl {args[0]} failed: {done.stderr.strip()}")


_ca = None
_ca_lock = threading.Lock()


def test_ca():
    """The session's test CA, made on first use and removed at exit."""
    global _ca
    with _ca_lock:
        if _ca is None:
            directory = tempfile.mkdtemp(prefix="qv-test-ca-")
            atexit.register(shutil.rmtree, directory, True)
            _ca = TestCa(directory)
        return _ca


test_ca.__test__ = False


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "quorvel-fake"
    sys_version = ""

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        pass

    def _read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            out = bytearray()
            while True:
                size = int(self.rfile.readline().split(b";", 1)[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(out)
                out += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _handle(self):
        fake = self.server.fake
        body = self._read_body()
        request = RecordedRequest(self.command, self.path, list(self.headers.items()), body,
                                  self.client_address, time.monotonic())
        fake._begin(request)
        ended = []

        def end():
            # Before the reply's first byte: a client that gets the reply and
            # sends its next request at once must not find this one still
            # counted in flight (this thread may not run again until later).
            if not ended:
                ended.append(True)
                fake._end()

        try:
            self._answer(fake, fake._next_reply(request), end)
        finally:
            end()

    def _answer(self, fake, reply, end):
        stopping = fake._stopping
        if reply.stall:
            self._wait_for_client_close(stopping)
            self.close_connection = True
            return
        if reply.silent:
            stopping.wait()
            self.close_connection = True
            return
        if reply.delay and stopping.wait(reply.delay):
            self.close_connection = True
            return
        end()
        if reply.raw_body is not None:
            self.wfile.write(reply.raw_body)
            self.wfile.flush()
            self.close_connection = True
            return
        self.send_response(reply.status)
        names = {k.lower() for k, _ in reply.headers}
        if "content-type" not in names and (reply.body or reply.chunks is not None):
            self.send_header("Content-Type", reply.content_type)
        if reply.location is not None:
            self.send_header("Location", reply.location)
        for k, v in reply.headers:
            self.send_header(k, v)
        if reply.chunks is not None:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i, chunk in enumerate(reply.chunks):
                if i and reply.chunk_delay and stopping.wait(reply.chunk_delay):
                    self.close_connection = True
                    return
                if chunk:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                    self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
            return
        if "content-length" not in names:
            self.send_header("Content-Length", str(len(reply.body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(reply.body)
        self.wfile.flush()

    def _wait_for_client_close(self, stopping):
        conn = self.connection
        while not stopping.is_set():
            if not select.select([conn], [], [], 0.02)[0]:
                continue
            try:
                if not conn.recv(1):
                    return
            except ssl.SSLWantReadError:
                continue
            except (OSError, ssl.SSLError):
                return

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = _handle


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # socketserver's default backlog of 5 drops the SYNs of a burst of
    # concurrent clients when the accepting thread falls behind (a loaded
    # machine); their retransmits then run into the clients' time limits.
    request_queue_size = 128

    def __init__(self, fake, context):
        self.fake = fake
        self.context = context
        super().__init__(("127.0.0.1", 0), _Handler)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client that
        # never finishes it holds up no one else.
        conn = request
        if self.context is not None:
            try:
                conn = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                request.close()
                return
        self.fake._track(conn, True)
        try:
            super().finish_request(conn, client_address)
        except (ConnectionError, ssl.SSLError, OSError):
            pass
        finally:
            self.fake._track(conn, False)
            try:
                conn.close()
            except OSError:
                pass


class FakeHttpServer:
    """A scriptable HTTP(S) server on a loopback port the system picks.

    With `tls=True` it serves a certificate for `hosts`, "127.0.0.1" and
    "localhost" signed by the session's test CA (`test_ca().ca_file`).
    Thread-safe; a context manager that closes it on exit.
    """

    def __init__(self, tls=False, hosts=()):
        self.tls = tls
        self.hosts = tuple(hosts)
        context = None
        if tls:
            cert, key = test_ca().issue([*self.hosts, "127.0.0.1", "localhost"])
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._script = []
        self._next = 0
        self._routes = {}
        self._responder = None
        self._requests = []
        self._connections = set()
        self._in_flight = 0
        self._max_in_flight = 0
        self._server = _Server(self, context)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        name=f"fake-http-{self.port}", daemon=True)
        self._thread.start()

    def url(self, path="/", host=None):
        """The URL of `path` here; with `host`, the URL under that name (for
        a routed host: the route sends every port of it here)."""
        scheme = "https" if self.tls else "http"
        if host is not None:
            return f"{scheme}://{host}{path}"
        return f"{scheme}://127.0.0.1:{self.port}{path}"

    def script(self, replies):
        """Answers in order; once used up, the last one repeats."""
        with self._lock:
            self._script = list(replies)
            self._next = 0

    def route(self, path, reply):
        """A fixed answer for one path (query ignored), ahead of the script."""
        with self._lock:
            self._routes[path] = reply

    def respond(self, responder):
        """Answers every request with `responder(RecordedRequest) -> Reply`,
        ahead of the routes and the script; called on the request's own
        thread, so it must be thread-safe. None goes back to them."""
        with self._lock:
            self._responder = responder

    @property
    def requests(self):
        with self._lock:
            return list(self._requests)

    @property
    def in_flight(self):
        """Requests read and not yet fully answered."""
        with self._lock:
            return self._in_flight

    @property
    def max_in_flight(self):
        with self._lock:
            return self._max_in_flight

    def close(self):
        """Stops serving: silent and delayed replies end without an answer
        and every open connection is shut."""
        if self._stopping.is_set():
            return
        self._stopping.set()
        self._server.shutdown()
        self._server.server_close()
        with self._lock:
            connections = list(self._connections)
        for conn in connections:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self._thread.join()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # The handler's side.
    def _next_reply(self, request):
        with self._lock:
            responder = self._responder
        if responder is not None:
            return responder(request)
        path = request.path
        with self._lock:
            if path in self._routes:
                return self._routes[path]
            if not self._script:
                return Reply()
            reply = self._script[min(self._next, len(self._script) - 1)]
            self._next += 1
            return reply

    def _begin(self, request):
        with self._lock:
            self._requests.append(request)
            self._in_flight += 1
            self._max_in_flight = max(self._max_in_flight, self._in_flight)

    def _end(self):
        with self._lock:
            self._in_flight -= 1

    def _track(self, conn, alive):
        with self._lock:
            if alive:
                self._connections.add(conn)
            else:
                self._connections.discard(conn)


@pytest.fixture
def routed_https():
    """`routed_https(hosts) -> FakeHttpServer`: a TLS fake with a certificate
    for `hosts`, reached by every quorvel HTTP request to those hosts (any
    port) until the test ends; the test CA is trusted for them. Calling it
    again adds hosts with a fresh server."""
    from quorvel import _quorvel

    servers = []
    routes = {}

    def start(hosts):
        hosts = list(hosts)
        server = FakeHttpServer(tls=True, hosts=hosts)
        servers.append(server)
        routes.update({h: server.port for h in hosts})
        _quorvel._set_test_routes(dict(routes), test_ca().ca_file)
        return server

    try:
        yield start
    finally:
        _quorvel._set_test_routes(None)
        for server in servers:
            server.close()

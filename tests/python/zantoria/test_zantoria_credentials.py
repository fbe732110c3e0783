"""Secrets and failures at the Zantoria object's edges: a credential
provider's DSN and password appear in no repr, error text or log line; a
provider that fails leaves the object unbuilt rather than falling back to a
stale credential; a zero refresh interval does not spin; and health_check
answers False, without raising, once the link to the server is gone."""
import os
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

import pytest
from pg_support import postgres_base_url
from quorvel import _quorvel as q
from smtp_kit import free_port

PROVIDER_RUN = r"""
import sys, time, urllib.parse
from quorvel import _quorvel as q
dsn, port = sys.argv[1], sys.argv[2]
calls = []
def provider():
    calls.append(1)
    return dsn
cfg = q.ZantoriaConfig("postgres://placeholder@127.0.0.1:1/none", credential_provider=provider,
                       credential_refresh_interval_secs=0.2, connect_timeout_secs=5)
db = q.Zantoria("postgres://ignored@127.0.0.1:1/none", config=cfg)
print("health", db.health_check())
print(repr(db), repr(cfg), repr(db.config), db.database_url_redacted(), cfg.database_url_redacted())
time.sleep(1.0)  # several refresh rounds
print("refreshed", len(calls) > 2)
db.close()
# The same credentials towards a port that refuses: the error names the
# failure, never the secret.
u = urllib.parse.urlsplit(dsn)
unreachable = f"postgres://{u.username}:{u.password}@127.0.0.1:{port}/app"
cfg = q.ZantoriaConfig("postgres://placeholder@127.0.0.1:1/none", credential_provider=lambda: unreachable,
                       connect_timeout_secs=2)
try:
    q.Zantoria("unused", config=cfg)
except RuntimeError as e:
    print("refused", e)
"""


def test_the_providers_password_is_in_no_repr_error_or_log_line(pg):
    password = urllib.parse.urlsplit(pg.url).password
    assert password
    env = dict(os.environ, QUORVEL_LOG="trace")
    out = subprocess.run([sys.executable, "-c", PROVIDER_RUN, pg.url, str(free_port())], env=env,
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    assert "health True" in out.stdout and "refreshed True" in out.stdout
    assert "refused Zantoria connection failed: " in out.stdout
    assert 'Zantoria(url="[REDACTED]", models=0)' in out.stdout
    assert out.stderr.strip(), "trace logging printed nothing: the log check would prove nothing"
    for text in (out.stdout, out.stderr):
        assert password not in text


@pytest.mark.parametrize("provider, message", [
    (lambda: (_ for _ in ()).throw(ValueError("token service down")), "credential provider callback failed"),
    (lambda: b"postgres://x", "credential provider callback returned a non-string value"),
    (lambda: None, "credential provider callback returned a non-string value"),
    (lambda: "postgres://a:b@h/d\x00", "credential provider callback returned a DSN containing a null byte"),
])
def test_a_failing_provider_fails_the_construction_with_no_fallback(provider, message):
    # The configured URL itself would connect: a provider's failure must not
    # fall back to it.
    url = postgres_base_url()
    with pytest.raises(RuntimeError) as e:
        q.Zantoria(url, config=q.ZantoriaConfig(url, credential_provider=provider))
    assert str(e.value) == f"Zantoria connection failed: configuration error: {message}"
    assert "token service down" not in str(e.value)


def test_a_zero_refresh_interval_does_not_spin(tmp_path):
    calls = []

    def provider():
        calls.append(time.monotonic())
        return f"sqlite://{tmp_path / 'live.db'}"

    db = q.Zantoria("unused", config=q.ZantoriaConfig(f"sqlite://{tmp_path / 'stale.db'}", credential_provider=provider,
                                                      credential_refresh_interval_secs=0))
    assert db.health_check() is True
    time.sleep(1.0)
    assert len(calls) == 1  # the default cadence, not a loop on a zero period
    assert (tmp_path / "live.db").exists() and not (tmp_path / "stale.db").exists()
    db.close()


class Forwarder:
    """A loopback TCP forwarder to `upstream` (host, port) made of plain
    sockets; drop() closes every link and stops listening."""

    def __init__(self, upstream):
        self.upstream = upstream
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(32)
        self.port = self.listener.getsockname()[1]
        self.links, self.lock, self.open = [], threading.Lock(), True
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while self.open:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(self.upstream, timeout=10)
            with self.lock:
                if not self.open:
                    client.close()
                    server.close()
                    return
                self.links += [client, server]
            for a, b in ((client, server), (server, client)):
                threading.Thread(target=self._pump, args=(a, b), daemon=True).start()

    @staticmethod
    def _pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def drop(self):
        with self.lock:
            self.open = False
            links, self.links = self.links, []
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accept; close alone would leave it listening
        except OSError:
            pass
        self.listener.close()
        for s in links:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()


def test_health_check_is_false_once_the_link_is_gone(pg):
    u = urllib.parse.urlsplit(pg.url)
    fwd = Forwarder((u.hostname, u.port))
    via = urllib.parse.urlunsplit((u.scheme, f"{u.username}:{u.password}@127.0.0.1:{fwd.port}", u.path, u.query, ""))
    db = q.Zantoria("unused", config=q.ZantoriaConfig(via, connect_timeout_secs=2, enable_lightweight_pool=False,
                                                      enable_pool_monitor=False))
    assert db.health_check() is True
    fwd.drop()
    time.sleep(1.2)  # the pool tests a connection idle this long before lending it
    started = time.monotonic()
    assert [db.health_check() for _ in range(3)] == [False, False, False]
    assert time.monotonic() - started < 30
    assert db.is_connected() is True  # no I/O: only close says otherwise
    db.close()

"""nats-server for the NatsEventBus tests.

`nats_url` is the server scripts/services.sh starts (QUORVEL_TEST_NATS_URL).
`nats_server` starts private servers with JetStream, for tests that need
their own settings or must freeze, kill or restart the server. Without a
server the tests fail when CI=true and are skipped elsewhere.
"""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import uuid

import pytest


def _missing(what):
    if os.environ.get("CI") == "true":
        pytest.fail(f"{what} in CI")
    pytest.skip(f"{what}; run scripts/deps.sh, or source scripts/services.sh and call services_start_nats")


@pytest.fixture
def nats_url():
    url = os.environ.get("QUORVEL_TEST_NATS_URL", "")
    if not url:
        _missing("QUORVEL_TEST_NATS_URL is not set")
    return url


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _port_open(port):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


class NatsServer:
    """One nats-server with JetStream on a loopback port, its store in a
    temp directory that survives restarts."""

    def __init__(self, binary, config="", args=()):
        self.binary = binary
        self.dir = tempfile.mkdtemp(prefix="qv-nats-py-")
        self.port = _free_port()
        self.config = config
        self.args = list(args)
        self.proc = None
        self.start()

    @property
    def url(self):
        return f"nats://127.0.0.1:{self.port}"

    @property
    def store(self):
        return os.path.join(self.dir, "store")

    def start(self):
        argv = [self.binary, "-a", "127.0.0.1", "-p", str(self.port), "-js", "-sd", self.store,
                "-l", os.path.join(self.dir, "server.log")]
        if self.config:
            path = os.path.join(self.dir, "server.conf")
            with open(path, "w") as f:
                f.write(self.config)
            argv += ["-c", path]
        self.proc = subprocess.Popen(argv + self.args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not _port_open(self.port):
            assert self.proc.poll() is None, "nats-server exited at start"
            assert time.monotonic() < deadline, "nats-server did not open its port"
            time.sleep(0.02)

    def kill(self):
        """SIGKILL: no goodbye to clients, no flush."""
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGCONT)
            self.proc.kill()
            self.proc.wait()

    def freeze(self):
        """SIGSTOP, returning once every thread of the server has stopped
        (the signal only starts the stop)."""
        self.proc.send_signal(signal.SIGSTOP)
        tasks = f"/proc/{self.proc.pid}/task"
        deadline = time.monotonic() + 10
        while True:
            states = []
            for tid in os.listdir(tasks):
                try:
                    with open(f"{tasks}/{tid}/stat") as f:
                        states.append(f.read().rsplit(")", 1)[1].split()[0])
                except FileNotFoundError:
                    pass
            if states and all(state == "T" for state in states):
                return
            assert time.monotonic() < deadline, "nats-server did not stop"
            time.sleep(0.005)

    def thaw(self):
        self.proc.send_signal(signal.SIGCONT)

    def close(self):
        self.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture
def nats_server():
    """nats_server(config="", args=()) -> a running private NatsServer."""
    binary = shutil.which("nats-server") or next(
        (p for p in ("/usr/sbin/nats-server", "/usr/bin/nats-server") if os.access(p, os.X_OK)), None)
    if binary is None:
        _missing("nats-server is not installed")
    made = []

    def make(config="", args=()):
        server = NatsServer(binary, config, args)
        made.append(server)
        return server

    yield make
    for server in made:
        server.close()


@pytest.fixture
def topic():
    """A topic under the stream's subjects that no other test uses."""
    return "quorvel.events.t" + uuid.uuid4().hex

"""Starts the platform's test fixture (tests/cpp/vorda/fixture) from a spec
and talks to it over a real socket. QUORVEL_VORDA_FIXTURE names another
binary than build/tests/cpp/vorda_fixture."""
import http.client
import json
import os
import re
import signal
import subprocess
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
FIXTURE = os.environ.get("QUORVEL_VORDA_FIXTURE",
                         os.path.join(ROOT, os.environ.get("BUILD_DIR", "build"), "tests", "cpp", "vorda_fixture"))


class Platform:
    def __init__(self, spec, log_level=None):
        """log_level: the fixture's log events from that level up go to a file
        that log() reads; None leaves its stderr alone."""
        if not os.access(FIXTURE, os.X_OK):
            raise RuntimeError(f"the fixture binary is needed: {FIXTURE}")
        self.log_file = None
        env = None
        if log_level is not None:
            self.log_file = tempfile.TemporaryFile(mode="w+")
            env = dict(os.environ, QUORVEL_LOG=log_level)
        # A fixture started from a shell that ignores SIGINT must still stop on
        # SIGTERM; restore the defaults in the child.
        self.proc = subprocess.Popen([FIXTURE, json.dumps(spec)], stdout=subprocess.PIPE, text=True, env=env,
                                     stderr=self.log_file,
                                     preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        line = self.proc.stdout.readline()
        match = re.match(r"PORT (\d+)", line)
        if not match:
            self.proc.kill()
            raise RuntimeError(f"the fixture did not start: {line!r}")
        self.port = int(match.group(1))

    def connection(self, timeout=10):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None):
        """(status, headers as a lower-case dict, body bytes)"""
        conn = self.connection()
        try:
            conn.request(method, path, body=body, headers=headers or {})
            r = conn.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            conn.close()

    def post_json(self, path, value):
        return self.request("POST", path, json.dumps(value), {"Content-Type": "application/json"})

    def log(self):
        """What the fixture has logged so far."""
        self.log_file.seek(0)
        return self.log_file.read()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def stop(self):
        """SIGTERM; gives what the fixture printed after PORT."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        out, _ = self.proc.communicate(timeout=30)
        return out


def json_body(response):
    return json.loads(response[2])

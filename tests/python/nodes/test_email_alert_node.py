"""EmailAlertNode against offline SMTP peers: aiosmtpd with STARTTLS required
and a certificate from the test CA (reached through the test routes, which
alone trust that CA), and a scripted plain-text peer that shows the exact
command lines sent. The exact retry counts against misbehaving peers are in
the C++ tests."""
import base64
import json
import os
import random
import socket
import subprocess
import sys

import pytest

from node_support import run
from smtp_kit import RealSmtp, ScriptedSmtp, free_port, route_smtp

HOST = "mail.example.test"
BASE = {"from_address": "Ops <ops@example.test>", "to_address": "oncall@example.test", "subject": "disk full",
        "body": "the disk is full"}


def inputs(**extra):
    out = dict(BASE)
    out.update(extra)
    return {k: v for k, v in out.items() if v is not None}


def failure(config, given):
    with pytest.raises(RuntimeError) as e:
        run("EmailAlertNode", config, given)
    return str(e.value)


@pytest.fixture
def plain_peer():
    with ScriptedSmtp(starttls=True) as peer:
        yield peer


@pytest.mark.parametrize("given, error", [
    ({}, "missing required input: smtp_host"),
    ({"smtp_host": 5, "from_address": "a@x.test"}, "missing required input: smtp_host"),
    (inputs(smtp_host="h", to_address=None, subject=None), "missing required input: to_address"),
    (inputs(smtp_host="h", body=3), "missing required input: body"),
    (inputs(smtp_host="h", from_address="nobody", to_address="nobody-else"),
     "invalid input 'from_address': expected valid email address, got address has no at sign"),
    (inputs(smtp_host="h", to_address="@example.test"),
     "invalid input 'to_address': expected valid email address, got address has an empty local part"),
    # Line breaks would add headers or recipients.
    (inputs(smtp_host="h", subject="hi\r\nBcc: thief@evil.test"), "invalid input 'subject'"),
    (inputs(smtp_host="h", subject="hi\nX: y"), "invalid input 'subject'"),
    (inputs(smtp_host="h", from_address="Ops\r\nBcc: thief@evil.test <ops@example.test>"),
     "invalid input 'from_address'"),
    (inputs(smtp_host="h", to_address="oncall@example.test\nRCPT TO:<thief@evil.test>"), "invalid input 'to_address'"),
    (inputs(smtp_host="h", to_address="\"On\rcall\" <oncall@example.test>"), "invalid input 'to_address'"),
])
def test_inputs_refused_before_any_attempt(given, error):
    assert error in failure({}, given)


def test_credentials_over_plain_text_are_refused_unless_allowed(plain_peer):
    given = inputs(smtp_host="127.0.0.1", smtp_port=plain_peer.port, use_tls=False, smtp_username="u",
                   smtp_password="pw")
    message = failure({}, given)
    assert "invalid input 'use_tls'" in message and "pw" not in message
    assert "invalid input 'use_tls'" in failure({"allow_plaintext_auth": "true"}, given)
    assert plain_peer.connections == 0
    # Without credentials plain text stays allowed; with the switch, so do they.
    assert run("EmailAlertNode", {}, inputs(smtp_host="127.0.0.1", smtp_port=plain_peer.port, use_tls=False,
                                            smtp_username="u"))["sent"]
    assert run("EmailAlertNode", {"allow_plaintext_auth": True}, given)["sent"]
    assert plain_peer.connections == 2


@pytest.mark.parametrize("use_tls", [None, True, "false", 0])
def test_starttls_and_auth_with_aiosmtpd(use_tls):
    with RealSmtp([HOST]) as server, route_smtp(HOST, server.port):
        out = run("EmailAlertNode", {}, inputs(smtp_host=HOST, smtp_username="alice", smtp_password="s3cret",
                                               use_tls=use_tls, subject="disk full é"))
    assert sorted(out) == ["alert_id", "message_id", "sent", "timestamp"]
    # aiosmtpd refuses MAIL before STARTTLS and AUTH without TLS, so success
    # means both happened.
    assert out["sent"] is True
    assert out["message_id"] == "2.0.0 Ok: queued as ABC123"
    assert server.auths == [("PLAIN", "alice", "s3cret")]
    (mail_from, rcpt, content), = server.messages
    assert (mail_from, rcpt) == ("ops@example.test", ["oncall@example.test"])
    head, body = content.split(b"\r\n\r\n", 1)
    headers = head.split(b"\r\n")
    assert b"From: Ops <ops@example.test>" in headers
    assert b"To: oncall@example.test" in headers
    assert b"Content-Type: text/plain; charset=utf-8" in headers
    subject, = [h for h in headers if h.startswith(b"Subject: ")]
    word = subject[len(b"Subject: "):]
    assert word.startswith(b"=?utf-8?b?") and base64.b64decode(word[10:-2]).decode() == "disk full é"
    assert body == b"the disk is full\r\n"


def test_certificate_is_checked_for_the_host_name():
    with RealSmtp(["other.example.test"]) as server, route_smtp(HOST, server.port):
        out = run("EmailAlertNode", {"max_retries": 0}, inputs(smtp_host=HOST))
    assert (out["sent"], out["message_id"]) == (False, "")
    assert server.messages == []


@pytest.mark.parametrize("mechanisms, credentials, auth", [
    ("PLAIN LOGIN", {"smtp_username": "u", "smtp_password": "pw"}, ["AUTH PLAIN", base64.b64encode(b"\0u\0pw").decode()]),
    ("LOGIN PLAIN", {"smtp_username": "u", "smtp_password": "pw"}, ["AUTH PLAIN", base64.b64encode(b"\0u\0pw").decode()]),
    ("LOGIN", {"smtp_username": "u", "smtp_password": "pw"}, ["AUTH LOGIN", "dQ==", "cHc="]),
    ("PLAIN LOGIN", {"smtp_username": "u"}, []),
    ("PLAIN LOGIN", {"smtp_password": "pw"}, []),
    ("PLAIN LOGIN", {"smtp_username": "u", "smtp_password": 7}, []),
])
def test_greeting_and_mechanism(mechanisms, credentials, auth):
    with ScriptedSmtp(mechanisms=mechanisms, starttls=True) as peer:
        out = run("EmailAlertNode", {"allow_plaintext_auth": True},
                  inputs(smtp_host="127.0.0.1", smtp_port=peer.port, use_tls=False, **credentials))
    assert out["sent"] is True and out["message_id"] == "2.0.0 Ok: queued as Q1"
    session, = peer.sessions
    # No STARTTLS although offered: use_tls is false.
    expected = ["EHLO [127.0.0.1]", *auth, "MAIL FROM:<ops@example.test>", "RCPT TO:<oncall@example.test>", "DATA"]
    assert session[:len(expected)] == expected


@pytest.mark.parametrize("starttls_offered", [False, True])
def test_credentials_to_a_server_offering_no_auth_are_refused(starttls_offered):
    # Curl alone would send unauthenticated when no AUTH is offered; given
    # credentials must either be used or stop the mail, once, no retry.
    given = inputs(smtp_host="127.0.0.1", use_tls=False, smtp_username="u", smtp_password="pw")
    with ScriptedSmtp(mechanisms="", starttls=starttls_offered) as peer:
        message = failure({"allow_plaintext_auth": True, "max_retries": 3}, dict(given, smtp_port=peer.port))
        assert ("node execution failed: refusing to send without authentication: authentication unavailable: "
                "the server offers no AUTH, so the given credentials cannot be used") in message
        assert "pw" not in message
        session, = peer.sessions
        assert not [line for line in session if line.startswith("RCPT") or line == "DATA"], session
        assert peer.messages == []
        # Without credentials the same server takes the mail.
        out = run("EmailAlertNode", {}, dict(given, smtp_port=peer.port, smtp_username=None, smtp_password=None))
        assert out["sent"] is True and len(peer.messages) == 1


def test_multiline_final_reply_and_rejected_message(capfd):
    with ScriptedSmtp(data_replies=["250-2.0.0 Ok:\r\n250 queued as ABC123"]) as peer:
        out = run("EmailAlertNode", {}, inputs(smtp_host="127.0.0.1", smtp_port=peer.port, use_tls=False))
    assert (out["sent"], out["message_id"]) == (True, "2.0.0 Ok: queued as ABC123")
    with ScriptedSmtp(data_replies=["554 5.7.1 Message rejected"]) as peer:
        out = run("EmailAlertNode", {"max_retries": 2},
                  inputs(smtp_host="127.0.0.1", smtp_port=peer.port, use_tls=False))
    assert (out["sent"], out["message_id"]) == (False, "5.7.1 Message rejected")
    assert len(peer.messages) == 3
    assert "email alert delivery failed" not in capfd.readouterr().err


def loopback_address_with(port):
    """A loopback address of its own where `port` is free: the port cases
    need a fixed port, and another test run may hold it on 127.0.0.1."""
    for _ in range(20):
        host = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(1, 254), random.randint(2, 254))
        probe = socket.socket()
        try:
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            probe.bind((host, port))
            return host
        except OSError:
            continue
        finally:
            probe.close()
    raise RuntimeError("no loopback address with port %d free" % port)


@pytest.mark.parametrize("given, port", [("465", 587), (None, 587), (65561, 25), (2.0, 587)])
def test_port_in_use(given, port):
    host = loopback_address_with(port)
    with ScriptedSmtp(host=host, port=port) as peer:
        out = run("EmailAlertNode", {"max_retries": 0},
                  inputs(smtp_host=host, smtp_port=given, use_tls=False))
    assert out["sent"] is True and peer.connections == 1


def test_unreachable_server_warns_per_attempt(capfd):
    out = run("EmailAlertNode", {"max_retries": 1},
              inputs(smtp_host="127.0.0.1", smtp_port=free_port(), use_tls=False))
    assert (out["sent"], out["message_id"]) == (False, "")
    lines = [line for line in capfd.readouterr().err.splitlines() if "email alert delivery failed" in line]
    assert len(lines) == 2
    for n, line in enumerate(lines):
        assert "quorvel_nodes::alerts::email" in line and "attempt=%d" % n in line and "error=" in line


CHILD = r"""
import json, sys
sys.path.insert(0, sys.argv[1]); sys.path.insert(0, sys.argv[2])
from node_support import run
from smtp_kit import ScriptedSmtp
out = []
base = {"from_address": "a@example.test", "to_address": "b@example.test", "subject": "s", "body": "b",
        "smtp_host": "127.0.0.1", "use_tls": False, "smtp_username": "Us3r", "smtp_password": "Pa55w0rdZ"}
for mechanisms in ["PLAIN", "LOGIN"]:
    with ScriptedSmtp(mechanisms=mechanisms, auth_reply="535 5.7.8 bad credentials {echo}") as peer:
        out.append(run("EmailAlertNode", {"allow_plaintext_auth": True, "max_retries": 1}, dict(base, smtp_port=peer.port)))
    with ScriptedSmtp(mechanisms=mechanisms, mode="close_after_data") as peer:
        out.append(run("EmailAlertNode", {"allow_plaintext_auth": True, "max_retries": 0}, dict(base, smtp_port=peer.port)))
print(json.dumps(out))
"""


def test_password_and_auth_exchange_never_logged():
    here = os.path.dirname(os.path.abspath(__file__))
    env = {k: v for k, v in os.environ.items() if k in ("PATH", "PYTHONPATH", "LD_LIBRARY_PATH")}
    env["QUORVEL_LOG"] = "trace"
    proc = subprocess.run([sys.executable, "-c", CHILD, here, os.path.dirname(here)], env=env,
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr[-4000:]
    outs = json.loads(proc.stdout)
    assert [o["sent"] for o in outs] == [False] * 4
    warnings = [line for line in proc.stderr.splitlines() if "email alert delivery failed" in line]
    assert len(warnings) == 6
    secrets = ["Pa55w0rdZ", base64.b64encode(b"Pa55w0rdZ").decode(), base64.b64encode(b"\0Us3r\0Pa55w0rdZ").decode(),
               base64.b64encode(b"Us3r").decode(), "AUTH "]
    for secret in secrets:
        assert secret not in proc.stderr and secret not in proc.stdout, secret


def test_many_sends_through_one_runtime():
    # Each send's worker thread outlives the result it hands back (it still
    # says QUIT); a few hundred in a row through one runtime must leave the
    # process sound.
    from quorvel import _quorvel as q

    with RealSmtp([HOST]) as server, route_smtp(HOST, server.port):
        registry = q.NodeRegistry()
        b = q.WorkflowBuilder()
        b.add_node("EmailAlertNode", "n", {"max_retries": 0})
        workflow = b.build(registry)
        runtime = q.Runtime(registry)
        given = inputs(smtp_host=HOST, smtp_username="u", smtp_password="pw")
        outs = [runtime.execute(workflow, given)["results"]["n"] for _ in range(300)]
    assert all(o["sent"] for o in outs)
    assert len(server.messages) == 300


def test_run_time_limit_cancels_a_waiting_send():
    # The exchange runs on a worker thread; the run's time limit must still
    # end it (and its connection) instead of waiting out the 60 seconds.
    import time

    from quorvel import _quorvel as q

    with ScriptedSmtp(mode="silent_after_ehlo") as peer:
        registry = q.NodeRegistry()
        b = q.WorkflowBuilder()
        b.add_node("EmailAlertNode", "n", {"max_retries": 0})
        workflow = b.build(registry)
        t0 = time.monotonic()
        with pytest.raises(Exception):
            q.Runtime(registry).execute_with_opts(
                workflow, inputs(smtp_host="127.0.0.1", smtp_port=peer.port, use_tls=False),
                q.ExecuteOpts(time_limit=0.5))
        deadline = time.monotonic() + 30
        while peer.closed == 0 and time.monotonic() < deadline:
            time.sleep(0.05)
        assert peer.closed == 1
        assert time.monotonic() - t0 < 30

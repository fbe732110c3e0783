"""EmailAlertNode beside smtplib: 200 sequential sends, each on a connection
of its own with STARTTLS and AUTH PLAIN, to one aiosmtpd server on loopback.

The server runs in a process of its own (aiosmtpd with STARTTLS required,
AUTH accepted after it, a certificate from the test CA), so it never shares
this interpreter's lock with either side; its time is part of both
measurements.

- Ours: one workflow of one EmailAlertNode run 200 times through
  Runtime.execute; the server's host name is routed to the loopback port and
  the test CA trusted for it through the test routes.
- Peer: smtplib.SMTP, starttls() with a context that trusts the test CA and
  checks the same host name, login(), send_message() of an EmailMessage with
  the same headers and body, quit().

Goal: ours no slower (ratio ours / peer <= 1.0). Each side runs a warm-up,
then ROUNDS timed rounds; printed are the median, the spread (min to max)
and the ratio of the medians.

    BUILD_DIR=build PYTHONPATH=python /usr/bin/python3 bench/bench_email_alert.py
"""
import smtplib
import ssl
import statistics
import subprocess
import sys
from email.message import EmailMessage

import bench_support as bs

sys.path.insert(0, bs.TEST_KIT)

from net_kit import test_ca  # noqa: E402
from quorvel import _quorvel as q  # noqa: E402

ROUNDS = bs.rounds(5)
SENDS = 200
HOST = "mail.bench.test"
GOAL = 1.0

SERVER = r"""
import asyncio, socket, ssl, sys
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

cert, key = sys.argv[1], sys.argv[2]
context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)

class Handler:
    async def handle_DATA(self, server, session, envelope):
        return "250 2.0.0 Ok: queued"

def accept(server, session, envelope, mechanism, auth_data):
    return AuthResult(success=True)

s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
c = Controller(Handler(), hostname="127.0.0.1", port=port, tls_context=context, require_starttls=True,
               authenticator=accept, auth_require_tls=True, server_hostname="mail.bench.test")
c.start()
print(port, flush=True)
sys.stdin.read()
c.stop()
"""


def start_server():
    cert, key = test_ca().issue([HOST, "127.0.0.1"])
    proc = subprocess.Popen([sys.executable, "-c", SERVER, cert, key], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline().strip()
    if not line.isdigit():
        proc.kill()
        sys.exit(f"aiosmtpd server gave {line!r}")
    return proc, int(line)


INPUTS = {"smtp_host": HOST, "smtp_username": "bench", "smtp_password": "bench-pw",
          "from_address": "Ops <ops@example.test>", "to_address": "oncall@example.test",
          "subject": "disk full on db-1", "body": "The disk on db-1 is 97% full.\nPlease look.\n"}


def ours_round(runtime, workflow):
    for _ in range(SENDS):
        out = runtime.execute(workflow, INPUTS)["results"]["n"]
        if not out["sent"]:
            sys.exit(f"EmailAlertNode did not send: {out}")


def peer_round(port, context):
    for _ in range(SENDS):
        msg = EmailMessage()
        msg["From"] = INPUTS["from_address"]
        msg["To"] = INPUTS["to_address"]
        msg["Subject"] = INPUTS["subject"]
        msg.set_content(INPUTS["body"])
        with smtplib.SMTP("127.0.0.1", port, local_hostname="[127.0.0.1]", timeout=60) as smtp:
            smtp._host = HOST  # the name starttls() checks the certificate against
            smtp.starttls(context=context)
            smtp.login(INPUTS["smtp_username"], INPUTS["smtp_password"])
            smtp.send_message(msg)


def show(name, times):
    med, lo, hi = bs.summary(times)
    print(f"  {name:<16} median {med * 1000:9.1f} ms   spread {lo * 1000:9.1f} .. {hi * 1000:9.1f} ms")


def main():
    proc, port = start_server()
    try:
        q._set_test_routes({HOST: port}, test_ca().ca_file)
        runtime, workflow = bs.one_node("EmailAlertNode", {"max_retries": 0})
        context = ssl.create_default_context(cafile=test_ca().ca_file)
        ours_round(runtime, workflow)
        peer_round(port, context)
        ours, peer = bs.alternate(lambda: ours_round(runtime, workflow), lambda: peer_round(port, context), ROUNDS)
        print(f"EmailAlertNode: {SENDS} sequential sends with STARTTLS and AUTH to aiosmtpd, {ROUNDS} rounds")
        show("quorvel", ours)
        show("smtplib", peer)
        ratio = statistics.median(ours) / statistics.median(peer)
        verdict = "met" if ratio <= GOAL else "missed"
        print(f"  ratio ours/peer {ratio:.2f} (goal <= {GOAL:.1f}: {verdict})")
    finally:
        q._set_test_routes(None)
        proc.stdin.close()
        proc.wait(30)


if __name__ == "__main__":
    main()

"""Offline SMTP peers for the e-mail tests, all on loopback.

`RealSmtp`: aiosmtpd with a certificate from the session's test CA,
STARTTLS required and an authenticator that records what it was given; the
reply to the message can be set.

`ScriptedSmtp`: a small asyncio peer that speaks just enough SMTP to see the
exact command lines a client sends (the greeting, AUTH, STARTTLS), offers the
mechanisms it is told to, answers each message from a script, and can close
the connection after the data or stop answering after EHLO.

`route_smtp(host, port)` sends quorvel's connections for `host` to a loopback
port and trusts the test CA for them (the same hook as the HTTP fakes).
"""
import asyncio
import base64
import socket
import ssl
import threading
from contextlib import contextmanager

from net_kit import test_ca

__all__ = ["RealSmtp", "ScriptedSmtp", "route_smtp", "free_port"]


def free_port(host="127.0.0.1"):
    s = socket.socket()
    s.bind((host, 0))
    port = s.getsockname()[1]
    s.close()
    return port


@contextmanager
def route_smtp(host, port):
    from quorvel import _quorvel

    _quorvel._set_test_routes({host: port}, test_ca().ca_file)
    try:
        yield
    finally:
        _quorvel._set_test_routes(None)


class RealSmtp:
    """aiosmtpd on 127.0.0.1 with STARTTLS required and AUTH after it.

    `auths` lists (mechanism, login, password) per authentication;
    `messages` lists (mail_from, rcpt_tos, content bytes); `data_reply` is
    the reply to each message."""

    def __init__(self, hosts, data_reply="250 2.0.0 Ok: queued as ABC123"):
        from aiosmtpd.controller import Controller
        from aiosmtpd.smtp import AuthResult

        self.auths = []
        self.messages = []
        self.data_reply = data_reply
        cert, key = test_ca().issue([*hosts, "127.0.0.1"])
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)
        kit = self

        def authenticator(server, session, envelope, mechanism, auth_data):
            kit.auths.append((mechanism, auth_data.login.decode(), auth_data.password.decode()))
            return AuthResult(success=True)

        class Handler:
            async def handle_DATA(self, server, session, envelope):
                kit.messages.append((envelope.mail_from, list(envelope.rcpt_tos), envelope.original_content))
                return kit.data_reply

        self.port = free_port()
        self._controller = Controller(Handler(), hostname="127.0.0.1", port=self.port, tls_context=context,
                                      require_starttls=True, authenticator=authenticator, auth_require_tls=True,
                                      server_hostname="mail.test")
        self._controller.start()

    def close(self):
        self._controller.stop()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class ScriptedSmtp:
    """A plain-text SMTP peer in a thread of its own.

    `mechanisms`: the AUTH mechanisms offered ("" offers no AUTH line);
    `starttls`: whether STARTTLS is offered (it is never carried out: a
    client that asks gets 454); `data_replies`: the reply to the first,
    second, ... message (the last one repeats); `auth_reply`: the reply that
    ends an AUTH exchange, "{echo}" in it standing for the client's last
    line; `mode`: "normal",
    "close_after_data" or "silent_after_ehlo".

    `sessions` holds one list of received command lines per connection;
    `messages` the data of each message in full."""

    def __init__(self, mechanisms="PLAIN LOGIN", starttls=False, data_replies=("250 2.0.0 Ok: queued as Q1",),
                 mode="normal", host="127.0.0.1", port=0, auth_reply="235 2.7.0 Authentication successful"):
        self.mechanisms = mechanisms
        self.starttls = starttls
        self.data_replies = list(data_replies)
        self.mode = mode
        self.auth_reply = auth_reply
        self.sessions = []
        self.messages = []
        self.closed = 0  # connections whose client end has gone
        self._loop = asyncio.new_event_loop()
        self._server = None
        ready = threading.Event()

        async def start():
            self._server = await asyncio.start_server(self._serve, host, port)
            self.port = self._server.sockets[0].getsockname()[1]
            ready.set()

        self._thread = threading.Thread(target=self._run, args=(start,), daemon=True)
        self._thread.start()
        if not ready.wait(10):
            raise RuntimeError("scripted SMTP peer did not start")

    def _run(self, start):
        asyncio.set_event_loop(self._loop)
        self._loop.run_until_complete(start())
        self._loop.run_forever()

    @property
    def connections(self):
        return len(self.sessions)

    async def _serve(self, reader, writer):
        lines = []
        self.sessions.append(lines)

        def say(text):
            writer.write(text.encode() + b"\r\n")

        try:
            say("220 scripted.test ESMTP ready")
            while True:
                raw = await reader.readline()
                if not raw:
                    return
                line = raw.decode(errors="replace").rstrip("\r\n")
                lines.append(line)
                verb = line.split(" ", 1)[0].upper()
                if verb in ("EHLO", "HELO"):
                    if self.mode == "silent_after_ehlo":
                        await reader.read()  # never answers; waits for the client to give up
                        self.closed += 1
                        return
                    caps = ["250-scripted.test"]
                    if self.mechanisms:
                        caps.append("250-AUTH " + self.mechanisms)
                    if self.starttls:
                        caps.append("250-STARTTLS")
                    caps.append("250 8BITMIME")
                    for c in caps:
                        say(c)
                elif verb == "STARTTLS":
                    say("454 4.7.0 TLS not available")
                elif verb == "AUTH":
                    parts = line.split(" ")
                    if parts[1].upper() == "PLAIN":
                        if len(parts) < 3:
                            say("334 ")
                            lines.append((await reader.readline()).decode().rstrip("\r\n"))
                        say(self.auth_reply.replace("{echo}", lines[-1]))
                    else:
                        say("334 " + base64.b64encode(b"Username:").decode())
                        lines.append((await reader.readline()).decode().rstrip("\r\n"))
                        say("334 " + base64.b64encode(b"Password:").decode())
                        lines.append((await reader.readline()).decode().rstrip("\r\n"))
                        say(self.auth_reply.replace("{echo}", lines[-1]))
                elif verb in ("MAIL", "RCPT", "RSET", "NOOP"):
                    say("250 2.1.0 Ok")
                elif verb == "DATA":
                    say("354 End data with <CR><LF>.<CR><LF>")
                    await writer.drain()
                    data = b""
                    while not data.endswith(b"\r\n.\r\n"):
                        chunk = await reader.readline()
                        if not chunk:
                            return
                        data += chunk
                    self.messages.append(data)
                    if self.mode == "close_after_data":
                        return
                    n = len(self.messages) - 1
                    say(self.data_replies[min(n, len(self.data_replies) - 1)])
                elif verb == "QUIT":
                    say("221 2.0.0 Bye")
                    await writer.drain()
                    return
                else:
                    say("502 5.5.2 Command not recognised")
                await writer.drain()
        except (ConnectionError, asyncio.CancelledError):
            return
        finally:
            writer.close()

    def close(self):
        async def stop():
            self._server.close()
            await self._server.wait_closed()

        asyncio.run_coroutine_threadsafe(stop(), self._loop).result(10)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

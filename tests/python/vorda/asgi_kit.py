"""A Vorda served by uvicorn through the ASGI engine's test-hooks stand-in.
`StandInApp(vorda)` consumes the Vorda and is an ASGI 3 application: the
lifespan scope is acknowledged, each "http" scope's request messages are
gathered and answered through `_vorda_asgi_dispatch` on a worker thread
(the call blocks); with inline=True on the event loop's own thread, which
the loop waits for (the benchmark measures both). `uvicorn_served(app)` runs uvicorn on a thread on a free
port of 127.0.0.1 and yields the port."""
import asyncio
import contextlib
import socket
import threading
import time

import uvicorn

from quorvel import _quorvel as q

TIMEOUT = 30


class StandInApp:
    def __init__(self, vorda, inline=False):
        self.engine = q._vorda_asgi_engine(vorda)
        self.inline = inline

    async def __call__(self, scope, receive, send):
        if scope["type"] == "lifespan":
            while True:
                message = await receive()
                if message["type"] == "lifespan.startup":
                    await send({"type": "lifespan.startup.complete"})
                elif message["type"] == "lifespan.shutdown":
                    await send({"type": "lifespan.shutdown.complete"})
                    return
        if scope["type"] != "http":
            raise RuntimeError(f"the stand-in serves http scopes only, not {scope['type']}")
        messages = []
        while True:
            message = await receive()
            messages.append(message)
            if message["type"] != "http.request" or not message.get("more_body", False):
                break
        if self.inline:
            answer = q._vorda_asgi_dispatch(self.engine, scope, messages)
        else:
            loop = asyncio.get_running_loop()
            answer = await loop.run_in_executor(None, q._vorda_asgi_dispatch, self.engine, scope, messages)
        for message in answer:
            await send(message)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def uvicorn_served(app):
    port = free_port()
    config = uvicorn.Config(app, host="127.0.0.1", port=port, log_level="warning", lifespan="on")
    server = uvicorn.Server(config)
    server.install_signal_handlers = lambda: None  # off the main thread
    thread = threading.Thread(target=server.run, daemon=True)
    thread.start()
    deadline = time.monotonic() + TIMEOUT
    while not server.started:
        if not thread.is_alive() or time.monotonic() > deadline:
            raise AssertionError("uvicorn did not start")
        time.sleep(0.02)
    try:
        yield port
    finally:
        server.should_exit = True
        thread.join(TIMEOUT)
        assert not thread.is_alive(), "uvicorn did not stop"

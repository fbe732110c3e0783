"""A Vorda served by uvicorn through `VordaAsgiApp`: `served_app(vorda)`
is the app, with inline=True one that dispatches on the event loop's own
thread (the benchmark measures both). `uvicorn_served(app)` runs uvicorn on a thread on a free
port of 127.0.0.1 and yields the port."""
import asyncio
import contextlib
import socket
import threading
import time

import uvicorn

from quorvel.vorda.asgi import VordaAsgiApp

TIMEOUT = 30


class InlineApp(VordaAsgiApp):
    """`VordaAsgiApp` dispatching on the event loop's own thread, which the
    loop waits for: the benchmark measures both."""

    async def _http(self, scope, receive, send):
        messages = []
        while True:
            message = await receive()
            messages.append(message)
            if message["type"] != "http.request" or not message.get("more_body", False):
                break
        for message in self.engine.dispatch(scope, messages):
            await send(message)


def served_app(vorda, inline=False):
    return InlineApp(vorda) if inline else VordaAsgiApp(vorda)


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


@contextlib.contextmanager
def hypercorn_served(app):
    """The same with hypercorn 0.13, on its own loop on a thread."""
    from hypercorn.asyncio import serve
    from hypercorn.config import Config

    port = free_port()
    config = Config()
    config.bind = [f"127.0.0.1:{port}"]
    config.loglevel = "WARNING"
    loop = asyncio.new_event_loop()
    stop = asyncio.Event()
    started = threading.Event()

    async def run():
        async def trigger():
            started.set()
            await stop.wait()
        await serve(app, config, shutdown_trigger=trigger)

    thread = threading.Thread(target=lambda: loop.run_until_complete(run()), daemon=True)
    thread.start()
    deadline = time.monotonic() + TIMEOUT
    while True:
        if not thread.is_alive() or time.monotonic() > deadline:
            raise AssertionError("hypercorn did not start")
        if started.is_set():
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                pass
        time.sleep(0.02)
    try:
        yield port
    finally:
        loop.call_soon_threadsafe(stop.set)
        thread.join(TIMEOUT)
        assert not thread.is_alive(), "hypercorn did not stop"
        loop.close()

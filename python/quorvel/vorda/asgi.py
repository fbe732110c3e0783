"""`VordaAsgiApp(vorda)`: an ASGI 3 application serving a built `Vorda`
in process, through `VordaAsgiEngine`, with no listener of the platform's
own. The `Vorda` is consumed, as `Vorda.start()` consumes it.

- lifespan: startup and shutdown are acknowledged here; the platform has
  nothing to start.
- http: the request messages are gathered to the first with `more_body`
  false (or a disconnect) and dispatched on a worker thread, since the
  dispatch blocks until the whole response is gathered; the response
  messages go to `send` in order.
- websocket: `ws_connect` accepts or rejects the handshake; each text frame
  (bytes are decoded as UTF-8) goes through `ws_receive` and its replies are
  sent; server-initiated frames are pumped from the engine's runtime into an
  `asyncio.Queue` and sent by a drain task; `ws_disconnect` ends the
  session however the connection ends.
"""
import asyncio

from quorvel._quorvel import VordaAsgiEngine

__all__ = ["VordaAsgiApp"]


class VordaAsgiApp:
    def __init__(self, vorda):
        self.engine = VordaAsgiEngine(vorda)

    async def __call__(self, scope, receive, send):
        kind = scope.get("type")
        if kind == "lifespan":
            await self._lifespan(receive, send)
        elif kind == "http":
            await self._http(scope, receive, send)
        elif kind == "websocket":
            await self._websocket(scope, receive, send)
        else:
            raise ValueError(f"VordaAsgiApp cannot serve scopes of type {kind!r}")

    async def _lifespan(self, receive, send):
        while True:
            message = await receive()
            if message["type"] == "lifespan.startup":
                await send({"type": "lifespan.startup.complete"})
            elif message["type"] == "lifespan.shutdown":
                await send({"type": "lifespan.shutdown.complete"})
                return

    async def _http(self, scope, receive, send):
        messages = []
        while True:
            message = await receive()
            messages.append(message)
            if message.get("type") != "http.request" or not message.get("more_body", False):
                break
        answer = await asyncio.to_thread(self.engine.dispatch, scope, messages)
        for message in answer:
            await send(message)

    async def _websocket(self, scope, receive, send):
        engine = self.engine
        message = await receive()
        if message["type"] != "websocket.connect":
            return
        accepted, session_id, welcome = await asyncio.to_thread(engine.ws_connect, scope)
        if not accepted:
            await send({"type": "websocket.close", "code": 1000})
            return
        outbound = asyncio.Queue()
        drain = None
        try:
            await send({"type": "websocket.accept"})
            for text in welcome:
                await send({"type": "websocket.send", "text": text})
            engine.ws_start_outbound_pump(session_id, asyncio.get_running_loop(), outbound.put_nowait)
            drain = asyncio.ensure_future(self._drain(outbound, send))
            while True:
                message = await receive()
                if message["type"] == "websocket.disconnect":
                    break
                if message["type"] != "websocket.receive":
                    continue
                text = message.get("text")
                if text is None:
                    data = message.get("bytes")
                    if data is None:
                        continue
                    text = data.decode("utf-8", errors="replace")
                for reply in await asyncio.to_thread(engine.ws_receive, session_id, text):
                    await send({"type": "websocket.send", "text": reply})
        finally:
            # Closes the session's channel, which ends the pump and, with the
            # None it hands over, the drain.
            await asyncio.to_thread(engine.ws_disconnect, session_id)
            if drain is not None:
                try:
                    await asyncio.wait_for(drain, 5)
                except Exception:  # the connection is gone: nothing is left to send to
                    drain.cancel()

    @staticmethod
    async def _drain(queue, send):
        while True:
            batch = await queue.get()
            if batch is None:
                return
            for text in batch:
                await send({"type": "websocket.send", "text": text})

"""The other end of the WebSocket interop tests, on python3-websockets.

  ws_interop.py client URL              talks to our server, then closes 1000
  ws_interop.py server [CERT KEY]       an echo server (TLS with CERT/KEY);
                                        prints "PORT n", then the close code
                                        its one client closed with

Every wait is bounded, so a peer that never answers fails the run instead of
hanging it.
"""
import asyncio
import ssl
import sys

import websockets

LIMIT = 30


async def client(url):
    async with websockets.connect(url, open_timeout=LIMIT, close_timeout=LIMIT) as ws:
        await ws.send("hello")
        text = await asyncio.wait_for(ws.recv(), LIMIT)
        assert text == "hello", text
        await ws.send(b"\x00\x01\xff")
        data = await asyncio.wait_for(ws.recv(), LIMIT)
        assert data == b"\x00\x01\xff", data
        pong = await ws.ping(b"p")
        await asyncio.wait_for(pong, LIMIT)
        await ws.close(code=1000)
        print("closed", ws.close_code, flush=True)


async def server(cert, key):
    context = None
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
    done = asyncio.Event()
    codes = []

    async def echo(ws, path=None):
        try:
            async for message in ws:
                await ws.send(message)
        except websockets.ConnectionClosed:
            pass
        codes.append(ws.close_code)
        done.set()

    async with websockets.serve(echo, "127.0.0.1", 0, ssl=context) as srv:
        port = srv.sockets[0].getsockname()[1]
        print("PORT", port, flush=True)
        await asyncio.wait_for(done.wait(), LIMIT)
    print("closed", codes[0], flush=True)


def main():
    if sys.argv[1] == "client":
        asyncio.run(client(sys.argv[2]))
    else:
        cert, key = (sys.argv[2], sys.argv[3]) if len(sys.argv) > 3 else (None, None)
        asyncio.run(server(cert, key))


if __name__ == "__main__":
    main()

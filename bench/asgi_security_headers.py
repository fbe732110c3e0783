"""The security-header middleware the FastAPI peers of the service platform's
benchmarks carry: a plain ASGI middleware, the fast form (BaseHTTPMiddleware,
what @app.middleware("http") makes, costs the peer several times more). It
sets the given headers on every HTTP response, replacing any of the same
names. Not a benchmark itself (scripts/bench.sh runs bench_*.py only)."""


class SecurityHeaders:
    def __init__(self, app, headers):
        self.app = app
        self.headers = [(k.encode(), v.encode()) for k, v in headers]
        self.names = {k for k, _ in self.headers}

    async def __call__(self, scope, receive, send):
        if scope["type"] != "http":
            return await self.app(scope, receive, send)

        async def send_with_headers(message):
            if message["type"] == "http.response.start":
                kept = [(k, v) for k, v in message.get("headers", []) if k.lower() not in self.names]
                message["headers"] = kept + self.headers
            await send(message)

        await self.app(scope, receive, send_with_headers)

"""The service platform's Python side: `quorvel.vorda.asgi` serves a built
`Vorda` from any ASGI 3 server."""

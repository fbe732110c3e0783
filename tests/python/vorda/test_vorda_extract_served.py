"""Extractor handlers behind both servers: Vorda.start() and VordaAsgiApp
under uvicorn, driven by httpx with urllib3-encoded forms; and a server that
keeps answering while slow handlers hold their threads."""
import contextlib
import threading

import httpx
import pytest
from urllib3.filepost import encode_multipart_formdata

from asgi_kit import served_app, uvicorn_served
from quorvel import _quorvel as q
from quorvel.vorda.extractors import Headers, Path, Query, VordaHandlerError
from serve_kit import bound, served


def build():
    v, port = bound()

    def item(item_id: Path[int], qs: Query, hs: Headers, body):
        if item_id == 0:
            raise VordaHandlerError(404, {"missing": item_id})
        return {"id": item_id, "q": qs, "agent": hs.get("x-agent"), "body": body}

    def upload(form: q.Multipart):
        return [[p.field_name, p.filename, p.size, p.read().decode()] for p in form.fields()]

    v.endpoint_extract("item", "/items/{item_id}", [q.HttpMethod.post()], item)
    v.handler_extract("upload", upload)
    return v, port


@contextlib.contextmanager
def through(kind):
    v, port = build()
    if kind == "start":
        with served(v, port):
            yield f"http://127.0.0.1:{port}"
    else:
        with uvicorn_served(served_app(v)) as asgi_port:
            yield f"http://127.0.0.1:{asgi_port}"


UNSAFE = [("", "empty filename"), ("a/b", "filename contains a path separator"),
          ("..", "filename is a path-traversal segment")]


@pytest.mark.parametrize("kind", ["start", "asgi"])
def test_the_same_answers_from_both_servers(kind):
    form, content_type = encode_multipart_formdata([("note", "hi"), ("doc", ("d.txt", b"abc", "text/plain"))])
    with through(kind) as base, httpx.Client(base_url=base, timeout=30) as client:
        ok = client.post("/items/7?x=1&x=2", json={"k": [1]}, headers={"X-Agent": "httpx"})
        missing = client.post("/items/0")
        bad = client.post("/items/seven")
        up = client.post("/api/upload", content=form, headers={"Content-Type": content_type})
        refused = []
        for name, _ in UNSAFE:
            body = (b'--B\r\nContent-Disposition: form-data; name="f"; filename="' + name.encode() +
                    b'"\r\n\r\nx\r\n--B--\r\n')
            refused.append(client.post("/api/upload", content=body,
                                       headers={"Content-Type": "multipart/form-data; boundary=B"}))
    assert ok.status_code == 200
    assert ok.json() == {"id": 7, "q": {"x": "1"}, "agent": "httpx", "body": {"k": [1]}}
    assert (missing.status_code, missing.json()) == (404, {"missing": 0})
    assert (bad.status_code, bad.json()) == (400, {"error": {"code": "Bad Request", "message": "invalid input"}})
    assert up.json() == [["note", None, 2, "hi"], ["doc", "d.txt", 3, "abc"]]
    for (_, reason), r in zip(UNSAFE, refused):
        assert (r.status_code, r.json()) == (400, {"code": "INVALID_INPUT",
                                                   "error": f"invalid input: multipart field f has unsafe filename: {reason}"})


def test_slow_handlers_leave_the_server_answering():
    v, port = bound()
    release = threading.Event()
    entered = threading.Semaphore(0)

    def slow():
        entered.release()
        release.wait(60)  # lets the interpreter lock go while it waits
        return "done"

    v.handler_extract("slow", slow)
    with served(v, port), httpx.Client(base_url=f"http://127.0.0.1:{port}", timeout=60) as client:
        results = [None] * 32

        def hit(i):
            results[i] = client.post("/api/slow")

        threads = [threading.Thread(target=hit, args=(i,)) for i in range(32)]
        for t in threads:
            t.start()
        try:
            assert entered.acquire(timeout=30), "no slow handler started"
            health = client.get("/health")
            unknown = client.get("/nowhere")
        finally:
            release.set()
            for t in threads:
                t.join(60)
    # Routes that run no Python answer while every slow one holds a thread.
    assert health.status_code == 200 and unknown.status_code == 404
    assert [r.status_code for r in results] == [200] * 32
    assert {r.json() for r in results} == {"done"}

"""User Server-Sent Events routes fed by Python stream factories: what each
item becomes on the wire, how every failure ends the stream with one
warning, the context dict, back-pressure on a slow client, and generators
finalised when their clients leave, also under many clients at once."""
import http.client
import json
import random
import threading
import time

import pytest

from log_support import events_of, run_logged
from serve_kit import SERVE_PRELUDE, bound, served, sse_frames

# Each route: the factory's source, the frames a client gets, the warning
# logged for it (message and error text), or None.
ROUTES = [
    ("/list", "lambda c: ['a', 'b', 'c']", [["data: a"], ["data: b"], ["data: c"]], None),
    ("/fields", "lambda c: iter([{'id': '7', 'data': 'd', 'event': 'e', 'other': 1}])",
     [["id: 7", "event: e", "data: d"]], None),
    ("/int", "lambda c: iter(['a', 5, 'b'])", [["data: a"]],
     ("SSE generator yielded an unmappable item",
      "TypeError: SSE generator must yield a str or a dict with a 'data' key")),
    ("/nodata", "lambda c: [{'event': 'e'}]", [],
     ("SSE generator yielded an unmappable item", "ValueError: SSE event dict must contain a 'data' string key")),
    ("/retry-true", "lambda c: [{'data': 'x', 'retry': True}]", [["retry: 1", "data: x"]], None),
    ("/retry-negative", "lambda c: [{'data': 'x'}, {'data': 'y', 'retry': -1}]", [["data: x"]],
     ("SSE generator yielded an unmappable item", "OverflowError: ")),
    ("/event-none", "lambda c: [{'data': 'x', 'event': None}]", [],
     ("SSE generator yielded an unmappable item", "TypeError: ")),
    ("/raises", "boom", [["data: a"]], ("SSE generator raised during iteration", "ValueError: bad")),
    ("/returns", "lambda c: (x for x in [])", [], None),
    ("/factory-raises", "lambda c: {}['k']", [], ("SSE stream_factory raised", "KeyError: 'k'")),
    ("/factory-none", "lambda c: None", [],
     ("SSE stream_factory result is not iterable", "TypeError: 'NoneType' object is not iterable")),
    ("/async-gen", "agen", [], ("SSE stream_factory result is not iterable", "TypeError: ")),
    ("/dict-subclass", "lambda c: [Sub(data='kept')]", [["data: kept"]], None),
]


def test_items_and_failures_on_the_wire():
    body = SERVE_PRELUDE + """
import json
class Sub(dict):
    def __getitem__(self, key):
        raise AssertionError("the dict's own storage is read")
async def _agen(c):
    yield "never"
agen = _agen
def boom(c):
    yield "a"
    raise ValueError("bad")
v, port = bound()
ROUTES = %r
for path, factory, _, _ in ROUTES:
    v.register_sse(path, eval(factory))
from serve_kit import sse_frames
with served(v, port):
    for path, _, _, _ in ROUTES:
        print(json.dumps([path, sse_frames(port, path)]), flush=True)
""" % (ROUTES,)
    out, lines = run_logged(body, level="warn")
    got = dict(json.loads(line) for line in out.splitlines())
    for path, _, frames, _ in ROUTES:
        assert got[path] == frames, path
    warns = [line for line in events_of(lines, "_quorvel::vorda")]
    expected = [w for _, _, _, w in ROUTES if w]
    assert len(warns) == len(expected), warns
    for line, (message, error) in zip(warns, expected):
        assert line.startswith(f"WARN _quorvel::vorda: {message} error={error}"), line


def test_the_factory_gets_the_connection_context():
    v, port = bound()
    seen = []
    v.register_sse("/ctx", lambda c: seen.append(c) or [json.dumps(c)])
    with served(v, port):
        resumed = sse_frames(port, "/ctx", {"x-correlation-id": "corr-1", "Last-Event-ID": "41"})
        fresh = sse_frames(port, "/ctx")
    assert seen[0] == {"correlation_id": "corr-1", "last_event_id": "41"}
    assert list(seen[0]) == ["correlation_id", "last_event_id"]
    assert resumed == [["data: " + json.dumps(seen[0])]]
    assert seen[1]["last_event_id"] is None and len(seen[1]["correlation_id"]) == 36
    assert fresh == [["data: " + json.dumps(seen[1])]]


def counting(c, on_open=lambda c: None, on_close=lambda c: None):
    """1, 2, 3, ... for as long as it is pulled; says when it starts and when
    it is finalised."""
    on_open(c)
    try:
        n = 0
        while True:
            n += 1
            yield str(n)
    finally:
        on_close(c)


def test_a_client_leaving_finalises_its_generator():
    v, port = bound()
    closed = threading.Event()

    def ticks(c):
        return counting(c, on_close=lambda c: closed.set())

    v.register_sse("/ticks", ticks)
    with served(v, port):
        assert sse_frames(port, "/ticks", limit=3) == [["data: 1"], ["data: 2"], ["data: 3"]]
        assert closed.wait(20)


def test_a_slow_client_holds_the_generator_back():
    """With the client reading nothing, the generator is pulled only as far
    as the queue and the socket's buffers take: it stops, and resumes when
    the client reads."""
    v, port = bound()
    pulled = []
    big = "x" * 65536

    def endless(c):
        while True:
            pulled.append(1)
            yield big

    v.register_sse("/big", endless, capacity=1)
    with served(v, port):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        conn.request("GET", "/big")
        r = conn.getresponse()
        deadline = time.monotonic() + 20
        last = -1
        while time.monotonic() < deadline and len(pulled) != last:
            last = len(pulled)
            time.sleep(0.5)
        stalled = len(pulled)
        # The socket buffers hold tens of these; an unbounded pump would be
        # far past the bound within the first second.
        assert stalled == last and stalled < 1000
        r.read(65536 * 50)  # the client takes frames: the generator goes on
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and len(pulled) <= stalled:
            time.sleep(0.05)
        assert len(pulled) > stalled
        conn.close()


def pool_threads():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("Threads:"))


@pytest.mark.serial
def test_many_clients_leaving_at_random_finalise_every_generator():
    v, port = bound()
    opened, finalised = [], []
    lock = threading.Lock()

    def note(into):
        def add(c):
            with lock:
                into.append(c["correlation_id"])
        return add

    def endless(c):
        return counting(c, note(opened), note(finalised))

    v.register_sse("/live", endless, capacity=4)
    rng = random.Random(7)
    with served(v, port):
        baseline = pool_threads()

        def client(i):
            frames = sse_frames(port, "/live", {"x-correlation-id": f"c{i}"}, limit=rng.randint(1, 20))
            assert frames[0] == ["data: 1"]

        for batch in range(10):
            threads = [threading.Thread(target=client, args=(batch * 100 + i,)) for i in range(100)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(60)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and len(finalised) < 1000:
            time.sleep(0.05)
        assert len(opened) == 1000 and sorted(finalised) == sorted(opened)
        # No thread was held per stream: the process came back to where it
        # was, give or take the pool's own few.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and pool_threads() > baseline + 16:
            time.sleep(0.1)
        assert pool_threads() <= baseline + 16

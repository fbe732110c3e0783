"""A Python-served Vorda as headless Chromium meets it: an EventSource on a
route fed by a Python generator, with the browser's own reconnect and
Last-Event-ID, and a WebSocket whose messages a Python callback answers."""
import json

import pytest

from browser_support import Chromium
from serve_kit import bound, served


@pytest.fixture(scope="module")
def site():
    v, port = bound()

    def ticks(context):
        # Two events per connection, numbered on from where the client was.
        start = int(context["last_event_id"] or 0)
        for n in range(start + 1, start + 3):
            yield {"id": str(n), "data": f"tick {n}", "retry": 50}

    v.register_sse("/ticks", ticks)
    v.register_websocket("/ws", lambda cid, m: m.upper(), on_connect=lambda cid, info: "hello " + info["origin"])
    v.handler("page", lambda d: "ok")
    with served(v, port):
        yield port


def test_event_source_and_websocket_in_a_browser(site):
    base = f"http://127.0.0.1:{site}"
    with Chromium.launch() as browser:
        # Any page of the site's origin: the root route answers.
        page = browser.new_page(base + "/")
        try:
            ticks = page.evaluate("""
                const source = new EventSource("/ticks");
                try {
                    return await new Promise(done => {
                        const seen = [];
                        source.onmessage = e => {
                            seen.push([e.lastEventId, e.data]);
                            if (seen.length === 4) done(seen);
                        };
                    });
                } finally {
                    source.close();
                }""")
            chat = page.evaluate(f"""
                const ws = new WebSocket({json.dumps(base.replace("http:", "ws:") + "/ws")});
                const got = [];
                return await new Promise((done, failed) => {{
                    ws.onerror = failed;
                    ws.onmessage = e => {{
                        got.push(e.data);
                        if (got.length === 1) ws.send("shout");
                        if (got.length === 2) {{ ws.close(); done(got); }}
                    }};
                }});""")
        finally:
            page.close()
    # The stream of two ended; the browser came back with the last id it saw.
    assert ticks == [["1", "tick 1"], ["2", "tick 2"], ["3", "tick 3"], ["4", "tick 4"]]
    assert chat == [f"hello {base}", "SHOUT"]

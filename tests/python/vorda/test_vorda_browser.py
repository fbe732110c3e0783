"""The whole platform as a browser meets it: headless Chromium, driven over
its DevTools protocol, loads pages from the fixture and from two other
origins (small HTTP servers on ports of their own), and the browser's own
rules decide: CORS preflights, cross-site form posts, HttpOnly cookies,
EventSource reconnects, WebSockets, the MCP gate and the CSP."""
import json
import time

import jwt
import pytest

from browser_support import Chromium
from net_kit import FakeHttpServer, Reply
from vorda_kit import Platform

SECRET = "0123456789abcdef0123456789abcdef"
# An inline script that marks the document when it runs.
INLINE = "<!doctype html><title>waiting</title><script>document.title = 'ran'</script>"
# Collects the page's CSP refusals from before its first script.
WATCH_CSP = ("window.violations = [];"
             "document.addEventListener('securitypolicyviolation', e => window.violations.push(e.violatedDirective));")


@pytest.fixture(scope="module")
def sites():
    """(listed, unlisted): two sites of other origins than the platform's,
    a blank page on every path; the platform admits the first for CORS and
    CSRF."""
    with FakeHttpServer() as listed, FakeHttpServer() as unlisted:
        for site in (listed, unlisted):
            site.script([Reply(body="<!doctype html><title>elsewhere</title><p>elsewhere</p>",
                               content_type="text/html; charset=utf-8")])
        yield f"http://127.0.0.1:{listed.port}", f"http://127.0.0.1:{unlisted.port}"


@pytest.fixture(scope="module")
def platform(sites):
    listed, _ = sites
    p = Platform({
        "threads": 2,
        "preset": "standard",
        "middleware": {"cors": [listed], "csrf": [listed], "rate_limit": 1000000},
        "handlers": [{"name": "echo", "kind": "echo"}],
        "endpoints": [{"path": "/items", "methods": ["GET"], "kind": "echo"}],
        "sessions": {},
        "websockets": [{"path": "/ws/chat"}],
        "sse": [{"path": "/ticks", "count": 2, "gap_ms": 5, "retry_ms": 50}],
        "mcp": {"allowed_origins": ["https://tools.example"]},
        "pages": [{"path": "/inline", "html": INLINE}],
    })
    yield p
    p.stop()


@pytest.fixture(scope="module")
def enterprise():
    p = Platform({"preset": "enterprise", "auth": {"jwt_secret": SECRET},
                  "pages": [{"path": "/inline", "html": INLINE}]})
    yield p
    p.stop()


@pytest.fixture(scope="module")
def browser():
    with Chromium.launch() as b:
        yield b


@pytest.fixture
def open_page(browser):
    pages = []

    def opener(url, before_load=None):
        pages.append(browser.new_page(url, before_load))
        return pages[-1]
    yield opener
    for page in pages:
        page.close()


def post_json(url):
    """A script that POSTs JSON to `url` (a preflighted request when
    cross-origin) and gives the status and text, or the browser's refusal."""
    return f"""
        try {{
            const body = JSON.stringify({{"jsonrpc": "2.0", "method": "ping", "id": 1}});
            const headers = {{"Content-Type": "application/json"}};
            const r = await fetch({json.dumps(url)}, {{method: "POST", headers, body}});
            return {{status: r.status, text: await r.text()}};
        }} catch (e) {{
            return {{refused: e.name}};
        }}"""


def test_a_listed_origins_preflight_passes_and_another_origins_fails(platform, sites, open_page):
    listed, unlisted = sites
    admitted = open_page(listed + "/")
    assert admitted.evaluate(post_json(platform.url("/api/echo"))) == {
        "status": 200, "text": '{"id":1,"jsonrpc":"2.0","method":"ping"}'}

    refused = open_page(unlisted + "/")
    failed = refused.expect("Network.loadingFailed", lambda p: "corsErrorStatus" in p)
    assert refused.evaluate(post_json(platform.url("/api/echo"))) == {"refused": "TypeError"}
    # The preflight itself was answered without the origin: the request was never sent.
    assert refused.wait(failed)["corsErrorStatus"]["corsError"] == "PreflightMissingAllowOriginHeader"


def submit_form(page, action):
    """Submits a plain HTML form from `page` to `action`; the status and
    text of the document the browser lands on."""
    answered = page.expect("Network.responseReceived", lambda p: p.get("type") == "Document")
    loaded = page.expect("Page.loadEventFired")
    page.evaluate(f"""
        const form = document.createElement("form");
        form.method = "POST";
        form.action = {json.dumps(action)};
        const field = document.createElement("input");
        field.name = "amount";
        field.value = "100";
        form.appendChild(field);
        document.body.appendChild(form);
        form.submit();""")
    status = page.wait(answered)["response"]["status"]
    page.wait(loaded)
    return status, page.evaluate("return document.body.innerText")


def test_a_cross_site_form_post_is_refused_by_csrf(platform, sites, open_page):
    listed, unlisted = sites
    assert submit_form(open_page(unlisted + "/"), platform.url("/api/echo")) == (
        403, '{"code":"CSRF_REJECTED","error":"CSRF validation failed"}')
    # From the listed site the same form passes the check and meets the API
    # channel, which reads JSON only.
    assert submit_form(open_page(listed + "/"), platform.url("/api/echo")) == (
        415, "Expected request with `Content-Type: application/json`")


def test_the_session_cookie_is_kept_from_the_pages_scripts(platform, open_page):
    page = open_page(platform.url("/_fixture/inline"))
    jar = page.send("Network.getCookies", {"urls": [platform.url("/")]})["cookies"]
    session = [c for c in jar if c["name"] == "vorda_session"]
    assert len(session) == 1 and session[0]["httpOnly"], jar
    # The page's scripts see their own cookies, never the session's.
    assert page.evaluate("document.cookie = 'mine=1'; return document.cookie") == "mine=1"


def test_event_source_receives_the_platforms_events(platform, open_page):
    page = open_page(platform.url("/_fixture/inline"))
    got = page.evaluate("""
        const source = new EventSource("/events/stream");
        try {
            await new Promise((opened, failed) => { source.onopen = opened; source.onerror = failed; });
            const called = new Promise(seen => source.addEventListener("handler_called", e => seen(e.data)));
            await fetch("/items?x=1");
            return JSON.parse(await called);
        } finally {
            source.close();
        }""")
    assert got["HandlerCalled"]["name"] == "/items"


def test_event_source_on_a_user_route_reconnects_with_the_last_event_id(platform, open_page):
    page = open_page(platform.url("/_fixture/inline"))
    got = page.evaluate("""
        const source = new EventSource("/ticks");
        try {
            return await new Promise(done => {
                const seen = [];
                source.onmessage = e => {
                    seen.push([e.lastEventId, e.data.replace(/ cid=.*/, "")]);
                    if (seen.length === 3) done(seen);
                };
            });
        } finally {
            source.close();
        }""")
    # The stream of two ended; the browser came back on its own, and the
    # factory saw the id of the last event it had.
    assert got == [["1", "tick 1 last=none"], ["2", "tick 2 last=none"], ["3", "tick 3 last=2"]]


# Alone after the parallel phase: under a full machine it once waited out the
# browser's answer with no sign of which message never came; each wait now
# names itself when it runs out.
@pytest.mark.serial
def test_websockets_get_replies_and_broadcasts(platform, sites, open_page):
    page = open_page(sites[0] + "/")
    got = page.evaluate(f"""
        const url = {json.dumps(platform.url("/ws/chat").replace("http:", "ws:"))};
        const open = () => new Promise((opened, failed) => {{
            const ws = new WebSocket(url);
            const queue = [], takers = [];
            ws.onmessage = e => takers.length ? takers.shift()(e.data) : queue.push(e.data);
            ws.next = () => queue.length ? Promise.resolve(queue.shift()) : new Promise(t => takers.push(t));
            ws.onopen = () => opened(ws);
            ws.onerror = failed;
        }});
        const within = (what, p) => Promise.race([p, new Promise((_, fail) =>
            setTimeout(() => fail(new Error("no " + what + " within 20 s")), 20000))]);
        const a = await within("open of a", open()), b = await within("open of b", open());
        try {{
            const welcome = [await within("welcome of a", a.next()), await within("welcome of b", b.next())];
            a.send("hello");
            const echo = await within("echo", a.next());
            a.send("shout to all");
            const sent = await within("count of the shout", a.next());
            const heard = await within("shout at b", b.next());
            a.send("after");
            return {{welcome, echo, sent, heard, after: await within("echo after", a.next())}};
        }} finally {{
            a.close();
            b.close();
        }}""")
    assert [w.split(" ")[0] for w in got["welcome"]] == ["welcome", "welcome"]
    assert got["welcome"][0] != got["welcome"][1]
    # The count is of the route's subscribers, the sender among them; its
    # own broadcast never comes back to it.
    assert (got["echo"], got["sent"], got["heard"], got["after"]) == ("echo hello", "sent 2", "to all", "echo after")


def test_fetch_to_the_mcp_channel_meets_the_gates_403(platform, sites, open_page):
    # The listed site passes CORS and CSRF, but is not an origin the MCP
    # channel admits.
    page = open_page(sites[0] + "/")
    assert page.evaluate(post_json(platform.url("/mcp/message"))) == {"status": 403, "text": "origin not allowed"}


def csp_outcome(page):
    """The document's title and the CSP refusals it saw."""
    return page.evaluate("""
        const until = Date.now() + 10000;
        while (window.violations.length === 0 && document.title !== "ran" && Date.now() < until) {
            await new Promise(r => setTimeout(r, 20));
        }
        return [document.title, window.violations];""")


def test_the_enterprise_csp_blocks_an_inline_script(enterprise, platform, open_page):
    now = int(time.time())
    bearer = jwt.encode({"sub": "browser", "iat": now, "exp": now + 3600}, SECRET, algorithm="HS256")

    def prepare(page):
        page.send("Network.setExtraHTTPHeaders", {"headers": {"Authorization": f"Bearer {bearer}"}})
        page.send("Page.addScriptToEvaluateOnNewDocument", {"source": WATCH_CSP})

    assert csp_outcome(open_page(enterprise.url("/_fixture/inline"), prepare)) == ["waiting", ["script-src-elem"]]
    # The same page from a platform without the preset runs its script.
    assert csp_outcome(open_page(platform.url("/_fixture/inline"), prepare)) == ["ran", []]

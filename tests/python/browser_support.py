"""Headless Chromium (Debian's chromium) driven over its DevTools protocol
with python3-websockets, for tests that need a real browser's rules: CORS,
cookies, CSP, EventSource, WebSocket.

    with Chromium.launch() as browser:
        page = browser.new_page("http://127.0.0.1:8000/")
        assert page.evaluate("return (await fetch('/x')).status") == 200
        page.close()

Each browser runs on a fresh profile in a temporary folder, background
networking off, --no-sandbox only when running as root, DevTools on a port
the system picks. Each page is its own browser context, so cookies and
caches never cross between pages. close() (and leaving the with block, on
failure too) ends the browser's whole process group and removes the
profile; a test process killed outright takes its browser along and leaves
only the profile folder. QUORVEL_CHROMIUM names another binary than chromium on PATH.

The protocol runs on one connection on a private event loop thread; the
methods here block the calling thread until the browser answers.
Not for use from several threads at once."""
import asyncio
import ctypes
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import pytest
import websockets

# Generous: under a fully loaded machine a browser start or a page load can
# take many seconds; a hang still ends the test.
TIMEOUT = 60


def chromium_binary():
    """The browser to run; in CI a missing one fails the test, elsewhere
    it skips it."""
    found = shutil.which(os.environ.get("QUORVEL_CHROMIUM", "chromium"))
    if found:
        return found
    if os.environ.get("CI") == "true":
        pytest.fail("chromium is not installed in CI (scripts/deps.sh installs it)")
    pytest.skip("chromium is not installed; bash scripts/deps.sh installs it")


def _child_setup():
    # A test run from a shell that ignores SIGINT must not pass that on; and
    # a test process killed outright takes its browser with it (the launcher
    # execs the browser, which keeps this).
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class BrowserError(Exception):
    """The browser refused a command, or a page's script threw."""


class Chromium:
    def __init__(self, proc, profile, log):
        self.proc = proc
        self.profile = profile
        self.log = log
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, name="chromium-devtools", daemon=True)
        self.thread.start()
        self.ws = None
        self.next_id = 0
        self.pending = {}   # command id -> future
        self.waiters = []   # [session id, method, predicate, future]
        self.reader = None

    @classmethod
    def launch(cls):
        binary = chromium_binary()
        profile = tempfile.mkdtemp(prefix="quorvel-chromium-")
        log = tempfile.TemporaryFile()
        args = [binary, "--headless=new", f"--user-data-dir={profile}", "--remote-debugging-port=0",
                "--remote-debugging-address=127.0.0.1", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-extensions", "--disable-default-apps",
                "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--disable-dev-shm-usage",
                "--password-store=basic", "--use-mock-keychain", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        # Its own process group, so teardown reaches the renderers too.
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True,
                                preexec_fn=_child_setup)
        browser = cls(proc, profile, log)
        try:
            browser._run(browser._connect(browser._devtools_url()))
        except BaseException:
            browser.close()
            raise
        return browser

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _devtools_url(self):
        """The browser writes its port and path to DevToolsActivePort in the
        profile once it listens."""
        path = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise BrowserError(f"chromium exited with {self.proc.returncode}: {self.output()[-2000:]}")
            try:
                with open(path) as f:
                    lines = f.read().split("\n")
                if len(lines) >= 2 and lines[0].isdigit() and lines[1].startswith("/devtools/browser/"):
                    return f"ws://127.0.0.1:{lines[0]}{lines[1]}"
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        raise BrowserError(f"chromium did not open DevTools within {TIMEOUT}s: {self.output()[-2000:]}")

    def output(self):
        """What the browser printed so far."""
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def _run(self, coro, timeout=TIMEOUT, what="the browser's answer"):
        try:
            return asyncio.run_coroutine_threadsafe(asyncio.wait_for(coro, timeout), self.loop).result()
        except asyncio.TimeoutError:
            raise BrowserError(f"no sign of {what} within {timeout}s") from None

    async def _connect(self, url):
        self.ws = await websockets.connect(url, max_size=None, ping_interval=None, open_timeout=TIMEOUT)
        self.reader = asyncio.ensure_future(self._read())

    async def _read(self):
        try:
            async for raw in self.ws:
                message = json.loads(raw)
                if "id" in message:
                    future = self.pending.pop(message["id"], None)
                    if future is not None and not future.done():
                        future.set_result(message)
                    continue
                for waiter in list(self.waiters):
                    session, method, predicate, future = waiter
                    if (message.get("sessionId") == session and message.get("method") == method
                            and not future.done() and predicate(message.get("params", {}))):
                        future.set_result(message.get("params", {}))
                        self.waiters.remove(waiter)
        except websockets.ConnectionClosed:
            pass
        finally:
            gone = BrowserError("the DevTools connection closed")
            for future in list(self.pending.values()) + [w[3] for w in self.waiters]:
                if not future.done():
                    future.set_exception(gone)

    async def _send(self, method, params, session):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session is not None:
            message["sessionId"] = session
        future = self.loop.create_future()
        self.pending[self.next_id] = future
        await self.ws.send(json.dumps(message))
        reply = await future
        if "error" in reply:
            raise BrowserError(f"{method}: {reply['error'].get('message')} {reply['error'].get('data', '')}".strip())
        return reply.get("result", {})

    def send(self, method, params=None, session=None, timeout=TIMEOUT):
        """One protocol command (of the browser, or of a page's session);
        its result."""
        return self._run(self._send(method, params, session), timeout, f"an answer to {method}")

    def expect(self, session, method, predicate=lambda params: True):
        """A handle on the next event `method` of `session` that passes
        `predicate`; wait(handle) gives its params. Made before the command
        that causes the event, so the event cannot be missed."""
        async def register():
            future = self.loop.create_future()
            self.waiters.append([session, method, predicate, future])
            return future
        return self._run(register())

    def wait(self, handle, timeout=TIMEOUT):
        async def result():
            return await handle
        return self._run(result(), timeout, "the event")

    def new_page(self, url="about:blank", before_load=None):
        """A tab in a browser context of its own, loaded with `url`.
        before_load(page) runs on the blank tab first (extra headers, a
        script for every new document)."""
        context = self.send("Target.createBrowserContext", {"disposeOnDetach": True})["browserContextId"]
        target = self.send("Target.createTarget", {"url": "about:blank", "browserContextId": context})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = Page(self, context, target, session)
        try:
            page.send("Page.enable")
            page.send("Runtime.enable")
            page.send("Network.enable")
            if before_load is not None:
                before_load(page)
            if url != "about:blank":
                page.navigate(url)
        except BaseException:
            page.close()
            raise
        return page

    def close(self):
        """Ends the browser and removes its profile, whatever state it is in."""
        try:
            if self.ws is not None and self.proc.poll() is None:
                try:
                    self.send("Browser.close", timeout=10)
                except Exception:
                    pass  # killed below
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)  # the group is ours alone: start_new_session
            except (ProcessLookupError, PermissionError):
                pass
            self.proc.wait(timeout=30)
            if self.ws is not None:
                try:
                    self._run(self.ws.close(), timeout=5)
                except Exception:
                    pass
        finally:
            self.loop.call_soon_threadsafe(self.loop.stop)
            self.thread.join(timeout=10)
            shutil.rmtree(self.profile, ignore_errors=True)
            self.log.close()


class Page:
    """One tab of a Chromium, with its own cookies."""

    def __init__(self, browser, context, target, session):
        self.browser = browser
        self.context = context
        self.target = target
        self.session = session

    def send(self, method, params=None, timeout=TIMEOUT):
        return self.browser.send(method, params, self.session, timeout)

    def expect(self, method, predicate=lambda params: True):
        return self.browser.expect(self.session, method, predicate)

    def wait(self, handle, timeout=TIMEOUT):
        return self.browser.wait(handle, timeout)

    def navigate(self, url):
        """Loads `url` and waits for its load event."""
        loaded = self.expect("Page.loadEventFired")
        done = self.send("Page.navigate", {"url": url})
        if done.get("errorText"):
            raise BrowserError(f"navigating to {url}: {done['errorText']}")
        self.wait(loaded)

    def evaluate(self, body, timeout=TIMEOUT):
        """Runs `body` as an async function's body in the page (await and
        return allowed); its returned value, as JSON gives it back."""
        expression = "(async () => {\n" + body + "\n})()"
        reply = self.send("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                               "returnByValue": True}, timeout)
        if "exceptionDetails" in reply:
            details = reply["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise BrowserError(f"the page's script threw: {text}")
        return reply["result"].get("value")

    def close(self):
        try:
            self.browser.send("Target.closeTarget", {"targetId": self.target}, timeout=10)
        except Exception:
            pass  # the browser may be gone; its teardown ends everything
        try:
            self.browser.send("Target.disposeBrowserContext", {"browserContextId": self.context}, timeout=10)
        except Exception:
            pass

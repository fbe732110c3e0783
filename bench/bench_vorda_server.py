"""The service platform's request road against FastAPI on uvicorn, each
server on one thread, driven by wrk -t4 -c128 for 10 s a round, three
alternating rounds per scenario; prints each round's requests/s (and p99
latency), the medians, the ratio and the spread.

- echo: POST /api/echo with a small JSON body; the platform's fixture
  (tests/cpp/vorda/fixture, built through Vorda::router) beside FastAPI
  0.92 with one uvicorn 0.17.6 worker answering the same body from a
  pydantic-free `dict` endpoint. Goal: 5x.
- health: GET /health, the platform's health summary beside a FastAPI
  route answering the same JSON. Goal: 5x.
- enterprise: POST /api/echo on the "enterprise" preset (its limiter raised
  so that no request is refused) with a JWT plugin and a route permission
  for the token's role, every request carrying one of 256 valid HS256
  tokens; beside FastAPI with CORSMiddleware, a security-header middleware
  (plain ASGI, bench/asgi_security_headers.py), a PyJWT dependency with a
  role check and an in-process fixed-window limiter, both coroutines (the
  peer's fast forms). Goals: 4x requests/s and p99 latency at most 0.5x.

- python-echo: POST /api/echo answered by a Python `def` handler on a
  Vorda served by `start()` in its own process (PYTHONPATH=python), beside
  a FastAPI `def` endpoint (run on its thread pool) under one uvicorn
  worker, both returning the body as a dict. Goal: 2x.
- python-sse: 100,000 events from one Python generator on a user SSE
  route of a started Vorda, beside FastAPI's StreamingResponse over the
  same generator (its frames written by the generator itself), read whole
  by curl; events/s and the ratio. Goal: 3x.

- asgi-echo: POST /api/echo answered by a Python `def` handler on a
  Vorda served through VordaAsgiApp, the dispatch on a worker thread and,
  second, on the event-loop thread (tests/python/vorda/asgi_kit.py), under one uvicorn 0.17.6 worker,
  beside the echo scenario's async FastAPI route under the same uvicorn.
  Goal: 1.5x.

Name scenarios on the command line to run only those.
Needs wrk, python3-fastapi, python3-uvicorn and python3-jwt (scripts/deps.sh).
"""
import contextlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_support import ROOT, build_dir, free_port, rounds, section_wanted, wait_accepting  # noqa: E402

SECONDS = int(os.environ.get("QUORVEL_BENCH_SECONDS", "10"))
BODY = '{"name":"world","count":3,"tags":["a","b"]}'
SECRET = "0123456789abcdef0123456789abcdef0123456789abcdef"
TOKENS = 256

ECHO_APP = r"""
import sys
from fastapi import FastAPI, Request
import uvicorn

app = FastAPI()

@app.post("/api/echo")
async def echo(request: Request):
    return await request.json()
"""

HEALTH_APP = r"""
import sys
from fastapi import FastAPI
import uvicorn

app = FastAPI()

@app.get("/health")
async def health():
    return {"handlers": ["echo"], "status": "ok", "version": "4.46.0"}
"""

# The enterprise road as a FastAPI user builds it: CORS, security headers,
# a bearer-token dependency with a role check, an in-process limiter.
ENTERPRISE_APP = r"""
import sys, time
import jwt
from fastapi import Depends, FastAPI, HTTPException, Request
from fastapi.middleware.cors import CORSMiddleware
import uvicorn

sys.path.insert(0, %r)
from asgi_security_headers import SecurityHeaders

SECRET = "%s"
app = FastAPI()
app.add_middleware(CORSMiddleware, allow_origins=["https://app.example"], allow_methods=["*"], allow_headers=["*"])

HEADERS = [
    ("x-content-type-options", "nosniff"),
    ("x-frame-options", "DENY"),
    ("x-xss-protection", "1; mode=block"),
    ("referrer-policy", "no-referrer"),
    ("content-security-policy", "default-src 'none'; script-src 'self'"),
    ("strict-transport-security", "max-age=31536000; includeSubDomains"),
]
app.add_middleware(SecurityHeaders, headers=HEADERS)

class Limiter:
    def __init__(self, limit, window):
        self.limit, self.window, self.start, self.count = limit, window, time.monotonic(), 0

    async def __call__(self):
        now = time.monotonic()
        if now - self.start >= self.window:
            self.start, self.count = now, 0
        self.count += 1
        if self.count > self.limit:
            raise HTTPException(429, "rate limit exceeded")

limiter = Limiter(60000000, 60)

# Both dependencies are coroutines: FastAPI runs a plain def dependency on
# its thread pool, a hop per request that would slow the peer down.
async def admin(request: Request):
    auth = request.headers.get("authorization", "")
    if not auth.startswith("Bearer "):
        raise HTTPException(401, "authentication required")
    try:
        claims = jwt.decode(auth[7:], SECRET, algorithms=["HS256"])
    except jwt.PyJWTError:
        raise HTTPException(401, "invalid token")
    if claims.get("role") != "admin":
        raise HTTPException(403, "insufficient privileges")
    return claims

@app.post("/api/echo", dependencies=[Depends(limiter), Depends(admin)])
async def echo(request: Request):
    return await request.json()
""" % (os.path.dirname(os.path.abspath(__file__)), SECRET)

RUN_APP = """
uvicorn.run(app, host="127.0.0.1", port=int(sys.argv[1]), log_level="critical", access_log=False, lifespan="off")
"""

# A Python Vorda served as an application serves it: start() on the main
# thread until the process is stopped.
PY_VORDA = r"""
import sys
from quorvel import _quorvel as q

v = q.Vorda(config=q.VordaConfig(host="127.0.0.1", port=int(sys.argv[1]), enable_mcp=False))

def echo(body):
    return body

def numbers(context):
    for i in range(int(sys.argv[2])):
        yield str(i)

v.handler("echo", echo)
v.register_sse("/numbers", numbers, capacity=256)
v.start()
"""

PY_ECHO_APP = r"""
import sys
from fastapi import Body, FastAPI
from fastapi.responses import StreamingResponse
import uvicorn

app = FastAPI()

@app.post("/api/echo")
def echo(body: dict = Body(...)):
    return body

def numbers():
    for i in range(int(sys.argv[2])):
        yield f"data: {i}\n\n"

@app.get("/numbers")
def stream():
    return StreamingResponse(numbers(), media_type="text/event-stream")
"""

SSE_EVENTS = 100_000

# The inline wrapper comes from the tests' kit.
ASGI_VORDA = r"""
import sys
sys.path.insert(0, %r)
import uvicorn
from quorvel import _quorvel as q
from asgi_kit import served_app

v = q.Vorda(config=q.VordaConfig(enable_mcp=False))

def echo(body):
    return body

v.handler("echo", echo)
app = served_app(v, inline=sys.argv[2] == "inline")
""" % os.path.join(ROOT, "tests", "python", "vorda")

ECHO_SPEC = {"threads": 1, "handlers": [{"name": "echo", "kind": "echo"}]}
ENTERPRISE_SPEC = {
    "threads": 1,
    "preset": "enterprise",
    "middleware": {"rate_limit": 60000000, "cors": ["https://app.example"]},
    "handlers": [{"name": "echo", "kind": "echo"}],
    "auth": {"jwt_secret": SECRET,
             "rbac": {"roles": {"admin": ["echo.call"]}, "routes": {"POST /api/echo": "echo.call"},
                      "deny_by_default": True}},
}


def tokens():
    import jwt
    now = int(time.time())
    return [jwt.encode({"sub": f"user-{i}", "role": "admin", "iat": now, "exp": now + 86400}, SECRET,
                       algorithm="HS256") for i in range(TOKENS)]


def post_script(with_tokens):
    lines = ['wrk.method = "POST"', f"wrk.body = '{BODY}'", 'wrk.headers["Content-Type"] = "application/json"']
    if with_tokens:
        # One token after another, so every request carries a token of its own
        # among 256 (neither side caches a verdict).
        lines.append("tokens = {" + ",".join(f'"{t}"' for t in tokens()) + "}")
        lines.append("i = 0")
        lines.append("request = function() i = i % #tokens + 1; "
                     "wrk.headers[\"Authorization\"] = \"Bearer \" .. tokens[i]; return wrk.format() end")
    return "\n".join(lines) + "\n"



def start_fixture(spec):
    fixture = os.environ.get("QUORVEL_VORDA_FIXTURE", os.path.join(build_dir(os.path.join(ROOT, "build")), "tests",
                                                                    "cpp", "vorda_fixture"))
    proc = subprocess.Popen([fixture, json.dumps(spec)], stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    match = re.match(r"PORT (\d+)", line)
    if not match:
        proc.kill()
        raise SystemExit(f"vorda_fixture did not start: {line!r}")
    return proc, int(match.group(1))


def start_fastapi(folder, app, *args, name="app.py"):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(app + RUN_APP)
    port = free_port()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [os.path.join(ROOT, "python"),
                                                                      os.environ.get("PYTHONPATH")])))
    env.pop("QUORVEL_LOG", None)
    proc = subprocess.Popen([sys.executable, path, str(port), *args], env=env)
    if not wait_accepting(port):
        proc.kill()
        raise SystemExit("FastAPI did not start")
    return proc, port


def answer(port, method, path, headers):
    import urllib.request
    data = BODY.encode() if method == "POST" else None
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method,
                                 headers=dict({"Content-Type": "application/json"}, **headers))
    with urllib.request.urlopen(req) as r:
        return json.loads(r.read())


def check_same_answer(port_a, port_b, method, path, headers):
    a, b = answer(port_a, method, path, headers), answer(port_b, method, path, headers)
    if a != b:
        raise SystemExit(f"the two servers answer differently: {a} vs {b}")


def refused_without_token(port):
    import urllib.error
    try:
        answer(port, "POST", "/api/echo", {})
    except urllib.error.HTTPError as e:
        return e.code == 401
    return False


def run_wrk(port, script, path, timeout=None):
    cmd = ["wrk", "-t4", "-c128", f"-d{SECONDS}s", "--latency", f"http://127.0.0.1:{port}{path}"]
    if timeout:
        cmd[1:1] = ["--timeout", timeout]
    if script:
        cmd[1:1] = ["-s", script]
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    if "Non-2xx" in out or "Socket errors" in out:
        raise SystemExit(f"wrk saw errors:\n{out}")
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    value, unit = re.search(r"\s99%\s+([\d.]+)(us|ms|s)", out).groups()
    p99_ms = float(value) * {"us": 1e-3, "ms": 1.0, "s": 1e3}[unit]
    return rps, p99_ms


def spread(xs):
    return (max(xs) - min(xs)) / statistics.median(xs) * 100


def scenario(name, spec, app, method, path, script_text, goal_rps, goal_p99=None, token_headers=None):
    n = rounds(3)
    with tempfile.TemporaryDirectory() as folder:
        script = None
        if script_text:
            script = os.path.join(folder, "load.lua")
            with open(script, "w") as f:
                f.write(script_text)
        ours, ours_port = start_fixture(spec)
        peer, peer_port = start_fastapi(folder, app)
        try:
            check_same_answer(ours_port, peer_port, method, path, token_headers or {})
            if token_headers and not (refused_without_token(ours_port) and refused_without_token(peer_port)):
                raise SystemExit("both servers must refuse a request without a token")
            ours_runs, peer_runs = [], []
            for i in range(n):
                ours_runs.append(run_wrk(ours_port, script, path))
                peer_runs.append(run_wrk(peer_port, script, path))
                print(f"{name} round {i + 1}: vorda {ours_runs[-1][0]:,.0f} req/s p99 {ours_runs[-1][1]:.2f} ms   "
                      f"FastAPI {peer_runs[-1][0]:,.0f} req/s p99 {peer_runs[-1][1]:.2f} ms", flush=True)
        finally:
            for p in (ours, peer):
                p.terminate()
                p.wait()
    ours_rps, peer_rps = [r for r, _ in ours_runs], [r for r, _ in peer_runs]
    ours_p99, peer_p99 = [p for _, p in ours_runs], [p for _, p in peer_runs]
    mo, mp = statistics.median(ours_rps), statistics.median(peer_rps)
    print(f"{name}: {method} {path}, wrk -t4 -c128, {n} x {SECONDS} s, one server thread each")
    print(f"  vorda_fixture   {mo:12,.0f} req/s  (spread {spread(ours_rps):.1f}%)  "
          f"p99 {statistics.median(ours_p99):.2f} ms (spread {spread(ours_p99):.1f}%)")
    print(f"  FastAPI+uvicorn {mp:12,.0f} req/s  (spread {spread(peer_rps):.1f}%)  "
          f"p99 {statistics.median(peer_p99):.2f} ms (spread {spread(peer_p99):.1f}%)")
    ratio = mo / mp
    print(f"  ratio {ratio:.2f}x   goal {goal_rps:.0f}x: {'met' if ratio >= goal_rps else 'missed'}")
    if goal_p99 is not None:
        p99_ratio = statistics.median(ours_p99) / statistics.median(peer_p99)
        print(f"  p99 ratio {p99_ratio:.2f}x   goal <= {goal_p99}x: {'met' if p99_ratio <= goal_p99 else 'missed'}")


def start_python_vorda(folder):
    path = os.path.join(folder, "vorda_app.py")
    with open(path, "w") as f:
        f.write(PY_VORDA)
    port = free_port()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [os.path.join(ROOT, "python"),
                                                                      os.environ.get("PYTHONPATH")])))
    env.pop("QUORVEL_LOG", None)
    proc = subprocess.Popen([sys.executable, path, str(port), str(SSE_EVENTS)], env=env, stderr=subprocess.DEVNULL)
    if not wait_accepting(port):
        proc.kill()
        raise SystemExit("the Python Vorda did not start")
    return proc, port


@contextlib.contextmanager
def python_servers():
    """(folder, our port, the peer's port): the Python Vorda and its FastAPI
    twin, stopped at the end."""
    with tempfile.TemporaryDirectory() as folder:
        ours, ours_port = start_python_vorda(folder)
        peer, peer_port = start_fastapi(folder, PY_ECHO_APP, str(SSE_EVENTS))
        try:
            yield folder, ours_port, peer_port
        finally:
            for p in (ours, peer):
                p.terminate()
                p.wait()


def echo_rounds(name, folder, ours_port, peer_port, ours_label, title, goal):
    """Alternating wrk rounds of POST /api/echo against both servers, then
    the medians, spreads and ratio."""
    n = rounds(3)
    script = os.path.join(folder, "load.lua")
    with open(script, "w") as f:
        f.write(post_script(False))
    check_same_answer(ours_port, peer_port, "POST", "/api/echo", {})
    ours_runs, peer_runs = [], []
    for i in range(n):
        # A thread-pool endpoint keeps 128 connections waiting past
        # wrk's 2 s default; the longer bound counts them instead.
        ours_runs.append(run_wrk(ours_port, script, "/api/echo", "10s"))
        peer_runs.append(run_wrk(peer_port, script, "/api/echo", "10s"))
        print(f"{name} round {i + 1}: vorda {ours_runs[-1][0]:,.0f} req/s   "
              f"FastAPI {peer_runs[-1][0]:,.0f} req/s", flush=True)
    ours_rps, peer_rps = [r for r, _ in ours_runs], [r for r, _ in peer_runs]
    mo, mp = statistics.median(ours_rps), statistics.median(peer_rps)
    print(f"{name}: POST /api/echo, {title}, wrk -t4 -c128, {n} x {SECONDS} s")
    print(f"  {ours_label:15} {mo:12,.0f} req/s  (spread {spread(ours_rps):.1f}%)")
    print(f"  FastAPI+uvicorn {mp:12,.0f} req/s  (spread {spread(peer_rps):.1f}%)")
    print(f"  ratio {mo / mp:.2f}x   goal {goal}x: {'met' if mo / mp >= goal else 'missed'}")


def python_echo():
    with python_servers() as (folder, ours_port, peer_port):
        echo_rounds("python-echo", folder, ours_port, peer_port, "Vorda.start()", "a Python def handler", 2)


def asgi_echo():
    for form, title in (("worker", "the dispatch on uvicorn's thread pool"),
                        ("inline", "the dispatch on uvicorn's event-loop thread")):
        with tempfile.TemporaryDirectory() as folder:
            ours, ours_port = start_fastapi(folder, ASGI_VORDA, form, name="vorda_app.py")
            peer, peer_port = start_fastapi(folder, ECHO_APP)
            try:
                echo_rounds(f"asgi-echo ({form})", folder, ours_port, peer_port, "Vorda via ASGI",
                            "a Python def handler through the ASGI bridge, " + title +
                            ", beside an async FastAPI route, one uvicorn worker each", 1.5)
            finally:
                for p in (ours, peer):
                    p.terminate()
                    p.wait()


def read_stream(port):
    """(seconds, bytes) of reading GET /numbers to its end with curl."""
    began = time.perf_counter()
    out = subprocess.run(["curl", "-s", "-N", "-o", "/dev/null", "-w", "%{size_download}",
                          f"http://127.0.0.1:{port}/numbers"], capture_output=True, text=True, check=True).stdout
    return time.perf_counter() - began, int(out)


def python_sse():
    n = rounds(3)
    with python_servers() as (_, ours_port, peer_port):
        ours_runs, peer_runs = [], []
        for i in range(n):
            ours_runs.append(read_stream(ours_port))
            peer_runs.append(read_stream(peer_port))
            if ours_runs[-1][1] != peer_runs[-1][1]:
                raise SystemExit(f"the streams differ in size: {ours_runs[-1][1]} vs {peer_runs[-1][1]}")
            print(f"python-sse round {i + 1}: vorda {SSE_EVENTS / ours_runs[-1][0]:,.0f} events/s   "
                  f"FastAPI {SSE_EVENTS / peer_runs[-1][0]:,.0f} events/s", flush=True)
    ours_eps = [SSE_EVENTS / t for t, _ in ours_runs]
    peer_eps = [SSE_EVENTS / t for t, _ in peer_runs]
    mo, mp = statistics.median(ours_eps), statistics.median(peer_eps)
    print(f"python-sse: {SSE_EVENTS:,} events of one Python generator, read whole by curl, {n} rounds")
    print(f"  Vorda.start()   {mo:12,.0f} events/s  (spread {spread(ours_eps):.1f}%)")
    print(f"  FastAPI+uvicorn {mp:12,.0f} events/s  (spread {spread(peer_eps):.1f}%)")
    print(f"  ratio {mo / mp:.2f}x   goal 3x: {'met' if mo / mp >= 3 else 'missed'}")


def main():
    if shutil.which("wrk") is None:
        raise SystemExit("wrk is missing (scripts/deps.sh installs it)")
    if section_wanted("echo"):
        scenario("echo", ECHO_SPEC, ECHO_APP, "POST", "/api/echo", post_script(False), 5.0)
    if section_wanted("health"):
        scenario("health", ECHO_SPEC, HEALTH_APP, "GET", "/health", None, 5.0)
    if section_wanted("enterprise"):
        token = tokens()[0]
        scenario("enterprise", ENTERPRISE_SPEC, ENTERPRISE_APP, "POST", "/api/echo", post_script(True), 4.0, 0.5,
                 {"Authorization": "Bearer " + token})
    if section_wanted("python-echo"):
        python_echo()
    if section_wanted("python-sse"):
        python_sse()
    if section_wanted("asgi-echo"):
        asgi_echo()


if __name__ == "__main__":
    main()

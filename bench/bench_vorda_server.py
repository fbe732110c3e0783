"""The service platform's request road against FastAPI on uvicorn.

POST /api/echo with a small JSON body, driven by wrk -t4 -c128 for 10 s a
round, three alternating rounds: the platform's fixture (tests/cpp/vorda/
fixture, an echo handler through the router, the body reader, the inbound
walker, the handler call, the result walker and the JSON writer) on one
thread, beside FastAPI 0.92 with one uvicorn 0.17.6 worker answering the
same body from a pydantic-free `dict` endpoint. Prints each round's
requests/s, the medians, the ratio and the spread. Goal: 5x.

Needs wrk, python3-fastapi and python3-uvicorn (scripts/deps.sh).
"""
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_support import ROOT, build_dir, rounds  # noqa: E402

SECONDS = int(os.environ.get("QUORVEL_BENCH_SECONDS", "10"))
BODY = '{"name":"world","count":3,"tags":["a","b"]}'
GOAL = 5.0

FASTAPI_APP = r'''
import sys
from fastapi import FastAPI, Request
import uvicorn

app = FastAPI()

@app.post("/api/echo")
async def echo(request: Request):
    return await request.json()

uvicorn.run(app, host="127.0.0.1", port=int(sys.argv[1]), log_level="warning", access_log=False, lifespan="off")
'''

WRK_SCRIPT = f'''
wrk.method = "POST"
wrk.body = '{BODY}'
wrk.headers["Content-Type"] = "application/json"
'''


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_accepting(port, deadline=15.0):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def start_fixture(spec='{"threads": 1, "handlers": [{"name": "echo", "kind": "echo"}]}'):
    fixture = os.environ.get("QUORVEL_VORDA_FIXTURE", os.path.join(build_dir(os.path.join(ROOT, "build")), "tests",
                                                                    "cpp", "vorda_fixture"))
    proc = subprocess.Popen([fixture, spec], stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    match = re.match(r"PORT (\d+)", line)
    if not match:
        proc.kill()
        raise SystemExit(f"vorda_fixture did not start: {line!r}")
    return proc, int(match.group(1))


def start_fastapi(folder, app=FASTAPI_APP):
    path = os.path.join(folder, "app.py")
    with open(path, "w") as f:
        f.write(app)
    port = free_port()
    proc = subprocess.Popen([sys.executable, path, str(port)])
    if not wait_accepting(port):
        proc.kill()
        raise SystemExit("FastAPI did not start")
    return proc, port


def check_same_answer(port_a, port_b):
    import json
    import urllib.request

    def answer(port):
        req = urllib.request.Request(f"http://127.0.0.1:{port}/api/echo", data=BODY.encode(),
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req) as r:
            return json.loads(r.read())

    a, b = answer(port_a), answer(port_b)
    if a != b:
        raise SystemExit(f"the two servers answer differently: {a} vs {b}")


def run_wrk(port, script, path="/api/echo"):
    out = subprocess.run(["wrk", "-t4", "-c128", f"-d{SECONDS}s", "-s", script, f"http://127.0.0.1:{port}{path}"],
                         capture_output=True, text=True, check=True).stdout
    if "Non-2xx" in out or "Socket errors" in out:
        raise SystemExit(f"wrk saw errors:\n{out}")
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


def main():
    if shutil.which("wrk") is None:
        raise SystemExit("wrk is missing (scripts/deps.sh installs it)")
    n = rounds(3)
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "post.lua")
        with open(script, "w") as f:
            f.write(WRK_SCRIPT)
        ours, ours_port = start_fixture()
        peer, peer_port = start_fastapi(folder)
        try:
            check_same_answer(ours_port, peer_port)
            ours_rps, peer_rps = [], []
            for i in range(n):
                ours_rps.append(run_wrk(ours_port, script))
                peer_rps.append(run_wrk(peer_port, script))
                print(f"round {i + 1}: vorda {ours_rps[-1]:,.0f} req/s   FastAPI {peer_rps[-1]:,.0f} req/s", flush=True)
        finally:
            for p in (ours, peer):
                p.terminate()
                p.wait()
    mo, mp = statistics.median(ours_rps), statistics.median(peer_rps)
    spread = lambda xs: (max(xs) - min(xs)) / statistics.median(xs) * 100  # noqa: E731
    print(f"POST /api/echo, wrk -t4 -c128, {n} x {SECONDS} s, one server thread each")
    print(f"  vorda_fixture   {mo:12,.0f} req/s  (spread {spread(ours_rps):.1f}%)")
    print(f"  FastAPI+uvicorn {mp:12,.0f} req/s  (spread {spread(peer_rps):.1f}%)")
    ratio = mo / mp
    print(f"  ratio {ratio:.2f}x   goal {GOAL:.0f}x: {'met' if ratio >= GOAL else 'missed'}")


if __name__ == "__main__":
    main()

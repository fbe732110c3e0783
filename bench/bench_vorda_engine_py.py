"""A Vorda built by VordaEngineBuilder on the saas preset against FastAPI with
the middleware a FastAPI user adds for the same stack.

ours   VordaEngineBuilder: preset "saas", its middleware from
       MiddlewareConfig.from_preset("saas") with the limiter raised to its
       cap (so wrk is never refused) and an enterprise section carrying an
       ErrorHandlerConfig override (ValueError -> 422 "E_BAD"); a Python
       `def` handler answering POST /api/echo with its inputs; start() on
       the main thread of its own process
peer   FastAPI 0.92 on one uvicorn 0.17.6 worker with CORSMiddleware and
       the plain-ASGI security-header middleware (bench/asgi_security_headers.py,
       the same five headers), an `async def` endpoint returning the body

Both answer the same JSON (checked before timing). wrk -t4 -c64 for
QUORVEL_BENCH_SECONDS (10) a round, rounds alternating between the two
servers; prints each round, the medians, the spread and the ratios.
Goals: requests/s at least 3x the peer's, p99 latency no worse.

Run after a build: /usr/bin/python3 bench/bench_vorda_engine_py.py
Needs wrk, python3-fastapi and python3-uvicorn (scripts/deps.sh).
"""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_support import rounds, serve_script  # noqa: E402

SECONDS = int(os.environ.get("QUORVEL_BENCH_SECONDS", "10"))
BODY = '{"inputs":{"name":"world","count":3,"tags":["a","b"]}}'
GOAL_RPS, GOAL_P99 = 3.0, 1.0

OURS = r"""
import sys
from quorvel import _quorvel as q

errors = q.ErrorHandlerConfig()
errors.register_exception(ValueError, 422, "E_BAD")
enterprise = q.EnterpriseMiddlewareConfig(auth=q.EntAuthConfig(required=False), error_handler=errors,
                                          metrics=q.MetricsConfig(enabled=True),
                                          security_headers=q.EnterpriseSecurityHeadersConfig.permissive())
middleware = q.MiddlewareConfig.from_preset("saas").with_rate_limit(60000000).with_enterprise(enterprise)
b = q.VordaEngineBuilder()
b.preset("saas")
b.config(q.VordaConfig(host="127.0.0.1", port=int(sys.argv[1]), enable_mcp=False))
b.middleware(middleware)
v = b.build()

def echo(inputs):
    return inputs

v.handler("echo", echo)
v.start()
"""

PEER = r"""
import sys
from fastapi import FastAPI, Request
from fastapi.middleware.cors import CORSMiddleware
import uvicorn
sys.path.insert(0, %r)
from asgi_security_headers import SecurityHeaders

app = FastAPI()

@app.post("/api/echo")
async def echo(request: Request):
    return await request.json()

app.add_middleware(SecurityHeaders, headers=[
    ("x-content-type-options", "nosniff"), ("x-frame-options", "SAMEORIGIN"), ("x-xss-protection", "1; mode=block"),
    ("referrer-policy", "strict-origin-when-cross-origin"), ("content-security-policy", "default-src 'self'")])
app.add_middleware(CORSMiddleware, allow_origins=[], max_age=600)
uvicorn.run(app, host="127.0.0.1", port=int(sys.argv[1]), log_level="critical", access_log=False, lifespan="off")
""" % os.path.dirname(os.path.abspath(__file__))



def answer(port):
    import urllib.request
    req = urllib.request.Request(f"http://127.0.0.1:{port}/api/echo", data=BODY.encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req) as r:
        return json.loads(r.read()), r.headers.get("x-frame-options")


def run_wrk(port, script):
    cmd = ["wrk", "-t4", "-c64", f"-d{SECONDS}s", "--latency", "-s", script, f"http://127.0.0.1:{port}/api/echo"]
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    if "Non-2xx" in out or "Socket errors" in out:
        raise SystemExit(f"wrk saw errors:\n{out}")
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    value, unit = re.search(r"\s99%\s+([\d.]+)(us|ms|s)", out).groups()
    return rps, float(value) * {"us": 1e-3, "ms": 1.0, "s": 1e3}[unit]


def spread(xs):
    return (max(xs) - min(xs)) / statistics.median(xs) * 100


def main():
    n = rounds(3)
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "load.lua")
        with open(script, "w") as f:
            f.write(f"wrk.method = \"POST\"\nwrk.body = '{BODY}'\nwrk.headers[\"Content-Type\"] = \"application/json\"\n")
        ours, ours_port = serve_script(folder, "ours.py", OURS)
        peer, peer_port = serve_script(folder, "peer.py", PEER)
        try:
            a, b = answer(ours_port), answer(peer_port)
            if a != b:
                raise SystemExit(f"the two servers answer differently: {a} vs {b}")
            runs = {"ours": [], "peer": []}
            for i in range(n):
                runs["ours"].append(run_wrk(ours_port, script))
                runs["peer"].append(run_wrk(peer_port, script))
                print(f"round {i + 1}: vorda {runs['ours'][-1][0]:,.0f} req/s p99 {runs['ours'][-1][1]:.2f} ms   "
                      f"FastAPI {runs['peer'][-1][0]:,.0f} req/s p99 {runs['peer'][-1][1]:.2f} ms", flush=True)
        finally:
            for p in (ours, peer):
                p.terminate()
                p.wait()
    print(f"saas engine: POST /api/echo, a Python def handler, wrk -t4 -c64, {n} x {SECONDS} s "
          f"(load {os.getloadavg()[0]:.1f})")
    med = {}
    for side, label in (("ours", "VordaEngineBuilder"), ("peer", "FastAPI+uvicorn")):
        rps, p99 = [r for r, _ in runs[side]], [p for _, p in runs[side]]
        med[side] = (statistics.median(rps), statistics.median(p99))
        print(f"  {label:18} {med[side][0]:10,.0f} req/s (spread {spread(rps):.1f}%)  "
              f"p99 {med[side][1]:.2f} ms (spread {spread(p99):.1f}%)")
    ratio, p99_ratio = med["ours"][0] / med["peer"][0], med["ours"][1] / med["peer"][1]
    print(f"  ratio {ratio:.2f}x   goal {GOAL_RPS:.0f}x: {'met' if ratio >= GOAL_RPS else 'missed'}")
    print(f"  p99 ratio {p99_ratio:.2f}x   goal <= {GOAL_P99:.0f}x: {'met' if p99_ratio <= GOAL_P99 else 'missed'}")


if __name__ == "__main__":
    main()

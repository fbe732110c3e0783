"""Extractor handlers served by Vorda.start() against FastAPI's own
parameter extraction.

ours   a Vorda serving `endpoint_extract` handlers, start() on the main
       thread of its own process
peer   FastAPI 0.92 with pydantic 1.10 on one uvicorn 0.17.6 worker

Two sections, each checked to answer alike before timing:
- params: PUT /items/{item_id} taking Path[int], Query, Headers and a JSON
  body (FastAPI: an int path parameter, a Request for the query and
  headers, a Body dict), answering a small JSON object; wrk -t4 -c64 for
  QUORVEL_BENCH_SECONDS (10) a round. Goal: requests/s at least 2x.
- upload: POST /upload with a 16 MiB multipart body of 64 parts of 256 KiB
  less 256 bytes (room for the delimiters and part heads),
  the handler summing the parts' sizes read through UploadFile.read()
  (FastAPI: UploadFile through python-multipart); UPLOADS sequential
  uploads a round over one kept-alive connection. Goal: uploads/s at least
  3x.
Rounds alternate between the two servers; prints each round, the medians,
the spread and the ratios.

Run after a build: /usr/bin/python3 bench/bench_vorda_extract.py
Needs wrk, python3-fastapi, python3-pydantic, python3-multipart and
python3-uvicorn (scripts/deps.sh).
"""
import http.client
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_support import rounds, serve_script  # noqa: E402

SECONDS = int(os.environ.get("QUORVEL_BENCH_SECONDS", "10"))
UPLOADS = int(os.environ.get("QUORVEL_BENCH_UPLOADS", "20"))
BODY = '{"name":"widget","count":3}'
GOAL_PARAMS, GOAL_UPLOAD = 2.0, 3.0
# 64 parts whose body, delimiters and part heads included, is just under
# 16 MiB: the extractor routes' whole-body limit.
PARTS, PART_BYTES = 64, 256 * 1024 - 256

OURS = r"""
import sys
from quorvel import _quorvel as q
from quorvel.vorda.extractors import Headers, Path, Query

v = q.Vorda(config=q.VordaConfig(host="127.0.0.1", port=int(sys.argv[1]), enable_mcp=False))

def item(item_id: Path[int], qs: Query, hs: Headers, body):
    return {"id": item_id, "q": qs.get("q"), "agent": hs.get("x-agent"), "count": body.get("count")}

def upload(form: q.Multipart):
    return {"parts": len(form), "bytes": sum(len(p.read()) for p in form.fields())}

v.endpoint_extract("item", "/items/{item_id}", [q.HttpMethod.put()], item)
v.endpoint_extract("upload", "/upload", [q.HttpMethod.post()], upload)
v.start()
"""

PEER = r"""
import sys
from fastapi import Body, FastAPI, Request
import uvicorn

app = FastAPI()

@app.put("/items/{item_id}")
async def item(item_id: int, request: Request, body: dict = Body(...)):
    return {"id": item_id, "q": request.query_params.get("q"), "agent": request.headers.get("x-agent"),
            "count": body.get("count")}

@app.post("/upload")
async def upload(request: Request):
    form = await request.form()
    total, parts = 0, 0
    for _, value in form.multi_items():
        parts += 1
        total += len(await value.read())
    return {"parts": parts, "bytes": total}

uvicorn.run(app, host="127.0.0.1", port=int(sys.argv[1]), log_level="critical", access_log=False, lifespan="off")
"""



def request(conn, method, path, body, headers):
    conn.request(method, path, body=body, headers=headers)
    r = conn.getresponse()
    data = r.read()
    if r.status != 200:
        raise SystemExit(f"{method} {path}: {r.status} {data[:200]!r}")
    return json.loads(data)


def upload_body():
    from urllib3.filepost import encode_multipart_formdata
    chunk = bytes(range(256)) * (PART_BYTES // 256)
    assert len(chunk) == PART_BYTES
    return encode_multipart_formdata([(f"f{i}", (f"part{i}.bin", chunk, "application/octet-stream"))
                                      for i in range(PARTS)])


def run_wrk(port, script):
    cmd = ["wrk", "-t4", "-c64", f"-d{SECONDS}s", "-s", script, f"http://127.0.0.1:{port}/items/42?q=hello"]
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    if "Non-2xx" in out or "Socket errors" in out:
        raise SystemExit(f"wrk saw errors:\n{out}")
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


def run_uploads(port, body, content_type):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    try:
        t = time.perf_counter()
        for _ in range(UPLOADS):
            request(conn, "POST", "/upload", body, {"Content-Type": content_type})
        return UPLOADS / (time.perf_counter() - t)
    finally:
        conn.close()


def spread(xs):
    return (max(xs) - min(xs)) / statistics.median(xs) * 100


def report(title, unit, runs, goal):
    print(title)
    med = {}
    for side, label in (("ours", "Vorda extract"), ("peer", "FastAPI+uvicorn")):
        med[side] = statistics.median(runs[side])
        print(f"  {label:16} {med[side]:10,.1f} {unit} (spread {spread(runs[side]):.1f}%)")
    ratio = med["ours"] / med["peer"]
    print(f"  ratio {ratio:.2f}x   goal {goal:.0f}x: {'met' if ratio >= goal else 'missed'}")


def main():
    n = rounds(3)
    body, content_type = upload_body()
    assert len(body) <= 16777216, len(body)
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "load.lua")
        with open(script, "w") as f:
            f.write(f"wrk.method = \"PUT\"\nwrk.body = '{BODY}'\nwrk.headers[\"Content-Type\"] = "
                    "\"application/json\"\nwrk.headers[\"X-Agent\"] = \"wrk\"\n")
        ours, ours_port = serve_script(folder, "ours.py", OURS)
        peer, peer_port = serve_script(folder, "peer.py", PEER)
        try:
            for port in (ours_port, peer_port):
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
                got = (request(conn, "PUT", "/items/42?q=hello", BODY,
                               {"Content-Type": "application/json", "X-Agent": "wrk"}),
                       request(conn, "POST", "/upload", body, {"Content-Type": content_type}))
                conn.close()
                want = ({"id": 42, "q": "hello", "agent": "wrk", "count": 3},
                        {"parts": PARTS, "bytes": PARTS * PART_BYTES})
                if got != want:
                    raise SystemExit(f"port {port} answers {got}, not {want}")
            params = {"ours": [], "peer": []}
            uploads = {"ours": [], "peer": []}
            for i in range(n):
                params["ours"].append(run_wrk(ours_port, script))
                params["peer"].append(run_wrk(peer_port, script))
                uploads["ours"].append(run_uploads(ours_port, body, content_type))
                uploads["peer"].append(run_uploads(peer_port, body, content_type))
                print(f"round {i + 1}: params vorda {params['ours'][-1]:,.0f} FastAPI {params['peer'][-1]:,.0f} "
                      f"req/s; upload vorda {uploads['ours'][-1]:.1f} FastAPI {uploads['peer'][-1]:.1f} /s",
                      flush=True)
        finally:
            for p in (ours, peer):
                p.terminate()
                p.wait()
    load = os.getloadavg()[0]
    report(f"params: PUT /items/{{id}} Path[int]+Query+Headers+JSON body, wrk -t4 -c64, {n} x {SECONDS} s "
           f"(load {load:.1f})", "req/s", params, GOAL_PARAMS)
    report(f"upload: 16 MiB in {PARTS} parts, {UPLOADS} a round, one connection (load {load:.1f})", "uploads/s",
           uploads, GOAL_UPLOAD)


if __name__ == "__main__":
    main()

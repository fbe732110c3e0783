"""The platform's service client beside httpx and requests, and its
multipart reader beside python3-multipart.

  get        ours: bench_vorda_clients' BM_ServiceClientGet (Google
             Benchmark), 10,000 ServiceClient::get one after another to
             bench_support's keep-alive loopback server, under a test-routed
             name, each answer's status checked and its JSON decoded; peers:
             httpx.Client and requests.Session doing the same to the same
             server (raise_for_status, .json()). Goal: ours at least 3x
             faster than each.
  multipart  ours: BM_ParseMultipart, parse_multipart of a 16 MiB
             multipart/form-data body (16 files of 1 MiB less 1 KiB, which stay in
             memory, and 64 small fields) made by urllib3; peer:
             python3-multipart's MultipartParser as Starlette (and so
             FastAPI) drives it, part data into bytes for fields and a
             SpooledTemporaryFile of 1 MiB for files. Goal: at least 5x.

Both sides are checked to read the same parts. Rounds alternate between
the sides; prints each side's median and spread and the ratio.

Run after a build with -DQUORVEL_BUILD_BENCH=ON:
  /usr/bin/python3 bench/bench_vorda_clients.py [get] [multipart]
"""
import json
import os
import random
import tempfile
import time

import httpx
import multipart
import requests
import urllib3
from multipart.multipart import MultipartParser, parse_options_header

import bench_support as bs

ROUNDS = bs.rounds(5)
CALLS = 10_000
REPLY = json.dumps({"id": 7, "name": "widget", "tags": ["a", "b"], "price_cents": 1999}, separators=(",", ":")).encode()
MULTIPART_CALLS = 10


def peer_get_round(get):
    start = time.perf_counter()
    value = None
    for _ in range(CALLS):
        r = get()
        r.raise_for_status()
        value = r.json()
    return (time.perf_counter() - start) / CALLS, value


def bench_get():
    server, port = bs.keepalive_server(REPLY)
    url = f"http://127.0.0.1:{port}/v1/items/7"
    try:
        ours, by_httpx, by_requests = [], [], []
        hx = httpx.Client()
        rq = requests.Session()
        expected = json.loads(REPLY)
        for i in range(ROUNDS):
            records = bs.gbench("bench_vorda_clients", 1, args=["--benchmark_filter=BM_ServiceClientGet"],
                                env={"QUORVEL_BENCH_CLIENT_PORT": str(port)})
            ours += bs.by_run(records, base=True)["BM_ServiceClientGet"]
            s_hx, v_hx = peer_get_round(lambda: hx.get(url))
            s_rq, v_rq = peer_get_round(lambda: rq.get(url))
            if i == 0:
                bs.require_equal(json.loads(records[0]["label"]) == v_hx == v_rq == expected, "decoded answer")
            by_httpx.append(s_hx)
            by_requests.append(s_rq)
        hx.close()
        rq.close()
    finally:
        server.kill()
    print(f"ServiceClient::get, {ROUNDS} rounds of {CALLS:,} sequential GETs to a keep-alive loopback server")
    bs.report_pair(f"beside httpx {httpx.__version__} Client (goal >= 3x)", ours, by_httpx, 1, "GET", 3)
    bs.report_pair(f"beside requests {requests.__version__} Session (goal >= 3x)", ours, by_requests, 1, "GET", 3)


def make_body():
    rng = random.Random(7)
    fields = [(f"field{i}", "value %d " % i * 20) for i in range(64)]
    # 16 files of 1 MiB less 1 KiB: a 16 MiB body whose content stays
    # within the 16 MiB body limit, each file at most the memory threshold.
    for i in range(16):
        fields.append((f"file{i}", (f"upload-{i}.bin", rng.randbytes((1 << 20) - 1024), "application/octet-stream")))
    return urllib3.encode_multipart_formdata(fields)


def peer_parse(body, content_type):
    """Starlette's MultiPartParser over python3-multipart, without the
    request object: what FastAPI runs for a form of uploads."""
    _, params = parse_options_header(content_type)
    parts = []
    state = {}

    def on_part_begin():
        state.update(headers=[], field=b"", value=b"", data=None)

    def on_header_field(data, start, end):
        state["field"] += data[start:end]

    def on_header_value(data, start, end):
        state["value"] += data[start:end]

    def on_header_end():
        state["headers"].append((state["field"].lower(), state["value"]))
        state["field"], state["value"] = b"", b""

    def on_headers_finished():
        disposition, options = b"", {}
        content_type = None
        for name, value in state["headers"]:
            if name == b"content-disposition":
                disposition, options = parse_options_header(value)
            elif name == b"content-type":
                content_type = value.decode("latin-1")
        filename = options.get(b"filename")
        state["part"] = [options[b"name"].decode("latin-1"), filename and filename.decode("latin-1"), content_type]
        state["data"] = tempfile.SpooledTemporaryFile(max_size=1 << 20) if filename is not None else bytearray()

    def on_part_data(data, start, end):
        if isinstance(state["data"], bytearray):
            state["data"] += data[start:end]
        else:
            state["data"].write(data[start:end])

    def on_part_end():
        data = state["data"]
        if not isinstance(data, bytearray):
            data.seek(0)
        parts.append((*state["part"], data))

    parser = MultipartParser(params[b"boundary"], {
        "on_part_begin": on_part_begin, "on_part_data": on_part_data, "on_part_end": on_part_end,
        "on_header_field": on_header_field, "on_header_value": on_header_value, "on_header_end": on_header_end,
        "on_headers_finished": on_headers_finished})
    parser.write(body)
    parser.finalize()
    return parts


def size_of(data):
    if isinstance(data, bytearray):
        return len(data)
    return len(data.read())


def bench_multipart():
    body, content_type = make_body()
    ours, peers = [], []
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "body")
        with open(path, "wb") as f:
            f.write(body)
        env = {"QUORVEL_BENCH_MULTIPART_BODY": path, "QUORVEL_BENCH_MULTIPART_TYPE": content_type}
        for i in range(ROUNDS):
            records = bs.gbench("bench_vorda_clients", 1, args=["--benchmark_filter=BM_ParseMultipart"], env=env)
            ours += bs.by_run(records, base=True)["BM_ParseMultipart"]
            start = time.perf_counter()
            for _ in range(MULTIPART_CALLS):
                parts = peer_parse(body, content_type)
            peers.append((time.perf_counter() - start) / MULTIPART_CALLS)
            if i == 0:
                label = f"{len(parts)} {sum(size_of(p[3]) for p in parts)}"
                bs.require_equal(records[0]["label"] == label, f"parts and bytes ({label})")
    print(f"parse_multipart of a {len(body) / (1 << 20):.1f} MiB body, {ROUNDS} rounds of {MULTIPART_CALLS}")
    bs.report_pair(f"beside python3-multipart {multipart.__version__} (goal >= 5x)", ours, peers, 1, "body", 5)


def main():
    if bs.section_wanted("get"):
        bench_get()
    if bs.section_wanted("multipart"):
        bench_multipart()


if __name__ == "__main__":
    main()

"""DataFabricEngine.fetch_source of a 10 KB JSON document from a loopback
keep-alive server (a process of its own), 5,000 fetches a round, beside
python3-requests on one kept-alive Session with json.loads of the body.
Goal: ours at least 2x the fetches per second. Several rounds each side:
median, spread (min..max) and the ratio.

    PYTHONPATH=python:bench /usr/bin/python3 bench/bench_zantoria_fabric_rest_py.py
"""
import json
import sys

import bench_support as bs

ROUNDS = bs.rounds(5)
OPS = 5_000


def json_body():
    rows = []
    while len(json.dumps(rows)) < 10 * 1024:
        i = len(rows)
        rows.append({"id": i, "name": f"item-{i}", "score": i * 0.5, "active": i % 2 == 0, "tags": ["a", "b"]})
    return json.dumps({"items": rows, "count": len(rows)}).encode()


def ours(url):
    from quorvel import _quorvel as q

    fabric = q.DataFabricEngine("sqlite::memory:")
    fabric.register_rest_source("docs", url, allow_private_networks=True)
    assert fabric.fetch_source("docs")["count"] > 0

    def fetch():
        for _ in range(OPS):
            fabric.fetch_source("docs")

    return [t / OPS for t in bs.sample(fetch, ROUNDS)]


def requests_peer(url):
    import requests

    with requests.Session() as s:
        assert json.loads(s.get(url).content)["count"] > 0

        def fetch():
            for _ in range(OPS):
                r = s.get(url)
                assert r.status_code == 200
                json.loads(r.content)

        return [t / OPS for t in bs.sample(fetch, ROUNDS)]


def main():
    body = json_body()
    server, port = bs.keepalive_server(body)
    url = f"http://127.0.0.1:{port}/docs"
    try:
        print(f"fetch_source of {len(body)} bytes of JSON over loopback, {OPS} fetches a round, {ROUNDS} rounds each")
        bs.compare_peers("ours: DataFabricEngine.fetch_source", ours(url),
                         {"requests Session.get + json.loads": (requests_peer(url), 2, "rate")})
    finally:
        server.kill()
        server.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())

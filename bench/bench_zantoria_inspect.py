"""The schema inspector and the REST source adapter beside their Python peers.

Runs $BUILD_DIR/bench/bench_zantoria_inspect (Google Benchmark, several
repetitions) and, in the same run against the same server:
  - table_info of 100 PostgreSQL tables of eight columns, beside SQLAlchemy
    1.4 inspect(engine).get_columns of the same tables (goal: at least 3x
    as fast);
  - a fetch of a 1 MB JSON array from a loopback keep-alive server, parsed
    into a Value, beside requests.Session.get with json.loads (goal: at
    least 2x as fast).
The table shows the median, the spread (min..max) and the ratio. The
inspector part needs QUORVEL_TEST_POSTGRES_URL (scripts/services.sh).

    BUILD_DIR=build /usr/bin/python3 bench/bench_zantoria_inspect.py
"""
import json
import sys
import time

import bench_support as bs

ROUNDS = bs.rounds(7)
SCHEMA = "qv_bench_zinspect"
TABLES = 100


def json_body():
    rows = []
    i = 0
    while True:
        rows.append({"id": i, "name": f"item-{i}", "score": i * 0.5, "active": i % 2 == 0, "tags": ["a", "b"]})
        i += 1
        if i % 256 == 0 and len(json.dumps(rows)) >= 1 << 20:
            return json.dumps(rows).encode()


def sqlalchemy_columns(url):
    import sqlalchemy as sa

    sa_url = url.split("?")[0].replace("postgres://", "postgresql+psycopg2://", 1)
    engine = sa.create_engine(sa_url)
    samples = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        insp = sa.inspect(engine)
        for i in range(TABLES):
            cols = insp.get_columns(f"insp_t{i}", schema=SCHEMA)
            assert len(cols) == 8
        samples.append(time.perf_counter() - start)
    engine.dispose()
    return samples


def requests_fetch(url):
    import requests

    samples = []
    with requests.Session() as s:
        for _ in range(ROUNDS):
            start = time.perf_counter()
            r = s.get(url)
            assert r.status_code == 200
            value = json.loads(r.content)
            samples.append(time.perf_counter() - start)
            assert isinstance(value, list)
    return samples


def show(label, samples):
    return bs.show(label, samples, 44, bs.fmt_us_ms)


def main():
    body = json_body()
    server, port = bs.keepalive_server(body)
    rest_url = f"http://127.0.0.1:{port}/data"
    pg = bs.service_url("postgres")
    env = {"QUORVEL_BENCH_REST_URL": rest_url}
    if pg:
        env["QUORVEL_TEST_POSTGRES_URL"] = pg
    try:
        runs = bs.by_run(bs.gbench("bench_zantoria_inspect", ROUNDS, env=env, skip_errors=True), base=True)
        print(f"REST fetch of {len(body)} bytes of JSON from a loopback server, {ROUNDS} rounds each")
        ours = show("ours: RestSourceAdapter::fetch", runs["BM_RestFetch1MB"])
        peer = show("requests.Session.get + json.loads", requests_fetch(rest_url))
        ratio = peer / ours
        print(f"  fetch, peer / ours: {ratio:5.2f}x faster  goal >= 2x: {'met' if ratio >= 2 else 'missed'}")
    finally:
        server.kill()
        server.wait()
    if not pg:
        print("QUORVEL_TEST_POSTGRES_URL is not set; the inspector part needs scripts/services.sh", file=sys.stderr)
        return 0
    print(f"table_info of {TABLES} PostgreSQL tables, {ROUNDS} rounds each")
    ours = show("ours: ZantoriaInspector::table_info x100", runs["BM_TableInfo100Tables"])
    peer = show("SQLAlchemy 1.4 inspect().get_columns x100", sqlalchemy_columns(pg))
    ratio = peer / ours
    print(f"  table_info, peer / ours: {ratio:5.2f}x faster  goal >= 3x: {'met' if ratio >= 3 else 'missed'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

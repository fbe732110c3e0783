"""The request metrics store's text exposition beside prometheus_client.

Ours: $BUILD_DIR/bench/bench_vorda_metrics, MetricsStore.prometheus_text over
1,024 paths (five counters each: requests, 2xx, 4xx, 5xx, total seconds),
timed inside the program over CALLS renders.

Peer: prometheus_client's generate_latest over a registry holding the same
five counter families with the same 1,024 path labels and values, given
through a collector of CounterMetricFamily (so no _created series: the same
samples as ours), timed over PEER_CALLS renders.

Before timing, both texts are read back with prometheus_client's parser and
their samples compared. Each side runs ROUNDS times alternately; the table
gives the median time per render, the spread (min..max) and the ratio peer /
ours (goal: at least 5x).

    BUILD_DIR=build /usr/bin/python3 bench/bench_vorda_metrics.py
"""
import json
import os
import statistics
import subprocess
import time

from prometheus_client import generate_latest
from prometheus_client.core import CollectorRegistry, CounterMetricFamily
from prometheus_client.parser import text_string_to_metric_families

import bench_support as bs

ROUNDS = bs.rounds(7)
PATHS = 1024
CALLS = 500
PEER_CALLS = 20
STATUSES = (200, 404, 503)

FAMILIES = (
    ("vorda_http_requests_total", "Total HTTP requests per endpoint."),
    ("vorda_http_success_total", "Total HTTP 2xx responses per endpoint."),
    ("vorda_http_client_errors_total", "Total HTTP 4xx responses per endpoint."),
    ("vorda_http_server_errors_total", "Total HTTP 5xx responses per endpoint."),
    ("vorda_http_request_duration_seconds", "Total request duration per endpoint in seconds."),
)


def counters():
    """The values bench_vorda_metrics.cpp records: path i saw 3 + i % 17
    requests, answered in turn 200, 404 and 503, each 1500 + 37 * i us."""
    rows = {}
    for i in range(PATHS):
        n = 3 + i % 17
        statuses = [STATUSES[r % 3] for r in range(n)]
        rows[f"/api/v1/resources/{i}/detail"] = (
            n, statuses.count(200), statuses.count(404), statuses.count(503), n * (1500 + 37 * i) / 1e6)
    return rows


class StoreCollector:
    def __init__(self, rows):
        self.rows = rows

    def collect(self):
        for k, (name, help_text) in enumerate(FAMILIES):
            family = CounterMetricFamily(name, help_text, labels=["path"])
            for path, values in self.rows.items():
                family.add_metric([path], values[k])
            yield family


def samples(text):
    """{(sample name without _total, path): value}: prometheus_client names
    every counter sample ..._total, ours writes the duration family without."""
    return {(s.name.removesuffix("_total"), s.labels["path"]): round(s.value, 6)
            for family in text_string_to_metric_families(text) for s in family.samples}


def ours_round():
    out = subprocess.run([bs.binary("bench_vorda_metrics"), str(CALLS)], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)["seconds_per_call"]


def main():
    registry = CollectorRegistry()
    registry.register(StoreCollector(counters()))

    ours_text = subprocess.run([bs.binary("bench_vorda_metrics"), "--print"], check=True, capture_output=True,
                               text=True).stdout
    peer_text = generate_latest(registry).decode()
    ours_samples, peer_samples = samples(ours_text), samples(peer_text)
    print(f"text exposition of {PATHS} paths, five counters each, {ROUNDS} alternating rounds "
          f"(load {os.getloadavg()[0]:.1f})")
    bs.require_equal(len(ours_samples) == 5 * PATHS and ours_samples == peer_samples,
                     f"{len(ours_samples)} samples read back by prometheus_client's parser")

    def peer_round():
        start = time.perf_counter()
        for _ in range(PEER_CALLS):
            generate_latest(registry)
        return (time.perf_counter() - start) / PEER_CALLS

    ours, peer = [], []
    for _ in range(ROUNDS):
        ours.append(ours_round())
        peer.append(peer_round())
    mo, mp = statistics.median(ours), statistics.median(peer)
    print(f"{'side':<28}{'median us/render':>18}{'spread':>24}")
    print(f"{'ours prometheus_text':<28}{mo * 1e6:>18,.1f}{f'{min(ours) * 1e6:,.1f}..{max(ours) * 1e6:,.1f}':>24}")
    print(f"{'peer generate_latest':<28}{mp * 1e6:>18,.1f}{f'{min(peer) * 1e6:,.1f}..{max(peer) * 1e6:,.1f}':>24}")
    print(f"ratio peer/ours: {mp / mo:.1f}x  goal >= 5x  {bs.verdict(mp / mo >= 5, missed='MISSED')}")


if __name__ == "__main__":
    main()

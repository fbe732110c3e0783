"""The in-process Redis-style and Kafka-style stores beside their peers.

1. RedisCommandNode SET then GET of 20,000 keys, each one workflow run through
   Runtime.execute, beside redis-py (python3-redis) against a local
   redis-server (Debian's 7.0) with the same keys and values. Goal: ours at
   least 2x redis-py's operations per second.
2. The Kafka-style store (bench_kafka_store, C++): 1,000,000 messages produced
   to one topic by 16 threads, then consumed by one group from 16 threads in
   batches of 100, beside a Python log with per-group offsets under one lock
   in 16 Python threads. The log is a list: a collections.deque indexes and
   slices in O(n), which would make the peer far slower and the ratio
   meaningless. Goal: ours at least 10x faster.

Each part runs several rounds and prints the median and spread (lowest to
highest round) of each side and the ratio of the medians. Redis comes from
QUORVEL_TEST_REDIS_URL (scripts/bench.sh starts one) or is started here on a
free loopback port.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_redis_kafka.py
"""
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(5)
KEYS = 20_000
THREADS, MESSAGES, BATCH = 16, 1_000_000, 100


def report(label, samples, unit="ms", scale=1e3):
    med, lo, hi = bs.summary(samples)
    print(f"   {label:<40} median {med * scale:9.2f} {unit}  (spread {lo * scale:.2f} .. {hi * scale:.2f})")
    return med


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def local_redis():
    """A redis client for QUORVEL_TEST_REDIS_URL, or for a server started here."""
    import redis
    url = bs.service_url("redis")
    if url:
        return redis.Redis.from_url(url), None
    binary = shutil.which("redis-server")
    if binary is None:
        return None, None
    port = free_port()
    tmp = tempfile.mkdtemp()
    proc = subprocess.Popen([binary, "--port", str(port), "--bind", "127.0.0.1", "--save", "", "--appendonly", "no",
                             "--dir", tmp], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    client = redis.Redis(host="127.0.0.1", port=port)
    for _ in range(100):
        try:
            client.ping()
            break
        except redis.ConnectionError:
            time.sleep(0.05)
    return client, proc


def redis_part():
    print("1. SET and GET of", KEYS, "keys, one operation at a time")
    keys = [f"key:{i}" for i in range(KEYS)]
    value = "v" * 64
    runtime, wf = bs.one_node("RedisCommandNode")

    def ours():
        for k in keys:
            runtime.execute(wf, {"command": "SET", "args": [k, value]})
        for k in keys:
            assert runtime.execute(wf, {"command": "GET", "args": [k]})["results"]["n"]["result"] == value

    client, proc = local_redis()
    if client is None:
        print("   redis-server is not installed: run scripts/deps.sh")
        return
    try:
        def peer():
            for k in keys:
                client.set(k, value)
            for k in keys:
                assert client.get(k) == value.encode()

        ours_s, peer_s = bs.alternate(ours, peer, ROUNDS)
        a = report("RedisCommandNode via Runtime.execute", ours_s)
        p = report("redis-py against redis-server", peer_s)
        print(f"   ours {2 * KEYS / a:,.0f} ops/s, redis-py {2 * KEYS / p:,.0f} ops/s: "
              f"ratio {p / a:.2f}x (goal >= 2x)")
    finally:
        if proc is not None:
            proc.terminate()
            proc.wait()


def python_log_round():
    log, offsets, lock = [], {}, threading.Lock()
    consumed = [0] * THREADS
    payloads = [f"message-{t}".encode() for t in range(THREADS)]

    def produce(t):
        for _ in range(MESSAGES // THREADS):
            with lock:
                log.append({"topic": "t", "key": None, "value": payloads[t], "headers": {},
                            "offset": len(log), "timestamp": time.time_ns() // 1_000_000})

    def consume(t):
        while True:
            with lock:
                start = offsets.get(("t", "g"), 0)
                got = log[start:start + BATCH]
                offsets[("t", "g")] = start + len(got)
            if not got:
                break
            consumed[t] += len(got)

    t0 = time.perf_counter()
    for target in (produce, consume):
        threads = [threading.Thread(target=target, args=(t,)) for t in range(THREADS)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
    took = time.perf_counter() - t0
    assert sum(consumed) == MESSAGES
    return took


def kafka_part():
    print(f"2. {MESSAGES:,} messages produced and consumed by one group, {THREADS} threads")
    ours_s, peer_s = [], []
    for _ in range(ROUNDS):
        [run] = bs.gbench("bench_kafka_store", 1, build=BUILD_DIR)
        ours_s.append(bs.seconds(run))
        peer_s.append(python_log_round())
    a = report("InMemoryKafkaStore (C++)", ours_s)
    p = report("Python list + offsets under a lock", peer_s)
    print(f"   ratio {p / a:.1f}x (goal >= 10x)")


if __name__ == "__main__":
    redis_part()
    kafka_part()

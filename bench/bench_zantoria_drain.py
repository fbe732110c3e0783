"""The activation drain beside a Python peer doing the same work
(QUORVEL_TEST_POSTGRES_URL, scripts/services.sh; the C++ program creates
rag_artifact_activation_events with its key and writes the sink):

  draining 100,000 event lines (ten files) into PostgreSQL, one autocommitted
  row per line:
    - Python: json.loads of each line, then psycopg 3 INSERT ... ON CONFLICT
      DO NOTHING with the same columns; goal: ours at least 1.5x faster;
  corpus coverage over 100,000 and 1,000,000 chunks: goal 10x the chunks in
    at most 12x the time.

QUORVEL_BENCH_PEER_LINES bounds the peer's lines (default all); its time is
compared per line.

    BUILD_DIR=build /usr/bin/python3 bench/bench_zantoria_drain.py
"""
import json
import os
import pathlib
import sys
import time
import uuid

import bench_support as bs

LINES = 100_000
SINK = pathlib.Path("/tmp/qv_bench_drain")


def ours(env):
    times = {}
    for b in bs.gbench("bench_zantoria_drain", 1, env=env, skip_errors=True):
        times[b["run_name"].split("/iterations")[0]] = bs.seconds(b)
    return times


def peer(url, limit):
    import psycopg

    sql = ("INSERT INTO rag_artifact_activation_events (id, artifact_type, artifact_id, agent_id, session_id, "
           "timestamp, activation_schema_version, event_type, lifecycle_moment, observation_tier, producer, "
           "source_file, source_line, tenant_id, created_at, updated_at) VALUES "
           "(%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, now(), now()) ON CONFLICT DO NOTHING")
    tenant = "peer-" + uuid.uuid4().hex
    done = 0
    start = time.perf_counter()
    with psycopg.connect(bs.without_tls(url), autocommit=True) as conn:
        for path in sorted(SINK.glob("*.jsonl")):
            for number, line in enumerate(path.read_text().split("\n"), 1):
                if not line.strip() or done >= limit:
                    continue
                e = json.loads(line)
                conn.execute(sql, (str(uuid.uuid4()), e["artifact_type"], e["artifact_id"], e.get("agent_id"),
                                   e["session_id"], e["timestamp"], e.get("activation_schema_version") or 0,
                                   e.get("event_type") or "ArtifactActivationEvent", e["lifecycle_moment"],
                                   e["observation_tier"], e.get("producer") or "vesk", path.name, number, tenant))
                done += 1
    return (time.perf_counter() - start) / done


def main():
    url = bs.service_url("postgres")
    if not url:
        print("QUORVEL_TEST_POSTGRES_URL is not set")
        return 1
    times = ours(dict(os.environ))
    drain = times.get("BM_DrainPostgres")
    limit = int(os.environ.get("QUORVEL_BENCH_PEER_LINES", LINES))
    per_line = peer(url, limit)
    if drain:
        ratio = per_line / (drain / LINES)
        print(f"drain 100,000 lines: ours {drain:.2f} s ({drain / LINES * 1e6:.0f} us a line), "
              f"python {per_line * 1e6:.0f} us a line over {limit} lines: {ratio:.2f}x "
              f"(goal 1.5x {bs.verdict(ratio >= 1.5)})")
    small, large = times.get("BM_MeasureCorpus/100000"), times.get("BM_MeasureCorpus/1000000")
    if small and large:
        print(f"corpus coverage: 100,000 chunks {small * 1e3:.1f} ms, 1,000,000 {large * 1e3:.1f} ms: "
              f"{large / small:.2f}x (goal at most 12x {bs.verdict(large / small <= 12)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())

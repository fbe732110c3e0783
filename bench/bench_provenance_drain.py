"""drain_artifact_activation_events beside json.loads + psycopg 3 executemany.

The sink: 100,000 activation-event lines in 100 files of 1,000 lines, on
the PostgreSQL test server. Ours is one drain call of a Zantoria connection
into a tenant of its own per round (so every line is a new row). The peer
reads the same files, parses each line with json.loads, checks the same
three closed vocabularies, and writes the same columns (a fresh uuid key,
the same defaults) with one executemany of INSERT ... ON CONFLICT
(tenant_id, source_file, source_line) DO NOTHING, also into a tenant of its
own per round. Both tables are the store's own; the row counts are checked
after each side. Goal: ours at least 1.5x the peer's rate.

Rounds alternate ours and the peer; printed are the median and the spread
(lowest to highest round) per line, and the ratio of the medians.

Run after a build, with the services of scripts/services.sh started:
    PYTHONPATH=python /usr/bin/python3 bench/bench_provenance_drain.py
"""
import json
import os
import tempfile
import uuid

import bench_support as bs
import psycopg
from quorvel import _quorvel as q

ROUNDS = bs.rounds(5)
FILES = 100
LINES = 1_000
TIERS = {"observed", "availability", "self-reported"}
TYPES = {"agent", "skill", "rule", "hook"}
MOMENTS = {"session-start", "pre-tool-use", "post-tool-use", "session-end"}

INSERT = ("INSERT INTO rag_artifact_activation_events (id, artifact_type, artifact_id, agent_id, session_id, "
          "timestamp, activation_schema_version, event_type, lifecycle_moment, observation_tier, producer, "
          "source_file, source_line, tenant_id, created_at, updated_at) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, "
          "%s, %s, %s, %s, %s, %s, now(), now()) ON CONFLICT (tenant_id, source_file, source_line) DO NOTHING")


def write_sink(directory):
    for f in range(FILES):
        with open(os.path.join(directory, f"session-{f:03}.jsonl"), "w") as out:
            for i in range(LINES):
                out.write(json.dumps({"artifact_type": "skill", "artifact_id": f"skill-{i % 37}",
                                      "agent_id": f"agent-{i % 5}", "session_id": f"session-{f}",
                                      "timestamp": "2026-01-02T03:04:05Z", "lifecycle_moment": "pre-tool-use",
                                      "observation_tier": "observed", "activation_schema_version": 1}) + "\n")


def peer_drain(conn, directory, tenant):
    rows, errored = [], 0
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".jsonl"):
            continue
        with open(os.path.join(directory, name)) as f:
            for number, line in enumerate(f, 1):
                try:
                    e = json.loads(line)
                except ValueError:
                    errored += 1
                    continue
                if e.get("observation_tier") not in TIERS or e.get("artifact_type") not in TYPES or \
                        e.get("lifecycle_moment") not in MOMENTS:
                    errored += 1
                    continue
                rows.append((str(uuid.uuid4()), e["artifact_type"], e["artifact_id"], e.get("agent_id"),
                             e["session_id"], e["timestamp"], e.get("activation_schema_version", 0),
                             e.get("event_type", "ArtifactActivationEvent"), e["lifecycle_moment"],
                             e["observation_tier"], e.get("producer", "vesk"), name, number, tenant))
    with conn.cursor() as cur:
        cur.executemany(INSERT, rows)
    conn.commit()
    return len(rows), errored


def main():
    with bs.postgres_scratch_schema("qv_bench_drain") as (admin, scoped, schema):
        zt = q.Zantoria(scoped, auto_migrate=True)
        q.register_rag_provenance_models(zt)
        peer_conn = psycopg.connect(scoped)
        with tempfile.TemporaryDirectory() as sink:
            write_sink(sink)
            total = FILES * LINES
            counter = iter(range(10**6))

            def ours():
                got = q.drain_artifact_activation_events(zt, f"ours-{next(counter)}", sink)
                assert got == {"inserted": total, "skipped_duplicates": 0, "files_processed": FILES, "errored": 0}

            def peer():
                assert peer_drain(peer_conn, sink, f"peer-{next(counter)}") == (total, 0)

            ours_t, peer_t = bs.alternate(ours, peer, ROUNDS)
            count = admin.execute(f"SELECT COUNT(*) FROM {schema}.rag_artifact_activation_events").fetchone()[0]
            assert count == 2 * ROUNDS * total, count
            bs.report_pair(f"activation drain, {FILES} files x {LINES} lines, PostgreSQL", ours_t, peer_t, total,
                           "line", 1.5)
        peer_conn.close()
        zt.close()


if __name__ == "__main__":
    main()

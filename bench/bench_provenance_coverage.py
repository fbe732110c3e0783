"""compute_corpus_coverage beside psycopg 3 fetching the same rows plus Python grouping.

The tenant: 100,000 chunks over 200 sources (500 spans each, every tenth
span fed by a second chunk), 1,000 index entries in the three statuses,
100 accountability anchors, on the PostgreSQL test server. Ours is one
compute_corpus_coverage call with a resolver that answers True. The peer
fetches the same rows of the three tables for the tenant with psycopg 3,
groups the chunks by source in first-seen order, merges equal spans
through a dict keyed by (locator, span) keeping the best state, and runs
the two anchor checks with the same resolver. Both give the same counts,
which is checked first. Goal: ours at least 2x faster.

Rounds alternate ours and the peer; printed are the median and the spread
(lowest to highest round) per chunk, and the ratio of the medians.

Run after a build, with the services of scripts/services.sh started:
    PYTHONPATH=python /usr/bin/python3 bench/bench_provenance_coverage.py
"""
import json

import bench_support as bs
import psycopg
from quorvel import _quorvel as q

ROUNDS = bs.rounds(5)
SOURCES = 200
SPANS = 500
ENTRIES = 1_000
ANCHORS = 100
TENANT = "bench"
STATUSES = ("distilled", "fallback-chunked", "boilerplate-dropped")
COVERED, BOILERPLATE, UNCOVERED = 0, 1, 2


def fill(conn):
    entries = [(f"e{i}", "d", "[]", "[]", STATUSES[i % 3], "public", "team", "scoped", "s1", TENANT)
               for i in range(ENTRIES)]
    chunks = []
    for s in range(SOURCES):
        for p in range(SPANS):
            ref = json.dumps({"source_id": f"src-{s}", "locator": f"sec-{p % 50}", "span": {"start": p, "end": p + 1}})
            key = f"e{(s * SPANS + p) % (ENTRIES + 200)}"  # some keys name no entry: uncovered
            chunks.append((f"c{s}-{p}", "c", ref, key, "[]", "public", TENANT))
            if p % 10 == 0:
                chunks.append((f"c{s}-{p}-b", "c", ref, f"e{p % ENTRIES}", "[]", "public", TENANT))
    anchors = [(f"a{i}", f"\u00a7{i}", json.dumps([f"c0-{i}"] if i % 2 else []),
                "distilled" if i % 3 else "hand-authored", TENANT) for i in range(ANCHORS)]
    with conn.cursor() as cur:
        cur.executemany("INSERT INTO rag_index_entries (id, description, chunk_refs, accountability_anchors, "
                        "coverage_status, classification, owning_level, cascade_scope, distill_session, tenant_id, "
                        "created_at, updated_at) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, now(), now())", entries)
        cur.executemany("INSERT INTO rag_chunks (id, content, source_ref, index_key, accountability_anchors, "
                        "sensitivity, tenant_id, created_at, updated_at) VALUES (%s, %s, %s, %s, %s, %s, %s, now(), "
                        "now())", chunks)
        cur.executemany("INSERT INTO rag_accountability_anchors (id, anchor, chunk_refs, origin, tenant_id, "
                        "created_at, updated_at) VALUES (%s, %s, %s, %s, %s, now(), now())", anchors)
    conn.commit()
    return len(chunks)


def as_json(v):
    return json.loads(v) if isinstance(v, str) else v


def peer_corpus(conn, resolver):
    with conn.cursor() as cur:
        chunks = cur.execute("SELECT index_key, source_ref FROM rag_chunks WHERE tenant_id = %s", (TENANT,)).fetchall()
        statuses = dict(cur.execute("SELECT id, coverage_status FROM rag_index_entries WHERE tenant_id = %s",
                                    (TENANT,)).fetchall())
        anchors = cur.execute("SELECT id, anchor, chunk_refs, origin FROM rag_accountability_anchors "
                              "WHERE tenant_id = %s", (TENANT,)).fetchall()
    by_source = {}
    for key, ref in chunks:
        ref = as_json(ref)
        status = statuses.get(key)
        state = UNCOVERED if status is None else BOILERPLATE if status == "boilerplate-dropped" else COVERED
        spans = by_source.setdefault(ref["source_id"], {})
        span_key = (ref["locator"], json.dumps(ref["span"], sort_keys=True))
        if state < spans.get(span_key, 3):
            spans[span_key] = state
    sources = []
    for source, spans in by_source.items():
        states = list(spans.values())
        covered, uncovered = states.count(COVERED), states.count(UNCOVERED)
        sources.append((source, covered, states.count(BOILERPLATE), uncovered))
    decoded = [(i, a, as_json(refs), o) for i, a, refs, o in anchors]
    orphaned = [i for i, a, refs, o in decoded if refs and not resolver(a)]
    unbacked = [i for i, a, refs, o in decoded if o == "distilled" and not refs]
    return sources, orphaned, unbacked


def main():
    with bs.postgres_scratch_schema("qv_bench_cov") as (_, scoped, _schema):
        ex = q.ZantoriaExpress(scoped)
        q.register_rag_provenance_models_express(ex)
        peer_conn = psycopg.connect(scoped)
        total = fill(peer_conn)

        def resolver(anchor):
            return True

        ours_result = q.compute_corpus_coverage(ex, TENANT, "bench", resolver)
        peer_result = peer_corpus(peer_conn, resolver)
        assert sorted((s["source_id"], s["covered_span_count"], s["boilerplate_span_count"],
                       len(s["uncovered_spans"])) for s in ours_result["sources"]) == sorted(peer_result[0])
        assert [a["id"] for a in ours_result["accountability"]["unbacked"]] == peer_result[2]

        ours_t, peer_t = bs.alternate(lambda: q.compute_corpus_coverage(ex, TENANT, "bench", resolver),
                                      lambda: peer_corpus(peer_conn, resolver), ROUNDS)
        bs.report_pair(f"compute_corpus_coverage, {total} chunks over {SOURCES} sources, PostgreSQL", ours_t, peer_t,
                       total, "chunk", 2)
        peer_conn.close()
        ex.close()


if __name__ == "__main__":
    main()

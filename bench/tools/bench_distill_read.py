"""The distiller's read side and its ranking metrics beside plain Python.

1. retrieve_ranked over 10,000 description embeddings of 384 dimensions on
   SQLite: a landed ingest of two clusters (three chunks) plus 10,000 more
   description embeddings whose clusters have no row. Ours is
   GovernedDistiller.retrieve_ranked(query, 5); the peer is the same read
   written with sqlite3 and numpy: the description embeddings of the space
   and tenant listed, each vector literal decoded, cosine-ranked, the top 5
   index entries read, the chunk ledger built, the chunk embeddings listed,
   each chunk row read and gated (clearance, cascade), an anchor resolved
   and the survivors fine-ranked. Goal: ours at least 3x faster.
2. RankingEval.evaluate of 10,000 queries (10 retrieved, 3 relevant, graded
   scores, token counts) beside the same metrics as a pure-Python loop.
   Goal: ours at least 5x faster.

Held equal first: both sides return the same chunk ids (part 1) and the
same report (part 2). Each part runs several rounds, ours and the peer
alternating; it prints the median and spread of each and the ratio.

Run after a build: /usr/bin/python3 bench/tools/bench_distill_read.py [retrieve] [ranking]
"""
import json
import math
import os
import random
import sqlite3
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

sys.path.insert(0, os.path.join(bs.ROOT, "python"))
from quorvel import _quorvel as q  # noqa: E402

ROUNDS = bs.rounds(7)
DIM = 384
EXTRA = 10_000
TENANT = "acme"
SPACE = "distill-v1"
DOC = {"source_id": "doc-1", "locator": "a.md", "content": "Hello world!Second part of it."}
REPLY = ('{"clusters":[{"description":"greeting","anchor":"a.md#Hello","chunks":[[0,12]]},'
         '{"description":"the rest","anchor":"a.md#Rest","chunks":[[12,18],[19,30]]}]}')
LEVELS = {"public": 0, "restricted": 1, "confidential": 2, "secret": 3, "top_secret": 4}


def literal(v):
    return "[" + ",".join(repr(float(x)) for x in v) + "]"


def build_store(path):
    rng = random.Random(7)
    d = q.GovernedDistiller("sqlite://" + path, TENANT, "s", "D1-R1", distill_responses=[REPLY],
                            who_clearance=["top_secret"], subtree_label="public", chunk_sensitivity_label="public")
    outcome = d.distill([DOC])
    query = [rng.uniform(-1, 1) for _ in range(DIM)]
    near = lambda: [x + rng.uniform(-0.05, 0.05) for x in query]  # noqa: E731
    writes = [{"target_kind": "description", "target_id": c["cluster_id"], "vector": near()}
              for c in outcome["descriptions"]]
    writes += [{"target_kind": "chunk", "target_id": c["chunk_id"], "vector": near()} for c in outcome["chunks"]]
    d.confirm_with_embeddings(d.staged_ingest_ids()[0], "reviewer", writes)
    conn = sqlite3.connect(path)
    cols = [r[1] for r in conn.execute("PRAGMA table_info(rag_embeddings)")]
    template = dict(zip(cols, conn.execute("SELECT * FROM rag_embeddings WHERE target_kind = 'description'").fetchone()))
    rows = []
    for i in range(EXTRA):
        row = dict(template)
        row.update(id=f"emb::{SPACE}::description::x{i}", target_id=f"x{i}",
                   vector=literal([rng.uniform(-1, 1) for _ in range(DIM)]))
        rows.append(tuple(row[c] for c in cols))
    conn.executemany(f"INSERT INTO rag_embeddings ({','.join(cols)}) VALUES ({','.join('?' * len(cols))})", rows)
    conn.commit()
    return d, conn, query


def decode(text):
    return np.array([float(x) for x in text.strip()[1:-1].split(",")]) if text.strip()[1:-1].strip() else np.array([])


def python_retrieve(conn, query, top_k, clearance):
    qv = np.array(query)
    rows = conn.execute("SELECT id, target_id, vector FROM rag_embeddings WHERE tenant_id = ? AND space = ? AND "
                        "target_kind = 'description'", (TENANT, SPACE)).fetchall()
    ids = [r[0] for r in rows]
    targets = [r[1] for r in rows]
    m = np.stack([decode(r[2]) for r in rows])
    scores = (m @ qv) / (np.linalg.norm(m, axis=1) * np.linalg.norm(qv))
    order = sorted(range(len(rows)), key=lambda i: (-scores[i], ids[i]))[:top_k]
    entries = []
    for i in order:
        e = conn.execute("SELECT description, coverage_status, chunk_refs, classification, owning_level, "
                         "cascade_scope FROM rag_index_entries WHERE tenant_id = ? AND id = ?",
                         (TENANT, targets[i])).fetchone()
        if e:
            entries.append(e)
    ledger = {}
    for desc, status, refs, cls, owning, scope in entries:
        level = LEVELS.get(cls, 4)
        ok = scope == "generic" or owning == "build"  # the distiller's owning level
        for ref in json.loads(refs):
            if ref not in ledger:
                ledger[ref] = [desc, status, level, ok]
            else:
                ledger[ref][2] = max(ledger[ref][2], level)
                ledger[ref][3] = ledger[ref][3] and ok
    if not ledger:
        return []
    marks = ",".join("?" * len(ledger))
    vectors = {t: decode(v) for t, v in conn.execute(
        f"SELECT target_id, vector FROM rag_embeddings WHERE tenant_id = ? AND space = ? AND target_kind = 'chunk' "
        f"AND target_id IN ({marks})", (TENANT, SPACE, *ledger))}
    hits = []
    for cid, (desc, status, level, ok) in ledger.items():
        c = conn.execute("SELECT accountability_anchors, sensitivity FROM rag_chunks WHERE tenant_id = ? AND id = ?",
                         (TENANT, cid)).fetchone()
        if not c:
            continue
        effective = max(level, LEVELS.get(c[1], 4))
        if effective > clearance or not ok or cid not in vectors:
            continue
        anchor = None
        for a in json.loads(c[0]):
            o = conn.execute("SELECT origin FROM rag_accountability_anchors WHERE tenant_id = ? AND id = ?",
                             (TENANT, a)).fetchone()
            if o and o[0] in ("distilled", "hand-authored"):
                anchor = (a, o[0])
                break
        if anchor is None:
            raise RuntimeError("unresolved anchor")
        v = vectors[cid]
        hits.append((cid, float(v @ qv / (np.linalg.norm(v) * np.linalg.norm(qv))), anchor, desc, status))
    hits.sort(key=lambda h: -h[1])
    return hits


def part_retrieve():
    print("retrieve_ranked over 10,000 description embeddings of 384 dimensions (SQLite)")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "d.db")
        d, conn, query = build_store(path)
        q.set_caller_clearance(q.DataClassification.pii())
        ours = [r["chunk_id"] for r in d.retrieve_ranked(query, 5)["ranked"]]
        peer = [h[0] for h in python_retrieve(conn, query, 5, 3)]
        bs.require_equal(ours == peer and len(ours) == 3, "ranked chunk ids")
        t_ours, t_peer = bs.alternate(lambda: d.retrieve_ranked(query, 5), lambda: python_retrieve(conn, query, 5, 3),
                                      ROUNDS)
        print_pair(t_ours, t_peer, 3)
        conn.close()


def python_report(k, batch):
    recall_s = recall_n = prec_s = rr_s = ndcg_s = ndcg_n = util_s = util_n = 0
    for e in batch:
        ret, rel = e["retrieved"], e["relevant"]
        hits = sum(1 for x in ret[:k] if x in rel)
        if rel:
            recall_s += hits / len(rel)
            recall_n += 1
        prec_s += hits / k
        rr = 0.0
        for i, x in enumerate(ret):
            if x in rel:
                rr = 1 / (i + 1)
                break
        rr_s += rr
        s = e.get("relevance_scores")
        if s is not None:
            c = min(k, len(ret))
            dcg = sum(s[i] / math.log2(i + 2) for i in range(c))
            ideal = sorted(s, reverse=True)
            idcg = sum(ideal[i] / math.log2(i + 2) for i in range(c))
            ndcg_s += 0.0 if idcg == 0 else dcg / idcg
            ndcg_n += 1
        u, r = e.get("context_tokens_used"), e.get("context_tokens_retrieved")
        if u is not None and r:
            util_s += u / r
            util_n += 1
    n = len(batch)
    nan = float("nan")
    return {"recall_at_k_mean": recall_s / recall_n if recall_n else nan, "precision_at_k_mean": prec_s / n,
            "mrr": rr_s / n, "ndcg_at_k_mean": ndcg_s / ndcg_n if ndcg_n else nan,
            "utilization_mean": util_s / util_n if util_n else nan, "k": k, "query_count": n}


def part_ranking():
    print("RankingEval.evaluate of 10,000 queries")
    rng = random.Random(3)
    batch = []
    for i in range(10_000):
        ret = [f"c{rng.randrange(40)}" for _ in range(10)]
        batch.append({"query_id": f"q{i}", "retrieved": ret, "relevant": [f"c{rng.randrange(40)}" for _ in range(3)],
                      "relevance_scores": [float(rng.randrange(4)) for _ in ret], "context_tokens_used": 150,
                      "context_tokens_retrieved": 400})
    ev = q.RankingEval(5)
    ours, peer = ev.evaluate(batch), python_report(5, batch)
    bs.require_equal(all(math.isclose(ours[k], peer[k], rel_tol=1e-12) for k in ours), "report")
    t_ours, t_peer = bs.alternate(lambda: ev.evaluate(batch), lambda: python_report(5, batch), ROUNDS)
    print_pair(t_ours, t_peer, 5)


def print_pair(t_ours, t_peer, goal):
    mo = bs.report_ms("ours", t_ours, digits=2)
    mp = bs.report_ms("peer (Python)", t_peer, digits=2)
    print(f"   speed-up (peer/ours): {mp / mo:.2f}x  goal >= {goal}x  {bs.verdict(mp / mo >= goal, missed='MISSED')}")


if __name__ == "__main__":
    if bs.section_wanted("retrieve"):
        part_retrieve()
    if bs.section_wanted("ranking"):
        part_ranking()

"""Audit anchors, trust-store counts and timestamp tokens from Python.

  anchors   AuditAnchor.verify_hash over 10,000 parsed anchors (a third with
            object metadata) beside Python computing the same canonical
            input (json.dumps(sort_keys, ensure_ascii)) and hashlib.sha256
            over the same parsed dicts. Goal: ours at least 3x faster.
  sqlite    OvexSqlxStore.block_count over 1,000 blocks beside sqlite3's
            SELECT COUNT(*) on one open connection. Goal: ours at most 1.3x
            their time.
  postgres  the same beside psycopg 3 (needs QUORVEL_TEST_POSTGRES_URL).
  tsa       OvexTsaConfig.verify_timestamp_token of one RSA-2048 token
            beside `openssl ts -verify` of the same token and CA, process
            start included. Goal: ours at least 20x faster.

Rounds alternate ours and the peer. Prints the median and spread of each
side and the ratio of the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_ovex_stores_py.py [anchors sqlite postgres tsa]
"""
import hashlib
import json
import os
import sqlite3
import sys
import tempfile
import uuid

import bench_support as bs

from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)
ANCHORS = 10_000
BLOCKS = 1000
COUNTS = 2000
FIELDS = ("anchor_id", "sequence", "previous_hash", "agent_id", "action", "verification_level", "envelope_id",
          "result", "timestamp")


def peer_canonical(inp):
    text = ":".join(str(inp[f]) for f in FIELDS)
    meta = inp.get("metadata")
    if isinstance(meta, dict):
        text += ":" + json.dumps(meta, sort_keys=True, separators=(",", ":"), ensure_ascii=True)
    return text


def peer_verify(doc):
    if hashlib.sha256(peer_canonical(doc["input"]).encode()).hexdigest() != doc["hash"]:
        raise ValueError("hash mismatch")
    return True


def anchor_documents():
    docs, prev = [], "0" * 64
    for i in range(ANCHORS):
        inp = {"anchor_id": f"anchor-{i}", "sequence": i, "previous_hash": prev, "agent_id": f"agent-{i % 17}",
               "action": "tool_call", "verification_level": "AUTO_APPROVED", "envelope_id": f"env-{i % 5}",
               "result": "success", "timestamp": "2026-01-15T10:30:00+00:00",
               "metadata": {"tool": "search", "cost": i, "tags": ["a", "b"]} if i % 3 == 0 else None}
        h = hashlib.sha256(peer_canonical(inp).encode()).hexdigest()
        docs.append({"input": inp, "hash": h})
        prev = h
    return docs


def bench_anchors():
    docs = anchor_documents()
    anchors = [q.AuditAnchor.from_json(json.dumps(d)) for d in docs]
    bs.require_equal(all(a.verify_hash() for a in anchors) and all(peer_verify(d) for d in docs),
                     "both sides verify every anchor")

    def ours():
        for a in anchors:
            a.verify_hash()

    def peer():
        for d in docs:
            peer_verify(d)

    o, p = bs.alternate(ours, peer, ROUNDS)
    bs.report_pair(f"verify_hash of {ANCHORS} anchors beside json + hashlib (goal >= 3x)", o, p, ANCHORS,
                   "anchor", 3)


def insert_blocks(execute):
    for i in range(BLOCKS):
        execute("INSERT INTO trust_chain_blocks (id, agent_id, seq, payload_json, created_at) "
                "VALUES (%s, %s, %s, '{}', 't')", (f"b{i}", f"agent-{i % 10}", i))


def count_pair(label, store, peer_count):
    bs.require_equal(store.block_count() == BLOCKS and peer_count() == BLOCKS, "both sides count every block")
    o, p = [], []
    for _ in range(ROUNDS):
        o.append(bs.per_call(store.block_count, COUNTS))
        p.append(bs.per_call(peer_count, COUNTS))
    bs.report_pair(label, o, p, 1, "count", 1.3, lower_is_goal=True)


def bench_sqlite(tmp):
    path = os.path.join(tmp, "trust.db")
    store = q.OvexSqlxStore(f"sqlite://{path}")
    conn = sqlite3.connect(path)
    for pragma in bs.SQLITE_PRAGMAS:
        conn.execute(pragma)
    insert_blocks(lambda sql, args: conn.execute(sql.replace("%s", "?"), args))
    conn.commit()
    count_pair(f"block_count on SQLite over {BLOCKS} blocks beside sqlite3 (goal <= 1.3x their time)", store,
               lambda: conn.execute("SELECT COUNT(*) AS cnt FROM trust_chain_blocks").fetchone()[0])
    conn.close()


def bench_postgres():
    url = bs.required_postgres_url()
    if not url:
        return
    import psycopg

    schema = "qv_bench_" + uuid.uuid4().hex[:12]
    conn = psycopg.connect(url, autocommit=True)
    conn.execute(f"CREATE SCHEMA {schema}")
    conn.execute(f"SET search_path TO {schema}")
    try:
        store = q.OvexSqlxStore(f"{url}&options=-csearch_path%3D{schema}")
        insert_blocks(lambda sql, args: conn.execute(sql, args))
        count_pair(f"block_count on PostgreSQL over {BLOCKS} blocks beside psycopg 3 (goal <= 1.3x their time)",
                   store, lambda: conn.execute("SELECT COUNT(*) AS cnt FROM trust_chain_blocks").fetchone()[0])
    finally:
        conn.execute(f"DROP SCHEMA {schema} CASCADE")
        conn.close()


def bench_tsa():
    sys.path.insert(0, os.path.join(bs.TEST_KIT, "ovex"))
    import subprocess

    from ovex_tsa_kit import TsaKit

    kit = TsaKit()
    try:
        digest = hashlib.sha256(b"block payload").digest()
        tsa = q.OvexTsaConfig("http://unused", pinned_cert=kit.cert_der("rsa"))
        request, _ = tsa.build_timestamp_request(digest)
        token, gen_time = kit.token(request)
        issued = gen_time.strftime("%Y-%m-%dT%H:%M:%SZ")
        token_path, data_path = kit.path("bench-token.der"), kit.path("bench-data")
        with open(token_path, "wb") as f:
            f.write(token)
        peer_cmd = ["openssl", "ts", "-verify", "-token_in", "-in", token_path, "-digest", digest.hex(), "-CAfile",
                    kit.path("ca.pem"), "-untrusted", kit.path("rsa.pem")]

        def peer():
            return subprocess.run(peer_cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0

        bs.require_equal(tsa.verify_timestamp_token(token, digest, issued) and peer(), "both sides verify the token")
        o, p = [], []
        for _ in range(ROUNDS):
            o.append(bs.per_call(lambda: tsa.verify_timestamp_token(token, digest, issued), 200))
            p.append(bs.per_call(peer, 5))
        bs.report_pair("verify_timestamp_token of an RSA-2048 token beside openssl ts -verify, process start "
                       "included (goal >= 20x)", o, p, 1, "token", 20)
    finally:
        kit.close()


def main():
    print(f"ovex stores and anchors from Python, {ROUNDS} rounds, load {os.getloadavg()[0]:.1f}")
    with tempfile.TemporaryDirectory() as tmp:
        if bs.section_wanted("anchors"):
            bench_anchors()
        if bs.section_wanted("sqlite"):
            bench_sqlite(tmp)
        if bs.section_wanted("postgres"):
            bench_postgres()
        if bs.section_wanted("tsa"):
            bench_tsa()


if __name__ == "__main__":
    main()

"""Time-stamp token verification and the SQL trust store's block_count
beside `openssl ts -verify` and Python's sqlite3.

Our side is the C++ program bench_ovex_trust (Google Benchmark); the files
both sides read are made here: a test CA and an RSA-2048 TSA made by the
openssl command, one token from `openssl ts -reply`, and a SQLite file
holding 1,000 trust blocks. Rounds alternate.

  verify       verify_timestamp_token beside `openssl ts -verify` of the same
               token against the same CA, process start included (users of
               the command pay it). Goal: ours at least 20x faster.
  block_count  SqlxStore.block_count on SQLite beside sqlite3 running the
               same statement on an open connection, from a coroutine (the
               statement hops to the pool's threads) and from a blocking
               caller that runs it in place. Goal: at least 1x.

Run after a build: /usr/bin/python3 bench/bench_ovex_trust.py
"""
import hashlib
import os
import sqlite3
import subprocess
import tempfile

import bench_support as bs

ROUNDS = bs.rounds(5)

TSA_CNF = """[ tsa ]
default_tsa = tsa_config1
[ tsa_config1 ]
serial = {d}/serial
crypto_device = builtin
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
ess_cert_id_alg = sha256
"""


def sh(*args):
    subprocess.run(args, check=True, capture_output=True)


def make_files(d):
    sh("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem",
       "-days", "2", "-subj", "/CN=qv-bench-ca", "-addext", "basicConstraints=critical,CA:TRUE")
    with open(f"{d}/tsa.ext", "w") as f:
        f.write("extendedKeyUsage=critical,timeStamping\nbasicConstraints=CA:FALSE\n")
    sh("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", f"{d}/tsa.key")
    sh("openssl", "req", "-new", "-key", f"{d}/tsa.key", "-out", f"{d}/tsa.csr", "-subj", "/CN=qv-bench-tsa")
    sh("openssl", "x509", "-req", "-in", f"{d}/tsa.csr", "-CA", f"{d}/ca.pem", "-CAkey", f"{d}/ca.key",
       "-CAcreateserial", "-out", f"{d}/tsa.pem", "-days", "2", "-extfile", f"{d}/tsa.ext")
    with open(f"{d}/serial", "w") as f:
        f.write("01\n")
    with open(f"{d}/tsa.cnf", "w") as f:
        f.write(TSA_CNF.format(d=d))
    digest = hashlib.sha256(b"block payload").digest()
    with open(f"{d}/payload.sha256", "wb") as f:
        f.write(digest)
    sh("openssl", "ts", "-query", "-digest", digest.hex(), "-sha256", "-cert", "-no_nonce", "-out", f"{d}/req.der")
    sh("openssl", "ts", "-reply", "-config", f"{d}/tsa.cnf", "-queryfile", f"{d}/req.der", "-signer", f"{d}/tsa.pem",
       "-inkey", f"{d}/tsa.key", "-token_out", "-out", f"{d}/token.der")
    db = sqlite3.connect(f"{d}/trust.db")
    db.execute("CREATE TABLE trust_chain_blocks (id TEXT PRIMARY KEY, agent_id TEXT NOT NULL, seq INTEGER NOT NULL, "
               "payload_json TEXT NOT NULL, created_at TEXT NOT NULL)")
    db.executemany("INSERT INTO trust_chain_blocks VALUES (?, ?, ?, '{}', '2026-01-01T00:00:00Z')",
                   [(f"b{i}", f"agent-{i % 10}", i) for i in range(1000)])
    db.commit()
    db.close()
    return digest


def openssl_verify(d, digest):
    sh("openssl", "ts", "-verify", "-digest", digest.hex(), "-in", f"{d}/token.der", "-token_in",
       "-CAfile", f"{d}/ca.pem", "-untrusted", f"{d}/tsa.pem")


def main():
    ours = {"verify": [], "count": [], "count_in_place": []}
    peers = {"verify": [], "count": []}
    with tempfile.TemporaryDirectory() as d:
        digest = make_files(d)
        db = sqlite3.connect(f"{d}/trust.db")
        assert db.execute("SELECT COUNT(*) as cnt FROM trust_chain_blocks").fetchone()[0] == 1000
        for _ in range(ROUNDS):
            runs = bs.by_run(bs.gbench("bench_ovex_trust", 1, env={"QUORVEL_BENCH_TRUST_DIR": d}))
            ours["verify"] += runs["BM_VerifyToken"]
            ours["count"] += runs["BM_SqliteBlockCount/0"]
            ours["count_in_place"] += runs["BM_SqliteBlockCount/1"]
            peers["verify"].append(bs.per_call(lambda: openssl_verify(d, digest), 20))
            peers["count"].append(bs.per_call(
                lambda: db.execute("SELECT COUNT(*) as cnt FROM trust_chain_blocks").fetchone()[0], 2000))
        db.close()
    print(f"trust stores and timestamps, {ROUNDS} rounds")
    bs.report_pair("verify_timestamp_token beside openssl ts -verify, process start included (goal >= 20x)",
                   ours["verify"], peers["verify"], 1, "token", 20)
    bs.report_pair("SqlxStore.block_count on SQLite beside sqlite3 (goal >= 1x)",
                   ours["count"], peers["count"], 1, "count", 1)
    bs.report_pair("the same, run in place by a blocking caller (goal >= 1x)",
                   ours["count_in_place"], peers["count"], 1, "count", 1)


if __name__ == "__main__":
    main()

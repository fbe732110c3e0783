"""apply_read_classification over many records beside the same masking in
pure Python.

A 20-field model (the key, five Public fields, four PII fields hashed, four
GDPR fields shown by their last four characters, three Sensitive fields
redacted and three fields without a classification, which count
HighlyConfidential) and 10^5 records of it, masked at clearance Internal.
Ours calls apply_read_classification once per record; the peer is a Python
loop doing the same work per record: a dict comprehension over the record's
keys in byte order, hashlib.sha256 for the hashed fields, slicing for the
last four and the redaction text for the rest. Both produce equal results
(checked before timing). Goal: ours at least 5x faster.

Several rounds, ours and the peer alternating; it prints the median and the
spread (lowest to highest round) of each per record and the ratio of the
medians (peer time / our time: above 1 means ours is faster).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_read_classification.py
(QUORVEL_BENCH_RECORDS and QUORVEL_BENCH_ROUNDS change the sizes).
"""
import hashlib
import os
import random

import bench_support as bs
from quorvel import _quorvel as q

RECORDS = int(os.environ.get("QUORVEL_BENCH_RECORDS", "100000"))
ROUNDS = bs.rounds(5)
DC, MS, FT = q.DataClassification, q.MaskingStrategy, q.FieldType

# (name, level or None, strategy) for the 19 fields after the key.
FIELDS = (
    [(f"pub{i}", 0, None) for i in range(5)]
    + [(f"pii{i}", 3, "hash") for i in range(4)]
    + [(f"gdpr{i}", 4, "last_four") for i in range(4)]
    + [(f"sens{i}", 2, "redact") for i in range(3)]
    + [(f"free{i}", None, None) for i in range(3)]
)
LEVELS = ["public", "internal", "sensitive", "pii", "gdpr", "highly_confidential"]
CLEARANCE = 1  # internal


def model():
    m = q.ModelDefinition("BenchUser", "bench_users")
    m.field("id", FT.integer(), primary_key=True)
    for name, level, strategy in FIELDS:
        m.field(name, FT.text(), classification=None if level is None else getattr(DC, LEVELS[level])(),
                masking=None if strategy is None else getattr(MS, strategy)())
    return m


def records(n):
    rng = random.Random(7)
    out = []
    for i in range(n):
        r = {"id": i}
        for name, _, _ in FIELDS:
            r[name] = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz0123456789") for _ in range(rng.randint(6, 24)))
        out.append(r)
    return out


# The peer's view of the model: the level each field counts at (the key
# Public, unclassified fields HighlyConfidential) and its masking.
PEER_LEVEL = {"id": 0, **{name: (5 if level is None else level) for name, level, _ in FIELDS}}
PEER_STRATEGY = {name: strategy for name, _, strategy in FIELDS}


def peer_mask(value, strategy):
    text = value if isinstance(value, str) else str(value)
    if strategy == "hash":
        return hashlib.sha256(text.encode()).hexdigest()
    if strategy == "last_four":
        return text if len(text) <= 4 else "*" * (len(text) - 4) + text[-4:]
    return "[REDACTED]"


def peer_one(record):
    return {k: (v if PEER_LEVEL.get(k, -1) <= CLEARANCE else peer_mask(v, PEER_STRATEGY.get(k)))
            for k, v in sorted(record.items())}


def main():
    m = model()
    data = records(RECORDS)
    q.set_caller_clearance(DC.internal())
    try:
        apply = q.apply_read_classification
        for r in data[:200]:
            mine, theirs = apply(m, r), peer_one(r)
            assert mine == theirs and list(mine) == list(theirs), (mine, theirs)

        def ours_fn():
            for r in data:
                apply(m, r)

        def peer_fn():
            for r in data:
                peer_one(r)

        ours_fn(), peer_fn()  # warm-up
        ours, peer = bs.alternate(ours_fn, peer_fn, ROUNDS)
        bs.report_pair(f"apply_read_classification, 20 fields x {RECORDS} records, clearance internal, "
                       "vs a Python loop (hashlib, dict comprehension)", ours, peer, RECORDS, "record", 5)
    finally:
        q.reset_caller_clearance()


if __name__ == "__main__":
    main()

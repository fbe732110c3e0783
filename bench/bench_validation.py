"""The validation layer and the regular-expression validator beside plain
Python doing the same work.

1. Layer: ValidationLayer.validate over 100,000 record dicts under six rules
   (two lengths, two patterns, a range and a set of allowed texts; about a
   third of the records break one rule or more) beside a pure-Python loop
   that applies the same rules and builds the same report dicts (checked
   equal before timing). Goal: ours at least 3x faster.
2. Pattern: PatternValidator.validate over 100,000 e-mail-like strings
   (a quarter not matching) beside the same loop calling re.search with the
   pattern text (the re module's cache) and, for reference, the compiled
   pattern's search. Goal: ours at most 1.5x re.search's time.

Each part runs several rounds, ours and the peer alternating; it prints the
median and the spread (lowest to highest round) of each and the ratio of
the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_validation.py
"""
import random
import re

import bench_support as bs
from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)
RECORDS = 100_000
STRINGS = 100_000
STATUSES = ["active", "inactive", "pending"]


def make_records(rng):
    out = []
    for i in range(RECORDS):
        bad = rng.random() < 0.35
        which = rng.randint(0, 5) if bad else -1
        out.append({
            "id": i,
            "name": "A" if which == 0 else "n" * 60 if which == 1 else f"user-{i}",
            "email": f"user{i}example.org" if which == 2 else f"user{i}@example.org",
            "age": -3 if which == 3 else rng.randint(0, 120) + (0.5 if i % 2 else 0),
            "status": "archived" if which == 4 else STATUSES[i % 3],
            "code": f"X{i}" if which == 5 else f"U{i:06d}",
            "note": None,
        })
    return out


RULES = [
    ("name", "min_length", 2),
    ("name", "max_length", 50),
    ("email", "pattern", "*@*.*"),
    ("age", "range", [0, 150]),
    ("status", "one_of", STATUSES),
    ("code", "pattern", "^U"),
]


def ours_layer():
    layer = q.ValidationLayer()
    for field, rule, value in RULES:
        layer.add_rule("User", field, rule, value)
    return layer


def plain(x):
    """Integers as written, floats in their shortest form without a fraction when whole."""
    if isinstance(x, int):
        return str(x)
    return str(int(x)) if x == int(x) else repr(x)


def pieces_in_order(p, s):
    at = 0
    for piece in p.split("*"):
        if piece:
            found = s.find(piece, at)
            if found < 0:
                return False
            at = found + len(piece)
    return True


def python_validate(data):
    """The same six rules in plain Python, with the same reports."""
    out = []
    v = data.get("name")
    if v is not None:
        n = len(v.encode())
        if n < 2:
            out.append({"field": "name", "rule": "min_length", "message": f"value length {n} is less than minimum 2"})
        if n > 50:
            out.append({"field": "name", "rule": "max_length", "message": f"value length {n} exceeds maximum 50"})
    v = data.get("email")
    if v is not None and not pieces_in_order("*@*.*", v):
        out.append({"field": "email", "rule": "pattern", "message": f"value '{v}' does not match pattern '*@*.*'"})
    v = data.get("age")
    if v is not None and (v < 0 or v > 150):
        out.append({"field": "age", "rule": "range", "message": f"value {plain(v)} is outside range [0, 150]"})
    v = data.get("status")
    if v is not None and v not in STATUSES:
        out.append({"field": "status", "rule": "one_of",
                    "message": f"value '{v}' is not one of: [{', '.join(STATUSES)}]"})
    v = data.get("code")
    if v is not None and not v.startswith("U"):
        out.append({"field": "code", "rule": "pattern", "message": f"value '{v}' does not match pattern '^U'"})
    return out


PATTERN = r"^[\w.+-]+@[\w-]+\.[\w.-]+$"


def make_strings(rng):
    out = []
    for i in range(STRINGS):
        user = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz0123456789._") for _ in range(rng.randint(4, 14)))
        out.append(f"{user} at example.org" if i % 4 == 0 else f"{user}@example{i % 97}.org")
    return out


def main():
    rng = random.Random(23)
    records = make_records(rng)
    layer = ours_layer()
    validate = layer.validate
    ours_reports = [validate("User", r) for r in records]
    assert ours_reports == [python_validate(r) for r in records], "the peer must report what ours reports"
    assert 0.25 < sum(1 for r in ours_reports if r) / RECORDS < 0.45

    def ours_round():
        for r in records:
            validate("User", r)

    def peer_round():
        for r in records:
            python_validate(r)

    ours, peer = bs.alternate(ours_round, peer_round, ROUNDS)
    bs.report_pair(f"ValidationLayer.validate, {RECORDS} records, 6 rules", ours, peer, RECORDS, "record", 3)

    strings = make_strings(rng)
    pv = q.PatternValidator(PATTERN)
    check = pv.validate
    rx = re.compile(PATTERN)
    assert [check("email", s) is None for s in strings] == [rx.search(s) is not None for s in strings]

    def pattern_round():
        for s in strings:
            check("email", s)

    def search_round():
        search = re.search
        for s in strings:
            search(PATTERN, s)

    def compiled_round():
        search = rx.search
        for s in strings:
            search(s)

    mine, searched, compiled = [], [], []
    for _ in range(ROUNDS):
        mine.append(bs.timed(pattern_round))
        searched.append(bs.timed(search_round))
        compiled.append(bs.timed(compiled_round))
    bs.report_pair(f"PatternValidator.validate beside re.search, {STRINGS} strings", mine, searched, STRINGS,
                   "string", 1.5, lower_is_goal=True)
    bs.report_pair("  the same beside the compiled pattern's search (reference, no goal)", mine, compiled, STRINGS,
                   "string", None)


if __name__ == "__main__":
    main()

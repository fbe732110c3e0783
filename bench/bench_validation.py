"""The validation layer and the regular-expression validator beside plain
Python doing the same work.

1. Layer: ValidationLayer.validate over 100,000 record dicts under six rules
   (two lengths, two patterns, a range and a set of allowed texts; about a
   third of the records break one rule or more) beside two pure-Python
   forms that build the same report dicts (checked equal before timing):
   the loop a Python layer runs (the model's rule table walked field by
   field, each rule's check looked up by its kind, the type checks and
   messages of ours), which carries the goal, ours at least 3x faster; and,
   for reference, the six checks written out by hand for these six rules
   and no others.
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


def type_word(v):
    if isinstance(v, bool):
        return "boolean"
    return {int: "integer", float: "float", str: "string", bytes: "bytes", list: "array", dict: "object"}[type(v)]


def wrong(rule, expected, v):
    return f"rule '{rule}' cannot be evaluated: expected {expected}, got {type_word(v)}"


def check_min_length(v, n):
    if not isinstance(v, str):
        return wrong("min_length", "a string", v)
    size = len(v.encode())
    return None if size >= n else f"value length {size} is less than minimum {n}"


def check_max_length(v, n):
    if not isinstance(v, str):
        return wrong("max_length", "a string", v)
    size = len(v.encode())
    return None if size <= n else f"value length {size} exceeds maximum {n}"


def pattern_matches(p, s):
    if p.startswith("^") and len(p) > 1 and p.endswith("$"):
        return s == p[1:-1]
    if p.startswith("^"):
        return s.startswith(p[1:])
    if p.endswith("$"):
        return s.endswith(p[:-1])
    if "*" in p:
        return pieces_in_order(p, s)
    return p in s


def check_pattern(v, p):
    if not isinstance(v, str):
        return wrong("pattern", "a string", v)
    return None if pattern_matches(p, v) else f"value '{v}' does not match pattern '{p}'"


def check_range(v, bounds):
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        return wrong("range", "a number", v)
    lo, hi = bounds
    x = float(v)
    if not (lo > x) and not (x > hi):
        return None
    return f"value {plain(v)} is outside range [{plain(float(lo))}, {plain(float(hi))}]"


def check_one_of(v, allowed):
    if not isinstance(v, str):
        return wrong("one_of", "a string", v)
    return None if v in allowed else f"value '{v}' is not one of: [{', '.join(allowed)}]"


CHECKS = {"min_length": check_min_length, "max_length": check_max_length, "pattern": check_pattern,
          "range": check_range, "one_of": check_one_of}


class PythonLayer:
    """A validation layer in plain Python: per model, per field, the rules in order."""

    def __init__(self):
        self.models = {}

    def add_rule(self, model, field, kind, param):
        self.models.setdefault(model, {}).setdefault(field, []).append((kind, CHECKS[kind], param))

    def validate(self, model, data):
        out = []
        for field, rules in self.models.get(model, {}).items():
            v = data.get(field)
            if v is None:
                continue
            for kind, check, param in rules:
                message = check(v, param)
                if message is not None:
                    out.append({"field": field, "rule": kind, "message": message})
        return out


def python_validate(data):
    """The same six rules written out by hand, with the same reports."""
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
    py_layer = PythonLayer()
    for field, rule, value in RULES:
        py_layer.add_rule("User", field, rule, value)
    py_validate = py_layer.validate
    ours_reports = [validate("User", r) for r in records]
    assert ours_reports == [py_validate("User", r) for r in records], "the peer must report what ours reports"
    assert ours_reports == [python_validate(r) for r in records], "the peer must report what ours reports"
    assert 0.25 < sum(1 for r in ours_reports if r) / RECORDS < 0.45

    def ours_round():
        for r in records:
            validate("User", r)

    def layer_round():
        for r in records:
            py_validate("User", r)

    def by_hand_round():
        for r in records:
            python_validate(r)

    ours, layer_times, by_hand = [], [], []
    for _ in range(ROUNDS):
        ours.append(bs.timed(ours_round))
        layer_times.append(bs.timed(layer_round))
        by_hand.append(bs.timed(by_hand_round))
    bs.report_pair(f"ValidationLayer.validate beside a Python layer's loop, {RECORDS} records, 6 rules", ours,
                   layer_times, RECORDS, "record", 3)
    bs.report_pair("  the same beside the six checks written out by hand (reference, no goal)", ours, by_hand,
                   RECORDS, "record", None)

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

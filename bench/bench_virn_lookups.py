"""Address parsing and role-id resolution from Python beside the same work
in plain Python.

  parse    VirnAddress.parse of a six-segment address (shape check, parse,
           normalised text) beside a Python parser with the same rules: the
           allowlist and length check, the split, the type letter and
           number of each segment, the D/T-before-R grammar, the
           normalised text. Goal: ours at least 3x faster.
  resolve  VirnGovernanceEngine.resolve_role_id over addresses and role ids
           of a 200-role organisation beside a dict from address to role id
           and a set of role ids. Goal: ours at least 3x faster.

Both sides are checked to give the same answers first. Rounds alternate
ours and the peer; each round is the mean of a run of calls.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_virn_lookups.py [parse resolve]
"""
import json
import os
import re

import bench_support as bs

from quorvel import _quorvel as q

ROUNDS = bs.rounds(9)
CALLS = 20000
TEXT = "d01-r1-t3-r1-r12-r4"

SHAPE = re.compile(r"[A-Za-z0-9_:./-]+")


def peer_parse(text):
    if not text:
        raise ValueError("address: D/T/R address must not be empty")
    if len(text.encode()) > 1024 or not SHAPE.fullmatch(text):
        raise ValueError("address: bad shape")
    pieces = text.split("-")
    if len(pieces) > 100:
        raise ValueError("too many segments")
    segments = []
    for piece in pieces:
        piece = piece.strip()
        if len(piece) < 2:
            raise ValueError("segment must be a type character (D/T/R) followed by a positive integer")
        kind = piece[0].upper()
        if kind not in "DTR":
            raise ValueError("unrecognized node type character")
        number = piece[1:]
        if not number.lstrip("+").isdigit() or not 1 <= int(number) <= 0xFFFFFFFF:
            raise ValueError("invalid sequence number")
        segments.append((kind, int(number)))
    for i, (kind, _) in enumerate(segments):
        if kind != "R" and (i + 1 == len(segments) or segments[i + 1][0] != "R"):
            raise ValueError("segment must be immediately followed by a Role (R) segment")
    return "-".join(f"{kind}{number}" for kind, number in segments)


def organisation(departments=20, roles=10):
    out = []
    for d in range(departments):
        out.append({"id": f"d{d}", "name": f"Dept {d}", "head_role_id": f"h{d}",
                    "roles": [{"id": f"h{d}", "name": "Head"}] +
                             [{"id": f"r{d}_{i}", "name": f"Role {i}"} for i in range(1, roles)]})
    return {"org_id": "bench", "name": "Bench", "departments": out}


def main():
    engine = q.VirnGovernanceEngine(json.dumps(organisation()))
    by_address, role_ids = {}, set()
    for d in range(20):
        by_address[f"D{d + 1}-R1"] = f"h{d}"
        role_ids.add(f"h{d}")
        for i in range(1, 10):
            by_address[f"D{d + 1}-R1-R{i + 1}"] = f"r{d}_{i}"
            role_ids.add(f"r{d}_{i}")
    identifiers = list(by_address)[::7] + sorted(role_ids)[::7] + ["nobody", "D99-R1"]

    def peer_resolve(identifier):
        found = by_address.get(identifier)
        if found is not None:
            return found
        return identifier if identifier in role_ids else None

    bs.require_equal(str(q.VirnAddress.parse(TEXT)) == peer_parse(TEXT), "parse gives the same text")
    bs.require_equal([engine.resolve_role_id(i) for i in identifiers] == [peer_resolve(i) for i in identifiers],
                     "resolve_role_id gives the same ids")

    n = len(identifiers)
    parse = q.VirnAddress.parse
    resolve = engine.resolve_role_id

    def ours_resolve():
        for i in identifiers:
            resolve(i)

    def peer_resolve_all():
        for i in identifiers:
            peer_resolve(i)

    sections = {
        "parse": (lambda: parse(TEXT), lambda: peer_parse(TEXT),
                  "VirnAddress.parse of a six-segment address beside the same parse in Python (goal >= 3x)", 1,
                  CALLS),
        "resolve": (ours_resolve, peer_resolve_all,
                    f"resolve_role_id over {n} identifiers beside a dict and a set (goal >= 3x)", n, CALLS // n),
    }
    print(f"governance lookups from Python, {ROUNDS} rounds, load {os.getloadavg()[0]:.1f}")
    for name, (ours_fn, peer_fn, label, unit_count, calls) in sections.items():
        if not bs.section_wanted(name):
            continue
        ours, peer = [], []
        for _ in range(ROUNDS):
            ours.append(bs.per_call(ours_fn, calls))
            peer.append(bs.per_call(peer_fn, calls))
        bs.report_pair(label, ours, peer, unit_count, "call", 3)


if __name__ == "__main__":
    main()

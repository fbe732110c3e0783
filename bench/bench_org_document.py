"""The organisation document loader beside python3-yaml with the same checks.

One document of 1,000 roles (10 departments of 100), 1,000 envelope entries
(each a full constraint envelope with a financial and a data-access
dimension) and 1,000 clearances is written here and loaded by
bench_org_document (Google Benchmark, one repetition per round). The peer
is yaml.load with CSafeLoader followed by the loader's checks written in
Python (the classification level and vetting state lower-cased against
their names, both envelope addresses parsed by a small segment parser).
Goal: ours at most 1.0x the peer's time. The same program also reports
role-envelope reads of the in-memory store on 1 and 16 threads (goal: at
least 5 million a second on 16).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_org_document.py
"""
import os
import re
import tempfile
import timeit

import yaml

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(7)
LEVELS = {"public", "restricted", "confidential", "secret", "top_secret", "topsecret"}
VETTING = {"pending", "active", "suspended", "expired", "revoked"}
SEGMENT = re.compile(r"^\s*([DdTtRr])\+?(\d+)\s*$")


def document():
    lines = ["org:", "  org_id: acme", "  name: Acme", "  departments:"]
    for d in range(10):
        lines += [f"    - id: d{d}", "      name: Dept", f"      head_role_id: head{d}", "      roles:"]
        for r in range(100):
            lines.append(f"        - {{id: r{d}_{r}, name: Role, reports_to_role_id: head{d}, is_vacant: false}}")
    lines.append("clearances:")
    for i in range(1000):
        lines.append(f"  - {{role_id: r{i}, max_clearance: Secret, vetting_status: Active, compartments: [a, b]}}")
    lines.append("envelopes:")
    for i in range(1000):
        lines += [f"  - role_address: D{i % 10 + 1}-R{i + 1}", "    set_by: D1-R1", "    envelope:",
                  "      envelope_id: 3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c", f"      version: v{i}",
                  "      issued_at: 2024-05-01T12:00:00Z", "      issuer: org",
                  f"      subject: {{subject_type: Agent, id: a{i}}}", "      dimensions:",
                  "        financial: {max_transaction_cents: 100, max_cumulative_cents: 1000,"
                  " approval_threshold_cents: 50, allowed_currencies: [USD, EUR], spending_allowed: true}",
                  "        data_access: {data_classifications: [public, secret], pii_handling: encrypted,"
                  " allowed_data_sources: [db1], denied_data_sources: [raw]}"]
    return "\n".join(lines) + "\n"


def parse_address(text):
    pieces = text.strip().split("-")
    if not text.strip() or len(pieces) > 100:
        return False
    kinds = []
    for p in pieces:
        m = SEGMENT.match(p)
        if not m or int(m.group(2)) == 0:
            return False
        kinds.append(m.group(1).upper())
    for i, k in enumerate(kinds):
        if k in "DT" and (i + 1 == len(kinds) or kinds[i + 1] != "R"):
            return False
    return True


def peer_load(text):
    doc = yaml.load(text, Loader=yaml.CSafeLoader)
    for c in doc.get("clearances") or []:
        if str(c["max_clearance"]).lower() not in LEVELS:
            raise ValueError("level")
        if str(c.get("vetting_status", "active")).lower() not in VETTING:
            raise ValueError("vetting")
    for e in doc.get("envelopes") or []:
        if not parse_address(str(e["role_address"])) or not parse_address(str(e["set_by"])):
            raise ValueError("address")
    return doc


def main():
    text = document()
    with tempfile.NamedTemporaryFile("w", suffix=".yaml", delete=False) as f:
        f.write(text)
        path = f.name
    try:
        records = bs.gbench("bench_org_document", ROUNDS, env={"QUORVEL_ORG_YAML": path}, build=BUILD_DIR)
    finally:
        os.unlink(path)
    runs = bs.by_run(records)
    doc = peer_load(text)
    bs.require_equal(len(doc["envelopes"]) == 1000 and len(doc["clearances"]) == 1000, "the peer reads the document")
    peer = [timeit.timeit(lambda: peer_load(text), number=3) / 3 for _ in range(ROUNDS)]
    print(f"organisation document, {len(text)} bytes")
    bs.compare_peers("load_org_document", runs["BM_LoadOrgDocument"],
                     {"CSafeLoader + checks": (peer, 1.0, "time")}, fmt=bs.fmt_us_ms)
    for name, samples in runs.items():
        if name.startswith("BM_EnvelopeStoreReads"):
            rates = [r["items_per_second"] for r in records if r["run_name"] == name]
            med = sorted(rates)[len(rates) // 2]
            print(f"  {name:<44} {med / 1e6:8.2f} M reads/s  spread {min(rates) / 1e6:.2f} .. {max(rates) / 1e6:.2f}")


if __name__ == "__main__":
    main()

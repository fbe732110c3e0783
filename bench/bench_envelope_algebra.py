"""The effective envelope of a role chain beside the same fold in plain Python.

A chain of eight role envelopes, every dimension present in each (financial
with currencies and a transaction-value facet, operational with a dozen
allowed operations, denials, resource limits and approvals, temporal with
rate limits and a blackout window, data access, communication), composed by
compute_effective_envelope (bench_envelope_algebra, Google Benchmark, one
repetition per round). The peer folds the same chain held as dicts with the
same rules (sorted intersections and unions, the deny-override filter, rate
limits merged by operation, minima, the threshold fold) and must reach the
same composed dimensions. Goals: ours at most 50 us, and at least 20x
faster than the peer.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_envelope_algebra.py
"""
import json
import os
import subprocess
import timeit

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(7)
CLASSES = ["public", "restricted", "confidential", "secret", "top_secret"]
PII = ["none", "anonymized", "pseudonymized", "encrypted", "full_access"]
PERIODS = {"hourly": 0, "daily": 1, "weekly": 2, "monthly": 3}


def chain():
    out = []
    for level in range(8):
        s = 8 - level
        out.append({
            "version": level + 1,
            "thresholds": {"auto_approve": 0.1, "flag": 0.5, "hold": 0.9 - 0.05 * level},
            "financial": {"max_transaction_cents": 1000 * s, "max_cumulative_cents": 10000 * s,
                          "cumulative_period": "daily", "approval_threshold_cents": 100 * s,
                          "allowed_currencies": ["USD", "EUR", "GBP"], "spending_allowed": True,
                          "transaction_value": {"max_cents": 900 * s, "approval_threshold_cents": 50 * s}},
            "operational": {"allowed_operations": [f"op{i}" for i in range(level // 2, 12)],
                            "denied_operations": [f"drop{level}"], "resource_limits": {"cpu": 64 - s, "mem": s},
                            "max_concurrent_operations": 20 - level, "require_approval_for": ["deploy"]},
            "temporal": {"operating_hours": None, "max_duration_seconds": 3600 * s,
                         "rate_limits": [{"operation": "send", "max_count": 100 - s, "window_seconds": 60},
                                         {"operation": "read", "max_count": 1000, "window_seconds": 60}],
                         "blackout_periods": [{"day_of_week": None, "start_time": "00:00", "end_time": "01:00"}]},
            "data_access": {"data_classifications": ["public", "restricted", "confidential"],
                            "pii_handling": "encrypted", "allowed_data_sources": ["db1", "db2", "db3"],
                            "denied_data_sources": ["raw"], "max_data_retention_days": 30},
            "communication": {"allowed_channels": ["email", "slack", "api"], "denied_channels": ["fax"],
                              "allowed_recipients": [], "denied_recipients": ["all"],
                              "require_approval_for_external": level % 2 == 0, "max_message_length": 4096,
                              "content_filters": ["pii"]},
        })
    return out


def allow(a, b):
    if not a:
        return list(b)
    if not b:
        return list(a)
    both = sorted(set(a) & set(b))
    if not both:
        raise ValueError("disjoint")
    return both


def minp(a, b):
    return b if a is None else a if b is None else min(a, b)


def thr(a, b):
    return b if a == 0 else a if b == 0 else min(a, b)


def compose(a, b):
    f, g = a["financial"], b["financial"]
    fa, fb = f.get("transaction_value"), g.get("transaction_value")
    pa, pb = f["cumulative_period"], g["cumulative_period"]
    fin = {"max_transaction_cents": min(f["max_transaction_cents"], g["max_transaction_cents"]),
           "max_cumulative_cents": min(f["max_cumulative_cents"], g["max_cumulative_cents"]),
           "cumulative_period": pb if PERIODS.get(pb.lower(), 4) < PERIODS.get(pa.lower(), 4) else pa,
           "approval_threshold_cents": thr(f["approval_threshold_cents"], g["approval_threshold_cents"]),
           "allowed_currencies": allow(f["allowed_currencies"], g["allowed_currencies"]),
           "spending_allowed": f["spending_allowed"] and g["spending_allowed"],
           "transaction_value": {"max_cents": min(fa["max_cents"], fb["max_cents"]),
                                 "approval_threshold_cents": thr(fa["approval_threshold_cents"],
                                                                 fb["approval_threshold_cents"])}}
    o, p = a["operational"], b["operational"]
    denied = sorted(set(o["denied_operations"]) | set(p["denied_operations"]))
    allowed = allow(o["allowed_operations"], p["allowed_operations"])
    if denied and allowed:
        dset = set(denied)
        kept = [x for x in allowed if x not in dset]
        if not kept:
            raise ValueError("deny override")
        allowed = kept
    limits = dict(o["resource_limits"])
    for k, v in sorted(p["resource_limits"].items()):
        limits[k] = min(limits[k], v) if k in limits else v
    op = {"allowed_operations": allowed, "denied_operations": denied,
          "resource_limits": dict(sorted(limits.items())),
          "max_concurrent_operations": minp(o["max_concurrent_operations"], p["max_concurrent_operations"]),
          "require_approval_for": sorted(set(o["require_approval_for"]) | set(p["require_approval_for"]))}
    t, u = a["temporal"], b["temporal"]
    rates = {}
    for r in t["rate_limits"]:
        rates[r["operation"]] = r
    for r in u["rate_limits"]:
        if r["operation"] not in rates or r["max_count"] < rates[r["operation"]]["max_count"]:
            rates[r["operation"]] = r
    tem = {"operating_hours": t["operating_hours"] or u["operating_hours"],
           "max_duration_seconds": minp(t["max_duration_seconds"], u["max_duration_seconds"]),
           "rate_limits": [dict(rates[k]) for k in sorted(rates)],
           "blackout_periods": t["blackout_periods"] + u["blackout_periods"]}
    d, e = a["data_access"], b["data_access"]
    both = set(d["data_classifications"]) & set(e["data_classifications"])
    da = {"data_classifications": [c for c in CLASSES if c in both],
          "pii_handling": PII[min(PII.index(d["pii_handling"]), PII.index(e["pii_handling"]))],
          "allowed_data_sources": allow(d["allowed_data_sources"], e["allowed_data_sources"]),
          "denied_data_sources": sorted(set(d["denied_data_sources"]) | set(e["denied_data_sources"])),
          "max_data_retention_days": minp(d["max_data_retention_days"], e["max_data_retention_days"])}
    c, k = a["communication"], b["communication"]
    com = {"allowed_channels": allow(c["allowed_channels"], k["allowed_channels"]),
           "denied_channels": sorted(set(c["denied_channels"]) | set(k["denied_channels"])),
           "allowed_recipients": allow(c["allowed_recipients"], k["allowed_recipients"]),
           "denied_recipients": sorted(set(c["denied_recipients"]) | set(k["denied_recipients"])),
           "require_approval_for_external": c["require_approval_for_external"] or k["require_approval_for_external"],
           "max_message_length": minp(c["max_message_length"], k["max_message_length"]),
           "content_filters": sorted(set(c["content_filters"]) | set(k["content_filters"]))}
    ta, tb = a["thresholds"], b["thresholds"]
    th = {key: min(ta[key], tb[key]) for key in ("auto_approve", "flag", "hold")}
    return {"financial": fin, "operational": op, "temporal": tem, "data_access": da, "communication": com,
            "thresholds": th}


def effective(roles):
    acc = roles[0]
    for r in roles[1:]:
        acc = compose(acc, r)
    return acc


def main():
    roles = chain()
    ours = json.loads(subprocess.run([bs.binary("bench_envelope_algebra", BUILD_DIR), "--print-effective"],
                                     capture_output=True, text=True, check=True).stdout)
    peer = effective(roles)
    peer_dims = {k: peer[k] for k in ("financial", "operational", "temporal", "data_access", "communication")}
    bs.require_equal(ours == peer_dims, "composed dimensions of both sides")
    runs = bs.by_run(bs.gbench("bench_envelope_algebra", ROUNDS, build=BUILD_DIR))
    peer_times = [timeit.timeit(lambda: effective(roles), number=2000) / 2000 for _ in range(ROUNDS)]
    print("effective envelope of an 8-envelope chain, five dimensions each")
    mine = bs.compare_peers("compute_effective_envelope", runs["BM_EffectiveEnvelope8"],
                            {"plain Python fold over dicts": (peer_times, 20, "rate")})
    print(f"    ours <= 50 us: {bs.verdict(mine <= 50e-6, missed='MISSED')}")


if __name__ == "__main__":
    main()

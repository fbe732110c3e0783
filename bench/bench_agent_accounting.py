"""The agent framework's cost tracker and manifest reader beside Python.

1. Cost: one CostTracker::record (per-model prices, a budget limit, running
   totals, a record log) beside a Python tracker of the same rules: prices
   in a dict with a default, a threading.Lock around the totals and the
   log, round() to microdollars, the same limit check. Goal: ours at least
   10x faster.
2. Manifest: one AgentManifest::from_toml_str of a full manifest beside
   tomllib.loads of the same text plus the same checks (required fields,
   types, non-negative budget, non-empty names). Goal: ours at least 3x.

Ours is bench_agent_accounting (Google Benchmark, one repetition per
round). Each part runs several rounds, ours and the peer alternating; it
prints the median and the spread of each and the ratio of the medians.

Run after a build: /usr/bin/python3 bench/bench_agent_accounting.py
"""
import datetime
import math
import os
import threading
import time
import tomllib

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(5)

MANIFEST = '''name = "research-agent"
version = "1.4.2"
module = "agents.research"
class_name = "ResearchAgent"
description = "Finds and summarises sources for a question."
capabilities = ["research", "summarise", "cite"]
tools = ["web_search", "fetch_page", "pdf_reader"]
models = ["gpt-4o", "claude-3-5-sonnet"]

[governance]
posture = "Supervised"
constraints = "envelopes/research.toml"
max_budget_microdollars = 5000000
'''


class PyCostTracker:
    def __init__(self, prices, default, limit):
        self.prices, self.default, self.limit = prices, default, limit
        self.lock = threading.Lock()
        self.total = self.prompt = self.completion = self.requests = 0
        self.records = []

    def record(self, model, prompt, completion):
        price = self.prices.get(model, self.default)
        if price is None:
            raise ValueError(f"unknown model with no default pricing: {model}")
        cost_usd = prompt * price[0] + completion * price[1]
        if not math.isfinite(cost_usd) or cost_usd > 18446744073709.55:
            raise ValueError("amount not representable")
        cost = max(0, int(math.floor(cost_usd * 1e6 + 0.5)))
        with self.lock:
            new = self.total + cost
            if self.limit is not None and int(self.limit * 1e6) < new:
                raise ValueError(f"budget exceeded: spent ${new / 1e6:.6f}, limit ${self.limit:.6f}")
            self.total = new
            self.prompt += prompt
            self.completion += completion
            self.requests += 1
            rec = (model, prompt, completion, cost_usd, datetime.datetime.now(datetime.timezone.utc))
            self.records.append(rec)
        return rec


def peer_cost(n):
    t = PyCostTracker({"gpt-4o": (2.5e-6, 1e-5), "claude-3-5-sonnet": (3e-6, 1.5e-5)}, (1e-6, 2e-6), 1e12)
    start = time.perf_counter()
    for _ in range(n):
        t.record("gpt-4o", 1200, 300)
    return (time.perf_counter() - start) / n


def check_manifest(doc):
    def text(key, required):
        if key not in doc:
            if required:
                raise ValueError(f"missing field `{key}`")
            return None
        if not isinstance(doc[key], str):
            raise ValueError(f"invalid type for key `{key}`")
        return doc[key]

    def texts(key):
        v = doc.get(key, [])
        if not isinstance(v, list) or not all(isinstance(x, str) for x in v):
            raise ValueError(f"invalid type for key `{key}`")
        return list(v)

    fields = {k: text(k, True) for k in ("name", "version", "module", "class_name")}
    fields["description"] = text("description", False)
    for k in ("capabilities", "tools", "models"):
        fields[k] = texts(k)
    gov = doc.get("governance")
    if gov is not None:
        if not isinstance(gov, dict):
            raise ValueError("invalid type for key `governance`")
        budget = gov.get("max_budget_microdollars")
        if budget is not None and (not isinstance(budget, int) or budget < 0):
            raise ValueError("invalid value for key `governance.max_budget_microdollars`")
        fields["governance"] = {k: gov.get(k) for k in ("posture", "constraints", "max_budget_microdollars")}
    for k in ("name", "version", "module", "class_name"):
        if not fields[k].strip():
            raise ValueError(f"'{k}' must not be empty")
    return fields


def peer_manifest(n):
    start = time.perf_counter()
    for _ in range(n):
        check_manifest(tomllib.loads(MANIFEST))
    return (time.perf_counter() - start) / n


def main():
    ours = {"cost": [], "manifest": []}
    peer = {"cost": [], "manifest": []}
    names = {"cost": "BM_CostRecord/iterations:200000", "manifest": "BM_ManifestParse"}
    for _ in range(ROUNDS):
        records = bs.by_run(bs.gbench("bench_agent_accounting", 1, build=BUILD_DIR))
        for key, name in names.items():
            ours[key].append(records[name][0])
        peer["cost"].append(peer_cost(200000))
        peer["manifest"].append(peer_manifest(5000))
    bs.report_pair("CostTracker.record under a limit (peer: dict prices, a lock, round)", ours["cost"], peer["cost"],
                   1, "call", 10)
    bs.report_pair("AgentManifest.from_toml_str, full manifest (peer: tomllib.loads + the same checks)",
                   ours["manifest"], peer["manifest"], 1, "parse", 3)


if __name__ == "__main__":
    main()

"""Plan values read and written again: SuspensionRecord.from_json then to_json
of a record whose frontier holds 1,000 nodes, and PlanGradient.from_json then
to_json of a gradient with eight dimension overrides, beside pydantic models
of the same forms (parse_raw, then json() without whitespace; the gradient's
model checks its zones and thresholds as the class does). Goal: ours at
least 3x faster on each.

Several rounds (QUORVEL_BENCH_ROUNDS, default 7), ours and the peer
alternating; prints both medians, the spread and the ratio.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_plan_values_json.py
"""
import datetime
import json
import math
from typing import Any, Dict, List, Literal, Optional, Union

import pydantic

import bench_support as bs
from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)
CALLS = 200
FRONTIER = 1_000
ZONES = ("AutoApproved", "Flagged", "Held", "Blocked")


class Gate(pydantic.BaseModel):
    kind: Literal["human_approval_gate"]
    held_node: str
    reason: str


class Breaker(pydantic.BaseModel):
    kind: Literal["circuit_breaker_tripped"]
    breaker_id: str
    triggering_node: str


class Budget(pydantic.BaseModel):
    kind: Literal["budget_exceeded"]
    dimension: str
    usage_pct: float
    triggering_node: str


class Cancel(pydantic.BaseModel):
    kind: Literal["explicit_cancellation"]
    reason: str
    resume_hint: str


class Record(pydantic.BaseModel):
    reason: Union[Gate, Breaker, Budget, Cancel]
    suspended_at: datetime.datetime
    running_nodes: List[str]
    ready_nodes: List[str]
    pending_nodes: List[str]
    resume_context: Optional[Any] = None

    class Config:
        json_encoders = {datetime.datetime: lambda t: t.astimezone(datetime.timezone.utc).isoformat().replace("+00:00", "Z")}


class Duration(pydantic.BaseModel):
    secs: pydantic.conint(ge=0, lt=2**64)
    nanos: pydantic.conint(ge=0, lt=2**32)


class Dimension(pydantic.BaseModel):
    flag_threshold: float
    hold_threshold: float


class Gradient(pydantic.BaseModel):
    retry_budget: pydantic.conint(ge=0, lt=2**64)
    after_retry_exhaustion: Literal["AutoApproved", "Flagged", "Held", "Blocked"]
    resolution_timeout: Duration
    optional_node_failure: Literal["AutoApproved", "Flagged", "Held", "Blocked"]
    budget_flag_threshold: float
    budget_hold_threshold: float
    dimension_thresholds: Dict[str, Dimension]

    @pydantic.root_validator(skip_on_failure=True)
    def check(cls, v):
        pairs = [("budget", v["budget_flag_threshold"], v["budget_hold_threshold"])] + [
            (k, d.flag_threshold, d.hold_threshold) for k, d in v["dimension_thresholds"].items()]
        for name, flag, hold in pairs:
            if not all(math.isfinite(x) and 0.0 <= x <= 1.0 for x in (flag, hold)) or flag >= hold:
                raise ValueError(f"bad thresholds for {name}")
        if v["after_retry_exhaustion"] not in ("Held", "Blocked") or v["optional_node_failure"] == "Blocked":
            raise ValueError("bad zone")
        if v["resolution_timeout"].secs == 0 and v["resolution_timeout"].nanos == 0:
            raise ValueError("resolution_timeout must be > 0")
        return v


def record_text():
    d = {"reason": {"kind": "budget_exceeded", "dimension": "cost", "usage_pct": 97.5, "triggering_node": "n-17"},
         "suspended_at": "2025-01-31T09:30:00Z",
         "running_nodes": [f"node-{i:04d}" for i in range(0, FRONTIER, 3)],
         "ready_nodes": [f"node-{i:04d}" for i in range(1, FRONTIER, 3)],
         "pending_nodes": [f"node-{i:04d}" for i in range(2, FRONTIER, 3)],
         "resume_context": None}
    return json.dumps(d, separators=(",", ":"))


def gradient_text():
    g = q.PlanGradient(3, "Blocked", 120.5, "Held", 0.7, 0.9)
    for i in range(8):
        g.set_dimension_threshold(f"dimension-{i}", 0.1 + i * 0.05, 0.6 + i * 0.04)
    return g.to_json()


def peer_json(model):
    return model.json(separators=(",", ":"))


def case(name, text, ours_one, peer_one):
    bs.require_equal(json.loads(ours_one()) == json.loads(text) and json.loads(peer_one()) == json.loads(text),
                     f"{name}: the text read and written back")
    ours = lambda: [ours_one() for _ in range(CALLS)]
    peer = lambda: [peer_one() for _ in range(CALLS)]
    ours_t, peer_t = bs.alternate(ours, peer, ROUNDS)
    print(f"{name} ({len(text)} bytes), {CALLS} round trips per sample")
    bs.report_ms("ours: from_json + to_json", ours_t, digits=2)
    bs.report_ms("peer: pydantic parse_raw + json", peer_t, digits=2)
    mo, mp = bs.summary(ours_t)[0], bs.summary(peer_t)[0]
    print(f"   speed-up (peer/ours): {mp / mo:.2f}x  goal >= 3x  {bs.verdict(mp / mo >= 3, missed='MISSED')}")


def main():
    record = record_text()
    case("SuspensionRecord, 1,000-node frontier", record, lambda: q.SuspensionRecord.from_json(record).to_json(),
         lambda: peer_json(Record.parse_raw(record)))
    gradient = gradient_text()
    case("PlanGradient, 8 dimensions", gradient, lambda: q.PlanGradient.from_json(gradient).to_json(),
         lambda: peer_json(Gradient.parse_raw(gradient)))


if __name__ == "__main__":
    main()

"""The posture system and compliance reports beside plain Python.

1. PostureSystem.transition_to walking the five levels up and down (eight
   one-step transitions a lap), beside python3-transitions' Machine with
   the same five states and the same eight transitions (no automatic
   ones), each call naming its target. Goal: ours at least 1x.
2. ComplianceReport.from_json of a report of 200 findings in 10 sections,
   beside json.loads followed by python3-pydantic validation of the same
   shape (required keys, the status and severity names, an aware datetime,
   counts in the unsigned 64-bit range). Goal: ours at least 2x.

Each part runs several rounds, ours and the peer alternating; it prints
the median and spread per call of each and the ratio of the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/tamrix/bench_posture_compliance.py
"""
import datetime
import json
import os
import sys
from enum import Enum
from typing import List, Optional

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import pydantic  # noqa: E402
from transitions import Machine  # noqa: E402

import bench_support as bs  # noqa: E402
from quorvel import _quorvel as q  # noqa: E402

ROUNDS = bs.rounds(7)
LAPS = 500
CALLS_JSON = 200

NAMES = ["Untrusted", "Restricted", "Supervised", "Autonomous", "Full"]
LEVELS = [q.TrustLevel.untrusted(), q.TrustLevel.restricted(), q.TrustLevel.supervised(),
          q.TrustLevel.autonomous(), q.TrustLevel.full()]
# Up to Full and back down: each step is one of the eight allowed moves.
LAP = [1, 2, 3, 4, 3, 2, 1, 0]


def posture_part():
    p = q.PostureSystem(LEVELS[0])
    moves = [(NAMES[i], NAMES[i + 1]) for i in range(4)] + [(NAMES[i + 1], NAMES[i]) for i in range(4)]
    model = type("Agent", (), {})()
    machine = Machine(model=model, states=NAMES, initial="Untrusted", auto_transitions=False,
                      transitions=[{"trigger": "to_" + dst, "source": src, "dest": dst} for src, dst in moves])
    assert len(machine.get_transitions()) == 8
    targets = [LEVELS[i] for i in LAP]
    triggers = [getattr(model, "to_" + NAMES[i]) for i in LAP]

    for t in targets:
        p.transition_to(t)
    for t in triggers:
        t()
    bs.require_equal(p.current_level() == LEVELS[0] and model.state == "Untrusted", "both back at Untrusted")

    def ours():
        step = p.transition_to
        for _ in range(LAPS):
            for t in targets:
                step(t)

    def peer():
        for _ in range(LAPS):
            for t in triggers:
                t()

    o, pe = bs.alternate(ours, peer, ROUNDS)
    bs.report_pair("PostureSystem.transition_to up and down (peer: python3-transitions Machine)", o, pe,
                   LAPS * len(LAP), "transition", 1)


class Status(str, Enum):
    compliant = "Compliant"
    partial = "PartiallyCompliant"
    non = "NonCompliant"
    indeterminate = "Indeterminate"


class Severity(str, Enum):
    info = "Info"
    low = "Low"
    medium = "Medium"
    high = "High"
    critical = "Critical"


Count = pydantic.conint(strict=True, ge=0, le=2**64 - 1)


class Finding(pydantic.BaseModel):
    finding_id: pydantic.StrictStr
    severity: Severity
    title: pydantic.StrictStr
    description: pydantic.StrictStr
    remediation: Optional[pydantic.StrictStr] = None


class Section(pydantic.BaseModel):
    title: pydantic.StrictStr
    description: pydantic.StrictStr
    status: Status
    findings: List[Finding]


class Report(pydantic.BaseModel):
    title: pydantic.StrictStr
    framework: pydantic.StrictStr
    overall_status: Status
    sections: List[Section]
    generated_at: datetime.datetime
    total_findings: Count
    critical_findings: Count

    @pydantic.validator("generated_at")
    def aware_utc(cls, v):  # noqa: N805
        if v.tzinfo is None:
            raise ValueError("offset required")
        return v.astimezone(datetime.timezone.utc)


def report_text():
    severities = [s.value for s in Severity]
    sections = []
    for s in range(10):
        findings = [{"finding_id": f"F-{s}-{i}", "severity": severities[i % 5],
                     "title": f"Control {s}.{i} is not met",
                     "description": "The agent wrote to a store outside its constraint envelope.",
                     "remediation": None if i % 3 == 0 else "Tighten the envelope and re-run the check."}
                    for i in range(20)]
        sections.append({"title": f"Section {s}", "description": "Delegation and posture controls.",
                         "status": "PartiallyCompliant", "findings": findings})
    return json.dumps({"title": "Quarterly trust assessment", "framework": "OVEX v0.8.0",
                       "overall_status": "PartiallyCompliant", "sections": sections,
                       "generated_at": "2024-01-01T12:00:00+02:00", "total_findings": 200,
                       "critical_findings": 40}, indent=2)


def compliance_part():
    text = report_text()
    ours_report = q.ComplianceReport.from_json(text)
    peer_report = Report.parse_obj(json.loads(text))
    bs.require_equal(ours_report.total_findings == peer_report.total_findings
                     and ours_report.section_count == len(peer_report.sections)
                     and json.loads(ours_report.to_json())["sections"] == json.loads(text)["sections"],
                     "both readings of the report")

    def ours():
        for _ in range(CALLS_JSON):
            q.ComplianceReport.from_json(text)

    def peer():
        for _ in range(CALLS_JSON):
            Report.parse_obj(json.loads(text))

    o, p = bs.alternate(ours, peer, ROUNDS)
    bs.report_pair("ComplianceReport.from_json, 200 findings (peer: json.loads + python3-pydantic)", o, p,
                   CALLS_JSON, "report", 2)


if __name__ == "__main__":
    print(f"load average {os.getloadavg()[0]:.1f}, {ROUNDS} rounds; pydantic {pydantic.VERSION}")
    if bs.section_wanted("posture"):
        posture_part()
    if bs.section_wanted("compliance"):
        compliance_part()

"""The trust directory's vectors (tests/cpp/zavov_odade/vectors/vectors.json),
run here through the Python classes: the texts and hashes they give must be the
bytes the C++ run is held to. Kinds that no Python class exposes are named, so
a new kind must be placed on one side or the other."""
import json
import pathlib

import pytest

from quorvel import _quorvel as q

VECTORS = json.loads((pathlib.Path(__file__).parents[2] / "cpp/zavov_odade/vectors/vectors.json").read_text())
RECORDS = {"decision": ("DecisionRecord", "dec-"), "milestone": ("MilestoneRecord", "ms-"),
           "execution": ("TrustExecutionRecord", "exec-"), "escalation": ("EscalationRecord", "esc-"),
           "intervention": ("InterventionRecord", "int-")}
# Reached only natively: no Python class or function gives these values.
NATIVE_ONLY = {"content_hash", "plan_hash", "manifest", "bundle_hash", "envelope_signature", "posture", "anchor_id",
               "genesis_signature"}


def check_envelope(row):
    e = q.ConstraintEnvelope.from_json(row["input"])
    assert e.to_json() == row["file"]
    assert e.envelope_hash() == row["hash"]
    again = q.ConstraintEnvelope.from_json(row["file"])
    assert again.to_json() == row["file"] and again.envelope_hash() == row["hash"]


def check_record(row):
    cls, prefix = RECORDS[row["kind"]]
    blank = q._trust_directory_wrap(cls, row["input"])
    assert blank.id == ""
    assert prefix + blank.content_hash()[:12] == row["id"]
    stored = q._trust_directory_wrap(cls, row["file"])
    assert (stored.id, stored.content_hash()) == (row["id"], row["hash"])
    shown = {key: value for key, value in json.loads(row["file"]).items()
             if key != "created_at" and hasattr(stored, key)}
    assert len(shown) >= 4
    for key, value in shown.items():
        assert getattr(stored, key) == value, key


def check_competency(row):
    def record(kind, category, n):
        base = {"id": f"{kind}-{n}", "created_at": "2026-01-01T00:00:00Z"}
        if kind == "exec":
            base.update(action="a", outcome="o", competency_category=category, notes=None)
        elif kind == "int":
            base.update(action_taken="a", context="c", outcome=None, competency_category=category)
        else:
            base.update(reason="r", resolution=None, escalated_to="e")
        return base

    records = {"executions": [record("exec", c, i) for i, c in enumerate(row["executions"])],
               "interventions": [record("int", c, i) for i, c in enumerate(row["interventions"])],
               "escalations": [record("esc", None, i) for i in range(row["escalations"])]}
    assert q._trust_directory_wrap("CompetencyMap", json.dumps(records)).to_markdown() == row["markdown"]


CHECKS = {"envelope": check_envelope, "competency": check_competency, **{k: check_record for k in RECORDS}}


def test_every_kind_is_run_here_or_named_native_only():
    kinds = {row["kind"] for row in VECTORS}
    assert kinds <= set(CHECKS) | NATIVE_ONLY
    assert not set(CHECKS) & NATIVE_ONLY


@pytest.mark.parametrize("row", [r for r in VECTORS if r["kind"] in CHECKS], ids=lambda r: f"{r['kind']}: {r['name']}")
def test_vector(row):
    CHECKS[row["kind"]](row)

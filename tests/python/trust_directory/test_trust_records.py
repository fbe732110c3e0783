"""Decision, milestone and anchor records; the mirror records, their aggregate and the
competency map; holds, delegates, the mirror manager and the template registry."""
import hashlib
import json
import pathlib

import pytest

from quorvel import _quorvel as q
from trust_fixtures import anchor, decision, delegate, escalation, execution, hold, intervention, milestone, wrap


VECTORS = json.loads((pathlib.Path(__file__).parents[2] / "cpp/zavov_odade/vectors/vectors.json").read_text())
RECORD_CLASSES = {"decision": "DecisionRecord", "milestone": "MilestoneRecord", "execution": "TrustExecutionRecord",
                  "escalation": "EscalationRecord", "intervention": "InterventionRecord"}


@pytest.mark.parametrize("vector", [v for v in VECTORS if v["kind"] in RECORD_CLASSES], ids=lambda v: v["name"])
def test_record_vectors(vector):
    record = q._trust_directory_wrap(RECORD_CLASSES[vector["kind"]], vector["file"])
    assert record.id == vector["id"] and record.content_hash() == vector["hash"]


def canonical_hash(obj):
    return hashlib.sha256(json.dumps(obj, sort_keys=True, separators=(",", ":")).encode()).hexdigest()


def test_decision_attributes():
    d = wrap("DecisionRecord", decision())
    assert (d.id, d.decision, d.rationale, d.decision_type) == (
        "dec-0123456789ab", "use sqlite", "small and local", "process_change")
    assert d.confidence is None and d.risks == [] and d.related_decisions == []
    assert d.alternatives == ["postgres", "files"] and d.evidence == ["bench.txt"]
    assert d.created_at == "2026-03-04T05:06:07.250+00:00" and d.review_requirement == "full"
    assert repr(d) == "DecisionRecord(id='dec-0123456789ab', type='process_change', decision='use sqlite')"
    d.alternatives.append("x")
    assert d.alternatives == ["postgres", "files"]
    with pytest.raises(AttributeError):
        d.decision = "other"
    assert q.DecisionRecord.content_hash.__doc__.endswith("SHA-256 content hash.")
    assert q.DecisionRecord.__doc__ == "A recorded decision with rationale and classification."
    assert q.DecisionRecord.confidence.__doc__ == "Confidence level (0.0 to 1.0)."


@pytest.mark.parametrize("custom, shown", [
    ('a"b', 'a\\"b'),
    ("plain custom", "plain custom"),
    ('ends"', "ends\\"),
    ('"starts', '\\"starts'),
    ("back\\slash", "back\\\\slash"),
    ("tab\t", "tab\\t"),
    ("Security", "Security"),
])
def test_a_custom_decision_type_shows_its_escaped_text(custom, shown):
    d = wrap("DecisionRecord", decision(decision_type=custom, decision="it's"))
    assert d.decision_type == shown
    assert repr(d) == f"DecisionRecord(id='dec-0123456789ab', type='{shown}', decision='it's')"


def test_decision_content_hash():
    record = decision(confidence=None)
    d = wrap("DecisionRecord", record)
    h = d.content_hash()
    assert h == d.content_hash() and len(h) == 64 and h == h.lower()
    assert not h.startswith(d.id[4:])
    assert h == canonical_hash(record)
    # The confidentiality level no attribute shows enters the hash.
    assert wrap("DecisionRecord", decision(confidentiality="Public")).content_hash() != h


def test_milestone_and_anchor():
    m = wrap("MilestoneRecord", milestone())
    assert (m.id, m.version, m.description, m.file_path, m.file_hash) == (
        "ms-0123456789ab", "1.0.0", "first release", None, None)
    assert m.created_at == "2026-03-04T05:06:07+00:00"
    assert repr(m) == "MilestoneRecord(id='ms-0123456789ab', version='1.0.0', desc='first release')"
    assert m.content_hash() == canonical_hash(milestone())
    with_file = wrap("MilestoneRecord", milestone(file_path="dist/a.whl", file_hash="ef" * 32))
    assert (with_file.file_path, with_file.file_hash) == ("dist/a.whl", "ef" * 32)
    assert with_file.content_hash() != m.content_hash()
    a = wrap("AnchorRecord", anchor())
    assert a.parent_anchor_id is None and a.record_hash == "ab" * 32 and a.signature == "cd" * 64
    assert a.created_at == "2026-03-04T05:06:07.000001+00:00"
    assert repr(a) == "AnchorRecord(id='anc-0123456789ab', type='decision', record_id='dec-0123456789ab')"
    assert wrap("AnchorRecord", anchor(parent_anchor_id="anc-p")).parent_anchor_id == "anc-p"
    assert not hasattr(a, "content_hash")


def mirror(executions=(), escalations=(), interventions=()):
    return {"executions": list(executions), "escalations": list(escalations),
            "interventions": list(interventions)}


def test_mirror_records():
    records = mirror([execution(), execution(id="exec-2", notes="fine")], [], [intervention()])
    m = wrap("MirrorRecords", records)
    assert m.total == 3
    assert repr(m) == "MirrorRecords(executions=2, escalations=0, interventions=1)"
    first, again = m.executions, m.executions
    assert first is not again and first[0] is not again[0]
    assert [type(x) for x in first] == [q.TrustExecutionRecord] * 2
    e = first[0]
    assert (e.id, e.action, e.outcome, e.competency_category, e.notes) == (
        "exec-0123456789ab", "deploy", "ok", "ethical_judgment", None)
    assert first[1].notes == "fine" and e.created_at == "2026-03-04T05:06:07.250+00:00"
    assert repr(e) == "ExecutionRecord(id='exec-0123456789ab', action='deploy', competency='ethical_judgment')"
    assert e.content_hash() == canonical_hash(execution())
    i = m.interventions[0]
    assert (i.action_taken, i.context, i.outcome, i.competency_category) == (
        "paused", "launch", None, "cultural_navigation")
    assert repr(i) == "InterventionRecord(id='int-0123456789ab', action='paused', competency='cultural_navigation')"
    assert i.content_hash() == canonical_hash(intervention())
    esc = wrap("MirrorRecords", mirror(escalations=[escalation()])).escalations[0]
    assert (esc.reason, esc.resolution, esc.escalated_to) == ("unclear", None, "ana")
    assert repr(esc) == "EscalationRecord(id='esc-0123456789ab', reason='unclear', escalated_to='ana')"
    assert esc.content_hash() == canonical_hash(escalation())


def test_competency_map():
    records = mirror([execution(), execution(id="e2")], [], [intervention(category="ethical_judgment")])
    c = wrap("CompetencyMap", records)
    assert (c.total_records, c.dominant_category) == (3, "ethical_judgment")
    assert repr(c) == 'CompetencyMap(total=3, dominant=Some("ethical_judgment"), autonomy_rate=0.67)'
    assert c.distribution() == {"ethical_judgment": 3}
    md = c.to_markdown()
    assert "| EthicalJudgment | 3 | 100.0% |" in md and "ethical_judgment" not in md
    assert md.startswith("### Competency Distribution\n\n") and md.endswith("**AI autonomy rate**: 66.7%\n")
    tied = wrap("CompetencyMap", mirror([execution()], [escalation()], [intervention()]))
    assert tied.dominant_category is None and "dominant=None" in repr(tied)
    assert tied.distribution() == {"ethical_judgment": 1, "cultural_navigation": 1}
    assert "**Dominant category**: none (tied or empty)" in tied.to_markdown()
    half = wrap("CompetencyMap", mirror([execution()], [escalation()]))
    assert half.ai_autonomy_rate == 0.5 and repr(half).endswith("autonomy_rate=0.50)")
    empty = wrap("CompetencyMap", mirror())
    assert empty.total_records == 0 and empty.ai_autonomy_rate == 0.0 and empty.distribution() == {}
    assert empty.to_markdown() == "### Competency Distribution\n\nNo records to analyze.\n"


def test_holds_and_delegates_show_lower_case_statuses():
    h = wrap("HoldRecord", hold())
    assert (h.hold_id, h.action, h.dimension, h.reason, h.status) == (
        "hold-1", "deploy", "financial", "over budget", "pending")
    assert (h.resource, h.resolved_by, h.resolved_reason) == (None, None, None)
    assert repr(h) == "HoldRecord(id='hold-1', action='deploy', status='pending')"
    done = wrap("HoldRecord", hold(status="Denied", resolved_by="del-1", resolved_reason="no",
                                   resolved_at="2026-03-04T06:00:00Z", resource="prod"))
    assert (done.status, done.resolved_by, done.resolved_reason, done.resource) == ("denied", "del-1", "no", "prod")
    assert not hasattr(done, "created_at") and not hasattr(done, "resolved_at")
    d = wrap("Delegate", delegate())
    assert (d.delegate_id, d.name, d.dimensions, d.depth, d.status, d.parent_id) == (
        "del-1", "ana", ["financial", "temporal"], 0, "active", None)
    assert repr(d) == "Delegate(id='del-1', name='ana', status='active', depth=0)"
    child = wrap("Delegate", delegate(status="Revoked", depth=2, parent_id="del-0"))
    assert (child.status, child.depth, child.parent_id) == ("revoked", 2, "del-0")
    assert repr(child).endswith("depth=2)")


def test_mirror_manager_stores_its_path_only(tmp_path):
    missing = tmp_path / "nope"
    m = q.MirrorManager(str(missing))
    assert not missing.exists() and repr(m).startswith("<builtins.MirrorManager object at 0x")
    assert type(q.MirrorManager(trust_dir="x")) is q.MirrorManager
    for args, kwargs in (((), {}), (("a", "b"), {}), ((b"a",), {}), ((missing,), {}), ((None,), {})):
        with pytest.raises(TypeError):
            q.MirrorManager(*args, **kwargs)
    with pytest.raises(TypeError) as caught:
        q.MirrorManager(missing)
    assert caught.value.__notes__ == ["while processing 'trust_dir'"]


def test_template_registry_lists_the_built_ins():
    r = q.TemplateRegistry()
    assert sorted(r.list_templates()) == [
        "governance (by Velmorane)", "research (by Velmorane)", "software (by Velmorane)"]
    assert r.list_templates() is not r.list_templates()
    assert repr(r).startswith("<builtins.TemplateRegistry object at 0x")
    with pytest.raises(TypeError):
        q.TemplateRegistry(1)
    assert q.TemplateRegistry.list_templates.__doc__.endswith("List all template names.")

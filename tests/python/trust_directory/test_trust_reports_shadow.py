"""The verification, repair, manifest and bundle classes, and the shadow-mode
classes: their attributes, text forms, checks and errors."""
import hashlib
import json
import math
import os

import pytest

from quorvel import _quorvel as q
from project_support import records
from trust_fixtures import decision, wrap


def compact(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def bundle_hash(genesis, anchors, decisions, milestones):
    return hashlib.sha256(compact([genesis, *anchors, *decisions, *milestones]).encode()).hexdigest()


@pytest.fixture
def project(tmp_path):
    d = str(tmp_path / "p")
    p = q.TrustProject.create(d, "<script>alert(1)</script>", "ana & 'bo'")
    p.record_decision("use sqlite", "small", "architecture", confidence=0.5)
    p.record_milestone("1.0.0", "first")
    return d, p


def bundle_of(d, tamper=None):
    with open(os.path.join(d, "manifest.json")) as f:
        manifest = json.load(f)
    genesis_path = os.path.join(d, "chains", "genesis.json")
    if not os.path.exists(genesis_path):
        genesis_path = os.path.join(d, "genesis.json")
    with open(genesis_path) as f:
        genesis = json.load(f)
    parts = {"anchors": records(d, "anchors"), "decisions": records(d, "decisions"),
             "milestones": records(d, "milestones")}
    stored = bundle_hash(genesis, parts["anchors"], parts["decisions"], parts["milestones"])
    if tamper:
        tamper(parts)
    doc = {"manifest": manifest, "genesis": genesis, **parts, "public_key": genesis.get("public_key_hex", "ab" * 32),
           "bundle_hash": stored, "created_at": "2026-03-04T05:06:07Z", "confidentiality_level": "Public"}
    return wrap("VerificationBundle", doc), doc


def test_the_bundle_hash_matches_an_independent_computation(project):
    d, _ = project
    bundle, doc = bundle_of(d)
    assert bundle.verify() is True
    assert json.loads(bundle.to_json()) == doc
    assert bundle.to_json() == bundle.to_json()
    assert repr(bundle).startswith("<builtins.VerificationBundle object at")


def test_an_edited_record_fails_verify_naming_both_hashes(project):
    d, _ = project

    def edit(parts):
        parts["decisions"][0]["decision"] = "use postgres"
    bundle, doc = bundle_of(d, edit)
    computed = bundle_hash(doc["genesis"], doc["anchors"], doc["decisions"], doc["milestones"])
    with pytest.raises(RuntimeError) as info:
        bundle.verify()
    assert str(info.value) == ("bundle integrity error: bundle hash mismatch: expected "
                               f"{doc['bundle_hash']}, computed {computed}")


def test_create_html_escapes_every_inserted_text(project):
    d, _ = project
    bundle, doc = bundle_of(d)
    page = bundle.create_html()
    assert page.startswith("<!DOCTYPE html>")
    assert "<title>Trust Verification Bundle - &lt;script&gt;alert(1)&lt;/script&gt;</title>" in page
    assert "<script>alert(1)" not in page
    assert "ana &amp; &#x27;bo&#x27;" in page and "ana & 'bo'" not in page
    assert 'id="verify-status"' in page and "Verifying bundle integrity..." in page
    assert page == bundle.create_html()


def test_verification_report_and_issues(project):
    d, p = project
    report = p.verify()
    assert repr(report) == "VerificationReport(valid=true, issues=0, decisions=1, milestones=1, anchors=2)"
    assert report.issues == [] and report.issues is not report.issues
    # A decision no anchor names is only medium; a first anchor gone breaks the chain.
    stray = decision(id="", decision="stray", confidentiality="Public")
    stray["id"] = "dec-" + wrap("DecisionRecord", stray).content_hash()[:12]
    with open(os.path.join(d, "decisions", stray["id"] + ".json"), "w") as f:
        json.dump(stray, f, indent=2)
    medium = p.verify()
    assert medium.is_valid and [(i.issue_type, i.severity) for i in medium.issues] == [("missing_anchor", "medium")]
    (issue,) = medium.issues
    assert issue.file.endswith(stray["id"] + ".json")
    assert repr(issue) == (f"VerificationIssue(severity='medium', type='missing_anchor', "
                           f"desc='decision {stray['id']} has no corresponding anchor')")
    first = sorted(records(d, "anchors"), key=lambda a: a["parent_anchor_id"] is not None)[0]
    os.remove(os.path.join(d, "anchors", first["anchor_id"] + ".json"))
    broken = p.verify()
    assert not broken.is_valid
    kinds = {i.issue_type: i for i in broken.issues}
    assert kinds["broken_parent_chain"].file is None and kinds["broken_parent_chain"].severity == "high"
    assert all(i.file is not None for i in broken.issues if i.issue_type not in ("broken_parent_chain",
                                                                                "chain_integrity"))
    assert all('"' not in i.severity for i in broken.issues)
    a, b = broken.issues, broken.issues
    assert a is not b and a[0] is not b[0] and repr(a[0]) == repr(b[0])


def test_a_tampered_record_is_a_high_issue(project):
    d, p = project
    (name,) = os.listdir(os.path.join(d, "decisions"))
    path = os.path.join(d, "decisions", name)
    with open(path) as f:
        doc = json.load(f)
    doc["rationale"] = "changed"
    with open(path, "w") as f:
        json.dump(doc, f)
    report = p.verify()
    assert not report.is_valid
    assert [(i.issue_type, i.severity, i.file) for i in report.issues] == [("content_hash_mismatch", "high", path)]


def test_project_manifest_class(project):
    d, p = project
    p.transition_posture("autonomous", "ok")
    with open(os.path.join(d, "manifest.json")) as f:
        text = f.read()
    doc = json.loads(text)
    m = wrap("ProjectManifest", doc)
    assert (m.project_name, m.author, m.version, m.decision_count, m.milestone_count, m.anchor_count) == \
        ("<script>alert(1)</script>", "ana & 'bo'", "0.1.0", 1, 1, 3)
    assert m.last_anchor_id == doc["last_anchor_id"] and m.trust_posture == "Autonomous"
    assert m.created_at.endswith("+00:00") and m.updated_at.endswith("+00:00")
    assert repr(m) == "ProjectManifest(name='<script>alert(1)</script>', author='ana & 'bo'', decisions=1, " \
                      "milestones=1, anchors=3)"
    assert not hasattr(m, "metadata")
    doc.update(last_anchor_id=None, trust_posture="supervised")
    bare = wrap("ProjectManifest", doc)
    assert (bare.last_anchor_id, bare.trust_posture) == (None, "supervised")
    with pytest.raises(AttributeError):
        m.author = "x"


# --- shadow classes ---------------------------------------------------------

def test_shadow_config_defaults_and_signature():
    c = q.ShadowConfig()
    assert repr(c) == ("ShadowConfig(max_records=10000, persist_records=true, min_samples_for_recommend=100, "
                       "promote_threshold=0.05, revert_threshold=0.2)")
    assert q.ShadowConfig.__text_signature__ == ("(max_records=10000, persist_records=True, "
                                                 "min_samples_for_recommend=100, promote_threshold=0.05, "
                                                 "revert_threshold=0.20)")
    c = q.ShadowConfig(3, False, 0, 0, 1)
    assert (c.max_records, c.persist_records, c.min_samples_for_recommend, c.promote_threshold,
            c.revert_threshold) == (3, False, 0, 0.0, 1.0)
    assert repr(c).endswith("promote_threshold=0, revert_threshold=1)")


@pytest.mark.parametrize("kwargs, error", [
    ({"max_records": -1}, OverflowError),
    ({"max_records": 2 ** 64}, OverflowError),
    ({"max_records": 1.5}, TypeError),
    ({"persist_records": 1}, TypeError),
    ({"promote_threshold": "0.1"}, TypeError),
    ({"min_samples_for_recommend": None}, TypeError),
])
def test_shadow_config_conversion_errors(kwargs, error):
    with pytest.raises(error):
        q.ShadowConfig(**kwargs)


@pytest.mark.parametrize("kwargs, message", [
    ({"max_records": 0}, "max_records must be greater than zero"),
    ({"max_records": 1000001}, "max_records (1000001) exceeds limit (1000000)"),
    ({"promote_threshold": 1.5}, "promote_threshold (1.5) must be between 0.0 and 1.0"),
    ({"promote_threshold": math.nan}, "promote_threshold (NaN) must be between 0.0 and 1.0"),
    ({"revert_threshold": -0.1}, "revert_threshold (-0.1) must be between 0.0 and 1.0"),
    ({"promote_threshold": 0.2, "revert_threshold": 0.2},
     "promote_threshold (0.2) must be less than revert_threshold (0.2)"),
    ({"max_records": 0, "promote_threshold": 2.0}, "max_records must be greater than zero"),
])
def test_shadow_enforcer_checks_its_config(kwargs, message):
    config = q.ShadowConfig(**kwargs)
    with pytest.raises(RuntimeError) as info:
        q.ShadowEnforcer(q.ConstraintEnvelope(), q.ConstraintEnvelope(), config)
    assert str(info.value) == "constraint violation: " + message


@pytest.mark.parametrize("kwargs", [{"max_records": 1000000}, {"promote_threshold": 0.0, "revert_threshold": 1.0}])
def test_shadow_enforcer_accepts_the_bounds(kwargs):
    e = q.ShadowEnforcer(q.ConstraintEnvelope(), q.ConstraintEnvelope(), q.ShadowConfig(**kwargs))
    assert repr(e) == "ShadowEnforcer(records=0, divergence_rate=0.0000)"


def test_a_fresh_shadow_enforcer():
    e = q.ShadowEnforcer(q.ConstraintEnvelope(), candidate_envelope=q.ConstraintEnvelope())
    assert repr(e) == "ShadowEnforcer(records=0, divergence_rate=0.0000)"
    r = e.report()
    assert (r.total_evaluated, r.divergent_count, r.divergence_rate, r.false_positive_increase,
            r.false_negative_decrease, r.recommendation, r.lifetime_evaluations, r.lifetime_divergences,
            r.lifetime_divergence_rate) == (0, 0, 0.0, 0.0, 0.0, "keep", 0, 0, 0.0)
    assert repr(r) == "ShadowReport(total=0, divergent=0, rate=0.0000, lifetime_evals=0, recommendation='keep')"
    assert e.records() == [] and e.clear_records() is None
    assert q.ShadowEnforcer.__text_signature__ == "(production_envelope, candidate_envelope, config=None)"


def test_shadow_enforcer_argument_errors():
    env = q.ConstraintEnvelope()
    with pytest.raises(TypeError) as info:
        q.ShadowEnforcer(env, "x")
    assert "is not an instance of 'ConstraintEnvelope'" in str(info.value)
    assert info.value.__notes__ == ["while processing 'candidate_envelope'"]
    with pytest.raises(TypeError, match="ShadowConfig"):
        q.ShadowEnforcer(env, env, config=env)
    bad = q.ConstraintEnvelope()
    bad.set_blocked_patterns(["[unclosed"])
    with pytest.raises(RuntimeError, match="^constraint violation: invalid glob pattern '\\[unclosed'"):
        q.ShadowEnforcer(env, bad)


def test_shadow_records_and_reports_through_a_project(tmp_path):
    production = q.ConstraintEnvelope()
    production.set_blocked_actions(["wipe"])
    candidate = q.ConstraintEnvelope()
    candidate.set_blocked_actions(["wipe", "deploy"])
    p = q.TrustProject.create(str(tmp_path / "s"), "s", "a", production)
    p.enable_shadow(candidate)
    for action in ("deploy", "deploy", "read", "wipe"):
        p.shadow_check(action)
    recs = p.shadow_records()
    assert [repr(r) for r in recs] == [
        "ShadowRecord(action='deploy', production='auto_approved', candidate='blocked', divergent=true)",
        "ShadowRecord(action='deploy', production='auto_approved', candidate='blocked', divergent=true)",
        "ShadowRecord(action='read', production='auto_approved', candidate='auto_approved', divergent=false)",
        "ShadowRecord(action='wipe', production='blocked', candidate='blocked', divergent=false)"]
    assert all(r.timestamp.endswith("+00:00") for r in recs)
    report = p.shadow_report()
    assert (report.total_evaluated, report.divergent_count, report.divergence_rate, report.false_negative_decrease,
            report.false_positive_increase, report.lifetime_evaluations, report.recommendation) == \
        (4, 2, 0.5, 1.0, 0.0, 4, "keep")
    assert repr(report) == "ShadowReport(total=4, divergent=2, rate=0.5000, lifetime_evals=4, recommendation='keep')"
    before = p.shadow_report()
    p.shadow_check("deploy")
    assert before.total_evaluated == 4 and p.shadow_report().total_evaluated == 5

"""AuditSession and FileChange, VerificationBundle.create and from_json, and
generate_audit_report."""
import json
import os
import pathlib
import re
import shutil

import pytest

from quorvel import _quorvel as q

HEX64 = re.compile(r"[0-9a-f]{64}")


@pytest.fixture
def tree(tmp_path):
    root = tmp_path / "work"
    (root / "a").mkdir(parents=True)
    (root / "a" / "b").write_text("one")
    (root / "a.txt").write_text("two")
    (root / "gone.txt").write_text("three")
    return root


def test_session_attributes_end_and_repr(tree):
    s = q.AuditSession.start(str(tree))
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", s.session_id)
    assert s.start_time.endswith("+00:00") and s.end_time is None and s.file_count == 3
    assert s.git_head is None or re.fullmatch(r"[0-9a-f]{40}|[0-9a-f]{64}", s.git_head)
    assert repr(s) == f"AuditSession(id='{s.session_id}', files=3, ended=false)"
    assert s.end() is None
    first_end = s.end_time
    assert first_end.endswith("+00:00") and repr(s).endswith("ended=true)")
    with pytest.raises(RuntimeError) as e:
        s.end()
    assert str(e.value) == "session error: session already ended" and s.end_time == first_end


def test_diff_kinds_and_component_order(tree):
    s = q.AuditSession.start(str(tree))
    assert s.compute_diff() == []
    (tree / "a" / "b").write_text("changed")
    (tree / "a.txt").write_text("changed too")
    (tree / "gone.txt").unlink()
    (tree / "new.txt").write_text("n")
    changes = s.compute_diff()
    assert [(c.change_type, os.path.relpath(c.path, tree)) for c in changes] == [
        ("modified", os.path.join("a", "b")), ("modified", "a.txt"), ("deleted", "gone.txt"), ("added", "new.txt")]
    modified = changes[0]
    assert HEX64.fullmatch(modified.old_hash) and HEX64.fullmatch(modified.new_hash)
    assert modified.old_hash != modified.new_hash
    assert all(c.old_hash is None and c.new_hash is None for c in changes[2:])
    assert repr(changes[3]) == f"FileChange(type='added', path='{changes[3].path}')"
    (tree / "a" / "b").write_text("one")
    s.end()
    assert [c.change_type for c in s.compute_diff()][0] == "modified"
    assert os.path.relpath(s.compute_diff()[0].path, tree) == "a.txt"
    assert s.file_count == 3


def test_session_refusals(tmp_path, tree):
    missing = str(tmp_path / "nope")
    with pytest.raises(RuntimeError) as e:
        q.AuditSession.start(missing)
    assert str(e.value) == "session error: scan root does not exist or is not a directory: " + missing
    with pytest.raises(TypeError):
        q.AuditSession.start(pathlib.Path(tree))
    with pytest.raises(TypeError):
        q.AuditSession()
    s = q.AuditSession.start(str(tree))
    shutil.rmtree(tree)
    with pytest.raises(RuntimeError, match="session error: scan root no longer exists: "):
        s.compute_diff()


@pytest.fixture
def project(tmp_path):
    d = str(tmp_path / "p")
    p = q.TrustProject.create(d, "demo", "ana")
    p.record_decision("use sqlite", "small", "architecture")
    return d, p


@pytest.mark.parametrize("confidentiality, level", [
    (None, "Public"), ("Restricted", "Restricted"), ("restricted", "Public"), ("TopSecret", "TopSecret"),
    ("Secr\\u0065t", "Secret"), ("no such", "Public"), ('"', "Public"),
])
def test_bundle_create_reads_the_level_leniently(project, confidentiality, level):
    _, p = project
    b = q.VerificationBundle.create(p) if confidentiality is None else q.VerificationBundle.create(p, confidentiality)
    assert json.loads(b.to_json())["confidentiality_level"] == level


def test_bundle_from_json_round_trips_and_detects_edits(project):
    _, p = project
    text = q.VerificationBundle.create(p).to_json()
    again = q.VerificationBundle.from_json(text)
    assert again.to_json() == text and again.verify() is True
    doc = json.loads(text)
    doc["decisions"][0]["decision"] = "use postgres"
    with pytest.raises(RuntimeError) as e:
        q.VerificationBundle.from_json(json.dumps(doc))
    assert str(e.value).startswith("bundle integrity error: bundle hash mismatch: expected ")
    with pytest.raises(RuntimeError, match="^serialization error: "):
        q.VerificationBundle.from_json("{")
    with pytest.raises(TypeError):
        q.VerificationBundle.from_json(b"{}")
    with pytest.raises(TypeError):
        q.VerificationBundle.create(None)


def test_audit_report(tmp_path, project):
    with pytest.raises(TypeError) as e:
        q.generate_audit_report(None)
    assert "'None' is not an instance of 'TrustProject'" in str(e.value)
    bare = q.TrustProject.create(str(tmp_path / "bare"), "bare", "bo")
    assert q.generate_audit_report(bare).startswith("# Trust Audit Report")
    d, p = project
    q.DelegationManager.load(d).add_delegate("del-ana", "Ana the delegate", ["operational"])
    report = q.generate_audit_report(p)
    assert "use sqlite" in report and "Ana the delegate" in report

"""TrustProject from Python: creating and opening, the key hand-backs,
recording with its argument readings, checks, repair, posture and shadow mode."""
import hashlib
import json
import os
import pathlib
import re

import pytest

from quorvel import _quorvel as q
from project_support import armed_env, authority_pubkey, manifest, records, run_child

HEX64 = re.compile(r"^[0-9a-f]{64}$")


@pytest.fixture
def made(tmp_path):
    d = str(tmp_path / "proj")
    return d, q.TrustProject.create(d, "demo", "alice")


def guarded_envelope(**dims):
    e = q.ConstraintEnvelope()
    for name, value in dims.items():
        getattr(e, "set_" + name)(value)
    return e


def test_create_gives_a_project_that_exports_its_key_once_minted(made):
    d, p = made
    assert repr(p) == f"TrustProject(dir='{d}', name='demo', author='alice')"
    key = p.export_operational_key_hex()
    assert HEX64.match(key) and p.export_operational_key_hex() == key
    assert (p.trust_dir(), p.project_name(), p.author(), p.posture()) == (d, "demo", "alice", None)
    loaded = q.TrustProject.load(d)
    assert loaded.export_operational_key_hex() is None
    assert repr(loaded) == repr(p)
    # Nothing on disk holds the key.
    for root, _, files in os.walk(d):
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                assert key.encode() not in f.read().lower()


@pytest.mark.parametrize("call, message", [
    (lambda d: q.TrustProject.load(pathlib.Path(d)), "argument 'trust_dir'|while processing|str"),
    (lambda d: q.TrustProject.create(pathlib.Path(d), "n", "a"), "str"),
    (lambda d: q.TrustProject.create(d + "x", "n", "a", envelope="{}"), "ConstraintEnvelope"),
    (lambda d: q.TrustProject(), "cannot create"),
])
def test_argument_types_are_refused(made, call, message):
    d, _ = made
    with pytest.raises(TypeError, match=message):
        call(d)


def test_create_and_load_refusals(made, tmp_path):
    d, _ = made
    with pytest.raises(RuntimeError, match="^I/O error: trust directory already exists"):
        q.TrustProject.create(d, "again", "bob")
    with pytest.raises(RuntimeError, match="^I/O error: trust directory not found"):
        q.TrustProject.load(str(tmp_path / "absent"))
    with pytest.raises(RuntimeError, match="organization ID must not be empty"):
        q.TrustProject.create(str(tmp_path / "unnamed"), "", "bob")
    assert not (tmp_path / "unnamed").exists()


def stored_decision(d):
    (only,) = records(d, "decisions")
    return only


@pytest.mark.parametrize("kwargs, field, stored", [
    ({"decision_type": "Security"}, "decision_type", "Security"),
    ({"decision_type": "security"}, "decision_type", "security"),
    ({"decision_type": "a\\tb"}, "decision_type", "a\tb"),
    ({"decision_type": 'say "hi"'}, "decision_type", 'say "hi"'),
    ({"confidence": 2.5}, "confidence", 2.5),
    ({"confidence": 1}, "confidence", 1.0),
    ({}, "confidence", None),
    ({}, "confidentiality", "Public"),
    ({"confidentiality": "public"}, "confidentiality", "Public"),
    ({"confidentiality": "Confidential"}, "confidentiality", "Confidential"),
    ({"confidentiality": "confidential"}, "confidentiality", "Confidential"),
    ({"confidentiality": "SECRET"}, "confidentiality", "Secret"),
    ({"confidentiality": "topsecret"}, "confidentiality", "TopSecret"),
    ({}, "review_requirement", "standard"),
    ({"review_requirement": "quick"}, "review_requirement", "quick"),
    ({"alternatives": ("pg", "files"), "risks": None}, "alternatives", ["pg", "files"]),
    ({"evidence": ["e1"]}, "evidence", ["e1"]),
    ({}, "risks", []),
])
def test_record_decision_reads_its_arguments(made, kwargs, field, stored):
    d, p = made
    args = {"decision_type": "architecture", **kwargs}
    anchor = p.record_decision("use sqlite", "small", **args)
    assert anchor.startswith("anc-")
    got = stored_decision(d)[field]
    assert got == stored and type(got) is type(stored)
    assert records(d, "anchors")[0]["anchor_id"] == anchor


@pytest.mark.parametrize("kwargs, error, message", [
    ({"review_requirement": "Quick"}, ValueError,
     "unknown variant `Quick`, expected one of `quick`, `standard`, `full` at line 1 column 7"),
    ({"confidentiality": "bogus"}, ValueError,
     "unknown variant `bogus`, expected one of `Public`, `Restricted`, `Confidential`, `Secret`, `TopSecret` "
     "at line 1 column 7"),
    ({"confidentiality": "Top Secret"}, ValueError, "unknown variant `Top Secret`"),
    ({"confidentiality": ""}, ValueError, "unknown variant ``"),
    ({"review_requirement": 'a"b'}, ValueError, None),
    ({"alternatives": "abc"}, TypeError, "Can't extract `str` to `Vec`"),
    ({"risks": [1]}, TypeError, "risks"),
    ({"confidence": "0.5"}, TypeError, "confidence"),
    ({"review_requirement": None}, TypeError, "review_requirement"),
])
def test_record_decision_refusals_write_nothing(made, kwargs, error, message):
    d, p = made
    with pytest.raises(error) as info:
        p.record_decision("x", "y", "testing", **kwargs)
    if message:
        assert message in str(info.value) + " ".join(getattr(info.value, "__notes__", []))
    assert records(d, "decisions") == [] and records(d, "anchors") == []
    assert manifest(d)["decision_count"] == 0


def test_records_verify_and_count(made, tmp_path):
    d, p = made
    first = p.record_decision("a", "b", "testing")
    assert repr(p.verify()) == "VerificationReport(valid=true, issues=0, decisions=1, milestones=0, anchors=1)"
    target = tmp_path / "release.txt"
    target.write_bytes(b"v1 contents")
    anchor = p.record_milestone("1.0.0", "first", file_path=str(target))
    (ms,) = records(d, "milestones")
    assert ms["file_hash"] == hashlib.sha256(b"v1 contents").hexdigest() and ms["version"] == "1.0.0"
    by_id = {a["anchor_id"]: a for a in records(d, "anchors")}
    assert by_id[anchor]["parent_anchor_id"] == first and by_id[first]["parent_anchor_id"] is None
    assert by_id[anchor]["record_id"] == ms["id"]
    report = p.verify()
    assert (report.is_valid, report.decisions_checked, report.milestones_checked, report.anchors_checked) == \
        (True, 1, 1, 2)
    m = manifest(d)
    assert (m["decision_count"], m["milestone_count"], m["anchor_count"]) == (1, 1, 2)


def test_a_loaded_unarmed_project_refuses_every_write(made):
    d, _ = made
    loaded = q.TrustProject.load(d)
    writes = [
        lambda: loaded.record_decision("a", "b", "testing"),
        lambda: loaded.record_milestone("1", "x"),
        lambda: loaded.transition_posture("autonomous", "r"),
    ]
    for write in writes:
        with pytest.raises(RuntimeError, match="^key not found: cannot .*OPERATIONAL signing key is not available"):
            write()
    assert records(d, "decisions") == [] and records(d, "anchors") == []


def test_check_uses_a_fresh_enforcer_and_shadow_check_the_projects_own(tmp_path):
    envelope = guarded_envelope(blocked_actions=["drop_db"], max_cost_per_session=10.0)
    p = q.TrustProject.create(str(tmp_path / "p"), "n", "a", envelope)
    assert p.check("drop_db") == "blocked"
    firsts = [p.check("buy", estimated_cost=6) for _ in range(3)]
    assert firsts == [firsts[0]] * 3 and firsts[0] != "blocked"
    own = [p.shadow_check("buy", estimated_cost=6) for _ in range(2)]
    assert own[0] == firsts[0] and own[1] != own[0]
    bare = q.TrustProject.create(str(tmp_path / "bare"), "n", "a")
    assert bare.check("drop_db") == "auto_approved" and bare.shadow_check("drop_db") == "auto_approved"
    with pytest.raises(TypeError) as info:
        bare.check("x", estimated_cost="1")
    assert info.value.__notes__ == ["while processing 'estimated_cost'"]


def test_repair_dry_run_and_fix(made):
    d, p = made
    os.rmdir(os.path.join(d, "milestones"))
    dry = p.repair(dry_run=True)
    assert repr(dry) == "RepairReport(found=1, fixed=0)"
    assert dry.details == [f"missing directory: {os.path.join(d, 'milestones')}"] or \
        dry.details[0].startswith("missing directory: ")
    assert not os.path.isdir(os.path.join(d, "milestones"))
    fixed = p.repair()
    assert (fixed.issues_found, fixed.issues_fixed) == (1, 1)
    assert fixed.details[0].startswith("recreated missing directory: ")
    assert os.path.isdir(os.path.join(d, "milestones"))
    with pytest.raises(TypeError, match="'int' object is not an instance of 'bool'") as info:
        p.repair(dry_run=1)
    assert info.value.__notes__ == ["while processing 'dry_run'"]


def test_transition_posture_folds_the_target(made):
    d, p = made
    with pytest.raises(ValueError) as info:
        p.transition_posture("bogus", "r")
    assert str(info.value) == ("invalid trust level: 'bogus'; expected one of: untrusted, restricted, supervised, "
                               "autonomous, full")
    p.transition_posture("AutoNomous", "reviewed")
    assert p.posture() == "Autonomous"
    p.transition_posture("FULL", "trusted")
    assert p.posture() == "Full" and manifest(d)["trust_posture"] == "Full"
    with pytest.raises(RuntimeError, match="invalid posture transition"):
        p.transition_posture("untrusted", "r")
    posture_anchors = [a for a in records(d, "anchors") if a["anchor_id"].startswith("anc-posture-")]
    assert len(posture_anchors) == 2


@pytest.mark.parametrize("stored, shown", [("supervised", "Supervised"), ("Full", "Full"), ("bogus", None),
                                           (None, None)])
def test_posture_reads_the_manifest(made, stored, shown):
    d, _ = made
    m = manifest(d)
    m["trust_posture"] = stored
    with open(os.path.join(d, "manifest.json"), "w") as f:
        json.dump(m, f, indent=2)
    assert q.TrustProject.load(d).posture() == shown


def test_legacy_key_path(made):
    d, p = made
    assert p.legacy_operational_key_path() is None
    legacy = os.path.join(d, "keys", "private.key")
    os.symlink(os.path.join(d, "nowhere"), legacy)
    assert p.legacy_operational_key_path() == legacy
    assert q.TrustProject.load(d).legacy_operational_key_path() == legacy


def test_repr_inserts_texts_unescaped(tmp_path):
    d = str(tmp_path / "q")
    p = q.TrustProject.create(d, "it's", "a\0b")
    assert repr(p) == f"TrustProject(dir='{d}', name='it's', author='a\0b')"


def test_shadow_mode_without_shadow(made):
    _, p = made
    assert (p.disable_shadow(), p.shadow_report(), p.shadow_records(), p.is_shadow_active()) == \
        (None, None, [], False)
    with pytest.raises(RuntimeError) as info:
        p.shadow_promote()
    assert str(info.value) == "constraint violation: cannot promote: shadow mode is not active"
    assert q.TrustProject.load(p.trust_dir()).disable_shadow() is None
    with pytest.raises(TypeError):
        p.enable_shadow(None)
    with pytest.raises(RuntimeError, match="no production constraint envelope"):
        p.enable_shadow(q.ConstraintEnvelope())


@pytest.fixture
def shadowed(tmp_path, monkeypatch):
    d = str(tmp_path / "s")
    p = q.TrustProject.create(d, "s", "a", guarded_envelope(blocked_actions=["drop_db"]))
    p.enable_shadow(guarded_envelope(blocked_actions=["drop_db", "deploy"]))
    monkeypatch.setenv("ZAVOV_ODADE_AUTHORITY_PUBKEY", authority_pubkey(d))
    return d, p


def test_shadow_check_records_both_verdicts_and_promote_switches(shadowed):
    d, p = shadowed
    assert p.is_shadow_active()
    assert [p.shadow_check(a) for a in ("deploy", "read", "drop_db")] == ["auto_approved", "auto_approved",
                                                                         "blocked"]
    recs = p.shadow_records()
    assert [(r.action, r.production_verdict, r.candidate_verdict, r.divergent) for r in recs] == [
        ("deploy", "auto_approved", "blocked", True), ("read", "auto_approved", "auto_approved", False),
        ("drop_db", "blocked", "blocked", False)]
    report = p.shadow_report()
    assert (report.total_evaluated, report.divergent_count, report.false_negative_decrease,
            report.recommendation) == (3, 1, 1.0, "keep")
    p.shadow_promote()
    assert not p.is_shadow_active() and not os.path.exists(os.path.join(d, "shadow"))
    assert p.check("deploy") == "blocked"
    assert p.verify().is_valid


def test_a_loaded_project_in_shadow_mode_keeps_it_without_keys(shadowed):
    d, p = shadowed
    loaded = q.TrustProject.load(d)
    assert loaded.is_shadow_active()
    with pytest.raises(RuntimeError, match="^key not found: cannot disable shadow mode"):
        loaded.disable_shadow()
    assert loaded.is_shadow_active()
    with pytest.raises(RuntimeError, match="^key not found: cannot promote a shadow candidate: the OUT-OF-BAND"):
        loaded.shadow_promote()
    final = p.disable_shadow()
    assert final.total_evaluated == 0 and not p.is_shadow_active()
    assert any(a["anchor_type"] == "shadow_disabled" for a in records(d, "anchors"))


def test_resolve_operational_key_from_env_cases(tmp_path):
    d = str(tmp_path / "k")
    key = q.TrustProject.create(d, "k", "a").export_operational_key_hex()
    other_key = q.TrustProject.create(str(tmp_path / "o"), "o", "a").export_operational_key_hex()
    files = {}
    for name, body, mode in [("good", key + "\n", 0o600), ("loose", key, 0o644), ("big", "a" * 5000, 0o600),
                             ("other", other_key, 0o600)]:
        path = tmp_path / name
        path.write_text(body)
        path.chmod(mode)
        files[name] = str(path)
    body = f'''
import json, os
from quorvel import _quorvel as q
d = {d!r}
files = {files!r}
out = {{}}
def attempt(label, hex_value, file_value):
    for var, value in (("ZAVOV_ODADE_OPERATIONAL_KEY", hex_value), ("ZAVOV_ODADE_OPERATIONAL_KEY_FILE", file_value)):
        if value is None:
            os.environ.pop(var, None)
        else:
            os.environ[var] = value
    p = q.TrustProject.load(d)
    try:
        got = p.resolve_operational_key_from_env()
        armed = None
        if got:
            armed = p.record_decision("armed", "r", "testing").startswith("anc-")
        out[label] = ["ok", got, armed, p.export_operational_key_hex()]
    except RuntimeError as e:
        out[label] = ["error", str(e)]
attempt("neither", None, None)
attempt("blank variable, good file", "   ", files["good"])
attempt("invalid variable beats a good file", "xyz", files["good"])
attempt("wrong length", "ab" * 31, None)
attempt("loose file", None, files["loose"])
attempt("big file", None, files["big"])
attempt("foreign key", None, files["other"])
attempt("variable", {key!r}, None)
print(json.dumps(out))
'''
    env = armed_env(d, key)
    del env["ZAVOV_ODADE_OPERATIONAL_KEY"]
    out = run_child(body, env)
    assert out["neither"] == ["ok", False, None, None]
    assert out["blank variable, good file"] == ["ok", True, True, None]
    assert out["variable"] == ["ok", True, True, None]
    expected_errors = {
        "invalid variable beats a good file":
            "key not found: operational signing key from ZAVOV_ODADE_OPERATIONAL_KEY is not valid hex (expected 64 "
            "hex characters = 32 bytes). The offending value is not echoed — it is key material.",
        "wrong length": "has the wrong length: expected 32 bytes (64 hex characters), got 31",
        "loose file": "(mode 0644)",
        "big file": "exceeds 4096 bytes",
        "foreign key": "does not match this project's operational verifying key",
    }
    for label, text in expected_errors.items():
        kind, message = out[label]
        assert kind == "error" and text in message, (label, message)
        assert key not in message and other_key not in message
    assert "chmod 600" in out["loose file"][1]
    assert len(records(d, "decisions")) == 2


def test_resolve_without_any_variable_needs_no_root_and_a_key_needs_one(made, monkeypatch):
    d, _ = made
    loaded = q.TrustProject.load(d)
    for var in ("ZAVOV_ODADE_OPERATIONAL_KEY", "ZAVOV_ODADE_OPERATIONAL_KEY_FILE"):
        monkeypatch.delenv(var, raising=False)
    assert loaded.resolve_operational_key_from_env() is False
    minted = q.TrustProject.create(d + "2", "n", "a")
    monkeypatch.setenv("ZAVOV_ODADE_OPERATIONAL_KEY", minted.export_operational_key_hex())
    loaded = q.TrustProject.load(d + "2")
    if os.environ.get("ZAVOV_ODADE_TRUST_DIR"):
        pytest.fail("the test process must run without a trust root")
    with pytest.raises(RuntimeError, match="^constraint violation: .*no trust root is configured"):
        loaded.resolve_operational_key_from_env()
    with pytest.raises(RuntimeError, match="^constraint violation: .*no trust root is configured"):
        loaded.set_operational_key_hex(minted.export_operational_key_hex())
    with pytest.raises(RuntimeError, match="the caller-supplied hex key is not valid hex"):
        loaded.set_operational_key_hex("not hex")


def test_the_trust_root_bounds_load_and_is_read_once(tmp_path):
    root = tmp_path / "root"
    outside = str(tmp_path / "outside")
    sub = str(root / "sub")
    key = q.TrustProject.create(str(root), "r", "a").export_operational_key_hex()
    q.TrustProject.create(sub, "s", "a")
    q.TrustProject.create(outside, "o", "a")
    body = f'''
import json, os
from quorvel import _quorvel as q
out = {{}}
def attempt(label, fn):
    try:
        out[label] = ["ok", fn()]
    except RuntimeError as e:
        out[label] = ["error", str(e)]
attempt("root", lambda: q.TrustProject.load({str(root)!r}).project_name())
attempt("below", lambda: q.TrustProject.load({sub!r}).project_name())
attempt("outside", lambda: q.TrustProject.load({outside!r}).project_name())
attempt("create outside", lambda: q.TrustProject.create({outside!r} + "-new", "n", "a").project_name())
os.environ["ZAVOV_ODADE_TRUST_DIR"] = {outside!r}
attempt("outside after change", lambda: q.TrustProject.load({outside!r}).project_name())
p = q.TrustProject.load({str(root)!r})
attempt("arm root", lambda: p.resolve_operational_key_from_env())
attempt("arm below", lambda: q.TrustProject.load({sub!r}).resolve_operational_key_from_env())
print(json.dumps(out))
'''
    out = run_child(body, armed_env(str(root), key))
    assert out["root"] == ["ok", "r"] and out["below"] == ["ok", "s"]
    assert out["create outside"] == ["ok", "n"]
    for label in ("outside", "outside after change"):
        kind, message = out[label]
        assert kind == "error" and message.startswith("constraint violation: ") and \
            "resolves outside the configured trust root" in message, message
    assert out["arm root"] == ["ok", True]
    assert out["arm below"][0] == "error" and "constraint violation" in out["arm below"][1]


METHODS = [
    ("create", "(trust_dir, name, author, envelope=None)"), ("load", "(trust_dir)"),
    ("export_operational_key_hex", "($self)"), ("set_operational_key_hex", "($self, hex_key)"),
    ("resolve_operational_key_from_env", "($self)"),
    ("record_decision", '($self, decision, rationale, decision_type, confidence=None, alternatives=None, '
                        'risks=None, related_decisions=None, evidence=None, review_requirement="standard", '
                        'confidentiality="public")'),
    ("record_milestone", "($self, version, description, file_path=None)"), ("verify", "($self)"),
    ("check", "($self, action, resource_path=None, channel=None, estimated_cost=None)"),
    ("repair", "($self, dry_run=False)"), ("posture", "($self)"), ("transition_posture", "($self, target, reason)"),
    ("trust_dir", "($self)"), ("legacy_operational_key_path", "($self)"), ("project_name", "($self)"),
    ("author", "($self)"), ("enable_shadow", "($self, candidate_envelope)"), ("disable_shadow", "($self)"),
    ("is_shadow_active", "($self)"),
    ("shadow_check", "($self, action, resource_path=None, channel=None, estimated_cost=None)"),
    ("shadow_report", "($self)"), ("shadow_promote", "($self)"), ("shadow_records", "($self)"),
]


def test_the_method_table_in_its_order_with_its_signatures():
    names = [n for n in q.TrustProject.__dict__ if not n.startswith("__")]
    assert names == [name for name, _ in METHODS]
    for name, signature in METHODS:
        assert getattr(q.TrustProject, name).__text_signature__ == signature, name
    assert [n for n in q.VerificationBundle.__dict__ if not n.startswith("__")] == [
        "create", "to_json", "from_json", "verify", "create_html"]
    assert q.TrustProject.__doc__.startswith("A trust project backed by a directory on disk")


def test_keyword_and_positional_calls_bind_alike(made):
    d, p = made
    p.record_decision("a", "b", "testing", None, ["x"], None, None, None, "full", "Secret")
    p.record_decision(decision="c", rationale="d", decision_type="testing", confidentiality="restricted")
    got = sorted((r["decision"], r["review_requirement"], r["confidentiality"], r["alternatives"])
                 for r in records(d, "decisions"))
    assert got == [("a", "full", "Secret", ["x"]), ("c", "standard", "Restricted", [])]
    with pytest.raises(TypeError, match=r"TrustProject.record_decision\(\) missing 1 required positional "
                                        r"argument: 'decision_type'"):
        p.record_decision("a", "b")


def test_an_armed_loaded_project_ends_shadow_mode_but_cannot_promote(tmp_path):
    d = str(tmp_path / "armed")
    p = q.TrustProject.create(d, "s", "a", guarded_envelope(blocked_actions=["drop_db"]))
    p.enable_shadow(guarded_envelope(blocked_actions=["drop_db", "deploy"]))
    key = p.export_operational_key_hex()
    out = run_child(f'''
import json
from quorvel import _quorvel as q
p = q.TrustProject.load({d!r})
out = [p.resolve_operational_key_from_env(), p.shadow_check("deploy")]
try:
    p.shadow_promote()
except RuntimeError as e:
    out.append(str(e))
report = p.disable_shadow()
out += [report.total_evaluated, report.divergent_count, p.is_shadow_active(), p.verify().is_valid]
print(json.dumps(out))
''', armed_env(d, key))
    assert out[:2] == [True, "auto_approved"]
    assert out[2].startswith("key not found: cannot promote a shadow candidate: the OUT-OF-BAND")
    assert out[3:] == [1, 1, False, True]
    assert not os.path.exists(os.path.join(d, "shadow"))

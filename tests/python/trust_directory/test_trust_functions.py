"""migrate_project's report text and intersect_constraints' fold."""
import json
import pathlib

import pytest

from quorvel import _quorvel as q
from trust_fixtures import envelope_json

KEYS = ["was_needed", "was_successful", "anchors_migrated", "parent_chain_reconstructed", "errors"]


def envelope(**dimensions):
    return q.ConstraintEnvelope.from_json(json.dumps(envelope_json(**dimensions)))


def unmark(project):
    manifest = json.loads((project / "manifest.json").read_text())
    manifest.get("metadata", {}).pop("migrated_at", None)
    (project / "manifest.json").write_text(json.dumps(manifest))


def test_the_report_is_the_five_members_in_order_pretty_printed(tmp_path):
    project = tmp_path / "caf\u00e9"
    q._trust_directory_create_project(str(project), "cafe")
    unmark(project)
    text = q.migrate_project(str(project))
    report = json.loads(text)
    assert list(report) == KEYS
    assert text == json.dumps(report, indent=2, ensure_ascii=False)
    assert report["was_needed"] is True and report["errors"] == []
    assert '  "errors": []\n}' in text and not text.endswith("\n")
    again = json.loads(q.migrate_project(str(project)))
    assert again["was_needed"] is False


def test_errors_are_listed_one_string_a_line_unescaped(tmp_path):
    project = tmp_path / "caf\u00e9"
    q._trust_directory_create_project(str(project), "cafe")
    unmark(project)
    (project / "anchors" / "broken \"one\".json").write_text("{")
    (project / "anchors" / "broken-two.json").write_text("[]")
    text = q.migrate_project(str(project))
    report = json.loads(text)
    assert report["was_successful"] is False and len(report["errors"]) == 2
    assert text == json.dumps(report, indent=2, ensure_ascii=False)
    assert "\n    \"cannot parse anchor " in text and "\n  ]," not in text and "\n  ]\n}" in text
    assert "caf\u00e9" in text and "\\\"one\\\"" in text


@pytest.mark.parametrize("make", [lambda p: None, lambda p: p.mkdir()], ids=["missing", "empty"])
def test_a_directory_that_cannot_migrate_raises_with_the_error_text(tmp_path, make):
    target = tmp_path / "t"
    make(target)
    with pytest.raises(RuntimeError) as e:
        q.migrate_project(str(target))
    assert str(e.value) == "I/O error: No such file or directory (os error 2)"


def test_migrate_takes_only_a_str():
    with pytest.raises(TypeError) as e:
        q.migrate_project(pathlib.Path("/tmp"))
    assert "trust_dir" in "".join(getattr(e.value, "__notes__", []))


def test_the_functions_follow_the_classes_in_their_order():
    names = list(q.__all__)
    start = names.index("CommunicationConstraints") + 1
    assert names[start:start + 3] == ["run_conformance", "migrate_project", "intersect_constraints"]


def test_no_envelopes_give_no_basis():
    r = q.intersect_constraints([])
    assert (r.envelope, r.source_count, r.has_basis(), r.is_empty(), r.empty_dimensions, r.warnings) == (
        None, None, False, False, [], [])
    assert repr(r) == "IntersectionResult(basis=no_basis, empty_dimensions=0, warnings=0)"


@pytest.mark.parametrize("sequence", [list, tuple])
def test_envelopes_fold_in_order(sequence):
    one = envelope(operational={"blocked_actions": ["deploy"]})
    r = q.intersect_constraints(sequence([one]))
    assert (r.source_count, r.has_basis()) == (1, True)
    assert r.envelope.get_blocked_actions() == ["deploy"]
    two = envelope(operational={"blocked_actions": ["rm"]}, financial={"max_cost_per_session": 5.0})
    r = q.intersect_constraints(sequence([one, two, one]))
    assert r.source_count == 3 and sorted(r.envelope.get_blocked_actions()) == ["deploy", "rm"]
    assert r.envelope.get_max_cost_per_session() == 5.0
    assert repr(r) == "IntersectionResult(basis=3 envelope(s), empty_dimensions=0, warnings=0)"


def test_disjoint_allowed_actions_become_an_empty_dimension():
    a = envelope(operational={"allowed_actions": ["read"]})
    b = envelope(operational={"allowed_actions": ["write"]})
    r = q.intersect_constraints([a, b])
    assert "operational.allowed_actions" in r.empty_dimensions and r.is_empty()
    assert r.envelope.get_allowed_actions() == []
    assert repr(r).startswith("IntersectionResult(basis=2 envelope(s), empty_dimensions=")


@pytest.mark.parametrize("given", [
    lambda: envelope(),
    lambda: "not a list",
    lambda: [envelope(), "x"],
    lambda: [None],
    lambda: iter([envelope()]),
    lambda: {envelope()},
])
def test_anything_but_a_sequence_of_envelopes_is_a_type_error_naming_envelopes(given):
    with pytest.raises(TypeError) as e:
        q.intersect_constraints(given())
    assert "envelopes" in str(e.value) + "".join(getattr(e.value, "__notes__", []))

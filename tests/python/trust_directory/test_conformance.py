"""run_conformance and ConformanceReport: the level argument, the trust root's
exact scope, the injected key, the report's counts, dicts and representation.

The trust root and the keys are read from the environment once per process,
so every run that needs them happens in a child interpreter."""
import json
import os
import pathlib
import random
import subprocess
import sys

import pytest

from quorvel import _quorvel as q
from trust_fixtures import envelope_json

LEVEL_WORDS = "`compatible`, `conformant`, `complete`"
CHILD = r"""
import json, sys
from quorvel import _quorvel as q
try:
    r = q.run_conformance(sys.argv[1], sys.argv[2])
except Exception as e:
    print(json.dumps({"error": type(e).__name__, "message": str(e)}))
else:
    print(json.dumps({"level": r.level, "total": r.total, "passed": r.passed, "failed": r.failed,
                      "undetermined": r.undetermined, "results": r.results(), "repr": repr(r)}))
"""


def make_project(path, envelope=True):
    env = q.ConstraintEnvelope.from_json(json.dumps(envelope_json(operational={"blocked_actions": ["deploy"]})))
    key = q._trust_directory_create_project(str(path), path.name, env if envelope else None)
    authority = (path / "keys" / "authority.pub").read_text().strip()
    return key, authority


def child_run(trust_dir, level, root=None, key=None, authority=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZAVOV_ODADE_")}
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    for name, value in (("ZAVOV_ODADE_TRUST_DIR", root), ("ZAVOV_ODADE_OPERATIONAL_KEY", key),
                        ("ZAVOV_ODADE_AUTHORITY_PUBKEY", authority)):
        if value is not None:
            env[name] = str(value)
    out = subprocess.run([sys.executable, "-c", CHILD, str(trust_dir), level], env=env, capture_output=True,
                         text=True, timeout=300, stdin=subprocess.DEVNULL)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout.strip().splitlines()[-1])


def tree(path):
    return sorted(str(p.relative_to(path)) for p in path.rglob("*"))


@pytest.mark.parametrize("level", ["Compatible", "COMPLETE", "", "compatible ", " conformant", "full"])
def test_an_unknown_level_is_refused_before_the_directory_is_touched(tmp_path, level):
    missing = tmp_path / "nowhere"
    with pytest.raises(ValueError) as e:
        q.run_conformance(str(missing), level)
    assert str(e.value) == (f"unknown variant `{level}`, expected one of {LEVEL_WORDS} "
                            f"at line 1 column {len(level.encode()) + 2}")
    assert not missing.exists()


def test_random_level_texts_raise_only_value_error_and_touch_nothing(tmp_path):
    project = tmp_path / "p"
    make_project(project)
    before = tree(project)
    rng = random.Random(7)
    alphabet = "abcdefghijklmnopqrstuvwxyz\"\\ \t\n\u00e9\u4e2d{}[]:,0-\x00\x1f"
    for _ in range(300):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 12)))
        if text in ("compatible", "conformant", "complete"):
            continue
        with pytest.raises(ValueError):
            q.run_conformance(str(project), text)
    assert tree(project) == before


@pytest.mark.parametrize("call", [
    lambda p: q.run_conformance(pathlib.Path(p)),
    lambda p: q.run_conformance(p, level=1),
    lambda p: q.run_conformance(),
])
def test_argument_types(tmp_path, call):
    with pytest.raises(TypeError):
        call(str(tmp_path))


def test_complete_twice_on_one_armed_project_passes_all_26_both_times(tmp_path):
    project = tmp_path / "alpha"
    key, authority = make_project(project)
    for _ in range(2):
        r = child_run(project, "complete", root=project, key=key, authority=authority)
        assert [x for x in r["results"] if not x["passed"]] == []
        assert (r["level"], r["total"], r["passed"], r["failed"], r["undetermined"]) == ("Complete", 26, 26, 0, 0)
        assert r["repr"] == "ConformanceReport(level=Complete, passed=26/26, failed=0, undetermined=0)"
    assert len(list((project / "decisions").glob("*.json"))) == 6
    assert len(list((project / "holds").glob("*.json"))) == 2


@pytest.mark.parametrize("level,total", [("compatible", 12), ("conformant", 22)])
def test_a_level_runs_only_its_rows_and_caps_what_is_earned(tmp_path, level, total):
    project = tmp_path / "p"
    key, authority = make_project(project)
    r = child_run(project, level, root=project, key=key, authority=authority)
    assert (r["total"], r["passed"], r["level"]) == (total, total, level.capitalize())
    assert [x["name"] for x in r["results"]][:3] == ["GENESIS-MUST-001", "GENESIS-MUST-002", "DEL-MUST-001"]


def test_without_an_injected_key_the_recording_checks_fail_and_a_report_comes_back(tmp_path):
    project = tmp_path / "p"
    _, authority = make_project(project)
    r = child_run(project, "conformant", root=project, authority=authority)
    by_name = {x["name"]: x for x in r["results"]}
    assert by_name["ATT-MUST-001"]["message"].startswith(
        "record_decision failed: key not found: cannot record a decision: ")
    assert by_name["ATT-SHOULD-001"]["message"].startswith("record_milestone: key not found: ")
    assert by_name["POST-SHOULD-001"]["verdict"] == "no_basis"
    assert r["level"] == "NotAchieved"
    assert list((project / "decisions").glob("*.json")) == []


@pytest.mark.parametrize("key", ["zz" * 32, "ab" * 31, "not a key"])
def test_a_malformed_or_foreign_key_raises_and_runs_no_check(tmp_path, key):
    project = tmp_path / "p"
    _, authority = make_project(project)
    before = tree(project)
    r = child_run(project, "complete", root=project, key=key, authority=authority)
    assert r["error"] == "RuntimeError"
    assert key not in r["message"]
    assert tree(project) == before


def test_a_foreign_well_formed_key_is_refused(tmp_path):
    project, other = tmp_path / "p", tmp_path / "other"
    _, authority = make_project(project)
    foreign, _ = make_project(other)
    before = tree(project)
    r = child_run(project, "compatible", root=project, key=foreign, authority=authority)
    assert r["error"] == "RuntimeError" and foreign not in r["message"]
    assert tree(project) == before


def test_the_trust_root_admits_only_itself(tmp_path):
    root = tmp_path / "root"
    root.mkdir()
    below = root / "below"
    key, authority = make_project(below)
    r = child_run(below, "compatible", root=root, key=key, authority=authority)
    assert r["error"] == "RuntimeError"
    assert not (below / "delegates").exists() or list((below / "delegates").glob("*.json")) == []
    r = child_run(below, "compatible", root=below, key=key, authority=authority)
    assert r["level"] == "Compatible"


def test_a_project_without_an_envelope_earns_no_level(tmp_path):
    project = tmp_path / "p"
    key, authority = make_project(project, envelope=False)
    r = child_run(project, "compatible", root=project, key=key, authority=authority)
    const = next(x for x in r["results"] if x["name"] == "CONST-MUST-001")
    assert const == {"name": "CONST-MUST-001", "passed": False, "verdict": "no_basis",
                     "message": "UNDETERMINED - nothing to check: project has no constraint envelope; reflexive "
                                "tightening was not exercised"}
    assert (r["level"], r["failed"], r["undetermined"]) == ("NotAchieved", 0, 1)
    assert r["repr"] == "ConformanceReport(level=NotAchieved, passed=11/12, failed=0, undetermined=1)"


def test_a_directory_that_does_not_open_raises(tmp_path):
    with pytest.raises(RuntimeError, match="^I/O error: trust directory not found: "):
        q.run_conformance(str(tmp_path / "missing"))


def report(results, level=None):
    counts = {o: sum(r["outcome"] == o for r in results) for o in ("Passed", "Failed", "Undetermined")}
    return q._trust_directory_wrap("ConformanceReport", json.dumps({
        "results": results, "total": len(results), "passed": counts["Passed"], "failed": counts["Failed"],
        "undetermined": counts["Undetermined"], "skipped": 0, "level": level}))


def row(name, outcome, message):
    return {"name": name, "message": message, "duration_ms": 3, "outcome": outcome}


def test_a_report_without_results():
    r = report([])
    assert (r.level, r.total, r.passed, r.failed, r.undetermined, r.results()) == ("NotAchieved", 0, 0, 0, 0, [])
    assert repr(r) == "ConformanceReport(level=NotAchieved, passed=0/0, failed=0, undetermined=0)"


def test_results_give_one_new_dict_per_row_with_the_three_way_verdict():
    rows = [row("A-MUST-1", "Passed", "passed"), row("B-MUST-2", "Failed", "PANIC: x"),
            row("C-MUST-3", "Undetermined", "UNDETERMINED - nothing to check: none"),
            row("D-MAY-1", "Passed", "passed"), row("E-MAY-2", "Passed", "passed")]
    r = report(rows, "conformant")
    got = r.results()
    assert [list(d) for d in got] == [["name", "passed", "verdict", "message"]] * 5
    assert [(d["name"], d["passed"], d["verdict"], d["message"]) for d in got] == [
        ("A-MUST-1", True, "passed", "passed"), ("B-MUST-2", False, "failed", "PANIC: x"),
        ("C-MUST-3", False, "no_basis", "UNDETERMINED - nothing to check: none"),
        ("D-MAY-1", True, "passed", "passed"), ("E-MAY-2", True, "passed", "passed")]
    assert got is not r.results() and got[0] is not r.results()[0]
    assert repr(r) == "ConformanceReport(level=Conformant, passed=3/5, failed=1, undetermined=1)"
    assert r.level == "Conformant"
    with pytest.raises(TypeError):
        q.ConformanceReport()
    assert "passed == total" in type(r).undetermined.__doc__

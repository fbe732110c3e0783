"""TemplateRegistry.register and get_template, analyze_constraints and the
ConstraintDiagnostics it returns."""
import json

import pytest

from quorvel import _quorvel as q

DIMENSIONS = ["communication", "data_access", "financial", "operational", "temporal"]


def test_get_template_writes_the_indented_form():
    reg = q.TemplateRegistry()
    text = reg.get_template("research", "Velmorane")
    lines = text.splitlines()
    assert lines[0] == "{" and lines[1] == '  "name": "research",'
    assert list(json.loads(text)) == ["name", "author", "description", "envelope", "tags"]
    assert '"max_cost_per_session": 5000.0' in text
    assert reg.get_template("research", "nobody") is None
    with pytest.raises(TypeError) as e:
        reg.get_template(3, "Velmorane")
    assert e.value.__notes__ == ["while processing 'name'"]


def test_register_round_trips_and_refuses_duplicates():
    reg = q.TemplateRegistry()
    governance = reg.get_template("governance", "Velmorane")
    with pytest.raises(RuntimeError) as e:
        reg.register(governance)
    assert str(e.value) == "duplicate template: name=governance, author=Velmorane"
    changed = json.loads(governance)
    changed["author"] = "Ana"
    assert reg.register(json.dumps(changed)) is None
    assert len(reg.list_templates()) == 4 and "governance (by Ana)" in reg.list_templates()
    other = q.TemplateRegistry()
    other.register(reg.get_template("governance", "Ana"))
    assert other.get_template("governance", "Ana") == reg.get_template("governance", "Ana")


@pytest.mark.parametrize("mutate, message", [
    (lambda t: t.pop("tags"), "missing field `tags`"),
    (lambda t: t["envelope"].pop("financial"), "missing field `financial`"),
    (lambda t: t.update(name=5), "invalid type"),
])
def test_register_refuses_malformed_templates(mutate, message):
    reg = q.TemplateRegistry()
    t = json.loads(reg.get_template("software", "Velmorane"))
    t["author"] = "x"
    mutate(t)
    with pytest.raises(ValueError) as e:
        reg.register(json.dumps(t))
    assert message in str(e.value)
    assert len(reg.list_templates()) == 3


def test_register_text_edges():
    reg = q.TemplateRegistry()
    t = json.loads(reg.get_template("software", "Velmorane"))
    t["author"] = "y"
    with pytest.raises(ValueError, match="trailing characters"):
        reg.register(json.dumps(t) + "x")
    with pytest.raises(ValueError, match=r"at line \d+ column \d+"):
        reg.register("{")
    with pytest.raises(TypeError) as e:
        reg.register(None)
    assert e.value.__notes__ == ["while processing 'json'"]
    reg.register(" \n\t" + json.dumps(t) + "\r\n ")
    assert reg.get_template("software", "y") is not None


def records(dimensions):
    return [q.CheckRecord("a", "blocked", d) for d in dimensions]


def test_empty_history_against_an_empty_envelope():
    d = q.analyze_constraints(q.ConstraintEnvelope(), [])
    assert repr(d) == "ConstraintDiagnostics(quality_score=100, level='well_tuned', pressure=0, uncovered=0)"
    assert d.utilization() == dict.fromkeys(DIMENSIONS, 0.0)
    assert (d.boundary_pressure, d.uncovered_dimensions, d.suggestions) == ([], [], [])
    md = d.to_markdown()
    assert md.startswith("### Constraint Diagnostics") and "**Quality Score**: 100/100 (WellTuned)" in md
    assert [line.split("|")[1].strip() for line in md.splitlines() if line.startswith("| ")][1:] == DIMENSIONS
    assert not any(section in md for section in ("#### Boundary", "#### Uncovered", "#### Suggestions"))


@pytest.mark.parametrize("blocked, history, score, level, pressure, uncovered", [
    (["x"], [], 90, "well_tuned", [], ["operational"]),
    ([], ["financial"] * 4 + [None], 100, "well_tuned", [], []),
    ([], ["financial"] * 9 + ["operational"], 100 - 15, "well_tuned", ["financial"], []),
    ([], ["elsewhere"] * 3, 100, "well_tuned", [], []),
])
def test_analysis_cases(blocked, history, score, level, pressure, uncovered):
    env = q.ConstraintEnvelope()
    env.set_blocked_actions(blocked)
    d = q.analyze_constraints(env, tuple(records(history)))
    assert (d.quality_score, d.quality_level, d.boundary_pressure, d.uncovered_dimensions) == (
        score, level, pressure, uncovered)
    assert len(d.suggestions) == len(pressure) + len(uncovered)
    assert sum(d.utilization().values()) <= 1.0


def test_all_uncovered_and_pressure_lower_the_level():
    env = q.ConstraintEnvelope.from_json(q.ConstraintEnvelope().to_json())
    env.set_blocked_actions(["a"])
    env.set_blocked_paths(["/p"])
    env.set_max_cost_per_session(1)
    env.set_max_session_hours(1)
    env.set_blocked_channels(["c"])
    d = q.analyze_constraints(env, [])
    assert (d.quality_score, d.quality_level) == (50, "needs_attention")
    d = q.analyze_constraints(env, records(["financial"] * 10))
    assert (d.quality_score, d.quality_level) == (45, "major_issues")
    assert "#### Boundary Pressure" in d.to_markdown()


@pytest.mark.parametrize("history, needle", [
    ([{"action": "a"}], "check_history"),
    ("abc", "Can't extract `str` to `Vec`"),
    (5, "check_history"),
    ([q.CheckRecord("a", "held"), None], "check_history"),
])
def test_check_history_refusals(history, needle):
    with pytest.raises(TypeError) as e:
        q.analyze_constraints(q.ConstraintEnvelope(), history)
    assert needle in str(e.value) + "".join(getattr(e.value, "__notes__", []))


def test_envelope_argument_must_be_an_envelope():
    with pytest.raises(TypeError) as e:
        q.analyze_constraints("{}", [])
    assert "envelope" in str(e.value) + "".join(getattr(e.value, "__notes__", []))

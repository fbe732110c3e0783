"""Human competencies, competency requirements, compliance statuses and
compliance reports read from and written to JSON."""
import json
import random

import pytest

from quorvel import _quorvel as q

C = q.HumanCompetency
S = q.ComplianceStatus
COMPETENCIES = ["ethical_judgment", "relationship_capital", "contextual_wisdom", "creative_synthesis",
                "emotional_intelligence", "cultural_navigation"]
STATUSES = [("compliant", "Compliant", "Compliant"), ("partially_compliant", "Partially Compliant",
                                                       "PartiallyCompliant"),
            ("non_compliant", "Non-Compliant", "NonCompliant"), ("indeterminate", "Indeterminate", "Indeterminate")]
SEVERITIES = ["Info", "Low", "Medium", "High", "Critical"]


def test_competencies():
    everything = C.all()
    assert [repr(c) for c in everything] == ["HumanCompetency." + n for n in COMPETENCIES]
    assert everything == [getattr(C, n)() for n in COMPETENCIES]
    assert C.ethical_judgment() == C.ethical_judgment()
    assert C.ethical_judgment() != C.cultural_navigation()
    assert C.ethical_judgment() != S.compliant()
    assert (C.ethical_judgment() == 0) is False
    for bad in (lambda: hash(C.ethical_judgment()), lambda: C(), lambda: C.ethical_judgment() < C.all()[1]):
        with pytest.raises(TypeError):
            bad()


@pytest.mark.parametrize("given, kept", [(0, 1), (1, 1), (3, 3), (5, 5), (6, 5), (9, 5), (255, 5), (True, 1)])
def test_requirement_levels_are_clamped(given, kept):
    r = q.CompetencyRequirement(C.creative_synthesis(), given, "j")
    assert r.min_level == kept
    assert repr(r) == f"CompetencyRequirement(creative_synthesis, level={kept})"
    assert r.competency == C.creative_synthesis()
    assert r.justification == "j"


@pytest.mark.parametrize("args, error, name", [
    ((C.ethical_judgment(), 256, "j"), OverflowError, "min_level"),
    ((C.ethical_judgment(), -1, "j"), OverflowError, "min_level"),
    ((C.ethical_judgment(), 1.0, "j"), TypeError, "min_level"),
    ((S.compliant(), 1, "j"), TypeError, "competency"),
    (("ethical_judgment", 1, "j"), TypeError, "competency"),
    ((C.ethical_judgment(), 1, None), TypeError, "justification"),
])
def test_requirement_argument_errors(args, error, name):
    with pytest.raises(error) as e:
        q.CompetencyRequirement(*args)
    assert name in " ".join(getattr(e.value, "__notes__", [])) + str(e.value)


def test_requirement_repr_example():
    r = q.CompetencyRequirement(competency=C.ethical_judgment(), min_level=3, justification="needs a human")
    assert repr(r) == "CompetencyRequirement(ethical_judgment, level=3)"


@pytest.mark.parametrize("ctor, display, _json", STATUSES)
def test_statuses(ctor, display, _json):
    s = getattr(S, ctor)()
    assert s.value == display
    assert repr(s) == "ComplianceStatus." + display
    assert s.is_compliant() is (ctor == "compliant")
    assert s == getattr(S, ctor)()
    assert all((s == getattr(S, other)()) is (other == ctor) for other, _, _ in STATUSES)
    with pytest.raises(TypeError):
        hash(s)


def finding(i, remediation=True):
    f = {"finding_id": f"F-{i}", "severity": SEVERITIES[i % 5], "title": f"t{i}", "description": f"d{i}"}
    if remediation:
        f["remediation"] = f"fix {i}"
    return f


def report(**over):
    r = {"title": "Quarterly", "framework": "OVEX v0.8.0", "overall_status": "PartiallyCompliant",
         "sections": [{"title": "s", "description": "sd", "status": "Compliant",
                       "findings": [finding(1), finding(2, remediation=False)]}],
         "generated_at": "2024-01-01T12:00:00+02:00", "total_findings": 2, "critical_findings": 0}
    r.update(over)
    return r


def test_a_report_reads_and_writes_back():
    rep = q.ComplianceReport.from_json(json.dumps(report()))
    assert (rep.title, rep.framework, rep.total_findings, rep.critical_findings, rep.section_count) == (
        "Quarterly", "OVEX v0.8.0", 2, 0, 1)
    assert rep.overall_status == S.partially_compliant()
    assert repr(rep) == 'ComplianceReport(framework="OVEX v0.8.0", status=Partially Compliant, findings=2)'
    out = rep.to_json()
    data = json.loads(out)
    assert list(data) == ["title", "framework", "overall_status", "sections", "generated_at", "total_findings",
                          "critical_findings"]
    assert data["generated_at"] == "2024-01-01T10:00:00Z"
    assert data["sections"][0]["findings"][1] == {"finding_id": "F-2", "severity": "Medium", "title": "t2",
                                                  "description": "d2", "remediation": None}
    assert list(data["sections"][0]) == ["title", "description", "status", "findings"]
    assert out == json.dumps(data, indent=2, ensure_ascii=False)
    again = q.ComplianceReport.from_json(out)
    assert again.to_json() == out


def test_the_array_forms_and_empty_sections():
    f = ["F-1", "Critical", "t", "d", None]
    s = ["s", "sd", "NonCompliant", [f]]
    rep = q.ComplianceReport.from_json(json.dumps(["T", "TULM Framework", "Indeterminate", [s],
                                                  "2024-06-01T00:00:00.5Z", 5, 7]))
    data = json.loads(rep.to_json())
    assert data["sections"][0]["findings"][0]["remediation"] is None
    assert data["generated_at"] == "2024-06-01T00:00:00.500Z"
    empty = q.ComplianceReport.from_json(json.dumps(report(sections=[], total_findings=5)))
    assert (empty.section_count, empty.total_findings) == (0, 5)
    assert '"sections": []' in empty.to_json()


@pytest.mark.parametrize("text, starts", [
    ("{}", "invalid JSON: missing field `title`"),
    (json.dumps({"title": "t"}), "invalid JSON: missing field `framework`"),
    ('{"title": "a", "title": "b"}', "invalid JSON: duplicate field `title`"),
    (json.dumps(report(overall_status="compliant")), "invalid JSON: unknown variant `compliant`"),
    (json.dumps(report(overall_status="Partially Compliant")), "invalid JSON: unknown variant `Partially Compliant`"),
    (json.dumps(report(total_findings=-1)), "invalid JSON: invalid value: integer `-1`"),
    (json.dumps(report(total_findings=2**64)), "invalid JSON: invalid type"),
    (json.dumps(report(critical_findings=1.0)), "invalid JSON: invalid type"),
    (json.dumps(report(generated_at="2024-01-01")), "invalid JSON: premature end of input"),
    (json.dumps(report(generated_at="9999-12-31T23:30:00-01:00")), "invalid JSON: input is out of range"),
    (json.dumps(report()) + " x", "invalid JSON: trailing characters"),
    ('["T", "F", "Compliant", []]', "invalid JSON: invalid length 4, expected struct ComplianceReport with 7 elements"),
    (json.dumps(report(sections=[["s", "d", "Compliant"]])),
     "invalid JSON: invalid length 3, expected struct ComplianceSection with 4 elements"),
    (json.dumps(report(sections=[{"title": "s", "description": "d", "status": "Compliant",
                                  "findings": [["a", "Info", "t", "d"]]}])),
     "invalid JSON: invalid length 4, expected struct ComplianceFinding with 5 elements"),
    (json.dumps(report(sections=[{"title": "s", "description": "d", "status": "Compliant",
                                  "findings": [dict(finding(1), severity="info")]}])),
     "invalid JSON: unknown variant `info`"),
    ("", "invalid JSON: "),
    ("[" * 200, "invalid JSON: invalid type: sequence, expected a string"),
])
def test_bad_reports_are_value_errors_with_a_position(text, starts):
    with pytest.raises(ValueError) as e:
        q.ComplianceReport.from_json(text)
    assert str(e.value).startswith(starts)
    assert " at line " in str(e.value) and " column " in str(e.value)


def test_unknown_keys_are_dropped_and_nesting_stops_at_128_levels():
    deep = lambda depth: "[" * depth + "]" * depth
    text = json.dumps(report())[:-1] + ', "extra": ' + deep(126) + "}"
    rep = q.ComplianceReport.from_json(text)  # the report's own object is level 1
    assert "extra" not in rep.to_json()
    with pytest.raises(ValueError, match="recursion limit exceeded"):
        q.ComplianceReport.from_json(json.dumps(report())[:-1] + ', "extra": ' + deep(127) + "}")
    with pytest.raises(TypeError):
        q.ComplianceReport.from_json(b"{}")
    with pytest.raises(TypeError):
        q.ComplianceReport()


def random_text(rng):
    alphabet = ["a", "\u00e9", "\u4e2d", "\U0001f600", '"', "\\", "\n", "\t", "\x00", " "]
    return "".join(rng.choice(alphabet) for _ in range(rng.randrange(6)))


def random_report(rng):
    return {"title": random_text(rng), "framework": random_text(rng),
            "overall_status": rng.choice(STATUSES)[2],
            "sections": [{"title": random_text(rng), "description": random_text(rng),
                          "status": rng.choice(STATUSES)[2],
                          "findings": [{"finding_id": random_text(rng), "severity": rng.choice(SEVERITIES),
                                        "title": random_text(rng), "description": random_text(rng),
                                        "remediation": rng.choice([None, random_text(rng)])}
                                       for _ in range(rng.randrange(3))]}
                         for _ in range(rng.randrange(3))],
            "generated_at": "%04d-%02d-%02dT%02d:%02d:%02d%s%s" % (
                rng.randrange(1, 9999), rng.randrange(1, 13), rng.randrange(1, 29), rng.randrange(24),
                rng.randrange(60), rng.randrange(60), rng.choice(["", ".5", ".123456789", ".000001"]),
                rng.choice(["Z", "+05:30", "-11:00", "z"])),
            "total_findings": rng.choice([0, 1, 2**63, 2**64 - 1]),
            "critical_findings": rng.randrange(10)}


def test_random_reports_round_trip_and_mutations_raise_only_value_errors():
    rng = random.Random(2024)
    for _ in range(400):
        text = json.dumps(random_report(rng), ensure_ascii=rng.random() < 0.5)
        rep = q.ComplianceReport.from_json(text)
        out = rep.to_json()
        back = q.ComplianceReport.from_json(out)
        assert back.to_json() == out
        assert (back.title, back.framework, back.total_findings, back.section_count) == (
            rep.title, rep.framework, rep.total_findings, rep.section_count)
        src, dst = json.loads(text), json.loads(out)
        assert dst["sections"] == src["sections"]
        for _ in range(10):
            chars = list(text)
            for _ in range(rng.randrange(1, 4)):
                i = rng.randrange(len(chars))
                op = rng.randrange(3)
                if op == 0:
                    del chars[i]
                elif op == 1:
                    chars[i] = rng.choice('{}[]",:0-9eE.\\u"x ')
                else:
                    chars.insert(i, rng.choice('{}[]",:01"\\'))
            try:
                q.ComplianceReport.from_json("".join(chars))
            except ValueError as e:
                assert str(e).startswith("invalid JSON: ")
    for _ in range(300):
        junk = "".join(chr(rng.randrange(1, 0x2FF)) for _ in range(rng.randrange(40)))
        try:
            q.ComplianceReport.from_json(junk)
        except ValueError as e:
            assert str(e).startswith("invalid JSON: ")

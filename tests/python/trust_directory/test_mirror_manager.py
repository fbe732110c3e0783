"""MirrorManager's record writers and competency map over a directory on disk."""
import json
import random

import pytest

from quorvel import _quorvel as q

CATEGORIES = ["ethical_judgment", "relationship_capital", "contextual_wisdom", "creative_synthesis",
              "emotional_intelligence", "cultural_navigation"]


def files(path, kind):
    folder = path / "mirror" / kind
    return sorted(p.name for p in folder.iterdir()) if folder.exists() else []


def test_a_path_that_does_not_exist_is_created_by_the_first_record(tmp_path):
    d = tmp_path / "new" / "project"
    m = q.MirrorManager(str(d))
    assert m.competency_map() == {"total_records": 0}
    rid = m.record_execution("deploy", "ok", "ethical_judgment")
    assert len(rid) == 17 and rid.startswith("exec-")
    assert files(d, "execution") == [rid + ".json"]
    stored = json.loads((d / "mirror" / "execution" / (rid + ".json")).read_text())
    assert stored["action"] == "deploy" and stored["competency_category"] == "ethical_judgment"
    assert stored["notes"] is None and stored["id"] == rid


def test_each_kind_has_its_prefix_folder_and_fields(tmp_path):
    m = q.MirrorManager(str(tmp_path))
    cases = [
        (lambda: m.record_intervention("paused", "launch", "cultural_navigation"), "int-", "intervention",
         {"action_taken": "paused", "context": "launch", "outcome": None, "competency_category": "cultural_navigation"}),
        (lambda: m.record_intervention(action_taken="a", context="c", competency="creative_synthesis", outcome="o"),
         "int-", "intervention", {"outcome": "o"}),
        (lambda: m.record_escalation("r", "to"), "esc-", "escalation",
         {"reason": "r", "escalated_to": "to", "resolution": None}),
        (lambda: m.record_escalation("r", "to", "fixed"), "esc-", "escalation", {"resolution": "fixed"}),
        (lambda: m.record_execution("a", "o", "contextual_wisdom", notes="n"), "exec-", "execution", {"notes": "n"}),
    ]
    for call, prefix, kind, fields in cases:
        rid = call()
        assert rid.startswith(prefix) and len(rid) == len(prefix) + 12
        stored = json.loads((tmp_path / "mirror" / kind / (rid + ".json")).read_text())
        assert {k: stored[k] for k in fields} == fields


def test_same_arguments_give_new_records(tmp_path):
    m = q.MirrorManager(str(tmp_path))
    ids = {m.record_escalation("r", "to") for _ in range(3)}
    assert len(ids) == 3 and len(files(tmp_path, "escalation")) == 3


@pytest.mark.parametrize("competency", ["Ethical_Judgment", "", "ethical_judgment ", " ethical_judgment",
                                        "ETHICAL_JUDGMENT", "judgment"])
def test_an_unknown_competency_is_refused_before_anything_is_written(tmp_path, competency):
    d = tmp_path / "p"
    m = q.MirrorManager(str(d))
    for call in (lambda: m.record_execution("a", "o", competency),
                 lambda: m.record_intervention("a", "c", competency)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == (f"unknown variant `{competency}`, expected one of "
                                + ", ".join(f"`{c}`" for c in CATEGORIES)
                                + f" at line 1 column {len(competency.encode()) + 2}")
    assert not d.exists()


def test_random_competency_texts_raise_only_value_error_and_write_nothing(tmp_path):
    d = tmp_path / "p"
    m = q.MirrorManager(str(d))
    rng = random.Random(11)
    alphabet = "abcdefghijklmnopqrstuvwxyz_\"\\ \t\n\u00e9{}[]:,0\x00"
    for _ in range(300):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 20)))
        if text in CATEGORIES:
            continue
        with pytest.raises(ValueError):
            m.record_execution("a", "o", text)
        with pytest.raises(ValueError):
            m.record_intervention("a", "c", text)
    assert not d.exists()


@pytest.mark.parametrize("call,argument", [
    (lambda m: m.record_execution(1, "o", "ethical_judgment"), "action"),
    (lambda m: m.record_execution("a", "o", None), "competency"),
    (lambda m: m.record_execution("a", "o", "ethical_judgment", notes=3), "notes"),
    (lambda m: m.record_escalation("r", b"to"), "escalated_to"),
    (lambda m: m.record_intervention("a", "c", "ethical_judgment", outcome=[]), "outcome"),
])
def test_wrong_argument_types_name_the_argument(tmp_path, call, argument):
    with pytest.raises(TypeError) as e:
        call(q.MirrorManager(str(tmp_path)))
    assert argument in str(e.value) + "".join(getattr(e.value, "__notes__", []))
    assert not (tmp_path / "mirror").exists()


def test_the_competency_map_counts_categories_present_then_the_total(tmp_path, capfd):
    m = q.MirrorManager(str(tmp_path))
    m.record_execution("a", "o", "ethical_judgment")
    m.record_execution("b", "o", "ethical_judgment")
    m.record_intervention("c", "x", "cultural_navigation")
    m.record_escalation("r", "to")
    got = m.competency_map()
    assert got == {"ethical_judgment": 2, "cultural_navigation": 1, "total_records": 4}
    assert list(got)[-1] == "total_records"
    bad = tmp_path / "mirror" / "execution" / "exec-broken.json"
    bad.write_text("{")
    (tmp_path / "mirror" / "execution" / "notes.txt").write_text("ignored")
    capfd.readouterr()
    assert m.competency_map() == got
    err = capfd.readouterr().err
    assert err.count("warning: skipping corrupt mirror record ") == 1 and str(bad) in err

"""The vacancy manager as Python sees it: known orphans and the event log a
run fills (placed here through the test hook), and the two vocabularies."""
import re

import pytest

from quorvel import _quorvel as q

RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")
UUID_RE = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
ORPHAN = "0f8fad5b-d9cb-469f-a165-70867728950e"
PARENT = "7c9e6679-7425-40de-944b-e07fc1f90ae7"


def test_fresh_manager():
    m = q.OrchVacancyManager()
    assert m.is_known_orphan(ORPHAN) is False and m.events() == []
    assert repr(m) == "OrchVacancyManager(events=0)"
    with pytest.raises(ValueError, match="^invalid UUID: "):
        m.is_known_orphan("xyz")


def test_events_and_known_orphans():
    m = q.OrchVacancyManager()
    first = q._orch_record_vacancy(m, ORPHAN.upper(), PARENT, q.OrchOrphanType("parent_failed"),
                                   q.OrchVacancyAction("frozen"))
    q._orch_record_vacancy(m, PARENT, None, q.OrchOrphanType("parent_terminated"),
                           q.OrchVacancyAction("reassigned", ORPHAN))
    for form in (ORPHAN, ORPHAN.upper(), "{" + ORPHAN + "}", "urn:uuid:" + ORPHAN):
        assert m.is_known_orphan(form) is True
    assert m.is_known_orphan(PARENT) is False  # logged without a parent: not detected as an orphan
    events = m.events()
    assert [(e.id, e.orphaned_agent_id, e.parent_id) for e in events] == [(first, ORPHAN, PARENT),
                                                                          (events[1].id, PARENT, None)]
    assert all(UUID_RE.match(e.id) and RFC3339.match(e.timestamp) for e in events)
    assert repr(events[0]) == f"OrchVacancyEvent(orphan={ORPHAN})"
    assert repr(m) == "OrchVacancyManager(events=2)"


@pytest.mark.parametrize("variant,detail", [("cascade_terminated", None), ("frozen", "not a uuid"),
                                            ("reassigned", PARENT.upper())])
def test_action(variant, detail):
    a = q.OrchVacancyAction(variant, detail)
    assert a.variant == variant and repr(a) == f"OrchVacancyAction('{variant}')"


@pytest.mark.parametrize("args,error,message", [
    (("reassigned",), ValueError, "'reassigned' requires a new_parent UUID string as detail"),
    (("reassigned", "nope"), ValueError, None),
    (("Frozen",), ValueError, "unknown vacancy action: 'Frozen'"),
    (("frozen", 5), TypeError, None),
])
def test_action_refusals(args, error, message):
    with pytest.raises(error) as e:
        q.OrchVacancyAction(*args)
    if message is not None:
        assert str(e.value) == message
    elif error is ValueError:
        assert str(e.value).startswith("invalid UUID: ")


@pytest.mark.parametrize("name", ["parent_terminated", "parent_failed", "parent_unreachable"])
def test_orphan_type(name):
    t = q.OrchOrphanType(name)
    assert t.name == name and repr(t) == f"OrchOrphanType('{name}')"


def test_orphan_type_refused():
    with pytest.raises(ValueError) as e:
        q.OrchOrphanType("PARENT_FAILED")
    assert str(e.value) == "unknown orphan type: 'PARENT_FAILED'"

"""RbacCell and RbacMatrix: constructors, length, the CSV, Markdown and JSON
renderings, attributes and text forms, and the refusal of a matrix short of
rows."""
import inspect
import json
import re

import pytest

from quorvel import _quorvel as q


def example(org_id="acme", actions=("read", "write")):
    cells = [[q.RbacCell(True, "auto_approved"), q.RbacCell(False, "blocked")],
             [q.RbacCell(True, "held"), q.RbacCell(True, "blocked")]]
    return q.RbacMatrix(["D1-R1", "D1-R1-T1-R1"], list(actions), cells, org_id)


def test_signatures():
    assert str(inspect.signature(q.RbacCell)) == "(allowed, zone, constraints=None)"
    assert str(inspect.signature(q.RbacMatrix)) == "(roles, actions, cells, org_id)"
    assert q.RbacMatrix.to_csv.__text_signature__ == "($self)"


def test_renderings():
    m = example()
    assert m.to_csv() == ("Role,read,write\nD1-R1,allowed(auto_approved),denied\n"
                          "D1-R1-T1-R1,allowed(held),allowed(blocked)\n")
    assert m.to_markdown().splitlines() == [
        "| Role | read | write |", "|------|------|------|", "| D1-R1 | allowed (auto_approved) | denied |",
        "| D1-R1-T1-R1 | allowed (held) | allowed (blocked) |"]
    doc = json.loads(m.to_json())
    assert list(doc) == ["roles", "actions", "cells", "org_id", "exported_at"]
    assert doc["cells"][0][1] == {"allowed": False, "zone": "Blocked", "constraints": {}}
    assert doc["cells"][1][0]["zone"] == "Held" and doc["exported_at"].endswith("Z")
    assert m.to_json().startswith('{\n  "roles": [\n    "D1-R1"')


def test_csv_quotes_and_markdown_does_not_escape():
    m = example(actions=('a,"b', "x|y"))
    assert m.to_csv().splitlines()[0] == 'Role,"a,""b",x|y'
    assert m.to_markdown().splitlines()[0] == '| Role | a,"b | x|y |'


@pytest.mark.parametrize("roles, cells, csv, markdown", [
    ([], [], "Role\n", "| Role |\n|------|\n"),
    (["r1", "r2"], [[], []], "Role\nr1\nr2\n", "| Role |\n|------|\n| r1 |\n| r2 |\n"),
    # Rows past the roles are not written.
    (["r1"], [[], [q.RbacCell(True, "held")]], "Role\nr1\n", "| Role |\n|------|\n| r1 |\n"),
])
def test_shapes(roles, cells, csv, markdown):
    m = q.RbacMatrix(roles, [], cells, "o")
    assert (m.to_csv(), m.to_markdown()) == (csv, markdown)
    assert len(m) == len(roles)


def test_a_matrix_short_of_rows_is_refused_by_every_rendering():
    m = q.RbacMatrix(["r1", "r2", "r3"], ["a"], [[q.RbacCell(True, "held")]], "o")
    assert len(m) == 3
    for render in (m.to_csv, m.to_markdown, m.to_json):
        with pytest.raises(ValueError) as e:
            render()
        assert str(e.value) == "RbacMatrix has 1 rows of cells for 3 roles"


def test_cells_and_text_forms():
    c = q.RbacCell(False, "blocked")
    assert repr(c) == str(c) == "RbacCell(allowed=false, zone='blocked')"
    assert c.allowed is False and c.zone == "blocked" and c.constraints == {}
    assert q.RbacCell(True, "HELD").zone == "held" and q.RbacCell(True, "AutoApproved").zone == "auto_approved"
    assert q.RbacCell(True, "flagged", {"b": "2", "a": "1"}).constraints == {"a": "1", "b": "2"}
    m = example(org_id='a"b')
    assert repr(m) == str(m) == 'RbacMatrix(roles=2, actions=2, org_id="a\\"b")' and m.org_id == 'a"b'
    assert repr(q.RbacMatrix([], [], [], "x\ty\\")) == 'RbacMatrix(roles=0, actions=0, org_id="x\\ty\\\\")'
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00", m.exported_at)


def test_the_matrix_owns_its_data():
    cell = q.RbacCell(True, "held", {"k": "v"})
    roles = ["D1-R1"]
    m = q.RbacMatrix(roles, ["a"], [[cell]], "o")
    roles.append("D2-R1")
    m.roles.append("x")
    m.cells[0].clear()
    assert m.roles == ["D1-R1"] and len(m.cells[0]) == 1
    first, second = m.cells[0][0], m.cells[0][0]
    assert first is not second and first.constraints == {"k": "v"}


@pytest.mark.parametrize("args, error, text", [
    ((1, "held"), TypeError, "allowed"),
    ((True, "auto-approved"), ValueError,
     "unknown gradient zone: 'auto-approved' (expected: auto_approved, flagged, held, blocked)"),
    ((True, "held", {"k": 1}), TypeError, "constraints"),
    ((True, "held", [("k", "v")]), TypeError, "constraints"),
])
def test_cell_refusals(args, error, text):
    with pytest.raises(error) as e:
        q.RbacCell(*args)
    assert text in str(e.value) or text in " ".join(getattr(e.value, "__notes__", []))


@pytest.mark.parametrize("args", [
    ("r1", [], [], "o"),
    ([], "a", [], "o"),
    ([], [], "cells", "o"),
    ([], [], ["row"], "o"),
    ([], [], [[1]], "o"),
    ([], [], [], None),
])
def test_matrix_refusals(args):
    with pytest.raises(TypeError):
        q.RbacMatrix(*args)

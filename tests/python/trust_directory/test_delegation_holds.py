"""DelegationManager and HoldManager: what each call stores, returns and
refuses, and that refusals come before anything is written."""
import datetime
import json
import math
import os

import pytest

from quorvel import _quorvel as q
from project_support import records


def parse_instant(text):
    return datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))


def stored_delegate(d, delegate_id):
    with open(os.path.join(d, "delegates", delegate_id + ".json")) as f:
        return json.load(f)


@pytest.fixture
def tree(tmp_path):
    d = str(tmp_path / "missing" / "trust")
    return d, q.DelegationManager.load(d)


def test_classes_have_no_constructor_and_document_their_methods():
    for cls in (q.DelegationManager, q.HoldManager):
        with pytest.raises(TypeError):
            cls()
    assert q.DelegationManager.__doc__.startswith("Manages delegates with file-backed persistence.")
    assert q.HoldManager.__doc__.startswith("Manages hold records with file-backed persistence.")
    assert q.DelegationManager.add_delegate.__text_signature__ == (
        "($self, delegate_id, name, dimensions, expiry_hours=None, constraint_envelope_json=None)")
    assert q.HoldManager.resolve.__text_signature__ == (
        "($self, hold_id, delegate_id, approved, reason=None, delegation_manager=None)")
    assert q.DelegationManager.load.__doc__ == "Load delegation state from a trust project directory."
    assert q.DelegationManager.load.__text_signature__ == "(trust_dir)"


def test_a_missing_directory_loads_empty_and_the_first_add_makes_it(tree):
    d, m = tree
    assert m.list_all() == [] and m.list_active() == []
    assert m.add_delegate("del-a", "Ana", ["operational"]) == "del-a"
    got = m.get("del-a")
    assert (got.delegate_id, got.name, got.dimensions, got.depth, got.status, got.parent_id) == (
        "del-a", "Ana", ["operational"], 0, "active", None)
    on_disk = stored_delegate(d, "del-a")
    assert on_disk["expiry"] is None and on_disk["constraint_subset"] is None
    assert [x.delegate_id for x in q.DelegationManager.load(d).list_all()] == ["del-a"]


@pytest.mark.parametrize("args, error, message", [
    (("x-a", "n", ["operational"]), RuntimeError, "invalid identifier: "),
    (("del-a/b", "n", ["operational"]), RuntimeError, "invalid identifier: "),
    (("del-a", "n", ["money"]), RuntimeError, "delegation error: invalid dimension 'money'"),
    (("del-a", "n", "operational"), TypeError, ""),
    (("del-a", 3, ["operational"]), TypeError, ""),
    (("del-a", "n", ["operational"], "1"), TypeError, ""),
    (("del-a", "n", ["operational"], None, "{"), ValueError, ""),
    (("del-a", "n", ["operational"], None, "[1]"), ValueError, ""),
    (("del-a", "n", ["operational"], 1e300), OverflowError, "expiry_hours is out of range"),
    (("del-a", "n", ["operational"], -1e300), OverflowError, "expiry_hours is out of range"),
    (("del-a", "n", ["operational"], math.inf), OverflowError, "expiry_hours is out of range"),
    (("del-a", "n", ["operational"], 2.6e9), OverflowError, "expiry_hours is out of range"),
])
def test_add_delegate_refusals_write_nothing(tree, args, error, message):
    d, m = tree
    with pytest.raises(error) as e:
        m.add_delegate(*args)
    assert str(e.value).startswith(message)
    assert not os.path.exists(d) and m.list_all() == []


def test_empty_dimensions_and_an_envelope_subset(tree):
    d, m = tree
    m.add_delegate("del-a", "n", [])
    assert m.get("del-a").dimensions == []
    envelope = q.ConstraintEnvelope()
    envelope.set_blocked_actions(["deploy"])
    m.add_delegate("del-b", "n", ("financial", "financial"), None, envelope.to_json())
    assert m.get("del-b").dimensions == ["financial", "financial"]
    assert stored_delegate(d, "del-b")["constraint_subset"]["operational"]["blocked_actions"] == ["deploy"]
    with pytest.raises(RuntimeError, match="delegation error: delegate 'del-a' already exists"):
        m.add_delegate("del-a", "n", [])


@pytest.mark.parametrize("hours, offset", [(1.5, 5400), (math.nan, 0), (-1, -3600), (0.0001, 0), (0, 0)])
def test_expiry_is_whole_seconds_from_the_call(tree, hours, offset):
    d, m = tree
    before = datetime.datetime.now(datetime.timezone.utc)
    m.add_delegate("del-a", "n", ["temporal"], expiry_hours=hours)
    after = datetime.datetime.now(datetime.timezone.utc)
    expiry = parse_instant(stored_delegate(d, "del-a")["expiry"])
    delta = datetime.timedelta(seconds=offset)
    assert before + delta - datetime.timedelta(milliseconds=1) <= expiry <= after + delta
    assert [x.delegate_id for x in m.list_active()] == ["del-a"]


def test_sub_delegates_narrow_and_chain_to_the_depth_limit(tree):
    d, m = tree
    with pytest.raises(RuntimeError) as e:
        m.sub_delegate("del-x", "del-y", "n", ["operational"])
    assert str(e.value) == "parent delegate 'del-x' not found"
    m.add_delegate("del-0", "root", ["operational", "financial"])
    with pytest.raises(RuntimeError, match=r"child dimension 'temporal' is not in parent's dimensions "
                                           r"\[\"operational\", \"financial\"\]"):
        m.sub_delegate("del-0", "del-t", "n", ["temporal"])
    for depth in range(1, 11):
        assert m.sub_delegate(f"del-{depth - 1}", f"del-{depth}", "n", ["operational"]) == f"del-{depth}"
    assert m.get("del-10").depth == 10 and m.get("del-10").parent_id == "del-9"
    with pytest.raises(RuntimeError) as e:
        m.sub_delegate("del-10", "del-11", "n", ["operational"])
    assert str(e.value) == "delegation error: child depth 11 exceeds max_depth 10"
    assert m.get("del-11") is None and not os.path.exists(os.path.join(d, "delegates", "del-11.json"))


def test_revoke_cascades_once_and_keeps_no_reason(tree):
    d, m = tree
    m.add_delegate("del-r", "root", ["operational"])
    m.sub_delegate("del-r", "del-c1", "c", ["operational"])
    m.sub_delegate("del-r", "del-c2", "c", ["operational"])
    revoked = m.revoke("del-r", "secret reason text")
    assert revoked[0] == "del-r" and sorted(revoked[1:]) == ["del-c1", "del-c2"]
    assert m.revoke("del-r", "again") == []
    assert m.list_active() == [] and len(m.list_all()) == 3
    for name in os.listdir(os.path.join(d, "delegates")):
        with open(os.path.join(d, "delegates", name)) as f:
            assert "secret reason text" not in f.read()
    with pytest.raises(RuntimeError, match="delegation error: delegate 'del-nope' not found for revocation"):
        m.revoke("del-nope", "x")
    with pytest.raises(RuntimeError, match="is not active"):
        m.sub_delegate("del-r", "del-c3", "c", ["operational"])
    assert m.get("../del-r") is None


def test_holds_are_created_resolved_once_and_listed(tmp_path):
    d = str(tmp_path / "t")
    delegates = q.DelegationManager.load(d)
    delegates.add_delegate("del-a", "Ana", ["financial"])
    holds = q.HoldManager.load(d)
    first, second = holds.create("pay", "financial", "large"), holds.create("x", "nowhere", "r", "res")
    assert len(first) == 41 and first.startswith("hold-") and first != second
    assert first[5:].count("-") == 4 and first[19] == "4" and first[24] in "89ab"
    with pytest.raises(ValueError) as e:
        holds.resolve("hold-unknown", "del-a", True)
    assert str(e.value) == "delegation_manager is required to resolve holds"
    with pytest.raises(TypeError) as e:
        holds.resolve(first, "del-a", True, delegation_manager=holds)
    assert e.value.__notes__ == ["while processing 'delegation_manager'"]
    with pytest.raises(TypeError):
        holds.resolve(first, "del-a", 1, delegation_manager=delegates)
    with pytest.raises(RuntimeError, match="does not have authority over dimension 'nowhere'"):
        holds.resolve(second, "del-a", True, delegation_manager=delegates)
    assert holds.resolve(first, "del-a", True, "fine", delegates) is None
    got = holds.get(first)
    assert (got.status, got.resolved_by, got.resolved_reason) == ("approved", "del-a", "fine")
    with pytest.raises(RuntimeError) as e:
        holds.resolve(first, "del-a", False, delegation_manager=delegates)
    assert str(e.value) == f"hold error: hold '{first}' is not pending (status: Approved)"
    assert [h.hold_id for h in holds.list_pending()] == [second]
    assert sorted(h.hold_id for h in holds.list_all()) == sorted([first, second])
    assert {r["hold_id"]: r["status"] for r in records(d, "holds")}[first] == "Approved"


def test_resolution_sees_only_the_delegates_its_manager_loaded(tmp_path):
    d = str(tmp_path / "t")
    stale = q.DelegationManager.load(d)
    q.DelegationManager.load(d).add_delegate("del-late", "n", ["operational"])
    holds = q.HoldManager.load(d)
    hold = holds.create("deploy", "operational", "r")
    with pytest.raises(RuntimeError, match="delegate 'del-late' not found for hold resolution"):
        holds.resolve(hold, "del-late", True, delegation_manager=stale)
    holds.resolve(hold, "del-late", False, delegation_manager=q.DelegationManager.load(d))
    assert holds.get(hold).status == "denied"
    other = q.DelegationManager.load(str(tmp_path / "elsewhere"))
    other.add_delegate("del-o", "n", ["operational"])
    holds.resolve(holds.create("a", "operational", "r"), "del-o", True, delegation_manager=other)


def test_returned_records_are_copies(tree):
    _, m = tree
    m.add_delegate("del-a", "n", ["operational"])
    before = m.get("del-a")
    m.revoke("del-a", "r")
    assert before.status == "active" and m.get("del-a").status == "revoked"

"""The engine's bridges and knowledge-sharing policies: creation from JSON,
the request / approve / reject workflow, removal, the lists, the LCA and the
policies' JSON array (acme of virn_org.py)."""
import json

import pytest

from quorvel import _quorvel as q


def addr(text):
    kinds = {"D": "Department", "T": "Team", "R": "Role"}
    return {"segments": [{"node_type": kinds[s[0]], "sequence": int(s[1:])} for s in text.split("-")]}


def bridge_json(bid, a, b, status="approved", **extra):
    record = {"id": bid, "role_a_address": addr(a), "role_b_address": addr(b), "bridge_type": "Standing",
              "bilateral": True, "scope": None, "expires_at": None, "max_classification": "Confidential",
              "active": True, "created_by": None, "approval_status": status}
    record.update(extra)
    return json.dumps(record)


def test_request_approve_workflow(acme):
    original = q.VirnBridge("b1", "D1-R1-T1-R1", "D1-R1-R2")
    assert acme.request_bridge(original) == "b1"
    # The Python object keeps its own status; the stored copy is pending with its LCA.
    assert original.approval_status.name == "approved"
    [stored] = acme.list_bridges()
    assert stored.approval_status.name == "pending" and str(stored.lca_address) == "D1-R1"
    with pytest.raises(RuntimeError) as e:
        acme.approve_bridge("b1", "D1-R1-T1-R1")
    assert str(e.value) == ("governance: approver 'D1-R1-T1-R1' is not at or above the LCA 'D1-R1' — "
                            "insufficient authority to approve bridge 'b1'")
    with pytest.raises(RuntimeError, match="is not at or above the LCA"):
        acme.approve_bridge("b1", "D2-R1")
    assert acme.approve_bridge("b1", "D1-R1") is None
    [approved] = acme.list_bridges()
    assert approved.approval_status.name == "approved" and approved.approved_by == "D1-R1"
    with pytest.raises(RuntimeError) as e:
        acme.approve_bridge("b1", "D1-R1")
    assert str(e.value) == "governance: bridge 'b1' is not pending approval (status: approved)"


def test_reject_and_unknown_bridges(acme):
    acme.request_bridge(q.VirnBridge("b2", "D1-R1-R2", "D1-R1-T1-R1"))
    assert acme.reject_bridge("b2", "D1-R1", "") is None
    with pytest.raises(RuntimeError) as e:
        acme.reject_bridge("b2", "D1-R1", "again")
    assert str(e.value) == "governance: bridge 'b2' is not pending approval (status: rejected: )"
    with pytest.raises(RuntimeError, match="bridge 'nope' not found"):
        acme.approve_bridge("nope", "D1-R1")
    assert acme.remove_bridge("nope") is None
    assert acme.remove_bridge("b2") is None and acme.list_bridges() == []


def test_compute_bridge_lca(acme):
    lca = acme.compute_bridge_lca("D1-R1-T1-R1-R2", "D1-R1-R3")
    assert isinstance(lca, q.VirnAddress) and str(lca) == "D1-R1"
    with pytest.raises(RuntimeError) as e:
        acme.compute_bridge_lca("D1-R1", "D2-R1")
    assert str(e.value) == ("governance: no common ancestor between 'D1-R1' and 'D2-R1' — cross-department "
                            "bridges require root admin authorization")
    with pytest.raises(RuntimeError, match="role not found"):
        acme.compute_bridge_lca("D1-R1", "D7-R1")


def test_create_bridge_from_json(acme):
    assert acme.create_bridge(bridge_json("c1", "D1-R1", "D2-R1")) is None
    [b] = acme.list_bridges()
    assert (b.id, b.role_a_address, b.role_b_address) == ("c1", "D1-R1", "D2-R1")
    # Under an existing id the bridge replaces the stored one.
    acme.create_bridge(bridge_json("c1", "D1-R1", "D1-R1-R2"))
    assert [x.role_b_address for x in acme.list_bridges()] == ["D1-R1-R2"]
    with pytest.raises(RuntimeError) as e:
        acme.create_bridge(bridge_json("c2", "D1-R1", "D2-R1", status="pending"))
    assert str(e.value) == ("governance: create_bridge only accepts bridges with Approved status (got: pending). "
                            "Use request_bridge() to create a bridge that requires approval.")
    with pytest.raises(RuntimeError, match="role not found"):
        acme.create_bridge(bridge_json("c3", "D1-R1", "D9-R9"))
    with pytest.raises(ValueError, match="^invalid bridge JSON: "):
        acme.create_bridge("{")
    with pytest.raises(ValueError, match="^invalid bridge JSON: "):
        acme.create_bridge(bridge_json("c4", "D1-R1", "D2-R1") + " x")
    with pytest.raises(TypeError):
        acme.request_bridge("b1")
    with pytest.raises(TypeError):
        acme.create_bridge(None)


def test_overdue_bridges(acme):
    past = "2020-01-01T00:00:00Z"
    acme.create_bridge(bridge_json("o1", "D1-R1", "D2-R1", next_review_at=past))
    acme.create_bridge(bridge_json("o2", "D1-R1", "D2-R1", next_review_at=past, active=False))
    acme.create_bridge(bridge_json("o3", "D1-R1", "D2-R1"))
    acme.create_bridge(bridge_json("o4", "D1-R1", "D2-R1", next_review_at="2999-01-01T00:00:00Z"))
    assert [b.id for b in acme.overdue_bridges()] == ["o1"]
    assert [b.id for b in acme.list_bridges()] == ["o1", "o2", "o3", "o4"]


def test_knowledge_sharing_policies(acme):
    assert acme.get_ksps() == "[]"
    policy = {"id": "k1", "source_unit_address": addr("D1-R1"), "target_unit_address": addr("D2-R1"),
              "max_classification": "Restricted", "is_active": True, "expires_at": None, "created_by": None}
    acme.create_ksp(json.dumps(policy))
    acme.create_ksp(json.dumps({**policy, "id": "k0", "is_active": False}))
    text = acme.get_ksps()
    assert " " not in text
    read = json.loads(text)
    assert [p["id"] for p in read] == ["k0", "k1"]
    assert list(read[1]) == ["id", "source_unit_address", "target_unit_address", "max_classification",
                             "is_active", "expires_at", "created_by"]
    with pytest.raises(RuntimeError, match="no nodes found under target address"):
        acme.create_ksp(json.dumps({**policy, "id": "k2", "target_unit_address": addr("D8-R1")}))
    with pytest.raises(ValueError, match="^invalid KSP JSON: "):
        acme.create_ksp("[1]")

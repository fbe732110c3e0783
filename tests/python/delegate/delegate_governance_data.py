"""Shared governance records of the delegation tests (imported by module name)."""

import delegate_spine_data as spine


def address(*segments):
    return {"segments": [{"node_type": t, "sequence": n} for t, n in segments]}


ROLE_ADDR = address(("Department", 1), ("Role", 1))
OTHER_ADDR = address(("Department", 2), ("Role", 1))

KNOWLEDGE_ITEM = {"id": "k1", "owner_address": ROLE_ADDR, "classification": "secret", "compartments": ["b", "a"],
                  "org_id": "org", "name": None, "created_at": "2024-05-01T10:00:00Z"}

POLICY = {"id": "p1", "source_unit_address": ROLE_ADDR, "target_unit_address": OTHER_ADDR,
          "max_classification": "secret", "is_active": True}

BRIDGE = {"id": "b1", "role_a_address": ROLE_ADDR, "role_b_address": OTHER_ADDR, "bridge_type": "Standing",
          "bilateral": True, "scope": None, "expires_at": None, "max_classification": "restricted",
          "active": True, "created_by": None}

CLEARANCE = {"role_id": "r1", "max_clearance": "confidential", "compartments": [], "vetting_status": "active",
             "granted_by": None, "nda_signed": False}

ROLE_ENVELOPE = {"role_address": ROLE_ADDR, "envelope": spine.envelope(100), "set_by": OTHER_ADDR, "version": 3,
                 "created_at": "2024-05-01T10:00:00Z", "modified_at": "2024-05-02T10:00:00Z"}

TASK_ENVELOPE = {"task_id": "t1", "role_address": ROLE_ADDR, "envelope": spine.envelope(100),
                 "expires_at": "2024-06-01T00:00:00Z", "created_by": OTHER_ADDR}

SCOPE = {"domain": "finance", "operations": ["pay", "refund"], "max_financial_cents": 500}

ORG = {"org_id": "org", "name": "Org",
       "departments": [{"id": "d1", "name": "Ops", "head_role_id": "r-head",
                        "roles": [{"id": "r-head", "name": "Head"}]}]}

# One filled and one minimal record per class: (class name, dict).
FILLED = [
    ("DelegateOrgDefinition", ORG),
    ("DelegateKnowledgeItem", dict(KNOWLEDGE_ITEM, name="Doc", lifecycle="archived", path="/a/b",
                                   knowledge_type="memo", created_at="2024-05-01T10:00:00.250Z")),
    ("DelegateKnowledgeSharePolicy", dict(POLICY, expires_at="2025-01-01T00:00:00Z", created_by="u",
                                          shared_paths=["/z", "/a", "/z"], shared_types=["memo", "doc"],
                                          shared_classifications=["secret", "public"], min_clearance="restricted",
                                          min_authority_level="delegated",
                                          conditions={"time_window": {"not_before": "2024-01-01T00:00:00Z",
                                                                      "not_after": "2024-12-31T00:00:00Z"}})),
    ("DelegateVirnBridge", dict(BRIDGE, scope="s", expires_at="2025-01-01T00:00:00Z", created_by="u",
                                approval_status={"rejected": {"reason": "R"}}, approved_by="v",
                                approved_at="2024-05-01T10:00:00Z", lca_address=ROLE_ADDR, read_paths=[],
                                write_paths=["/w"], review_interval_days=30,
                                next_review_at="2024-06-01T00:00:00Z", last_reviewed_at="2024-05-01T00:00:00Z",
                                suspend_on_overdue=True, one_time_use=True, used_at="2024-05-03T00:00:00Z")),
    ("DelegateRoleClearance", dict(CLEARANCE, compartments=["x", "a"], granted_by="g", nda_signed=True)),
    ("DelegateTrustPostureLevel", "shared_planning"),
    ("DelegateRoleEnvelope", dict(ROLE_ENVELOPE, allow_bridge=True)),
    ("DelegateTaskEnvelope", TASK_ENVELOPE),
    ("DelegateVirnConstraintEnvelope", spine.envelope(100)),
    ("DelegateDelegationScope", SCOPE),
]
MINIMAL = [
    ("DelegateOrgDefinition", {"org_id": "o", "name": "n", "departments": []}),
    ("DelegateKnowledgeItem", KNOWLEDGE_ITEM),
    ("DelegateKnowledgeSharePolicy", POLICY),
    ("DelegateVirnBridge", BRIDGE),
    ("DelegateRoleClearance", CLEARANCE),
    ("DelegateTrustPostureLevel", "pseudo_agent"),
    ("DelegateRoleEnvelope", ROLE_ENVELOPE),
    ("DelegateTaskEnvelope", TASK_ENVELOPE),
    ("DelegateVirnConstraintEnvelope", dict(spine.envelope(1), dimensions={})),
    ("DelegateDelegationScope", dict(SCOPE, max_financial_cents=None)),
]

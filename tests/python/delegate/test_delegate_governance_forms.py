"""The governance wrappers: their canonical JSON texts, dict forms, reprs and
what their readers accept and refuse."""

import json

import pytest

from quorvel import _quorvel as q

import delegate_governance_data as g

POSTURE_NAMES = ["pseudo_agent", "supervised", "shared_planning", "continuous_insight", "delegated"]


def read_fails(cls, obj, *texts):
    with pytest.raises(ValueError) as caught:
        cls.from_dict(obj)
    message = str(caught.value)
    assert message.startswith(f"invalid {cls.__name__} dict: ")
    for text in texts:
        assert text in message
    return message


@pytest.mark.parametrize("name,obj", g.FILLED + g.MINIMAL)
def test_every_record_reads_back_to_the_same_text(name, obj):
    cls = getattr(q, name)
    first = cls.from_dict(obj)
    text = first.to_json()
    again = cls.from_json(text)
    assert again.to_json() == text
    assert first.to_dict() == json.loads(text)
    assert cls.from_dict(first.to_dict()).to_json() == text
    assert " " not in text.replace("Rejected { reason", "")
    assert repr(first).startswith(name + "(")


def test_knowledge_item_defaults_sets_and_array_form():
    item = q.DelegateKnowledgeItem.from_dict(dict(g.KNOWLEDGE_ITEM, compartments=["b", "a", "b"]))
    d = item.to_dict()
    assert d["lifecycle"] == "published"
    assert list(d) == ["id", "owner_address", "classification", "compartments", "org_id", "name", "created_at",
                       "lifecycle"]
    assert '"compartments":["a","b"],' in item.to_json()
    assert repr(item) == (
        'DelegateKnowledgeItem(KnowledgeItem { id: "k1", owner_address: Address { segments: '
        '[AddressSegment { node_type: Department, sequence: 1 }, AddressSegment { node_type: Role, '
        'sequence: 1 }] }, classification: Secret, compartments: {"a", "b"}, org_id: "org", name: None, '
        'created_at: 2024-05-01T10:00:00Z, lifecycle: Published, path: None, knowledge_type: None })')
    values = list(g.KNOWLEDGE_ITEM.values())
    assert q.DelegateKnowledgeItem.from_dict(values).to_json() == q.DelegateKnowledgeItem.from_dict(
        g.KNOWLEDGE_ITEM).to_json()
    read_fails(q.DelegateKnowledgeItem, values[:6], "invalid length 6, expected struct KnowledgeItem with 10 elements")
    read_fails(q.DelegateKnowledgeItem, {k: v for k, v in g.KNOWLEDGE_ITEM.items() if k != "compartments"},
               "missing field `compartments`")
    read_fails(q.DelegateKnowledgeItem, dict(g.KNOWLEDGE_ITEM, lifecycle="Published"),
               "`draft`", "`review`", "`published`", "`archived`", "`retracted`")


def test_timestamps_are_written_in_utc_with_the_shortest_fraction():
    def written(at):
        return q.DelegateKnowledgeItem.from_dict(dict(g.KNOWLEDGE_ITEM, created_at=at)).to_dict()["created_at"]
    assert written("2024-05-01 12:00:00+02:00") == "2024-05-01T10:00:00Z"
    assert written("2024-05-01T10:00:00.250Z") == "2024-05-01T10:00:00.250Z"
    assert written("2024-05-01T10:00:00.000001Z") == "2024-05-01T10:00:00.000001Z"


@pytest.mark.parametrize("segments,detail", [
    ([("Department", 1), ("Team", 1)], "Department (D) segment must be immediately followed by a Role (R) segment"),
    ([("Department", 1), ("Role", 1), ("Team", 2)],
     "Team (T) segment must be immediately followed by a Role (R) segment"),
    ([("Role", 1)] * 101, "address has 101 segments, maximum is 100"),
    ([], "address must contain at least one segment"),
    ([("department", 1)], "`Department`, `Team`, `Role`"),
])
def test_address_checks(segments, detail):
    read_fails(q.DelegateKnowledgeItem, dict(g.KNOWLEDGE_ITEM, owner_address=g.address(*segments)), detail)


def test_address_forms_that_read_and_fail():
    for segments in ([("Department", 1), ("Role", 1), ("Team", 2), ("Role", 1)], [("Role", 1)], [("Role", 0)]):
        q.DelegateKnowledgeItem.from_dict(dict(g.KNOWLEDGE_ITEM, owner_address=g.address(*segments)))
    as_arrays = [[["Department", 1], ["Role", 1]]]
    item = q.DelegateKnowledgeItem.from_dict(dict(g.KNOWLEDGE_ITEM, owner_address=as_arrays))
    assert item.to_dict()["owner_address"] == g.ROLE_ADDR
    read_fails(q.DelegateKnowledgeItem, dict(g.KNOWLEDGE_ITEM, owner_address=[]),
               "invalid length 0, expected struct AddressWire with 1 element")
    read_fails(q.DelegateKnowledgeItem, dict(g.KNOWLEDGE_ITEM, owner_address={}), "missing field `segments`")


def test_share_policy_written_keys():
    minimal = q.DelegateKnowledgeSharePolicy.from_dict(g.POLICY)
    assert list(minimal.to_dict()) == ["id", "source_unit_address", "target_unit_address", "max_classification",
                                       "is_active", "expires_at", "created_by"]
    assert minimal.to_json().endswith('"is_active":true,"expires_at":null,"created_by":null}')
    filled = q.DelegateKnowledgeSharePolicy.from_dict(dict(g.FILLED)["DelegateKnowledgeSharePolicy"]).to_dict()
    assert filled["shared_classifications"] == ["public", "secret"]
    assert filled["shared_types"] == ["doc", "memo"]
    assert filled["shared_paths"] == ["/z", "/a", "/z"]
    for conditions, written in [({}, {}), ({"time_window": {}}, {"time_window": {}}),
                                ({"time_window": {"not_before": "2024-01-01T00:00:00Z", "x": 1}},
                                 {"time_window": {"not_before": "2024-01-01T00:00:00Z"}}),
                                ({"time_window": {"not_before": "2025-01-01T00:00:00Z",
                                                  "not_after": "2024-01-01T00:00:00Z"}}, None)]:
        d = q.DelegateKnowledgeSharePolicy.from_dict(dict(g.POLICY, conditions=conditions)).to_dict()
        assert d["conditions"] == (conditions if written is None else written)
    read_fails(q.DelegateKnowledgeSharePolicy, dict(g.POLICY, min_authority_level="boss"), "unknown variant")
    twice = q.DelegateKnowledgeSharePolicy.from_dict(g.POLICY).to_json()[:-1] + ',"conditions":{"time_window":{},"time_window":{}}}'
    with pytest.raises(ValueError, match="duplicate field `time_window`"):
        q.DelegateKnowledgeSharePolicy.from_json(twice)


def test_bridge_forms():
    minimal = q.DelegateVirnBridge.from_dict(g.BRIDGE)
    d = minimal.to_dict()
    assert d["approval_status"] == "approved"
    assert list(d) == ["id", "role_a_address", "role_b_address", "bridge_type", "bilateral", "scope", "expires_at",
                       "max_classification", "active", "created_by", "approval_status", "suspend_on_overdue",
                       "one_time_use"]
    assert d["scope"] is None and d["suspend_on_overdue"] is False
    rejected = q.DelegateVirnBridge.from_dict(dict(g.BRIDGE, approval_status={"rejected": {"reason": "R"}}))
    assert '"approval_status":{"rejected":{"reason":"R"}},' in rejected.to_json()
    assert 'approval_status: Rejected { reason: "R" }' in repr(rejected)
    pending = q.DelegateVirnBridge.from_dict(dict(g.BRIDGE, approval_status="pending"))
    assert pending.to_dict()["approval_status"] == "pending"
    read_fails(q.DelegateVirnBridge, dict(g.BRIDGE, approval_status="rejected"))
    read_fails(q.DelegateVirnBridge, dict(g.BRIDGE, bridge_type="adhoc"), "`Standing`", "`Scoped`", "`AdHoc`")
    assert q.DelegateVirnBridge.from_dict(dict(g.BRIDGE, bridge_type="AdHoc")).to_dict()["bridge_type"] == "AdHoc"
    filled = q.DelegateVirnBridge.from_dict(dict(g.FILLED)["DelegateVirnBridge"]).to_dict()
    assert filled["read_paths"] == [] and filled["write_paths"] == ["/w"]


def test_trust_posture_level():
    tool = q.DelegateTrustPostureLevel.from_json('"tool"')
    assert repr(tool) == "DelegateTrustPostureLevel(Supervised)"
    assert tool.to_dict() == "supervised" and tool.to_json() == '"supervised"'
    assert repr(q.DelegateTrustPostureLevel.from_dict("autonomous")) == "DelegateTrustPostureLevel(ContinuousInsight)"
    for name in POSTURE_NAMES:
        assert q.DelegateTrustPostureLevel.from_dict(name).to_dict() == name
    message = read_fails(q.DelegateTrustPostureLevel, "Tool", "unknown variant")
    assert message.count("`") == 2 * 15  # the text read and the fourteen accepted names
    assert type(tool) is not type(q.DelegatePostureLevel.from_dict("supervised"))


def test_clearance_envelopes_and_scope():
    clearance = q.DelegateRoleClearance.from_dict(dict(g.CLEARANCE, compartments=["z", "a", "z"]))
    assert clearance.to_json() == ('{"role_id":"r1","max_clearance":"confidential","compartments":["a","z"],'
                                   '"vetting_status":"active","granted_by":null,"nda_signed":false}')
    assert repr(clearance) == ('DelegateRoleClearance(RoleClearance { role_id: "r1", max_clearance: Confidential, '
                               'compartments: {"a", "z"}, vetting_status: Active, granted_by: None, '
                               'nda_signed: false })')
    no_role_id = {k: v for k, v in g.CLEARANCE.items() if k != "role_id"}
    read_fails(q.DelegateRoleClearance, dict(no_role_id, role_address=g.ROLE_ADDR), "missing field `role_id`")
    read_fails(q.DelegateRoleEnvelope, dict(g.ROLE_ENVELOPE, set_by="boss"), "invalid type")
    read_fails(q.DelegateRoleEnvelope, dict(g.ROLE_ENVELOPE, version=-1))
    role_env = q.DelegateRoleEnvelope.from_dict(g.ROLE_ENVELOPE).to_dict()
    assert list(role_env) == ["role_address", "envelope", "set_by", "version", "created_at", "modified_at",
                              "allow_bridge"]
    assert role_env["allow_bridge"] is False
    task = q.DelegateTaskEnvelope.from_dict(g.TASK_ENVELOPE).to_dict()
    assert list(task) == ["task_id", "role_address", "envelope", "expires_at", "created_by"]
    read_fails(q.DelegateVirnConstraintEnvelope, dict(g.ROLE_ENVELOPE["envelope"], surplus=1))
    scope = q.DelegateDelegationScope.from_dict(dict(g.SCOPE, max_financial_cents=None))
    assert scope.to_json() == '{"domain":"finance","operations":["pay","refund"],"max_financial_cents":null}'
    assert repr(scope) == ('DelegateDelegationScope(DelegationScope { domain: "finance", operations: ["pay", '
                           '"refund"], max_financial_cents: None })')


def test_organisation_reads_for_form_only():
    dangling = dict(g.ORG, departments=[dict(g.ORG["departments"][0], head_role_id="nowhere")])
    org = q.DelegateOrgDefinition.from_dict(dangling)
    assert org.to_dict()["departments"][0]["head_role_id"] == "nowhere"
    assert repr(org).startswith('DelegateOrgDefinition(OrgDefinition { org_id: "org", name: "Org", departments: [')

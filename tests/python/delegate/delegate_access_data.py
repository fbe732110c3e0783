"""The organisation and records of the delegation operation tests (imported by module name).

acme: "a" heads Eng (D1-R1) with "b" beside it at D1-R2; "c" heads Ops (D2-R1).
"""

from delegate_governance_data import CLEARANCE, KNOWLEDGE_ITEM, address

from quorvel import _quorvel as q

ACME = {"org_id": "acme", "name": "Acme",
        "departments": [{"id": "eng", "name": "Eng", "head_role_id": "a",
                         "roles": [{"id": "a", "name": "A"}, {"id": "b", "name": "B"}]},
                        {"id": "ops", "name": "Ops", "head_role_id": "c", "roles": [{"id": "c", "name": "C"}]}]}

HEAD_ADDR = address(("Department", 1), ("Role", 1))


def item(classification, org="acme"):
    return q.DelegateKnowledgeItem.from_dict(dict(KNOWLEDGE_ITEM, owner_address=HEAD_ADDR, org_id=org,
                                                  classification=classification, compartments=[]))


def clearance(role_id, level="confidential"):
    return q.DelegateRoleClearance.from_dict(dict(CLEARANCE, role_id=role_id, max_clearance=level))


def posture(level="delegated"):
    return q.DelegateTrustPostureLevel.from_dict(level)


def state(name):
    return q.DelegateLifecycleState.from_dict(name)


def compiled_acme():
    return q.delegate_compile_org(q.DelegateOrgDefinition.from_dict(ACME))

"""The organisation the governance tests share.

acme: department Eng headed by cto "CTO" with the roles dev1 and dev2
(vacant), the team Core led by lead1 "Lead" with m1 "M1", and the nested
department QA headed by qa1; department Ops headed by ops1. Compiled:
cto D1-R1, dev1 D1-R1-R2, dev2 D1-R1-R3, lead1 D1-R1-T1-R1,
m1 D1-R1-T1-R1-R2, qa1 D1-R1-D1-R1, ops1 D2-R1.
"""


def role(rid, name, **flags):
    return {"id": rid, "name": name, **flags}


ACME = {
    "org_id": "acme",
    "name": "Acme",
    "departments": [
        {
            "id": "eng",
            "name": "Eng",
            "head_role_id": "cto",
            "roles": [role("cto", "CTO"), role("dev1", "Dev 1"), role("dev2", "Dev 2", is_vacant=True)],
            "teams": [
                {"id": "core", "name": "Core", "lead_role_id": "lead1", "roles": [role("lead1", "Lead"), role("m1", "M1")]}
            ],
            "departments": [{"id": "qa", "name": "QA", "head_role_id": "qa1", "roles": [role("qa1", "QA Head")]}],
        },
        {"id": "ops", "name": "Ops", "head_role_id": "ops1", "roles": [role("ops1", "Ops Head")]},
    ],
}

ACME_ADDRESSES = {
    "cto": "D1-R1",
    "dev1": "D1-R1-R2",
    "dev2": "D1-R1-R3",
    "lead1": "D1-R1-T1-R1",
    "m1": "D1-R1-T1-R1-R2",
    "qa1": "D1-R1-D1-R1",
    "ops1": "D2-R1",
}

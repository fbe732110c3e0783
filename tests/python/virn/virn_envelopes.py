"""Envelope documents the governance envelope tests share.

E (EXAMPLE_ENVELOPE) is the example envelope of the writer: id of zeros,
version "1.0", issued 2025-01-01T00:00:00Z, issuer "D1-R1", subject Agent
"agent-1" without a name, no dimensions. role_envelope() wraps an envelope
as the role envelope R of D1-R1 set by D1-R1, version 1, created at
2025-01-01T00:00:00Z and modified 250 ms later.
"""
import json
import re

EXAMPLE_ID = "00000000-0000-0000-0000-000000000000"

EXAMPLE_ENVELOPE = {
    "envelope_id": EXAMPLE_ID,
    "version": "1.0",
    "issued_at": "2025-01-01T00:00:00Z",
    "issuer": "D1-R1",
    "subject": {"subject_type": "Agent", "id": "agent-1"},
    "dimensions": {},
}

# The writer's single-line text of EXAMPLE_ENVELOPE, the times quoted.
EXAMPLE_TEXT = (
    '{"envelope_id":"00000000-0000-0000-0000-000000000000","version":"1.0","issued_at":"2025-01-01T00:00:00Z",'
    '"expires_at":null,"issuer":"D1-R1","subject":{"subject_type":"Agent","id":"agent-1","name":null},'
    '"dimensions":{"financial":null,"operational":null,"temporal":null,"data_access":null,"communication":null},'
    '"chain_ref":null,"context":null}'
)

_KINDS = {"D": "Department", "T": "Team", "R": "Role"}


def wire(address):
    """The JSON wire form of a D/T/R address text."""
    return {"segments": [{"node_type": _KINDS[k], "sequence": int(n)} for k, n in re.findall(r"([DTR])(\d+)", address)]}


def envelope(**dimensions):
    """EXAMPLE_ENVELOPE with the given dimension records."""
    return {**EXAMPLE_ENVELOPE, "dimensions": dict(dimensions)}


def operational(allowed=(), denied=(), require_approval_for=()):
    return {"allowed_operations": list(allowed), "denied_operations": list(denied), "resource_limits": {},
            "require_approval_for": list(require_approval_for)}


def role_envelope(env=None, address="D1-R1", set_by="D1-R1", version=1, **extra):
    record = {"role_address": wire(address), "envelope": env or EXAMPLE_ENVELOPE, "set_by": wire(set_by),
              "version": version, "created_at": "2025-01-01T00:00:00Z", "modified_at": "2025-01-01T00:00:00.250Z"}
    record.update(extra)
    return json.dumps(record)


def task_envelope(task_id="t1", env=None, address="D1-R1", created_by="D1-R1",
                  expires_at="2030-01-01T00:00:00Z"):
    return json.dumps({"task_id": task_id, "role_address": wire(address), "envelope": env or EXAMPLE_ENVELOPE,
                       "expires_at": expires_at, "created_by": wire(created_by)})

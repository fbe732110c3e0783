"""Record texts in their file forms, for the classes no function hands out yet."""
import json

from quorvel import _quorvel as q

CREATED = "2026-03-04T05:06:07.250Z"


def decision(**over):
    record = {
        "id": "dec-0123456789ab",
        "decision": "use sqlite",
        "rationale": "small and local",
        "decision_type": "process_change",
        "confidence": None,
        "alternatives": ["postgres", "files"],
        "risks": [],
        "related_decisions": [],
        "evidence": ["bench.txt"],
        "created_at": CREATED,
        "review_requirement": "full",
        "confidentiality": "Secret",
    }
    record.update(over)
    return record


def milestone(**over):
    record = {"id": "ms-0123456789ab", "version": "1.0.0", "description": "first release",
              "file_path": None, "file_hash": None, "created_at": "2026-03-04T05:06:07Z"}
    record.update(over)
    return record


def anchor(**over):
    record = {"anchor_id": "anc-0123456789ab", "anchor_type": "decision", "parent_anchor_id": None,
              "record_id": "dec-0123456789ab", "record_hash": "ab" * 32, "signature": "cd" * 64,
              "created_at": "2026-03-04T05:06:07.000001Z"}
    record.update(over)
    return record


def execution(category="ethical_judgment", **over):
    record = {"id": "exec-0123456789ab", "action": "deploy", "outcome": "ok", "competency_category": category,
              "notes": None, "created_at": CREATED}
    record.update(over)
    return record


def escalation(**over):
    record = {"id": "esc-0123456789ab", "reason": "unclear", "resolution": None, "escalated_to": "ana",
              "created_at": CREATED}
    record.update(over)
    return record


def intervention(category="cultural_navigation", **over):
    record = {"id": "int-0123456789ab", "action_taken": "paused", "context": "launch", "outcome": None,
              "competency_category": category, "created_at": CREATED}
    record.update(over)
    return record


def hold(**over):
    record = {"hold_id": "hold-1", "action": "deploy", "resource": None, "reason": "over budget",
              "dimension": "financial", "status": "Pending", "created_at": CREATED, "resolved_by": None,
              "resolved_at": None, "resolved_reason": None}
    record.update(over)
    return record


def delegate(**over):
    record = {"delegate_id": "del-1", "name": "ana", "dimensions": ["financial", "temporal"], "depth": 0,
              "status": "Active", "expiry": None, "parent_id": None, "constraint_subset": None,
              "created_at": CREATED}
    record.update(over)
    return record


def wrap(kind, record):
    return q._trust_directory_wrap(kind, json.dumps(record))


def envelope_json(**dimensions):
    base = {
        "operational": {"allowed_actions": None, "blocked_actions": []},
        "data_access": {"read_paths": None, "write_paths": None, "blocked_paths": [], "blocked_patterns": []},
        "financial": {"max_cost_per_session": None, "max_cost_per_action": None, "budget_tracking": False},
        "temporal": {"max_session_hours": None, "allowed_hours": None, "cooldown_minutes": None},
        "communication": {"allowed_channels": None, "blocked_channels": [], "requires_review": False},
        "signed_by": None,
        "signed_at": None,
    }
    for key, value in dimensions.items():
        if isinstance(value, dict):
            base[key].update(value)
        else:
            base[key] = value
    return base

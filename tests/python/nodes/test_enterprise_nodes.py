"""The enterprise record nodes from Python: signed audit entries recomputed
with the hmac module, lineage, retention, GDPR books and tenant
assignment. Their stores are process-wide, so every test uses ids of its
own."""
import hashlib
import hmac
import json
import re
import time
import uuid

import pytest

from node_support import build, run

KEY_ERROR = ("invalid input 'signing_key': expected a non-empty signing key supplied by configuration (audit "
             "signatures are unforgeable only if the key is a real secret; there is deliberately no default), "
             "got no `signing_key`, or an empty one")


def fails(type_name, inputs, config=None):
    with pytest.raises(RuntimeError) as e:
        run(type_name, config or {}, inputs)
    return str(e.value)


def fresh(prefix):
    return f"{prefix}-{uuid.uuid4()}"


# ---------------------------------------------------------------- audit

DOMAIN_TAG = b"quorvel.audit.entry.v2"


def netstring(b):
    return str(len(b)).encode() + b":" + b + b","


def compact(value):
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode()


def expected_signature(key, out, inputs, role="user", outcome="unknown", tenant="default"):
    scope = inputs.get("regulatory_scope") or []
    fields = [DOMAIN_TAG, out["audit_id"].encode(), inputs["event_type"].encode(), inputs["actor_id"].encode(),
              role.encode(), compact(inputs.get("resource", {})), inputs["action"].encode(), outcome.encode(),
              tenant.encode(), compact(inputs.get("metadata", {})), str(len(scope)).encode()]
    fields += [s.encode() for s in scope] + [out["timestamp"].encode()]
    return hmac.new(key, b"".join(netstring(f) for f in fields), hashlib.sha256).hexdigest()


@pytest.mark.parametrize("config", [{}, {"signing_key": ""}, {"signing_key": "  \t "}, {"signing_key": 5},
                                    {"signing_key": None}])
def test_audit_logger_refuses_a_missing_or_blank_key(config):
    with pytest.raises(RuntimeError) as info:
        build("EnterpriseAuditLoggerNode", config)
    assert str(info.value.__cause__) == KEY_ERROR


def test_audit_signature_recomputes_with_hmac():
    inputs = {"event_type": "export", "actor_id": "ü1", "action": "download", "actor_role": "",
              "outcome": " success ", "tenant_id": "t1", "resource": {"id": 7, "tags": ["a", "b"], "w": 1.5},
              "metadata": {"note": "line\nbreak \"q\"", "n": None, "f": 2.0}, "regulatory_scope": ["sox", " gdpr "]}
    out = run("EnterpriseAuditLoggerNode", {"signing_key": "  k  "}, inputs)
    assert sorted(out) == ["audit_id", "signature", "stored", "timestamp"]
    assert out["stored"] is True
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", out["audit_id"])
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00", out["timestamp"])
    # Python writes 2.0 as 2.0 and 1.5 as 1.5, as the engine does.
    assert out["signature"] == expected_signature(b"k", out, inputs, role="", outcome="success", tenant="t1")


@pytest.mark.parametrize("outcome, recorded", [(" success ", "success"), ("   ", "unknown"), (5, "unknown"),
                                               (None, "unknown")])
def test_audit_outcome_is_trimmed_or_unknown(outcome, recorded):
    inputs = {"event_type": "e", "actor_id": "a", "action": "x"}
    if outcome is not None:
        inputs["outcome"] = outcome
    out = run("EnterpriseAuditLoggerNode", {"signing_key": "key"}, inputs)
    assert out["signature"] == expected_signature(b"key", out, inputs, outcome=recorded)


def test_two_identical_executions_differ():
    inputs = {"event_type": "e", "actor_id": "a", "action": "x"}
    a = run("EnterpriseAuditLoggerNode", {"signing_key": "key"}, inputs)
    b = run("EnterpriseAuditLoggerNode", {"signing_key": "key"}, inputs)
    assert a["audit_id"] != b["audit_id"] and a["signature"] != b["signature"]


BASE = {"event_type": "e", "actor_id": "a", "action": "x"}
SCOPE_ERROR = "invalid input 'regulatory_scope': expected an array of non-empty strings, got "


@pytest.mark.parametrize("inputs, message", [
    ({"actor_id": "a", "action": "x", "event_type": 5}, "missing required input: event_type"),
    ({"event_type": "e", "action": "x"}, "missing required input: actor_id"),
    ({"event_type": "e", "actor_id": "a"}, "missing required input: action"),
    ({**BASE, "regulatory_scope": ["a", ""]}, SCOPE_ERROR + "element 1 is blank"),
    ({**BASE, "regulatory_scope": ["a", " \u3000"]}, SCOPE_ERROR + "element 1 is blank"),
    ({**BASE, "regulatory_scope": "x"}, SCOPE_ERROR + "a string (not an array)"),
    ({**BASE, "regulatory_scope": ["a", 5]}, SCOPE_ERROR + "element 1 is an integer"),
    ({**BASE, "regulatory_scope": [{"k": 1}]}, SCOPE_ERROR + "element 0 is an object"),
    ({**BASE, "regulatory_scope": {"k": 1}}, SCOPE_ERROR + "an object (not an array)"),
])
def test_audit_input_refusals(inputs, message):
    assert message in fails("EnterpriseAuditLoggerNode", inputs, {"signing_key": "secret-key-xyz"})


def test_audit_null_scope_is_empty():
    inputs = {"event_type": "e", "actor_id": "a", "action": "x", "regulatory_scope": None}
    out = run("EnterpriseAuditLoggerNode", {"signing_key": "key"}, inputs)
    assert out["signature"] == expected_signature(b"key", out, {**inputs, "regulatory_scope": []})


# ---------------------------------------------------------------- lineage

def lineage(op, data_id=None, **extra):
    inputs = {"operation": op, **extra}
    if data_id is not None:
        inputs["data_id"] = data_id
    return run("DataLineageNode", {}, inputs)


def test_lineage_ancestry_chain_and_impact():
    a, b, c = fresh("A"), fresh("B"), fresh("C")
    assert lineage("record_source", a, transform_type="ignored", source_ids=["z"]) == {
        "lineage_id": a, "ancestry": [], "descendants": [], "transform_chain": []}
    lineage("record_transform", b, source_ids=[a], transform_type="clean")
    lineage("record_transform", c, source_ids=[a, b], transform_type="join")
    out = lineage("get_lineage", c)
    assert out["ancestry"] == [b, a]
    assert out["transform_chain"] == [
        {"data_id": c, "source_ids": [a, b], "transform_type": "join"},
        {"data_id": b, "source_ids": [a], "transform_type": "clean"},
        {"data_id": a, "source_ids": [], "transform_type": "source"}]
    assert sorted(lineage("get_impact", a)["descendants"]) == sorted([b, c])
    root = lineage("get_lineage", a)
    assert root["ancestry"] == [] and root["transform_chain"] == [
        {"data_id": a, "source_ids": [], "transform_type": "source"}]


def test_lineage_unrecorded_parent_cycles_and_replacement():
    d, x = fresh("D"), fresh("X")
    lineage("record_transform", d, source_ids=[x, 5])
    out = lineage("get_lineage", d)
    assert out["ancestry"] == [] and out["transform_chain"] == [
        {"data_id": d, "source_ids": [x], "transform_type": "unknown"}]
    p, q2 = fresh("P"), fresh("Q")
    lineage("record_transform", p, source_ids=[q2, p])
    lineage("record_transform", q2, source_ids=[p])
    assert lineage("get_lineage", p)["ancestry"] == [q2]
    assert lineage("get_impact", q2)["descendants"] == [p]
    assert lineage("get_impact", x)["descendants"] == [d]
    lineage("record_transform", d, source_ids=[p])
    assert lineage("get_lineage", d)["transform_chain"][0]["source_ids"] == [p]
    # The replaced record's old parent no longer leads to it.
    assert lineage("get_impact", x)["descendants"] == []
    assert sorted(lineage("get_impact", p)["descendants"]) == sorted([q2, d])


def test_lineage_fresh_id_and_refusals():
    out = lineage("record_transform", source_ids=["s"])
    assert len(out["lineage_id"]) == 36
    for sources in ([1], [], None, "s"):
        extra = {} if sources is None else {"source_ids": sources}
        assert ("invalid input 'source_ids': expected non-empty array of source IDs, got empty array"
                in fails("DataLineageNode", {"operation": "record_transform", "data_id": fresh("E"), **extra}))
    assert ("invalid input 'operation': expected record_transform, record_source, get_lineage, or get_impact, "
            "got Get_Lineage") in fails("DataLineageNode", {"operation": "Get_Lineage"})
    assert "missing required input: operation" in fails("DataLineageNode", {"operation": 1})


# ---------------------------------------------------------------- retention

DAY = 86400


def retention(op, records, policy=None):
    inputs = {"operation": op, "records": records}
    if policy is not None:
        inputs["policy"] = policy
    return run("DataRetentionPolicyNode", {}, inputs)


def test_retention_without_policy_and_by_category():
    now = int(time.time())
    # A minute of slack on the retained side keeps the boundary case exact
    # even if the second turns between here and the node's clock read.
    out = retention("evaluate", [{"id": "old", "created_at": now - 366 * DAY},
                                 {"id": "edge", "created_at": now - 365 * DAY + 60}])
    assert out["result"] == {"expired_ids": ["old"], "retained_ids": ["edge"]}
    policy = {"retention_days": 90, "categories": {"logs": 30}}
    recs = [{"id": "l", "category": "logs", "created_at": now - 40 * DAY},
            {"id": "o", "category": "other", "created_at": now - 40 * DAY}]
    assert retention("evaluate", recs, policy)["result"] == {"expired_ids": ["l"], "retained_ids": ["o"]}
    policy["categories"]["logs"] = 30.0
    assert retention("evaluate", recs, policy)["result"] == {"expired_ids": [], "retained_ids": ["l", "o"]}


def test_retention_exemptions_and_unknown_ages():
    now = int(time.time())
    policy = {"retention_days": 1, "exemptions": ["keep", 5]}
    recs = [{"id": "keep", "created_at": -30000 * 365 * DAY}, {"id": 5, "created_at": 0},
            {"id": "no-date"}, {"id": "text-date", "created_at": "2001-01-01"}, {"id": "f", "created_at": 1.9},
            {"id": "new", "created_at": now}, "not a record", 7]
    out = retention("evaluate", recs, policy)
    assert out["result"] == {"expired_ids": ["unknown", "f"], "retained_ids": ["keep", "no-date", "text-date", "new"]}
    assert (out["expired_count"], out["retained_count"], out["report"]) == (2, 4, {})
    enforce = retention("enforce", recs, policy)
    assert enforce["result"]["ids_to_delete"] == ["f"] and enforce["result"]["action"] == "enforce"
    assert abs(enforce["result"]["timestamp"] - now) < 60
    assert (enforce["expired_count"], enforce["retained_count"]) == (1, 4)


def test_retention_nan_age_is_unknown_in_every_operation():
    # NaN is no time at all: it must not count as 1970 and be expired.
    recs = [{"id": "nan", "created_at": float("nan")}, {"id": "old", "created_at": 0}]
    assert retention("evaluate", recs)["result"] == {"expired_ids": ["old"], "retained_ids": ["nan"]}
    assert retention("enforce", recs)["result"]["ids_to_delete"] == ["old"]
    report = retention("report", recs)["report"]
    assert report["categories"] == {"uncategorized": {"expired": 1, "retained": 1}}


def test_retention_huge_period_never_expires_everything():
    out = retention("enforce", [{"id": "a", "created_at": 0}], {"retention_days": 2**62})
    assert out["result"]["ids_to_delete"] == [] and out["retained_count"] == 1


def test_retention_report():
    now = int(time.time())
    recs = [{"id": "1", "category": "logs", "created_at": 0}, {"id": "2", "created_at": 0},
            {"id": "3", "category": "logs", "created_at": now}, {"id": "4", "category": "", "created_at": now}]
    out = retention("report", recs)
    assert out["report"] == {"categories": {"": {"expired": 0, "retained": 1}, "logs": {"expired": 1, "retained": 1},
                                            "uncategorized": {"expired": 1, "retained": 0}},
                             "compliance_rate": 0.5, "total_expired": 2, "total_records": 4, "total_retained": 2}
    assert out["result"] == {"action": "report"}
    empty = retention("report", [])
    assert empty["report"] == {"categories": {}, "compliance_rate": 1.0, "total_expired": 0, "total_records": 0,
                               "total_retained": 0}


def test_retention_refusals():
    assert "missing required input: records" in fails("DataRetentionPolicyNode", {"operation": "nope"})
    assert ("invalid input 'operation': expected evaluate, enforce, or report, got Evaluate"
            in fails("DataRetentionPolicyNode", {"operation": "Evaluate", "records": []}))


# ---------------------------------------------------------------- GDPR

def gdpr(op, user, **extra):
    return run("GDPRComplianceNode", {}, {"operation": op, "user_id": user, **extra})


def test_gdpr_consent_erasure_and_trail():
    u = fresh("user")
    check = gdpr("consent_check", u)
    assert check == {"result": {"consent_type": "general", "has_consent": False, "user_id": u},
                     "compliant": False, "actions_taken": ["consent_verified"]}
    grant = gdpr("grant_consent", u)
    assert grant["result"]["granted"] is True and grant["actions_taken"] == ["consent_recorded"]
    assert gdpr("consent_check", u)["result"]["has_consent"] is True
    gdpr("grant_consent", u, consent_type="marketing")
    gdpr("grant_consent", u, consent_type="marketing")
    first = gdpr("right_to_erasure", u)
    assert first["result"] == {"erasure_confirmed": True, "records_removed": 2, "user_id": u}
    assert first["actions_taken"] == ["consent_records_removed", "erasure_confirmed", "audit_logged"]
    assert gdpr("right_to_erasure", u)["result"]["records_removed"] == 0
    assert gdpr("consent_check", u, consent_type="marketing")["compliant"] is False
    trail = gdpr("audit_trail", u)
    details = sorted(e["details"] for e in trail["result"]["entries"])
    assert details == sorted(["Checked consent for general: false", "Consent granted for general",
                              "Checked consent for general: true", "Consent granted for marketing",
                              "Consent granted for marketing", "Erasure completed: removed 2 consent record(s)",
                              "Erasure completed: removed 0 consent record(s)",
                              "Checked consent for marketing: false"])
    assert trail["result"]["entry_count"] == len(trail["result"]["entries"])
    assert all(e["operation"] != "audit_trail" for e in trail["result"]["entries"])
    assert gdpr("audit_trail", u)["result"]["entry_count"] == trail["result"]["entry_count"]


def test_gdpr_dsar_and_portability():
    u = fresh("user")
    dsar = gdpr("data_subject_request", u)
    req = dsar["result"]
    assert req["request_type"] == "access" and req["status"] == "pending" and len(req["request_id"]) == 36
    assert dsar["actions_taken"] == ["dsar_created", "audit_logged"]
    gdpr("grant_consent", u, consent_type="")
    export = gdpr("data_portability", u)
    assert export["result"]["format"] == "json"
    assert export["result"]["data"]["data_subject_requests"] == [
        {"created_at": req["created_at"], "request_id": req["request_id"], "request_type": "access",
         "status": "pending"}]
    assert [c["consent_type"] for c in export["result"]["data"]["consents"]] == [""]
    assert any(e["details"] == f"DSAR created: type=access, id={req['request_id']}"
               for e in gdpr("audit_trail", u)["result"]["entries"])


def test_gdpr_refusals():
    assert "missing required input: user_id" in fails("GDPRComplianceNode", {"operation": "nope"})
    assert ("invalid input 'operation': expected consent_check, grant_consent, data_subject_request, "
            "right_to_erasure, data_portability, or audit_trail, got Audit_Trail"
            in fails("GDPRComplianceNode", {"operation": "Audit_Trail", "user_id": "u"}))


# ---------------------------------------------------------------- tenants

def tenant(op, **extra):
    return run("TenantAssignmentNode", {}, {"operation": op, **extra})


def test_tenant_assign_get_revoke():
    u = fresh("user")
    out = tenant("assign", user_id=u, tenant_id="t1")
    assert out == {"assigned": True, "tenant": {"role": "member", "tenant_id": "t1", "user_id": u},
                   "user_tenants": [], "isolation_valid": False}
    got = tenant("get_tenant", user_id=u, tenant_id="t1")
    assert got["assigned"] is True and got["tenant"]["role"] == "member"
    assert abs(got["tenant"]["assigned_at"] - time.time()) < 60
    first = tenant("revoke", user_id=u, tenant_id="t1")
    assert first["assigned"] is False and first["tenant"] == {"revoked": True, "tenant_id": "t1", "user_id": u}
    second = tenant("revoke", user_id=u, tenant_id="t1")
    assert second["assigned"] is True and second["tenant"]["revoked"] is False
    gone = tenant("get_tenant", user_id=u, tenant_id="t1")
    assert gone["assigned"] is False and gone["tenant"] is None


def test_tenant_list_and_isolation():
    u = fresh("user")
    for t in ("a", "b", "c"):
        tenant("assign", user_id=u, tenant_id=t, role_in_tenant="")
    tenant("assign", user_id=u, tenant_id="b", role_in_tenant="admin")
    listed = tenant("list_tenants", user_id=u)["user_tenants"]
    assert sorted((x["tenant_id"], x["role"]) for x in listed) == [("a", ""), ("b", "admin"), ("c", "")]
    assert all(sorted(x) == ["assigned_at", "role", "tenant_id"] for x in listed)
    iso = tenant("check_isolation", resource_id="r-unknown", tenant_id="t9")
    assert iso == {"assigned": False, "tenant": {"resource_id": "r-unknown", "tenant_id": "t9"},
                   "user_tenants": [], "isolation_valid": False}


@pytest.mark.parametrize("inputs, message", [
    ({"operation": "assign", "user_id": "", "tenant_id": "t"}, "missing required input: user_id"),
    ({"operation": "revoke", "user_id": "u"}, "missing required input: tenant_id"),
    ({"operation": "list_tenants"}, "missing required input: user_id"),
    ({"operation": "check_isolation", "tenant_id": "t"}, "missing required input: resource_id"),
    ({"operation": "check_isolation", "resource_id": "r"}, "missing required input: tenant_id"),
    ({"operation": "Assign", "user_id": "u", "tenant_id": "t"},
     "invalid input 'operation': expected assign, revoke, get_tenant, list_tenants, or check_isolation, got Assign"),
])
def test_tenant_refusals(inputs, message):
    assert message in fails("TenantAssignmentNode", inputs)

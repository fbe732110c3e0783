"""ComplianceManager with its custom checks and reports, EnterpriseContext and
SecurityClassification."""
import pytest

from quorvel import _quorvel as q

FLAGS = [
    "encryption_at_rest", "encryption_in_transit", "audit_logging_enabled", "access_control_enabled",
    "data_deletion_capable", "data_retention_configured", "consent_tracking_enabled", "change_management_enabled",
    "incident_response_configured", "minimum_necessary_access", "breach_notification_ready",
    "network_segmentation", "vulnerability_management", "phi_access_controls", "cardholder_data_encrypted",
    "cardholder_access_restricted",
]
REPORT_KEYS = ["framework", "timestamp", "overall_status", "pass_count", "fail_count", "warning_count", "findings"]
FINDING_KEYS = ["rule_id", "rule_name", "status", "details", "recommendation", "severity"]


@pytest.mark.parametrize("obj, signature, doc_start", [
    (q.ComplianceManager, "()", "Compliance manager"),
    (q.ComplianceManager.add_rule, "($self, framework, rule_id, name, check_fn)",
     "Add a custom compliance rule backed by a Python callable."),
    (q.ComplianceManager.set_context, "($self, context)", "Configure system compliance context."),
    (q.EnterpriseContext, "()", "Aggregate enterprise context combining tenant, actor, user, and classification."),
    (q.EnterpriseContext.with_classification, "($self, classification)", "Set the security classification."),
    (q.SecurityClassification.public, "()", "Public classification (level 1)."),
])
def test_signatures_and_docs(obj, signature, doc_start):
    assert obj.__text_signature__ == signature
    assert obj.__doc__.startswith(doc_start)


def test_new_manager():
    m = q.ComplianceManager()
    assert (m.evaluate_all(), m.list_frameworks(), m.rule_count()) == ([], [], 0)
    assert repr(m) == "ComplianceManager(frameworks=[], rules=0)"


def test_gdpr_with_nothing_declared_fails_every_rule():
    m = q.ComplianceManager()
    m.add_framework("gdpr")
    r = m.evaluate("gdpr")
    assert list(r) == REPORT_KEYS and r["framework"] == "gdpr" and r["timestamp"].endswith("+00:00")
    assert (r["overall_status"], r["pass_count"], r["fail_count"], r["warning_count"]) == ("fail", 0, 7, 0)
    assert [f["rule_id"] for f in r["findings"]] == [f"GDPR-00{i}" for i in range(1, 8)]
    first = r["findings"][0]
    assert list(first) == FINDING_KEYS
    assert (first["severity"], first["recommendation"]) == (
        "Critical", "Enable encryption at rest for all stored personal data (AES-256 or equivalent)")
    m.set_context({"encryption_at_rest": True})
    f = m.evaluate("GDPR")["findings"][0]
    assert (f["status"], f["recommendation"]) == ("pass", None)


def test_a_framework_never_registered_is_not_applicable():
    r = q.ComplianceManager().evaluate("hipaa")
    assert (r["framework"], r["overall_status"], r["findings"]) == ("hipaa", "not_applicable", [])
    assert (r["pass_count"], r["fail_count"], r["warning_count"]) == (0, 0, 0)


def test_a_custom_framework_without_rules_passes_and_is_listed():
    m = q.ComplianceManager()
    m.add_framework("Internal Policy")
    m.add_framework("internal policy")
    assert m.list_frameworks() == ["Internal Policy", "internal policy"]
    assert repr(m) == "ComplianceManager(frameworks=[Internal Policy, internal policy], rules=0)"
    r = m.evaluate("Internal Policy")
    assert (r["overall_status"], r["findings"]) == ("pass", [])


@pytest.mark.parametrize("text, name", [
    ("PCI-DSS", "pcidss"), ("pci_dss", "pcidss"), ("PciDss", "pcidss"), ("SOC2", "soc2"), ("HiPaA", "hipaa"),
    ("soc 2", "soc 2"),
])
def test_framework_names(text, name):
    m = q.ComplianceManager()
    m.add_framework(text)
    assert m.list_frameworks() == [name]
    assert m.evaluate(text)["framework"] == name
    assert m.rule_count() == (0 if name == "soc 2" else 5)


def test_standard_frameworks_count_their_rules_in_registration_order():
    m = q.ComplianceManager()
    for f in ("soc2", "gdpr", "hipaa", "pcidss"):
        m.add_framework(f)
    assert m.rule_count() == 22 and m.list_frameworks() == ["soc2", "gdpr", "hipaa", "pcidss"]
    assert [r["framework"] for r in m.evaluate_all()] == ["soc2", "gdpr", "hipaa", "pcidss"]
    ids = [f["rule_id"] for f in m.evaluate("pcidss")["findings"]]
    assert ids == [f"PCIDSS-00{i}" for i in range(1, 6)]
    m.set_context({k: True for k in FLAGS})
    assert {r["overall_status"] for r in m.evaluate_all()} == {"pass"}


def test_set_context_replaces_all_flags_or_none():
    m = q.ComplianceManager()
    m.add_framework("gdpr")
    seen = []
    m.add_rule("custom", "C-1", "Seen", lambda c: seen.append(c) or {"status": "pass"})
    m.set_context({"encryption_at_rest": True})
    m.set_context({"audit_logging_enabled": True})
    m.evaluate("custom")
    assert list(seen[-1]) == FLAGS
    assert [k for k, v in seen[-1].items() if v] == ["audit_logging_enabled"]
    for bad, exc, message in [
        ({"encryption_at_rest": 1}, TypeError, 'context value for key "encryption_at_rest" must be a bool'),
        ({"ENCRYPTION_AT_REST": True}, ValueError, 'unknown compliance context key: "ENCRYPTION_AT_REST"'),
        ({"nope": 1}, TypeError, 'context value for key "nope" must be a bool'),
        ({"encryption_at_rest": True, 1: True}, TypeError, "context keys must be strings"),
    ]:
        with pytest.raises(exc) as e:
            m.set_context(bad)
        assert str(e.value) == message
    with pytest.raises(TypeError) as e:
        m.set_context([("encryption_at_rest", True)])
    assert e.value.__notes__ == ["while processing 'context'"]
    m.evaluate("custom")
    assert [k for k, v in seen[-1].items() if v] == ["audit_logging_enabled"]


class Raises(Exception):
    def __str__(self):
        raise RuntimeError("no text")


def check_raising(exc):
    def check(_):
        raise exc
    return check


@pytest.mark.parametrize("check, status, details, recommendation", [
    (lambda c: {"status": "pass", "details": "ok", "recommendation": "x"}, "pass", "ok", None),
    (lambda c: {"status": "warning"}, "warning", "Custom check executed", "Review configuration"),
    (lambda c: {"status": "fail", "details": "bad", "recommendation": "fix"}, "fail", "bad", "fix"),
    (lambda c: {"status": "Pass"}, "fail", "Custom check executed", "Review configuration"),
    (lambda c: {"status": "PASS"}, "fail", "Custom check executed", "Review configuration"),
    (lambda c: {"status": 1, "details": 2}, "fail", "Custom check executed", "Review configuration"),
    (lambda c: None, "fail", "Custom check executed", "Review configuration"),
    (lambda c: [1, 2], "fail", "Custom check executed", "Review configuration"),
    (check_raising(ValueError("boom")), "fail", "Custom check raised an exception: ValueError: boom",
     "Fix the custom compliance check function"),
    (check_raising(Raises()), "fail", "Custom check raised an exception: Raises: <exception str() failed>",
     "Fix the custom compliance check function"),
    ("not callable", "fail", None, "Fix the custom compliance check function"),
])
def test_custom_checks(check, status, details, recommendation):
    m = q.ComplianceManager()
    m.add_rule("custom", "C-1", "Check", check)
    r = m.evaluate("custom")
    (f,) = r["findings"]
    assert (f["rule_id"], f["rule_name"], f["status"], f["recommendation"], f["severity"]) == (
        "C-1", "Check", status, recommendation, "Medium")
    if details is not None:
        assert f["details"] == details
    assert r["overall_status"] == status


def test_add_rule_on_an_unregistered_framework_and_then_add_framework():
    m = q.ComplianceManager()
    m.add_rule("gdpr", "X-1", "Extra", lambda c: {"status": "pass"})
    assert [f["rule_id"] for f in m.evaluate("gdpr")["findings"]] == ["X-1"]
    m.add_framework("gdpr")
    assert [f["rule_id"] for f in m.evaluate("gdpr")["findings"]] == [f"GDPR-00{i}" for i in range(1, 8)]


def test_a_check_changing_its_manager_is_refused_as_a_failure():
    m = q.ComplianceManager()

    def sneaky(c):
        m.add_framework("soc2")
        return {"status": "pass"}

    m.add_rule("custom", "C-1", "Sneaky", sneaky)
    (f,) = m.evaluate("custom")["findings"]
    assert (f["status"], f["details"]) == ("fail", "Custom check raised an exception: RuntimeError: Already borrowed")
    assert m.list_frameworks() == ["custom"]


def test_manager_argument_errors():
    m = q.ComplianceManager()
    for call, note in [(lambda: m.add_framework(1), "framework"), (lambda: m.evaluate(None), "framework"),
                       (lambda: m.add_rule("f", 1, "n", print), "rule_id"),
                       (lambda: m.add_rule("f", "r", b"n", print), "name")]:
        with pytest.raises(TypeError) as e:
            call()
        assert e.value.__notes__ == [f"while processing '{note}'"]
    assert m.rule_count() == 0


@pytest.mark.parametrize("make, level, name", [
    (q.SecurityClassification.public, 1, "public"), (q.SecurityClassification.internal, 2, "internal"),
    (q.SecurityClassification.confidential, 3, "confidential"),
    (q.SecurityClassification.restricted, 4, "restricted"),
])
def test_classification_levels(make, level, name):
    c = make()
    assert (c.level, c.level_name, str(c), repr(c)) == (level, name, name, f"SecurityClassification.{name}")
    assert c == make() and c is not make() and not (c != make())


def test_classification_compares_with_equality_only():
    public, restricted = q.SecurityClassification.public(), q.SecurityClassification.restricted()
    assert public != restricted and not (public == restricted)
    assert (q.SecurityClassification.confidential() == 3) is False
    assert (q.SecurityClassification.confidential() != 3) is True
    for op in (lambda: public < restricted, lambda: public >= restricted):
        with pytest.raises(TypeError):
            op()
    with pytest.raises(TypeError):
        hash(public)


def test_enterprise_context_builders_return_new_contexts():
    c = q.EnterpriseContext()
    assert (c.tenant, c.user, c.classification.level, c.classification.level_name) == (None, None, 2, "internal")
    assert repr(c) == 'EnterpriseContext(tenant="None", classification=internal)'
    assert c.classification is not c.classification and c.classification == c.classification
    tenant = q.EnterpriseTenantContext("acme", "Acme", True, "support")
    t = c.with_tenant(tenant)
    u = t.with_user(q.User("alice").with_role("admin"))
    s = u.with_classification(q.SecurityClassification.restricted())
    assert c.tenant is None and t.user is None and u.classification.level_name == "internal"
    assert repr(s) == 'EnterpriseContext(tenant="acme", classification=restricted)'
    got = s.tenant
    assert got is not tenant and (got.tenant_id, got.name, got.is_bypass(), got.bypass_reason) == (
        "acme", "Acme", True, "support")
    assert s.user.user_id == "alice" and s.user is not s.user
    assert repr(c.with_tenant(q.EnterpriseTenantContext('a"b'))) == (
        'EnterpriseContext(tenant="a\\"b", classification=internal)')
    for call, note in [(lambda: c.with_tenant("acme"), "tenant"), (lambda: c.with_user(q.Role("r")), "user"),
                       (lambda: c.with_classification(1), "classification")]:
        with pytest.raises(TypeError) as e:
            call()
        assert e.value.__notes__ == [f"while processing '{note}'"]

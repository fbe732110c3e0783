// The fixed rules of GDPR, SOC 2, HIPAA and PCI DSS. Each check reads one
// or two flags of the context; the texts are part of the reports callers
// file, so they are kept exactly.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "enterprise/compliance/compliance_manager.hpp"

namespace quorvel::enterprise::compliance {
namespace {

using Kind = ComplianceFramework::Kind;

// Context flag positions, in ComplianceContext's order.
enum Flag : std::size_t {
  // The enumerators are passed as indexes to ComplianceContext::flag, so their order must match
  // the pointer table there. Inserting or moving one on this side alone still compiles, but the
  // rules would then read a neighbouring property.
  kEncryptionAtRest,
  kEncryptionInTransit,
  // Decides one rule by itself in each of the four frameworks: GDPR-003, SOC2-002, HIPAA-002 and
  // PCIDSS-003.
  kAuditLogging,
  // Settles GDPR-006 and SOC2-001 by itself, but is just the first of two flags in HIPAA-001 and
  // PCIDSS-002, where it earns no more than a warning without its partner.
  kAccessControl,
  kDataDeletion,
  kDataRetention,
  kConsentTracking,
  kChangeManagement,
  kIncidentResponse,
  kMinimumNecessary,
  kBreachNotification,
  kNetworkSegmentation,
  kVulnerabilityManagement,
  // Read as the second flag of HIPAA-001, so it cannot pass that rule without kAccessControl; set
  // alone it still gives a failure.
  kPhiAccessControls,
  kCardholderEncrypted,
  // Has the value 15, the last index below kFlagCount. A further flag needs a context member, a
  // larger kFlagCount, and an entry at the same position in both the pointer table and the key
  // list, because check() dereferences what flag() returns without testing for null.
  kCardholderRestricted,
};

// A rule over two flags: pass when both hold; otherwise a warning when
// `warn_when` says so, else a failure.
enum class WarnWhen : std::uint8_t {
  // One missing flag of two is then a plain failure. HIPAA-003 uses this, so encryption at rest
  // without encryption in transit fails there, while the same context gives SOC2-005 a warning.
  Never,
  // Symmetric, so the order of the two flags in the row does not matter.
  ExactlyOne,       // one of the two holds
  // Here the order in the row matters: the broad control goes first and the specific one second.
  // Swapping them would turn the warning for a missing specific control into a failure.
  FirstOnly,        // the first holds, the second does not
};

// One row of the rule table. It holds just literals, enum values and indexes, so the table can be
// constexpr, and check() turns the texts into strings when a rule is evaluated. The two warning
// texts come last with null defaults so that rows with WarnWhen::Never can leave them out. A row
// with another WarnWhen must give both, since check() builds strings from them and a null pointer
// is not a valid source for one.
struct RuleText {
  Kind framework;
  const char* id;
  const char* name;
  const char* description;
  Severity severity;
  std::size_t first;
  std::size_t second;  // == first for a one-flag rule
  WarnWhen warn_when;
  const char* pass;
  const char* fail;
  // Also used when a two-flag rule is half met but its WarnWhen does not cover that half, so the
  // text has to fit a partly configured system as well.
  const char* fail_recommendation;
  const char* warning = nullptr;
  const char* warning_recommendation = nullptr;
};

// Rows keep the order in which builtin_rules returns them, which becomes the order of the findings
// in a report. The table must keep static storage, because the check functions made from it refer
// back to its rows for as long as a rule exists. A new row takes effect when a framework is next
// added; rule lists built earlier are copies and do not change.
constexpr RuleText kRules[] = {
    {Kind::Gdpr, "GDPR-001", "Data Encryption at Rest", "Personal data must be encrypted when stored (GDPR Article 32)",
     Severity::Critical, kEncryptionAtRest, kEncryptionAtRest, WarnWhen::Never, "Data encryption at rest is enabled",
     "Data encryption at rest is not enabled",
     "Enable encryption at rest for all stored personal data (AES-256 or equivalent)"},
    {Kind::Gdpr, "GDPR-002", "Data Encryption in Transit",
     "Personal data must be encrypted during transmission (GDPR Article 32)", Severity::Critical, kEncryptionInTransit,
     kEncryptionInTransit, WarnWhen::Never, "Data encryption in transit (TLS) is enabled",
     "Data encryption in transit is not enabled", "Enable TLS 1.2+ for all data transmissions containing personal data"},
    {Kind::Gdpr, "GDPR-003", "Audit Logging Enabled",
     "Processing activities must be logged for accountability (GDPR Article 5(2))", Severity::High, kAuditLogging,
     kAuditLogging, WarnWhen::Never, "Audit logging is enabled for data processing activities",
     "Audit logging is not enabled",
     "Enable comprehensive audit logging for all personal data processing operations"},
    {Kind::Gdpr, "GDPR-004", "Right to Erasure", "Data subjects must be able to request deletion (GDPR Article 17)",
     Severity::High, kDataDeletion, kDataDeletion, WarnWhen::Never,
     "Data deletion capability is available (right to erasure)", "No data deletion capability configured",
     "Implement data deletion mechanisms to support GDPR Article 17 (Right to Erasure)"},
    {Kind::Gdpr, "GDPR-005", "Data Retention Policies",
     "Data retention periods must be defined and enforced (GDPR Article 5(1)(e))", Severity::High, kDataRetention,
     kDataRetention, WarnWhen::Never, "Data retention policies are configured", "No data retention policies configured",
     "Configure data retention policies with defined periods and automatic purge schedules"},
    {Kind::Gdpr, "GDPR-006", "Access Control Enabled", "Access to personal data must be restricted (GDPR Article 25)",
     Severity::Critical, kAccessControl, kAccessControl, WarnWhen::Never, "Access control is enabled for personal data",
     "Access control is not configured",
     "Enable RBAC or ABAC to restrict access to personal data on a need-to-know basis"},
    {Kind::Gdpr, "GDPR-007", "Data Processing Consent Tracking",
     "Consent for data processing must be tracked and verifiable (GDPR Article 7)", Severity::High, kConsentTracking,
     kConsentTracking, WarnWhen::Never, "Consent tracking is enabled for data processing activities",
     "Consent tracking is not enabled",
     "Implement consent management to track and verify data subject consent per GDPR Article 7"},

    {Kind::Soc2, "SOC2-001", "Access Control", "Logical access is restricted to authorized users (CC6.1)",
     Severity::Critical, kAccessControl, kAccessControl, WarnWhen::Never,
     "Logical access controls are configured (CC6.1)", "Logical access controls are not configured",
     "Implement RBAC/ABAC access controls per SOC2 CC6.1"},
    {Kind::Soc2, "SOC2-002", "Audit Logging", "System activity is monitored and logged (CC7.2)", Severity::High,
     kAuditLogging, kAuditLogging, WarnWhen::Never, "System activity monitoring and logging is enabled (CC7.2)",
     "Audit logging is not enabled for system monitoring", "Enable comprehensive audit logging per SOC2 CC7.2"},
    {Kind::Soc2, "SOC2-003", "Change Management", "Changes are authorized and managed (CC8.1)", Severity::High,
     kChangeManagement, kChangeManagement, WarnWhen::Never, "Change management processes are in place (CC8.1)",
     "Change management processes are not configured",
     "Implement change management controls including approval workflows per SOC2 CC8.1"},
    {Kind::Soc2, "SOC2-004", "Incident Response", "Security incidents are identified and responded to (CC7.4)",
     Severity::High, kIncidentResponse, kIncidentResponse, WarnWhen::Never,
     "Incident response procedures are configured (CC7.4)", "Incident response procedures are not configured",
     "Define and document incident response plan per SOC2 CC7.4"},
    {Kind::Soc2, "SOC2-005", "Data Encryption", "Data is protected by encryption at rest and in transit (CC6.7)",
     Severity::Critical, kEncryptionAtRest, kEncryptionInTransit, WarnWhen::ExactlyOne,
     "Data encryption at rest and in transit is enabled (CC6.7)", "Data encryption is not enabled",
     "Enable encryption for data at rest and in transit per SOC2 CC6.7",
     "Partial encryption coverage: encryption is not enabled for both at rest and in transit",
     "Ensure encryption is enabled for both data at rest and in transit per SOC2 CC6.7"},

    {Kind::Hipaa, "HIPAA-001", "PHI Access Controls",
     "Access to PHI must be restricted to authorized personnel (164.312(a)(1))", Severity::Critical, kAccessControl,
     kPhiAccessControls, WarnWhen::FirstOnly, "PHI access controls are enabled (45 CFR 164.312(a)(1))",
     "PHI access controls are not enabled",
     "Implement access controls to restrict PHI access per HIPAA Security Rule 164.312(a)(1)",
     "General access control is enabled but PHI-specific controls are not configured",
     "Enable PHI-specific access controls per HIPAA Security Rule 164.312(a)(1)"},
    {Kind::Hipaa, "HIPAA-002", "Audit Trails", "All PHI access must be logged and auditable (164.312(b))",
     Severity::Critical, kAuditLogging, kAuditLogging, WarnWhen::Never,
     "Audit trails for PHI access are enabled (45 CFR 164.312(b))", "Audit trails for PHI access are not enabled",
     "Enable audit logging to track all PHI access and modifications per 164.312(b)"},
    {Kind::Hipaa, "HIPAA-003", "PHI Encryption", "PHI must be encrypted at rest and in transit (164.312(a)(2)(iv))",
     Severity::Critical, kEncryptionAtRest, kEncryptionInTransit, WarnWhen::Never,
     "PHI encryption at rest and in transit is enabled (45 CFR 164.312(a)(2)(iv))",
     "PHI encryption is not fully enabled",
     "Enable encryption for PHI at rest and in transit per 164.312(a)(2)(iv) and 164.312(e)(1)"},
    {Kind::Hipaa, "HIPAA-004", "Minimum Necessary Access",
     "PHI access must be limited to the minimum necessary (164.502(b))", Severity::High, kMinimumNecessary,
     kMinimumNecessary, WarnWhen::Never, "Minimum necessary access principle is enforced (45 CFR 164.502(b))",
     "Minimum necessary access principle is not enforced",
     "Implement policies to limit PHI access to minimum necessary per 164.502(b)"},
    {Kind::Hipaa, "HIPAA-005", "Breach Notification Readiness",
     "Breach notification procedures must be established (164.404)", Severity::High, kBreachNotification,
     kBreachNotification, WarnWhen::Never, "Breach notification readiness is configured (45 CFR 164.404)",
     "Breach notification procedures are not configured",
     "Establish breach notification procedures per HIPAA Breach Notification Rule 164.404"},

    {Kind::PciDss, "PCIDSS-001", "Cardholder Data Encryption", "Stored cardholder data must be encrypted (Requirement 3)",
     Severity::Critical, kEncryptionAtRest, kCardholderEncrypted, WarnWhen::Never,
     "Cardholder data is encrypted at rest (PCI-DSS Req. 3)", "Cardholder data encryption is not fully configured",
     "Encrypt all stored cardholder data using strong cryptography per PCI-DSS Requirement 3"},
    {Kind::PciDss, "PCIDSS-002", "Access Restriction", "Access to cardholder data must be restricted (Requirement 7)",
     Severity::Critical, kAccessControl, kCardholderRestricted, WarnWhen::FirstOnly,
     "Access to cardholder data is restricted on a need-to-know basis (PCI-DSS Req. 7)",
     "Access to cardholder data is not restricted",
     "Implement access controls restricting cardholder data access per PCI-DSS Requirement 7",
     "General access control is enabled but cardholder-specific restrictions are not configured",
     "Restrict access to cardholder data to only authorized personnel per PCI-DSS Requirement 7"},
    {Kind::PciDss, "PCIDSS-003", "Audit Trails",
     "Access to cardholder data must be tracked and monitored (Requirement 10)", Severity::High, kAuditLogging,
     kAuditLogging, WarnWhen::Never, "Audit trails for cardholder data access are enabled (PCI-DSS Req. 10)",
     "Audit trails are not enabled",
     "Enable comprehensive audit logging for all access to cardholder data per PCI-DSS Requirement 10"},
    {Kind::PciDss, "PCIDSS-004", "Network Segmentation",
     "Cardholder data environment must be segmented (Requirement 1)", Severity::High, kNetworkSegmentation,
     kNetworkSegmentation, WarnWhen::Never, "Network segmentation is configured (PCI-DSS Req. 1)",
     "Network segmentation is not configured",
     "Implement network segmentation to isolate the cardholder data environment per PCI-DSS Requirement 1"},
    {Kind::PciDss, "PCIDSS-005", "Vulnerability Management",
     "Vulnerability management program must be maintained (Requirement 6)", Severity::High, kVulnerabilityManagement,
     kVulnerabilityManagement, WarnWhen::Never, "Vulnerability management processes are in place (PCI-DSS Req. 6)",
     "Vulnerability management is not configured",
     "Implement vulnerability management including regular scanning per PCI-DSS Requirement 6"},
};

// Turns two flags into one of three results; NotApplicable does not arise here. For HIPAA-001,
// with access control as first and PHI controls as second, both set gives Pass, first alone gives
// Warning, and second alone or neither gives Fail.
RuleCheckResult check(const RuleText& rule, const ComplianceContext& context) {
  // flag() returns null for an index of kFlagCount or more, so both dereferences rely on the table
  // naming nothing but Flag values.
  const bool first = *context.flag(rule.first);
  // A one-flag rule reads the same flag twice, so the two values are equal: it passes or fails,
  // and neither warning condition can hold.
  const bool second = *context.flag(rule.second);
  // A pass carries no recommendation, while the warning and failure results below do, so a reader
  // of the report can take a present recommendation as something to act on.
  if (first && second) return {RuleStatus::Pass, rule.pass, std::nullopt};
  // Both flags set has already returned, so what remains is one flag or none. With none, neither
  // condition holds and the rule falls through to Fail, whatever its warn_when.
  const bool warn = (rule.warn_when == WarnWhen::ExactlyOne && first != second) ||
                    (rule.warn_when == WarnWhen::FirstOnly && first && !second);
  if (warn) return {RuleStatus::Warning, rule.warning, std::string(rule.warning_recommendation)};
  return {RuleStatus::Fail, rule.fail, std::string(rule.fail_recommendation)};
}

}  // namespace

// Builds fresh rule objects on each call, which is what lets add_framework reset a framework by
// replacing its whole list. The texts are copied into the strings of each rule, so a caller may
// change its rules without affecting the table or a later call.
std::vector<ComplianceRule> builtin_rules(const ComplianceFramework& framework) {
  std::vector<ComplianceRule> rules;
  // No row has Kind::Custom, so the loop would find nothing either; this just skips the walk.
  if (framework.kind() == Kind::Custom) return rules;
  // The row must be bound by reference. The lambda below captures text by reference, which here
  // means the element of kRules itself, and that outlives the rules. Were the loop to copy each
  // row, the stored checks would refer to a variable that is gone after its iteration.
  for (const RuleText& text : kRules) {
    if (text.framework != framework.kind()) continue;
    // Each rule gets its own copy of the framework, the value add_rule uses to find the entry a
    // rule belongs to. The lambda takes the context as an argument instead of holding one, so the
    // same rule can be run again after set_context and sees the new flags.
    rules.push_back(ComplianceRule{text.id, text.name, text.description, framework,
                                   [&text](const ComplianceContext& context) { return check(text, context); },
                                   text.severity});
  }
  return rules;
}

}  // namespace quorvel::enterprise::compliance

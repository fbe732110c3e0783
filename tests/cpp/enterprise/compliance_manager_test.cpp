#include "enterprise/compliance/compliance_manager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "common/log.hpp"

namespace quorvel::enterprise::compliance {
namespace {

namespace log = common::log;
using common::time::UtcDateTime;

std::string field(const log::Event& e, std::string_view key) {
  for (const auto& f : e.fields) {
    if (f.key == key) return f.value;
  }
  return "<absent>";
}

ComplianceContext all_true() {
  ComplianceContext c;
  for (std::size_t i = 0; i < ComplianceContext::kFlagCount; ++i) *c.flag(i) = true;
  return c;
}

const RuleFinding& finding(const FrameworkReport& r, std::string_view id) {
  for (const auto& f : r.findings) {
    if (f.rule_id == id) return f;
  }
  static const RuleFinding none{"<none>", "", RuleStatus::NotApplicable, "", std::nullopt, Severity::Info};
  ADD_FAILURE() << "no finding " << id;
  return none;
}

class ComplianceTest : public ::testing::Test {
 protected:
  ComplianceTest()
      : clock_(common::async::SystemTime{} + std::chrono::seconds(1'740'821'400)), manager_(clock_) {}
  common::async::ManualClock clock_;
  ComplianceManager manager_;
};

TEST_F(ComplianceTest, FrameworkTextsAndDisplay) {
  struct Row {
    const char* text;
    ComplianceFramework framework;
    const char* display;
    const char* name;
  } rows[] = {
      {"gdpr", ComplianceFramework::gdpr(), "GDPR", "gdpr"},
      {"GDPR", ComplianceFramework::gdpr(), "GDPR", "gdpr"},
      {"Soc2", ComplianceFramework::soc2(), "SOC2", "soc2"},
      {"hipaa", ComplianceFramework::hipaa(), "HIPAA", "hipaa"},
      {"PCI-DSS", ComplianceFramework::pci_dss(), "PCI-DSS", "pcidss"},
      {"pci_dss", ComplianceFramework::pci_dss(), "PCI-DSS", "pcidss"},
      {"PCI_DSS", ComplianceFramework::pci_dss(), "PCI-DSS", "pcidss"},
      {"pcidss", ComplianceFramework::pci_dss(), "PCI-DSS", "pcidss"},
      {"Gdpr2", ComplianceFramework::custom("Gdpr2"), "Custom(Gdpr2)", "Gdpr2"},
      {"pci dss", ComplianceFramework::custom("pci dss"), "Custom(pci dss)", "pci dss"},
      {"", ComplianceFramework::custom(""), "Custom()", ""},
  };
  for (const auto& row : rows) {
    ComplianceFramework f = ComplianceFramework::from_text(row.text);
    EXPECT_EQ(f, row.framework) << row.text;
    EXPECT_EQ(f.display(), row.display);
    EXPECT_EQ(f.name(), row.name);
  }
  EXPECT_NE(ComplianceFramework::custom("x"), ComplianceFramework::custom("X"));
}

TEST_F(ComplianceTest, ContextKeysAndNames) {
  const auto& keys = ComplianceContext::keys();
  EXPECT_EQ(keys.front(), "encryption_at_rest");
  EXPECT_EQ(keys[13], "phi_access_controls");
  EXPECT_EQ(keys.back(), "cardholder_access_restricted");
  ComplianceContext c;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(c.flag(keys[i]), c.flag(i)) << keys[i];
    EXPECT_FALSE(*c.flag(i));
  }
  *c.flag("network_segmentation") = true;
  EXPECT_TRUE(c.network_segmentation);
  EXPECT_EQ(c.flag("Network_Segmentation"), nullptr);
  EXPECT_EQ(c.flag(ComplianceContext::kFlagCount), nullptr);
  EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), keys.size());

  EXPECT_EQ(severity_name(Severity::Info), "Info");
  EXPECT_EQ(severity_name(Severity::Critical), "Critical");
  EXPECT_EQ(rule_status_name(RuleStatus::Pass), "pass");
  EXPECT_EQ(rule_status_name(RuleStatus::Warning), "warning");
  EXPECT_EQ(rule_status_name(RuleStatus::NotApplicable), "not_applicable");
}

TEST_F(ComplianceTest, BuiltInRulesInOrderWithTheirTexts) {
  struct Row {
    ComplianceFramework framework;
    std::vector<std::string> ids;
  } rows[] = {
      {ComplianceFramework::gdpr(), {"GDPR-001", "GDPR-002", "GDPR-003", "GDPR-004", "GDPR-005", "GDPR-006", "GDPR-007"}},
      {ComplianceFramework::soc2(), {"SOC2-001", "SOC2-002", "SOC2-003", "SOC2-004", "SOC2-005"}},
      {ComplianceFramework::hipaa(), {"HIPAA-001", "HIPAA-002", "HIPAA-003", "HIPAA-004", "HIPAA-005"}},
      {ComplianceFramework::pci_dss(), {"PCIDSS-001", "PCIDSS-002", "PCIDSS-003", "PCIDSS-004", "PCIDSS-005"}},
      {ComplianceFramework::custom("gdpr-ish"), {}},
  };
  std::size_t total = 0;
  for (const auto& row : rows) {
    std::vector<std::string> ids;
    for (const auto& rule : builtin_rules(row.framework)) {
      ids.push_back(rule.id);
      EXPECT_EQ(rule.framework, row.framework);
      EXPECT_TRUE(rule.check);
    }
    EXPECT_EQ(ids, row.ids) << row.framework.display();
    total += ids.size();
  }
  EXPECT_EQ(total, 22u);

  const auto gdpr = builtin_rules(ComplianceFramework::gdpr());
  EXPECT_EQ(gdpr[3].name, "Right to Erasure");
  EXPECT_EQ(gdpr[3].description, "Data subjects must be able to request deletion (GDPR Article 17)");
  EXPECT_EQ(gdpr[3].severity, Severity::High);
  EXPECT_EQ(gdpr[0].severity, Severity::Critical);
  const auto pci = builtin_rules(ComplianceFramework::pci_dss());
  EXPECT_EQ(pci[4].description, "Vulnerability management program must be maintained (Requirement 6)");
}

TEST_F(ComplianceTest, DefaultContextFailsEveryGdprRule) {
  manager_.add_framework(ComplianceFramework::from_text("gdpr"));
  FrameworkReport r = manager_.evaluate(ComplianceFramework::gdpr());
  EXPECT_EQ(r.framework, ComplianceFramework::gdpr());
  EXPECT_EQ(r.timestamp, (UtcDateTime{1'740'821'400, 0}));
  ASSERT_EQ(r.findings.size(), 7u);
  EXPECT_EQ(r.fail_count, 7u);
  EXPECT_EQ(r.pass_count, 0u);
  EXPECT_EQ(r.warning_count, 0u);
  EXPECT_EQ(r.overall_status, RuleStatus::Fail);
  const RuleFinding& first = r.findings[0];
  EXPECT_EQ(first.rule_id, "GDPR-001");
  EXPECT_EQ(first.rule_name, "Data Encryption at Rest");
  EXPECT_EQ(first.details, "Data encryption at rest is not enabled");
  EXPECT_EQ(first.recommendation, "Enable encryption at rest for all stored personal data (AES-256 or equivalent)");
  EXPECT_EQ(first.severity, Severity::Critical);
  EXPECT_EQ(finding(r, "GDPR-007").details, "Consent tracking is not enabled");
}

TEST_F(ComplianceTest, TwoFlagRulesPassWarnOrFail) {
  for (const char* f : {"soc2", "hipaa", "pcidss"}) manager_.add_framework(ComplianceFramework::from_text(f));
  struct Row {
    const char* what;
    std::vector<std::string_view> flags;
    const char* rule;
    ComplianceFramework framework;
    RuleStatus status;
    const char* details;
    const char* recommendation;  // nullptr: none
  } rows[] = {
      {"soc2 at rest only", {"encryption_at_rest"}, "SOC2-005", ComplianceFramework::soc2(), RuleStatus::Warning,
       "Partial encryption coverage: encryption is not enabled for both at rest and in transit",
       "Ensure encryption is enabled for both data at rest and in transit per SOC2 CC6.7"},
      {"soc2 in transit only", {"encryption_in_transit"}, "SOC2-005", ComplianceFramework::soc2(),
       RuleStatus::Warning, "Partial encryption coverage: encryption is not enabled for both at rest and in transit",
       "Ensure encryption is enabled for both data at rest and in transit per SOC2 CC6.7"},
      {"soc2 neither", {}, "SOC2-005", ComplianceFramework::soc2(), RuleStatus::Fail, "Data encryption is not enabled",
       "Enable encryption for data at rest and in transit per SOC2 CC6.7"},
      {"soc2 both", {"encryption_at_rest", "encryption_in_transit"}, "SOC2-005", ComplianceFramework::soc2(),
       RuleStatus::Pass, "Data encryption at rest and in transit is enabled (CC6.7)", nullptr},
      {"hipaa access without phi", {"access_control_enabled"}, "HIPAA-001", ComplianceFramework::hipaa(),
       RuleStatus::Warning, "General access control is enabled but PHI-specific controls are not configured",
       "Enable PHI-specific access controls per HIPAA Security Rule 164.312(a)(1)"},
      {"hipaa phi without access", {"phi_access_controls"}, "HIPAA-001", ComplianceFramework::hipaa(),
       RuleStatus::Fail, "PHI access controls are not enabled",
       "Implement access controls to restrict PHI access per HIPAA Security Rule 164.312(a)(1)"},
      {"hipaa encryption half", {"encryption_at_rest"}, "HIPAA-003", ComplianceFramework::hipaa(), RuleStatus::Fail,
       "PHI encryption is not fully enabled",
       "Enable encryption for PHI at rest and in transit per 164.312(a)(2)(iv) and 164.312(e)(1)"},
      {"pci encryption without cardholder", {"encryption_at_rest"}, "PCIDSS-001", ComplianceFramework::pci_dss(),
       RuleStatus::Fail, "Cardholder data encryption is not fully configured",
       "Encrypt all stored cardholder data using strong cryptography per PCI-DSS Requirement 3"},
      {"pci both encrypted", {"encryption_at_rest", "cardholder_data_encrypted"}, "PCIDSS-001",
       ComplianceFramework::pci_dss(), RuleStatus::Pass, "Cardholder data is encrypted at rest (PCI-DSS Req. 3)",
       nullptr},
      {"pci access without restriction", {"access_control_enabled"}, "PCIDSS-002", ComplianceFramework::pci_dss(),
       RuleStatus::Warning, "General access control is enabled but cardholder-specific restrictions are not configured",
       "Restrict access to cardholder data to only authorized personnel per PCI-DSS Requirement 7"},
      {"pci restriction without access", {"cardholder_access_restricted"}, "PCIDSS-002",
       ComplianceFramework::pci_dss(), RuleStatus::Fail, "Access to cardholder data is not restricted",
       "Implement access controls restricting cardholder data access per PCI-DSS Requirement 7"},
  };
  for (const auto& row : rows) {
    ComplianceContext c;
    for (auto key : row.flags) *c.flag(key) = true;
    manager_.set_context(c);
    FrameworkReport r = manager_.evaluate(row.framework);
    const RuleFinding& f = finding(r, row.rule);
    EXPECT_EQ(f.status, row.status) << row.what;
    EXPECT_EQ(f.details, row.details) << row.what;
    if (row.recommendation) {
      EXPECT_EQ(f.recommendation, row.recommendation) << row.what;
    } else {
      EXPECT_FALSE(f.recommendation) << row.what;
    }
  }

  // A warning does not lift SOC 2 out of fail while the other four fail.
  ComplianceContext at_rest;
  at_rest.encryption_at_rest = true;
  manager_.set_context(at_rest);
  FrameworkReport soc2 = manager_.evaluate(ComplianceFramework::soc2());
  EXPECT_EQ(soc2.overall_status, RuleStatus::Fail);
  EXPECT_EQ(soc2.fail_count, 4u);
  EXPECT_EQ(soc2.warning_count, 1u);

  // Only warnings left: overall warning.
  ComplianceContext warn_only = all_true();
  warn_only.encryption_in_transit = false;
  manager_.set_context(warn_only);
  soc2 = manager_.evaluate(ComplianceFramework::soc2());
  EXPECT_EQ(soc2.overall_status, RuleStatus::Warning);
  EXPECT_EQ(soc2.pass_count, 4u);
}

TEST_F(ComplianceTest, EveryFlagSetPassesEveryFrameworkWithoutRecommendations) {
  for (const char* f : {"gdpr", "soc2", "hipaa", "pci-dss"}) manager_.add_framework(ComplianceFramework::from_text(f));
  manager_.set_context(all_true());
  auto reports = manager_.evaluate_all();
  ASSERT_EQ(reports.size(), 4u);
  for (const auto& r : reports) {
    EXPECT_EQ(r.overall_status, RuleStatus::Pass) << r.framework.display();
    EXPECT_EQ(r.pass_count, r.findings.size());
    EXPECT_EQ(r.fail_count + r.warning_count, 0u);
    for (const auto& f : r.findings) EXPECT_FALSE(f.recommendation) << f.rule_id;
  }
  EXPECT_EQ(reports[3].framework, ComplianceFramework::pci_dss());
  EXPECT_EQ(manager_.rule_count(), 22u);
}

// A framework never registered was not assessed: the report says so and
// never reads as a pass.
TEST_F(ComplianceTest, UnregisteredFrameworkIsNotApplicableWithAWarning) {
  auto capture = log::CaptureSink::install();
  FrameworkReport r = manager_.evaluate(ComplianceFramework::from_text("sox"));
  EXPECT_EQ(r.overall_status, RuleStatus::NotApplicable);
  EXPECT_EQ(rule_status_name(r.overall_status), "not_applicable");
  EXPECT_TRUE(r.findings.empty());
  EXPECT_EQ(r.pass_count + r.fail_count + r.warning_count, 0u);
  EXPECT_EQ(r.framework, ComplianceFramework::custom("sox"));
  auto warns = capture->find("Evaluating unregistered framework; returning empty report");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].level, log::Level::Warn);
  EXPECT_EQ(warns[0].target, "quorvel_enterprise::compliance::manager");
  EXPECT_EQ(field(warns[0], "framework"), "Custom(sox)");
  EXPECT_TRUE(manager_.list_frameworks().empty());
  EXPECT_TRUE(manager_.evaluate_all().empty());

  // The same for a built-in framework that was not added.
  EXPECT_EQ(manager_.evaluate(ComplianceFramework::gdpr()).overall_status, RuleStatus::NotApplicable);
}

TEST_F(ComplianceTest, CustomRulesAndRegistrationOrder) {
  auto capture = log::CaptureSink::install();
  int calls = 0;
  ComplianceRule custom{"HIPAA-X", "Key rotation", "Custom rule: Key rotation", ComplianceFramework::hipaa(),
                        [&calls](const ComplianceContext& c) {
                          ++calls;
                          return RuleCheckResult{c.audit_logging_enabled ? RuleStatus::Pass : RuleStatus::NotApplicable,
                                                 "rotation checked", std::nullopt};
                        },
                        Severity::Medium};
  manager_.add_rule(custom);
  auto warns = capture->find("Attempted to add rule to unregistered framework; registering framework first");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(field(warns[0], "framework"), "HIPAA");
  EXPECT_EQ(field(warns[0], "rule_id"), "HIPAA-X");

  FrameworkReport only = manager_.evaluate(ComplianceFramework::hipaa());
  ASSERT_EQ(only.findings.size(), 1u);
  EXPECT_EQ(only.findings[0].rule_id, "HIPAA-X");
  EXPECT_EQ(only.findings[0].severity, Severity::Medium);
  // A NotApplicable finding is counted nowhere; with nothing else the report passes.
  EXPECT_EQ(only.findings[0].status, RuleStatus::NotApplicable);
  EXPECT_EQ(only.pass_count + only.fail_count + only.warning_count, 0u);
  EXPECT_EQ(only.overall_status, RuleStatus::Pass);
  EXPECT_EQ(calls, 1);

  // add_framework replaces the list with the five built-in rules.
  manager_.add_framework(ComplianceFramework::hipaa());
  EXPECT_EQ(manager_.evaluate(ComplianceFramework::hipaa()).findings.size(), 5u);
  // A custom rule on a registered framework is appended, without a warning.
  capture->clear();
  manager_.add_rule(custom);
  FrameworkReport six = manager_.evaluate(ComplianceFramework::hipaa());
  ASSERT_EQ(six.findings.size(), 6u);
  EXPECT_EQ(six.findings.back().rule_id, "HIPAA-X");
  EXPECT_TRUE(capture->events().empty());

  // A custom framework added by name starts empty and reports pass.
  manager_.add_framework(ComplianceFramework::from_text("Internal"));
  FrameworkReport internal = manager_.evaluate(ComplianceFramework::custom("Internal"));
  EXPECT_TRUE(internal.findings.empty());
  EXPECT_EQ(internal.overall_status, RuleStatus::Pass);
  auto listed = manager_.list_frameworks();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], ComplianceFramework::hipaa());
  EXPECT_EQ(listed[1].name(), "Internal");
  EXPECT_EQ(manager_.rule_count(), 6u);
}

}  // namespace
}  // namespace quorvel::enterprise::compliance

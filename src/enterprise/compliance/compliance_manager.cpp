/*
 * Keeps a list of frameworks with their rules and turns the current context into reports.
 * add_framework fills an entry from builtin_rules and add_rule appends to one; evaluate looks an
 * entry up and evaluate_all walks them all, both passing it to run, which calls each rule's check
 * and tallies the results. Context and rules are read at evaluation time, so a change to either
 * shows in the next report and leaves earlier ones as they were. The rest maps enums and flags to
 * and from their text names.
 */
#include "enterprise/compliance/compliance_manager.hpp"

#include "common/ascii.hpp"
#include "common/log.hpp"

namespace quorvel::enterprise::compliance {

namespace log = common::log;

namespace {

// Position i names the flag that flag(i) returns, so this list, the pointer table in flag() and
// the Flag enum of the built-in rules must change together.
constexpr std::array<std::string_view, ComplianceContext::kFlagCount> kContextKeys = {
    "encryption_at_rest",
    "encryption_in_transit",
    "audit_logging_enabled",
    "access_control_enabled",
    "data_deletion_capable",
    "data_retention_configured",
    "consent_tracking_enabled",
    "change_management_enabled",
    "incident_response_configured",
    "minimum_necessary_access",
    "breach_notification_ready",
    "network_segmentation",
    "vulnerability_management",
    "phi_access_controls",
    "cardholder_data_encrypted",
    "cardholder_access_restricted",
};

// Both name tables are indexed by the enum's numeric value, so they must follow the declaration
// order of Severity and RuleStatus.
constexpr std::array<std::string_view, 5> kSeverityNames = {"Info", "Low", "Medium", "High", "Critical"};
constexpr std::array<std::string_view, 4> kStatusNames = {"pass", "fail", "warning", "not_applicable"};

}  // namespace

ComplianceFramework ComplianceFramework::from_text(std::string_view text) {
  // The lowered copy serves the comparisons only. "GDPR" becomes the built-in framework, while
  // "SOC 2", with its space, becomes a custom one that keeps its spelling and case.
  const std::string lower = common::to_lower(text);
  if (lower == "gdpr") return gdpr();
  if (lower == "soc2") return soc2();
  if (lower == "hipaa") return hipaa();
  if (lower == "pcidss" || lower == "pci-dss" || lower == "pci_dss") return pci_dss();
  return custom(std::string(text));
}

std::string ComplianceFramework::display() const {
  switch (kind_) {
    case Kind::Gdpr:
      return "GDPR";
    case Kind::Soc2:
      return "SOC2";
    case Kind::Hipaa:
      return "HIPAA";
    case Kind::PciDss:
      return "PCI-DSS";
    case Kind::Custom:
      break;
  }
  return "Custom(" + name_ + ")";
}

std::string ComplianceFramework::name() const {
  switch (kind_) {
    case Kind::Gdpr:
      return "gdpr";
    case Kind::Soc2:
      return "soc2";
    case Kind::Hipaa:
      return "hipaa";
    case Kind::PciDss:
      return "pcidss";
    case Kind::Custom:
      break;
  }
  return name_;
}

const std::array<std::string_view, ComplianceContext::kFlagCount>& ComplianceContext::keys() noexcept {
  return kContextKeys;
}

bool* ComplianceContext::flag(std::size_t index) noexcept {
  // Built on each call because the pointers belong to this particular object. Index 15 gives the
  // last flag, 16 gives null.
  bool* const flags[kFlagCount] = {
      &encryption_at_rest,        &encryption_in_transit,       &audit_logging_enabled,
      &access_control_enabled,    &data_deletion_capable,       &data_retention_configured,
      &consent_tracking_enabled,  &change_management_enabled,   &incident_response_configured,
      &minimum_necessary_access,  &breach_notification_ready,   &network_segmentation,
      &vulnerability_management,  &phi_access_controls,         &cardholder_data_encrypted,
      &cardholder_access_restricted,
  };
  return index < kFlagCount ? flags[index] : nullptr;
}

const bool* ComplianceContext::flag(std::size_t index) const noexcept {
  // The cast lets both overloads share one table. The non-const overload takes addresses without
  // writing, and the result is const again on return.
  return const_cast<ComplianceContext*>(this)->flag(index);
}

bool* ComplianceContext::flag(std::string_view key) noexcept {
  for (std::size_t i = 0; i < kFlagCount; ++i) {
    // The match is exact, so case matters.
    if (kContextKeys[i] == key) return flag(i);
  }
  return nullptr;
}

std::string_view severity_name(Severity severity) noexcept {
  return kSeverityNames[static_cast<std::size_t>(severity)];
}

std::string_view rule_status_name(RuleStatus status) noexcept {
  return kStatusNames[static_cast<std::size_t>(status)];
}

ComplianceManager::ComplianceManager(const common::async::Clock& clock) : clock_(&clock) {}

// Equality covers kind and name, so two custom frameworks are distinct when their names differ.
// The pointer refers into frameworks_ and must not be kept across a registration, which may
// reallocate the vector.
const ComplianceManager::Entry* ComplianceManager::find(const ComplianceFramework& framework) const noexcept {
  for (const Entry& entry : frameworks_) {
    if (entry.first == framework) return &entry;
  }
  return nullptr;
}

ComplianceManager::Entry* ComplianceManager::find(const ComplianceFramework& framework) noexcept {
  for (Entry& entry : frameworks_) {
    if (entry.first == framework) return &entry;
  }
  return nullptr;
}

void ComplianceManager::add_framework(ComplianceFramework framework) {
  std::vector<ComplianceRule> rules = builtin_rules(framework);
  if (Entry* existing = find(framework)) {
    // Replacing the list in place keeps the framework's position in the registration order.
    existing->second = std::move(rules);
    return;
  }
  frameworks_.emplace_back(std::move(framework), std::move(rules));
}

void ComplianceManager::add_rule(ComplianceRule rule) {
  if (Entry* existing = find(rule.framework)) {
    existing->second.push_back(std::move(rule));
    return;
  }
  log::warn(kComplianceTarget, "Attempted to add rule to unregistered framework; registering framework first",
            {{"framework", rule.framework.display()}, {"rule_id", rule.id}});
  // Copied before the rule is moved into the list, since rule.framework is moved from after that.
  ComplianceFramework framework = rule.framework;
  std::vector<ComplianceRule> rules;
  rules.push_back(std::move(rule));
  frameworks_.emplace_back(std::move(framework), std::move(rules));
}

FrameworkReport ComplianceManager::run(const Entry& entry) const {
  FrameworkReport report;
  report.framework = entry.first;
  report.timestamp = common::time::UtcDateTime::from_system(clock_->system_now());
  report.findings.reserve(entry.second.size());
  for (const ComplianceRule& rule : entry.second) {
    // Calling an empty std::function would throw, so a rule without a check gets a NotApplicable
    // finding instead. It adds to none of the counts, which may then sum to less than the number
    // of findings.
    RuleCheckResult result = rule.check ? rule.check(context_)
                                        : RuleCheckResult{RuleStatus::NotApplicable, "rule has no check", {}};
    switch (result.status) {
      case RuleStatus::Pass:
        ++report.pass_count;
        break;
      case RuleStatus::Fail:
        ++report.fail_count;
        break;
      case RuleStatus::Warning:
        ++report.warning_count;
        break;
      case RuleStatus::NotApplicable:
        break;
    }
    report.findings.push_back(RuleFinding{rule.id, rule.name, result.status, std::move(result.details),
                                          std::move(result.recommendation), rule.severity});
  }
  // One failure outweighs any number of passes and warnings. A registered framework without rules
  // has zero counts and ends as Pass.
  report.overall_status = report.fail_count > 0      ? RuleStatus::Fail
                          : report.warning_count > 0 ? RuleStatus::Warning
                                                     : RuleStatus::Pass;
  return report;
}

FrameworkReport ComplianceManager::evaluate(const ComplianceFramework& framework) const {
  if (const Entry* entry = find(framework)) return run(*entry);
  log::warn(kComplianceTarget, "Evaluating unregistered framework; returning empty report",
            {{"framework", framework.display()}});
  // Nothing was assessed, so the report must not read as a pass.
  FrameworkReport report;
  report.framework = framework;
  report.timestamp = common::time::UtcDateTime::from_system(clock_->system_now());
  report.overall_status = RuleStatus::NotApplicable;
  return report;
}

std::vector<FrameworkReport> ComplianceManager::evaluate_all() const {
  std::vector<FrameworkReport> reports;
  reports.reserve(frameworks_.size());
  // Each run reads the clock for itself, so the timestamps within one batch can differ.
  for (const Entry& entry : frameworks_) reports.push_back(run(entry));
  return reports;
}

std::vector<ComplianceFramework> ComplianceManager::list_frameworks() const {
  std::vector<ComplianceFramework> out;
  out.reserve(frameworks_.size());
  for (const Entry& entry : frameworks_) out.push_back(entry.first);
  return out;
}

std::size_t ComplianceManager::rule_count() const noexcept {
  std::size_t n = 0;
  for (const Entry& entry : frameworks_) n += entry.second.size();
  return n;
}

}  // namespace quorvel::enterprise::compliance

// ComplianceManager: assesses a system's declared properties against
// regulatory frameworks. The front header of enterprise/compliance.
//
//   ComplianceManager manager(clock);
//   manager.add_framework(ComplianceFramework::from_text("gdpr"));  // its seven built-in rules
//   ComplianceContext ctx;
//   ctx.encryption_at_rest = true;
//   manager.set_context(ctx);
//   FrameworkReport r = manager.evaluate(ComplianceFramework::gdpr());
//   // r.overall_status == RuleStatus::Fail, r.fail_count == 6
//
// Nothing is inspected on the real system: every answer follows from the
// sixteen flags of the context. GDPR (7 rules), SOC 2 (5), HIPAA (5) and
// PCI DSS (5) come with fixed rules; a custom framework starts with none.
// add_framework resets a framework to its built-in rules (dropping custom
// ones); add_rule on a framework not registered registers it holding that
// rule only, with the WARN "Attempted to add rule to unregistered
// framework; registering framework first" on kComplianceTarget.
//
// A report has one finding per rule in rule order; overall Fail if any
// finding failed, else Warning if any warned, else Pass. A framework that
// was never registered was not assessed at all: its report says
// NotApplicable with no findings and all counts 0 (never Pass), with the
// WARN "Evaluating unregistered framework; returning empty report".
// Reports are stamped with the Clock given at construction, which must
// outlive the manager.
//
// No operation fails; rule checks must not throw. No lock of its own: the
// const members may run together, the others need the manager alone.
// Frameworks are listed and evaluated in registration order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/async/clock.hpp"
#include "common/time/utc_date_time.hpp"

namespace quorvel::enterprise::compliance {

inline constexpr std::string_view kComplianceTarget = "quorvel_enterprise::compliance::manager";

class ComplianceFramework {
 public:
  enum class Kind : std::uint8_t { Gdpr, Soc2, Hipaa, PciDss, Custom };

  static ComplianceFramework gdpr() { return ComplianceFramework(Kind::Gdpr, {}); }
  static ComplianceFramework soc2() { return ComplianceFramework(Kind::Soc2, {}); }
  static ComplianceFramework hipaa() { return ComplianceFramework(Kind::Hipaa, {}); }
  static ComplianceFramework pci_dss() { return ComplianceFramework(Kind::PciDss, {}); }
  static ComplianceFramework custom(std::string name) { return ComplianceFramework(Kind::Custom, std::move(name)); }
  // Lower-cased: "gdpr", "soc2", "hipaa", "pcidss" / "pci-dss" / "pci_dss";
  // any other text is Custom with the text as given.
  static ComplianceFramework from_text(std::string_view text);

  Kind kind() const noexcept { return kind_; }
  // Custom only; empty otherwise.
  const std::string& custom_name() const noexcept { return name_; }
  // "GDPR", "SOC2", "HIPAA", "PCI-DSS", "Custom(<name>)".
  std::string display() const;
  // "gdpr", "soc2", "hipaa", "pcidss", or the custom name as stored.
  std::string name() const;

  friend bool operator==(const ComplianceFramework&, const ComplianceFramework&) = default;

 private:
  ComplianceFramework(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  Kind kind_;
  std::string name_;
};

// The declared properties, all false by default.
struct ComplianceContext {
  bool encryption_at_rest = false;
  bool encryption_in_transit = false;
  bool audit_logging_enabled = false;
  bool access_control_enabled = false;
  bool data_deletion_capable = false;
  bool data_retention_configured = false;
  bool consent_tracking_enabled = false;
  bool change_management_enabled = false;
  bool incident_response_configured = false;
  bool minimum_necessary_access = false;
  bool breach_notification_ready = false;
  bool network_segmentation = false;
  bool vulnerability_management = false;
  bool phi_access_controls = false;
  bool cardholder_data_encrypted = false;
  bool cardholder_access_restricted = false;

  static constexpr std::size_t kFlagCount = 16;
  // The flags' names in declaration order (also the Python dict keys).
  static const std::array<std::string_view, kFlagCount>& keys() noexcept;
  // The flag named `key`; nullptr for an unknown name.
  bool* flag(std::string_view key) noexcept;
  bool* flag(std::size_t index) noexcept;
  const bool* flag(std::size_t index) const noexcept;

  friend bool operator==(const ComplianceContext&, const ComplianceContext&) = default;
};

enum class Severity : std::uint8_t { Info, Low, Medium, High, Critical };
// "Info", "Low", "Medium", "High", "Critical".
std::string_view severity_name(Severity severity) noexcept;

enum class RuleStatus : std::uint8_t { Pass, Fail, Warning, NotApplicable };
// "pass", "fail", "warning", "not_applicable".
std::string_view rule_status_name(RuleStatus status) noexcept;

struct RuleCheckResult {
  RuleStatus status = RuleStatus::Pass;
  std::string details;
  std::optional<std::string> recommendation;
};

struct ComplianceRule {
  std::string id;
  std::string name;
  std::string description;
  ComplianceFramework framework = ComplianceFramework::gdpr();
  std::function<RuleCheckResult(const ComplianceContext&)> check;
  Severity severity = Severity::Medium;
};

struct RuleFinding {
  std::string rule_id;
  std::string rule_name;
  RuleStatus status = RuleStatus::Pass;
  std::string details;
  std::optional<std::string> recommendation;
  Severity severity = Severity::Medium;
};

struct FrameworkReport {
  ComplianceFramework framework = ComplianceFramework::gdpr();
  common::time::UtcDateTime timestamp;
  RuleStatus overall_status = RuleStatus::NotApplicable;
  std::vector<RuleFinding> findings;
  std::uint64_t pass_count = 0;
  std::uint64_t fail_count = 0;
  std::uint64_t warning_count = 0;
};

// The fixed rules of a built-in framework in their order; none for Custom.
std::vector<ComplianceRule> builtin_rules(const ComplianceFramework& framework);

class ComplianceManager {
 public:
  explicit ComplianceManager(const common::async::Clock& clock = common::async::system_clock());

  void add_framework(ComplianceFramework framework);
  void add_rule(ComplianceRule rule);
  void set_context(ComplianceContext context) noexcept { context_ = context; }
  const ComplianceContext& context() const noexcept { return context_; }

  FrameworkReport evaluate(const ComplianceFramework& framework) const;
  // One report per registered framework, in registration order.
  std::vector<FrameworkReport> evaluate_all() const;
  std::vector<ComplianceFramework> list_frameworks() const;
  // Rules over every registered framework.
  std::size_t rule_count() const noexcept;

 private:
  using Entry = std::pair<ComplianceFramework, std::vector<ComplianceRule>>;
  const Entry* find(const ComplianceFramework& framework) const noexcept;
  Entry* find(const ComplianceFramework& framework) noexcept;
  FrameworkReport run(const Entry& entry) const;

  const common::async::Clock* clock_;
  std::vector<Entry> frameworks_;
  ComplianceContext context_;
};

}  // namespace quorvel::enterprise::compliance

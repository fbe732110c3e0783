/*
 * Validates a security event, writes it to the log and returns its identifier, time and alert
 * flag. The factory turns configuration into a node with a fixed alert threshold, and each
 * execution checks its inputs before it generates an id, reads the clock or logs, so a rejected
 * event leaves no log entry. One severity parser serves both the configured threshold and the
 * event input, which keeps the accepted spellings the same. The node keeps no state between
 * executions.
 */
#include "nodes/admin/security_event_node.hpp"


#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "common/log.hpp"
#include "common/uuid.hpp"
#include "core/nodes/node_support.hpp"
#include "nodes/admin/admin_nodes.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::admin {

namespace security_event_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "SecurityEventNode";

// Compared exactly, without case folding: "logout" is accepted and "Logout" is refused, unlike
// severities. The error text is built from this table, so a new entry shows up there by itself.
constexpr std::array<std::string_view, 11> kEventTypes = {
    "login_attempt",  "login_success", "login_failure", "logout",      "permission_denied",   "suspicious_activity",
    "account_locked", "password_change", "mfa_failure", "token_revoked", "brute_force_detected",
};

// Used for both the node instance and the factory metadata, so the two descriptions agree. The
// rows marked true are the ones execute_now refuses to run without.
std::vector<ParamRow> input_rows() {
  return {
      {"event_type", ParamType::Kind::String, "Security event type (login_attempt, permission_denied, etc.)", true},
      {"severity", ParamType::Kind::String, "Severity: info, warning, error, critical", true},
      {"actor_id", ParamType::Kind::String, "The actor involved in the event"},
      {"details", ParamType::Kind::Object, "Additional event details"},
      {"source_ip", ParamType::Kind::String, "Source IP address"},
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"event_id", ParamType::Kind::String, "Unique event identifier"},
      {"timestamp", ParamType::Kind::Integer, "Unix timestamp (seconds)"},
      {"propagated", ParamType::Kind::Boolean, "Whether the event was propagated to downstream systems"},
      {"alert_triggered", ParamType::Kind::Boolean, "Whether severity exceeded the alert threshold"},
  };
}

// An absent entry and one that is not a string both give nullopt, so callers cannot tell them
// apart. The view points into the map's value and must not outlive it.
std::optional<std::string_view> string_input(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.get(name);
  if (v == nullptr || v->as_string() == nullptr) return std::nullopt;
  return v->as_string()->view();
}

std::string event_types_text() {
  std::string out = "one of: ";
  for (std::size_t i = 0; i < kEventTypes.size(); ++i) {
    if (i > 0) out += ", ";
    out += kEventTypes[i];
  }
  return out;
}

// Holds the clock by reference, so the clock has to live as long as the node.
class SecurityEventNode final : public core::nodes::SyncParamListNode {
 public:
  SecurityEventNode(Severity threshold, common::async::Clock& clock)
      : core::nodes::SyncParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        threshold_(threshold),
        clock_(clock) {}

  std::string_view type_name() const override { return kType; }

  // Checks event_type before severity, so when both are wrong the caller hears only about
  // event_type.
  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const auto event_type = string_input(inputs, "event_type");
    if (!event_type) return Err(NodeError::missing_input("event_type"));
    bool known = false;
    for (const std::string_view t : kEventTypes) known = known || t == *event_type;
    if (!known) return Err(NodeError::invalid_input("event_type", event_types_text(), std::string(*event_type)));
    const auto severity_text = string_input(inputs, "severity");
    if (!severity_text) return Err(NodeError::missing_input("severity"));
    QV_TRY_ASSIGN(const Severity severity, parse_severity(*severity_text));

    // "unknown" also replaces a value that is not a string, while an empty string is kept as
    // given.
    const std::string actor_id(string_input(inputs, "actor_id").value_or("unknown"));
    const std::string source_ip(string_input(inputs, "source_ip").value_or("unknown"));
    std::string event_id = common::uuid_v4();
    // The cast drops the fraction: 1700000000.9 seconds after the epoch becomes 1700000000.
    const std::int64_t timestamp =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.system_now().time_since_epoch()).count();
    // Relies on the enumerators being declared in rising order. With the threshold at Error, Error
    // and Critical raise the alert and Warning does not.
    const bool alert = severity >= threshold_;

    // Takes a copy of event_id, which is moved into the output further down; building the fields
    // after that move would log an unspecified value.
    common::log::Fields fields{{"event_id", event_id},
                               {"event_type", std::string(*event_type)},
                               {"severity", std::string(severity_name(severity))},
                               {"actor_id", actor_id},
                               {"source_ip", source_ip},
                               {"alert_triggered", alert ? "true" : "false"}};
    switch (severity) {
      case Severity::Info:
        common::log::info(kSecurityEventTarget, "security event", std::move(fields));
        break;
      case Severity::Warning:
        common::log::warn(kSecurityEventTarget, "security event", std::move(fields));
        break;
      case Severity::Error:
        common::log::error(kSecurityEventTarget, "security event", std::move(fields));
        break;
      // Shares the error level with Severity::Error, so only the message and the severity field
      // set the two apart in the log.
      case Severity::Critical:
        common::log::error(kSecurityEventTarget, "CRITICAL security event", std::move(fields));
        break;
    }

    ValueMap out;
    out.insert("event_id", Value(std::move(event_id)));
    out.insert("timestamp", Value(timestamp));
    out.insert("propagated", Value(true));
    out.insert("alert_triggered", Value(alert));
    return out;
  }

 private:
  Severity threshold_;
  common::async::Clock& clock_;
};

}  // namespace security_event_detail

using namespace security_event_detail;

std::string_view severity_name(Severity severity) noexcept {
  switch (severity) {
    case Severity::Info:
      return "info";
    case Severity::Warning:
      return "warning";
    case Severity::Error:
      return "error";
    case Severity::Critical:
      return "critical";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "info";
}

// Folds case first, so "WARN" gives Warning, but " warn" with its leading space is refused.
Result<Severity, NodeError> parse_severity(std::string_view text) {
  std::string folded = unicode_lower(text);
  if (folded == "info" || folded == "informational") return Severity::Info;
  if (folded == "warn" || folded == "warning") return Severity::Warning;
  if (folded == "error" || folded == "err") return Severity::Error;
  if (folded == "critical" || folded == "crit" || folded == "fatal") return Severity::Critical;
  return Err(NodeError::invalid_input("severity", "one of: info, warning, error, critical", std::move(folded)));
}

// A missing alert_threshold, or one that is not a string, leaves the default of Error. A string
// that names no severity makes construction fail instead: "crit" sets Critical, "high" is an
// error.
core::NodeResult make_security_event_node(const ValueMap& config, common::async::Clock& clock) {
  Severity threshold = Severity::Error;
  if (const auto given = string_input(config, "alert_threshold")) {
    QV_TRY_ASSIGN(threshold, parse_severity(*given));
  }
  return std::shared_ptr<const core::Node>(std::make_shared<SecurityEventNode>(threshold, clock));
}

// Nodes built here stamp times from the system clock; call make_security_event_node directly to
// supply another. A bad threshold surfaces when the factory builds the node, not when it is
// registered.
std::unique_ptr<core::NodeFactory> make_security_event_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Log and route security events with configurable severity thresholds",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"admin", "security", "event", "alert", "monitoring"}),
      [](ValueMap config) { return make_security_event_node(config, common::async::system_clock()); });
}

}  // namespace quorvel::nodes::admin

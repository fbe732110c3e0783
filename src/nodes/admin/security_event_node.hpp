// SecurityEventNode: checks a security event's `event_type` against a fixed
// vocabulary, normalises its `severity`, stamps it with a version-4 UUID
// and the Unix time, and writes it as a log event under kSecurityEventTarget
// whose level follows the severity (critical: error level, message
// "CRITICAL security event"). `alert_triggered` tells whether the severity
// reaches the node's `alert_threshold` (configuration, default "error").
// The log event is the only record: `propagated` is always true and
// nothing is sent elsewhere.
//
// Thread safety: the node holds its parameter lists, its threshold and a
// clock reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/node/node_error.hpp"

namespace quorvel::nodes::admin {

inline constexpr std::string_view kSecurityEventTarget = "security_event";

enum class Severity : std::uint8_t { Info, Warning, Error, Critical };

// "info", "warning", "error" or "critical".
std::string_view severity_name(Severity severity) noexcept;

// The severity `text` names once lower-cased in full (no trimming): info or
// informational, warn or warning, error or err, critical, crit or fatal;
// else InvalidInput("severity", "one of: info, warning, error, critical",
// the lower-cased text).
Result<Severity, core::NodeError> parse_severity(std::string_view text);

std::unique_ptr<core::NodeFactory> make_security_event_node_factory();

// A node over `config` stamping times from `clock`, which must outlive it.
core::NodeResult make_security_event_node(const core::ValueMap& config, common::async::Clock& clock);

}  // namespace quorvel::nodes::admin

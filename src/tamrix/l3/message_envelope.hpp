// MessageEnvelope: one message between two layer-3 agent instances: its
// routing (sender, recipient, optional correlation id), a typed payload,
// the instant it was sent and an optional time-to-live, with the expiry
// rule.
//
//   MessageEnvelope e;
//   e.sent_at = created;
//   e.ttl = Ttl{60, 0};
//   e.is_expired(created + 60 s)        // false
//   e.is_expired(created + 60 s + 1 ns) // true
//
// A message without a time-to-live never expires, and neither does one
// whose time-to-live reaches past the last representable instant (the sum
// is taken in 128 bits, never wrapped).
//
// UUIDs are held as their 36-character lowercase hyphenated text, which is
// how every writer of the record spells them. Plain values whose copies
// share nothing; is_expired is pure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/time/utc_date_time.hpp"
#include "core/value/value.hpp"
#include "tamrix/envelope/constraint_envelope.hpp"

namespace quorvel::tamrix {

// The execution priority of a delegated task, lowest first.
enum class Priority : std::uint8_t { Low, Normal, High, Critical };
// How bad an escalated problem is.
enum class EscalationSeverity : std::uint8_t { Blocked, Warning, BudgetAlert, Critical };

// "Low", "Normal", ...; "Blocked", "Warning", "BudgetAlert", "Critical".
std::string_view priority_name(Priority p) noexcept;
std::string_view severity_name(EscalationSeverity s) noexcept;

// What an agent has consumed so far. No range checks: negative and
// non-finite floats are kept as given.
struct ResourceSnapshot {
  double financial_spent = 0.0;
  std::uint64_t actions_executed = 0;
  double elapsed_seconds = 0.0;
  std::uint64_t messages_sent = 0;
};

// A time-to-live: whole seconds and the nanoseconds below one second.
struct Ttl {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // below 1'000'000'000
  friend bool operator==(const Ttl&, const Ttl&) = default;
};

using JsonMap = std::unordered_map<std::string, core::Value>;

struct DelegationPayload {
  std::string task_description;
  JsonMap context_snapshot;
  ConstraintEnvelope envelope;
  std::optional<common::time::UtcDateTime> deadline;
  Priority priority = Priority::Normal;
};

struct StatusPayload {
  std::optional<double> progress_pct;  // as given, no range check
  std::string phase;
  ResourceSnapshot resource_usage;
};

struct ClarificationPayload {
  std::string question;
  std::optional<std::vector<std::string>> options;
  bool blocking = true;
  bool is_response = false;
};

struct CompletionPayload {
  core::Value result;
  JsonMap context_updates;
  ResourceSnapshot resource_consumed;
  bool success = false;
  std::optional<std::string> error_detail;
};

struct EscalationPayload {
  EscalationSeverity severity = EscalationSeverity::Blocked;
  std::string problem_description;
  std::vector<std::string> attempted_mitigations;
  std::optional<std::string> suggested_action;
  std::optional<std::string> violating_dimension;
};

// The five system messages, in declaration order.
struct SystemPayload {
  enum class Kind : std::uint8_t {
    TerminationNotice,
    EnvelopeViolation,
    HeartbeatRequest,
    HeartbeatResponse,
    ChannelClosing
  };
  Kind kind = Kind::HeartbeatRequest;
  std::string reason;       // TerminationNotice, ChannelClosing
  std::string dimension;    // EnvelopeViolation
  std::string detail;       // EnvelopeViolation
  std::string instance_id;  // HeartbeatResponse (UUID text)
};

// The delegation's record is the large one; it is held behind a pointer so
// that the other payloads stay small. The pointer is never null.
using MessagePayload = std::variant<std::unique_ptr<DelegationPayload>, StatusPayload, ClarificationPayload,
                                    CompletionPayload, EscalationPayload, SystemPayload>;

// "Delegation", "Status", "Clarification", "Completion", "Escalation" or
// "System" (every system kind).
std::string_view payload_label(const MessagePayload& payload) noexcept;

struct MessageEnvelope {
  std::string message_id;
  std::string from;
  std::string to;
  std::optional<std::string> correlation_id;
  MessagePayload payload = SystemPayload{};
  common::time::UtcDateTime sent_at;
  std::optional<Ttl> ttl;

  MessageEnvelope() = default;
  MessageEnvelope(MessageEnvelope&&) noexcept = default;
  MessageEnvelope& operator=(MessageEnvelope&&) noexcept = default;
  // A deep copy (the delegation record included).
  MessageEnvelope(const MessageEnvelope& other);
  MessageEnvelope& operator=(const MessageEnvelope& other);

  // True when sent_at + ttl is strictly earlier than `now`.
  bool is_expired(common::time::UtcDateTime now) const noexcept;
  // The same against the system clock.
  bool is_expired() const noexcept;
};

// The conversion of a float number of seconds to a Ttl, rounded to the
// nearest nanosecond (ties to even). Refused: "cannot convert float seconds
// to Duration: value is negative" below zero, "... value is either too big
// or NaN" for NaN, the infinities and 2^64 seconds or more.
std::optional<Ttl> ttl_from_secs(double secs, std::string& error);

}  // namespace quorvel::tamrix

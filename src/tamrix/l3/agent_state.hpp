// The lifecycle state of a layer-3 agent instance and its JSON form.
//
// All three enumerations travel externally tagged: a variant without
// fields as the string of its name ("Pending"), a variant with fields as an
// object with the one key of its name whose value holds the fields, as an
// object or as an array in declaration order:
//
//   {"Waiting":{"reason":{"DelegationResponse":{"message_id":"<uuid>"}}}}
//
// Names are matched exactly; {"Pending": null} also reads as Pending. UUIDs
// are read in any standard text form and written as 36 lowercase
// characters. Readers leave the reader just after the value they read;
// what follows is the caller's to check.
//
// Plain values; the functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "core/value/json_reader.hpp"
#include "core/value/value.hpp"

namespace quorvel::tamrix::l3 {

struct WaitReason {
  enum class Kind : std::uint8_t {
    ChildAgent,
    HumanApproval,
    ExternalResource,
    DelegationResponse,  // id = message_id
    HumanApprovalHold,   // id = hold_id
    ResourceAvailability,
  };
  Kind kind = Kind::ChildAgent;
  std::string id;  // 36-character lowercase UUID text

  static Result<WaitReason, core::json::Error> from_json(core::json::Reader& r);
  friend bool operator==(const WaitReason&, const WaitReason&) = default;
};

struct TerminationReason {
  enum class Kind : std::uint8_t {
    Cancelled,
    Timeout,
    ConstraintViolation,
    ParentTerminated,
    EnvelopeViolation,    // dimension, detail
    BudgetExhausted,      // dimension
    ExplicitTermination,  // by (UUID text)
  };
  Kind kind = Kind::Cancelled;
  std::string dimension;
  std::string detail;
  std::string by;

  static Result<TerminationReason, core::json::Error> from_json(core::json::Reader& r);
  friend bool operator==(const TerminationReason&, const TerminationReason&) = default;
};

struct AgentState {
  enum class Kind : std::uint8_t { Pending, Running, Waiting, Completed, Failed, Terminated };
  Kind kind = Kind::Pending;
  WaitReason wait;                // Waiting
  core::Value result;             // Completed; null is a result
  std::string error;              // Failed
  TerminationReason termination;  // Terminated

  static AgentState pending() { return {}; }
  static AgentState running() { return of(Kind::Running); }
  static AgentState waiting(WaitReason reason) {
    AgentState s = of(Kind::Waiting);
    s.wait = std::move(reason);
    return s;
  }
  static AgentState completed(core::Value result) {
    AgentState s = of(Kind::Completed);
    s.result = std::move(result);
    return s;
  }
  static AgentState failed(std::string error) {
    AgentState s = of(Kind::Failed);
    s.error = std::move(error);
    return s;
  }
  static AgentState terminated(TerminationReason reason) {
    AgentState s = of(Kind::Terminated);
    s.termination = std::move(reason);
    return s;
  }

  // Appends the compact JSON form.
  void to_json(std::string& out) const;
  // Reads one state, failing with the reader's error, line and column:
  // "unknown variant `x`, expected one of `Pending`, ...", "invalid type:
  // unit variant, expected struct variant" for "Waiting" as a string,
  // missing, duplicate and type faults of the fields, "UUID parsing failed:
  // <why>" for a UUID that does not read.
  static Result<AgentState, core::json::Error> from_json(core::json::Reader& r);

  friend bool operator==(const AgentState&, const AgentState&) = default;

 private:
  static AgentState of(Kind kind) {
    AgentState s;
    s.kind = kind;
    return s;
  }
};

// The position of a variant name in declaration order, or "unknown variant
// `<name>`, expected one of `<names in order>`".
Result<std::size_t, std::string> visit_agent_state_variant(std::string_view name);
Result<std::size_t, std::string> visit_wait_reason_variant(std::string_view name);
Result<std::size_t, std::string> visit_termination_reason_variant(std::string_view name);

std::string_view agent_state_name(AgentState::Kind kind) noexcept;
// The lifecycle rule: Pending to Running or Terminated; Running to Waiting,
// Completed, Failed or Terminated; Waiting to Running or Terminated;
// nothing out of the three terminal states. Only the variants count, and a
// move to the same variant is refused.
bool can_transition(AgentState::Kind from, AgentState::Kind to) noexcept;

}  // namespace quorvel::tamrix::l3

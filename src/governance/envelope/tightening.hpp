// Monotonic tightening: a child envelope (a role's under its ancestor's, a
// task's under its role's) may not allow more than its parent.
//
//   if (auto finding = check_monotonic_tightening(parent, child)) {
//     finding->display();   // "financial widening: max_transaction_cents: child 101 > parent 100"
//   }
//
// The dimensions are compared in the order financial, operational,
// temporal, data access, communication, the fields of each in a fixed
// order, and the first widening found is the answer. A dimension that
// either side lacks is not compared (a child that omits a dimension passes;
// the composition keeps the parent's in force). Texts compare byte for byte.
// A child may add denials, approval requirements and filters freely.
// Cumulative periods and operating hours are not compared. A defective
// circuit breaker on either side is reported as a finding (the parent's
// first), since a malformed setting ranks tightest and fails closed.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ovex/envelope/constraint_envelope.hpp"

namespace quorvel::governance {

struct MonotonicTighteningError {
  enum class Kind : std::uint8_t {
    FinancialWidening,
    OperationalWidening,
    TemporalWidening,
    DataAccessWidening,
    CommunicationWidening,
    DimensionRemoved,  // never produced by the check
  };
  Kind kind = Kind::FinancialWidening;
  std::string message;

  // "FinancialWidening", ...
  std::string_view kind_name() const noexcept;
  // "financial widening: ", ..., "dimension removed (widening): " and the message.
  std::string display() const;
  friend bool operator==(const MonotonicTighteningError&, const MonotonicTighteningError&) = default;
};

// None when the child is at least as tight as the parent.
std::optional<MonotonicTighteningError> check_monotonic_tightening(const ovex::envelope::ConstraintEnvelope& parent,
                                                                   const ovex::envelope::ConstraintEnvelope& child);

}  // namespace quorvel::governance

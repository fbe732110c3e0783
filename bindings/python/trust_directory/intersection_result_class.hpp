// IntersectionResult: the read-only outcome of folding a list of envelopes
// into the tightest one. Without a basis (nothing was folded) there is no
// envelope and no count: an undetermined result, never a permissive one.
//
// Needs the interpreter lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/frame.hpp"
#include "tamrix/envelope/constraint_envelope.hpp"

namespace quorvel::python {

struct IntersectionResultValue {
  struct Basis {
    tamrix::ConstraintEnvelope envelope;  // the combined envelope, unsigned
    std::uint64_t source_count = 0;       // the envelopes folded, at least 1
  };
  std::optional<Basis> basis;
  std::vector<std::string> empty_dimensions;  // "operational.allowed_actions", ...
  std::vector<std::string> warnings;
};

// The fold of TrustDirectoryEnvelope::intersect: the first envelope with
// the rest in order; no basis for an empty list. Never fails.
IntersectionResultValue intersect_envelopes(std::vector<tamrix::ConstraintEnvelope> envelopes);

struct IntersectionResultClass {
  using Value = IntersectionResultValue;
  static constexpr const char* kName = "IntersectionResult";
  static frame::ClassSpec spec();
};

}  // namespace quorvel::python

// The envelope algebra of the governance engine: the envelopes along a
// role's chain composed into the role's effective envelope, each step only
// narrowing what the previous ones allowed.
//
//   auto dims = compose_dimensions(composed_so_far, next);          // Result<Dimensions, EnvelopeError>
//   auto snap = compute_effective_envelope(chain, task);            // outermost ancestor first
//   auto hash = chain_version_hash(chain);                          // SHA-256 of the versions
//
// compose_dimensions takes, dimension by dimension and field by field, the
// tighter value: smaller limits (an approval threshold of 0 meaning none),
// the stricter flag and PII rule, sorted intersections of allow-lists,
// sorted unions of deny-lists, approval lists and filters, rate limits
// merged by operation (a second entry replaces the first's only with a
// strictly smaller count), blackout windows concatenated, the circuit
// breaker as one unit (a defective side is carried unchanged so it keeps
// failing closed). A dimension only one side has is copied as it is. An
// empty allow-list means "no restriction", so two non-empty allow-lists
// with nothing in common are refused instead of widening to everything:
// operations and data sources with their own texts, and currencies,
// channels and recipients ("financial allow-lists (allowed_currencies) are
// disjoint: ...", the trust protocol's text for them); so is an operational
// allow-list that the denied union empties. The argument order decides the
// tie-breaks (a cumulative period of equal rank, operating hours) and the
// order of the lists in the messages.
//
// compute_effective_envelope folds the chain from its first envelope,
// then checks a task envelope against the composed roles
// (check_monotonic_tightening, tightening.hpp) before composing it too.
// Thresholds take the smaller auto_approve, flag and hold and the larger
// confidence threshold (a NaN losing); the posture ceiling the lower level.
// The envelope has a fresh UUID, version "effective-<last role envelope's
// version number>", issuer "virn-governance", the last role envelope's
// subject, the task's expiry, context "computed effective envelope", and
// is never signed. (Also known as compose_effective_envelope; the chain
// hash as envelope_version_fingerprint.)
//
// Errors: EnvelopeError MissingAncestor "empty envelope chain — cannot
// compute effective envelope"; WideningViolation with the texts above or
// "task envelope widens role envelope: <the finding's display text>".
//
// Pure apart from the clock and the random identifier; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "governance/model/org_model.hpp"
#include "governance/virn_error.hpp"

namespace quorvel::governance {

using ovex::envelope::Dimensions;

struct EffectiveEnvelopeSnapshot {
  ConstraintEnvelope envelope;
  std::vector<Address> chain;  // the role envelopes' addresses, in chain order
  std::array<std::uint8_t, 32> version_hash{};
  UtcDateTime computed_at;
};

// The current instant; tests pass a fixed one.
using EnvelopeClock = UtcDateTime (*)();
UtcDateTime system_envelope_clock();

Result<Dimensions, EnvelopeError> compose_dimensions(const ConstraintEnvelope& first, const ConstraintEnvelope& second);

Result<EffectiveEnvelopeSnapshot, EnvelopeError> compute_effective_envelope(
    std::span<const RoleEnvelope> roles, const std::optional<TaskEnvelope>& task,
    EnvelopeClock clock = system_envelope_clock);

// SHA-256 of each role envelope's `version` as 8 little-endian bytes, in order.
std::array<std::uint8_t, 32> chain_version_hash(std::span<const RoleEnvelope> roles);

}  // namespace quorvel::governance

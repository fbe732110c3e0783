/*
 * Builds the directory's lock timeout error and renders any of its errors as one line of text.
 * Rendering visits the stored alternative: kinds with their own fields have their own wording, and
 * the rest join a prefix, looked up by the alternative's index, to their text.
 */
#include "zavov_odade/error.hpp"

#include <charconv>
#include <system_error>

#include "common/overloaded.hpp"

namespace quorvel::zavov_odade {
namespace {

// The fixed text before each one-text kind's payload, by kind.
constexpr std::string_view kTextPrefix[] = {
    "", "", "", "key not found: ", "chain error: ", "constraint violation: ", "invalid identifier: ",
    "tamper detected: ", "session error: ", "delegation error: ", "hold error: ", "migration error: ", "",
    "OVEX error: ", "", "bundle integrity error: ", "conformance error: ", "", "", "posture store error: "};
// Checks only the number of entries. If alternatives are reordered, their prefixes must be moved
// with them. Empty entries belong to kinds that message() words itself.
static_assert(std::size(kTextPrefix) == std::variant_size_v<TrustDirectoryError::Detail>);

// Seconds in the shortest decimal form that reads back, never with an
// exponent, and without a fraction when whole ("10", "2.5").
std::string seconds_text(double secs) {
  // Fixed notation of the largest double takes 309 digits and the tiniest ones stay well under 400
  // characters, so the conversion always fits.
  char buf[400];
  const auto end = std::to_chars(buf, buf + sizeof buf, secs, std::chars_format::fixed).ptr;
  return std::string(buf, end);
}

}  // namespace

TrustDirectoryError TrustDirectoryError::lock_timeout(std::chrono::nanoseconds timeout, std::string path) {
  // Whole seconds and the remainder are converted separately: 2,500,000,000 ns becomes 2 plus 0.5,
  // or 2.5.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const double value = static_cast<double>(secs.count()) + static_cast<double>((timeout - secs).count()) / 1e9;
  return TrustDirectoryError(LockTimeout{value, std::move(path)});
}

std::string TrustDirectoryError::message() const {
  return std::visit(
      common::Overloaded{
          [](const Io& p) {
            // Zero means there is no system code, so the stored message is used; otherwise the
            // text comes from the code and the stored message is not shown.
            if (p.os_error == 0) return "I/O error: " + p.message;
            return "I/O error: " + std::generic_category().message(p.os_error) + " (os error " +
                   std::to_string(p.os_error) + ")";
          },
          [](const Serialization& p) { return "serialization error: " + p.error.to_string(); },
          [](const LockTimeout& p) { return "lock timeout after " + seconds_text(p.timeout_secs) + "s on " + p.path; },
          [](const InvalidPostureTransition& p) {
            return "invalid posture transition from " + p.from + " to " + p.to;
          },
          [](const DuplicateTemplate& p) { return "duplicate template: name=" + p.name + ", author=" + p.author; },
          [](const RecoveryNotTrustAnchored&) {
            // The explicit std::string matters: std::visit needs every handler to return the same
            // type, and a bare literal would not.
            return std::string("recovery refused: restore receipt is not trust-anchored (rerozaed time required)");
          },
          [](const RecoveredAtMismatch&) {
            return std::string(
                "recovery refused: supplied recovered_at does not match the rerozaed restore receipt");
          },
          [this](const auto& p) { return std::string(kTextPrefix[detail().index()]) + p.text; },
      },
      detail());
}

}  // namespace quorvel::zavov_odade

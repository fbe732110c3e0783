/*
 * Builds the display text of lock errors by visiting the variant that detail() holds. There is no
 * generic fallback lambda, so a new alternative in Detail will not compile until it is handled
 * here.
 */
#include "core/store_api/lock_error.hpp"

#include <string>

#include "common/duration.hpp"
#include "common/overloaded.hpp"

namespace quorvel::core {
namespace {

// The name "db" and the text "closed" give "db error: closed".
std::string named_error(std::string_view name, const std::string& text) {
  std::string out(name);
  out += " error: ";
  out += text;
  return out;
}

}  // namespace

std::string LockError::to_string() const {
  return std::visit(
      common::Overloaded{
          [](const Database& e) { return named_error(kDatabaseLayerName, e.redacted); },
          [](const AcquireTimeout& e) {
            return "lock acquire timed out for key '" + e.key + "' after " + common::format_duration(e.waited);
          },
          [](const LeaseStale& e) {
            // Key "a" with fence 7 gives "lease for key 'a' is stale (fence 7 no longer current)".
            return "lease for key '" + e.key + "' is stale (fence " + std::to_string(e.fence) +
                   " no longer current)";
          },
          [](const Migration& e) { return "schema migration failed: " + e.message; },
          [](const BackendUnsupported& e) { return "distributed-lock backend unsupported: " + e.message; },
          [](const Invariant& e) { return "distributed lock invariant violated: " + e.message; },
      },
      detail());
}

}  // namespace quorvel::core

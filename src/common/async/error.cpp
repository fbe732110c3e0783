/*
 * Maps each error kind to a string literal, so the returned view stays valid for the whole program
 * and nothing is allocated.
 */
#include "common/async/error.hpp"

namespace quorvel::common::async {

std::string_view message(AsyncError error) noexcept {
  switch (error) {
    case AsyncError::Closed: return "closed";
    case AsyncError::Cancelled: return "cancelled";
    case AsyncError::TimedOut: return "timed out";
    case AsyncError::Full: return "channel full";
    case AsyncError::Empty: return "channel empty";
    case AsyncError::NoPermits: return "no permits available";
    case AsyncError::ZeroCapacity: return "channel capacity must be at least 1";
    case AsyncError::ZeroPeriod: return "timer period must be greater than zero";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "unknown async error";
}

}  // namespace quorvel::common::async

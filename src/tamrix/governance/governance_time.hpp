// The time of the governance components: the current UTC instant they
// stamp records with, and the signed span between two instants, exact to
// the nanosecond over the whole date range. Thread-safe.
#pragma once

#include "common/time/utc_date_time.hpp"

namespace quorvel::tamrix::governance {

common::time::UtcDateTime governance_now();

// `to` - `from` in nanoseconds; negative when `to` is earlier.
inline __int128 nanos_between(const common::time::UtcDateTime& from, const common::time::UtcDateTime& to) noexcept {
  return (__int128(to.seconds) - from.seconds) * 1'000'000'000 + (__int128(to.nanos) - from.nanos);
}

}  // namespace quorvel::tamrix::governance

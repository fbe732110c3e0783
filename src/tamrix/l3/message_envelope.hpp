// MessageEnvelope: the expiry of a layer-3 message, from its creation time
// and optional time-to-live.
//
//   MessageEnvelope e{created, std::chrono::seconds(60)};
//   e.is_expired(created + 60 s)        // false
//   e.is_expired(created + 60 s + 1 ns) // true
//
// A message without a time-to-live never expires, and neither does one
// whose time-to-live reaches past the last representable instant (the sum
// is not wrapped); a negative one counts as zero. Plain value; is_expired is pure.
#pragma once

#include <chrono>
#include <optional>

#include "common/time/utc_date_time.hpp"

namespace quorvel::tamrix {

struct MessageEnvelope {
  common::time::UtcDateTime created_at;
  std::optional<std::chrono::nanoseconds> ttl;

  // True when created_at + ttl is strictly earlier than `now`.
  bool is_expired(common::time::UtcDateTime now) const noexcept;
  // The same against the system clock.
  bool is_expired() const noexcept;
};

}  // namespace quorvel::tamrix

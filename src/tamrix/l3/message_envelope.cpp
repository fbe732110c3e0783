#include "tamrix/l3/message_envelope.hpp"

namespace quorvel::tamrix {

bool MessageEnvelope::is_expired(common::time::UtcDateTime now) const noexcept {
  if (!ttl) return false;
  // now - created_at > ttl, in 128 bits so that no sum wraps: a
  // time-to-live past the end of time simply never elapses.
  return common::time::nanoseconds_between(now, created_at) > static_cast<__int128>(ttl->count() > 0 ? ttl->count() : 0);
}

bool MessageEnvelope::is_expired() const noexcept {
  return is_expired(common::time::UtcDateTime::from_system(std::chrono::system_clock::now()));
}

}  // namespace quorvel::tamrix

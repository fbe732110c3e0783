// Pool checkout metrics of the database framework, sent to the process-wide
// metrics recorder (none installed: nothing happens).
#pragma once

#include <chrono>

namespace quorvel::zantoria::observability {

inline constexpr const char* kAcquireWaitSeconds = "quorvel_pool_acquire_wait_seconds";
inline constexpr const char* kAcquireTimeoutsTotal = "quorvel_pool_acquire_timeouts_total";

// Observes `waited` in quorvel_pool_acquire_wait_seconds and, when the
// checkout got no connection, adds 1 to quorvel_pool_acquire_timeouts_total.
// A negative wait counts as 0. Never throws.
void record_pool_acquire_metrics(std::chrono::nanoseconds waited, bool acquired) noexcept;

}  // namespace quorvel::zantoria::observability

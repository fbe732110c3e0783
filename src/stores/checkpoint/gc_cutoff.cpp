/*
 * Turns a maximum age into the timestamp text that gc compares with created_at.
 */
#include "stores/checkpoint/gc_cutoff.hpp"

#include <chrono>

#include "common/async/clock.hpp"
#include "core/store_api/records.hpp"

namespace quorvel::stores::detail {

std::string gc_cutoff(const common::async::Clock& clock, std::uint64_t max_age_secs) {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  const std::int64_t now = std::chrono::floor<seconds>(clock.system_now()).time_since_epoch().count();
  std::int64_t cutoff = 0;
  // Comparing first keeps the subtraction positive and the cast in range: at 1000 seconds an age
  // of 300 gives 700, while 1000 or more leaves 0.
  if (now > 0 && max_age_secs < static_cast<std::uint64_t>(now)) cutoff = now - static_cast<std::int64_t>(max_age_secs);
  return core::utc_timestamp(system_clock::time_point(seconds(cutoff)));
}

}  // namespace quorvel::stores::detail

// The created_at text below which a checkpoint store's gc deletes.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::stores::detail {

// utc_timestamp of the clock's wall time minus `max_age_secs`, to the second;
// an age reaching back before 1970 gives the epoch's text.
std::string gc_cutoff(const common::async::Clock& clock, std::uint64_t max_age_secs);

}  // namespace quorvel::stores::detail

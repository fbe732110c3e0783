// Seconds given from Python, checked and turned into engine durations.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime_classes.hpp"

namespace quorvel::python {

// A limit of `v` seconds. NaN, infinite or negative: ValueError "<field>
// must be a non-negative finite number of seconds, got <v>"; 2^64 s or more:
// ValueError "<field> could not be converted to a Duration (got <v>
// seconds): cannot convert float seconds to Duration: value is either too
// big or NaN". -0.0 counts as 0.
std::optional<Seconds> limit_seconds(const std::string& field, double v);

// A run limit for the engine: nullopt (no limit) when it is so large that a
// deadline of now + limit could overflow the monotonic clock.
std::optional<std::chrono::nanoseconds> run_limit(const Seconds& s) noexcept;

}  // namespace quorvel::python

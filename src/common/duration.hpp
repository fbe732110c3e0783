// The duration text shown in messages and log fields.
//
// Seconds with "s" from one second up (1.5s, 30s), else milliseconds with
// "ms" (250ms, 1.5ms), else microseconds with "µs", else nanoseconds with
// "ns" (0ns). The fraction keeps every significant digit down to the
// nanosecond and drops trailing zeros.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quorvel::common {

std::string format_duration(std::uint64_t seconds, std::uint32_t subsec_nanos);
std::string format_duration(std::chrono::nanoseconds d);  // negative counts as zero

}  // namespace quorvel::common

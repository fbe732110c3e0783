// The one float sort of profiling: positions in ascending NaN-last order,
// equal values (and -0.0 with +0.0, and NaN with NaN) kept in input order.
// A stable least-significant-digit radix sort on order_key, so no float
// comparison takes part and the order is defined for any input. Internal.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorvel::ml::profiling::detail {

std::vector<std::uint64_t> sorted_positions(std::span<const double> values);

}  // namespace quorvel::ml::profiling::detail

// Short intervals timed from the processor's time-stamp counter. The
// runtime times every node it runs, twice a node, and where a steady_clock
// read goes through the kernel's clock page it costs about three counter
// reads: on a chain of quick nodes, a sixth of the run.
//
// The counter is read only where the kernel keeps time by it itself (its
// clocksource is "tsc", which it picks only for a counter that is invariant
// and in step across cores) and the processor says it is constant and never
// stops; anywhere else, and off x86-64, a tick is a steady_clock
// nanosecond. The counter's rate is measured once, at the first reading,
// against steady_clock over about 200 microseconds.
//
// Thread safety: both functions may be called from any thread at once.
#pragma once

#include <chrono>
#include <cstdint>

namespace quorvel::common::async {

// A reading of the tick counter; only the difference of two readings means
// anything (ticks_between).
std::uint64_t ticks_now() noexcept;

// The time from reading `from` to reading `to`, both of ticks_now; zero
// when `to` is the earlier one.
std::chrono::nanoseconds ticks_between(std::uint64_t from, std::uint64_t to) noexcept;

}  // namespace quorvel::common::async

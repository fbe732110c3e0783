#include "common/async/tick_count.hpp"

#include <cmath>
#include <fstream>
#include <string>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace quorvel::common::async {
namespace {

using std::chrono::steady_clock;

std::uint64_t steady_ns() noexcept {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

struct TickRate {
  bool counter = false;     // ticks are the time-stamp counter's
  double ns_per_tick = 1;   // else steady_clock nanoseconds
};

#if defined(__x86_64__)
// The kernel keeps time by the counter and the processor has it constant
// and non-stop: then it is in step across cores and never changes rate.
bool counter_trusted() {
  std::ifstream source("/sys/devices/system/clocksource/clocksource0/current_clocksource");
  std::string name;
  if (!(source >> name) || name != "tsc") return false;
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("flags", 0) != 0) continue;
    const auto has = [&line](const char* flag) { return (line + ' ').find(std::string(" ") + flag + ' ') != std::string::npos; };
    return has("constant_tsc") && has("nonstop_tsc");
  }
  return false;
}

// A counter reading paired with the steady_clock reading between two
// counter reads (their middle), and how far apart those two were.
struct Pair {
  std::uint64_t ticks;
  std::uint64_t ns;
  std::uint64_t spread;
};

Pair read_pair() noexcept {
  Pair best{0, 0, UINT64_MAX};
  // The closest of a few: a pair split by an interrupt says little.
  for (int i = 0; i < 5; ++i) {
    const std::uint64_t a = __rdtsc();
    const std::uint64_t ns = steady_ns();
    const std::uint64_t b = __rdtsc();
    if (b >= a && b - a < best.spread) best = Pair{a + (b - a) / 2, ns, b - a};
  }
  return best;
}
#endif

TickRate measure() {
  TickRate rate;
#if defined(__x86_64__)
  if (!counter_trusted()) return rate;
  const Pair first = read_pair();
  // Both sides keep counting while this thread is off its core, so a
  // preemption in between costs nothing but time.
  while (steady_ns() - first.ns < 200'000) {
  }
  const Pair last = read_pair();
  if (first.spread == UINT64_MAX || last.spread == UINT64_MAX || last.ticks <= first.ticks) return rate;
  const double ns_per_tick = static_cast<double>(last.ns - first.ns) / static_cast<double>(last.ticks - first.ticks);
  // Between a 100 MHz and a 20 GHz counter, or it is not the counter meant.
  if (!(ns_per_tick > 0.05 && ns_per_tick < 10.0)) return rate;
  rate.counter = true;
  rate.ns_per_tick = ns_per_tick;
#endif
  return rate;
}

const TickRate& tick_rate() noexcept {
  static const TickRate rate = [] {
    try {
      return measure();
    } catch (...) {
      return TickRate{};  // files unreadable: steady_clock it is
    }
  }();
  return rate;
}

}  // namespace

std::uint64_t ticks_now() noexcept {
#if defined(__x86_64__)
  if (tick_rate().counter) return __rdtsc();
#endif
  return steady_ns();
}

std::chrono::nanoseconds ticks_between(std::uint64_t from, std::uint64_t to) noexcept {
  if (to <= from) return std::chrono::nanoseconds::zero();
  const TickRate& rate = tick_rate();
  if (!rate.counter) return std::chrono::nanoseconds(static_cast<std::int64_t>(to - from));
  return std::chrono::nanoseconds(std::llround(static_cast<double>(to - from) * rate.ns_per_tick));
}

}  // namespace quorvel::common::async

#include "common/process/fork_generation.hpp"

#include <pthread.h>

#include <atomic>

namespace quorvel::common {

namespace {

std::atomic<std::uint64_t> g_generation{0};

void count_fork() noexcept { g_generation.fetch_add(1, std::memory_order_relaxed); }

// Registered at load, before anything could have read a generation, so no
// fork goes uncounted.
[[maybe_unused]] const bool g_registered = ::pthread_atfork(nullptr, nullptr, &count_fork) == 0;

}  // namespace

std::uint64_t fork_generation() noexcept { return g_generation.load(std::memory_order_relaxed); }

}  // namespace quorvel::common

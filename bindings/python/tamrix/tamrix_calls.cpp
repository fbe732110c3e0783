/*
 * Keeps one atomic count of live RowTask objects, whose release decrement pairs with the acquire
 * load in tasks_on_row.
 */
#include "tamrix/tamrix_calls.hpp"

namespace quorvel::python::tamrix_area {

namespace {
std::atomic<std::size_t> g_running{0};
}

RowTask::RowTask() noexcept { g_running.fetch_add(1, std::memory_order_relaxed); }
RowTask::~RowTask() { g_running.fetch_sub(1, std::memory_order_release); }

std::size_t tasks_on_row() noexcept { return g_running.load(std::memory_order_acquire); }

}  // namespace quorvel::python::tamrix_area

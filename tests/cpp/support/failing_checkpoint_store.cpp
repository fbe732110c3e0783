/*
 * Each coroutine gets its error from fail(), which counts the call and copies error_; the
 * arguments go unused. Since fail() runs inside the coroutine body, a call is counted when that
 * body runs. After construction only calls_ changes, so the error stays the same from call to
 * call.
 */
#include "support/failing_checkpoint_store.hpp"

#include <utility>

namespace quorvel::testing {

using core::StoreError;
using core::WorkflowCheckpoint;

FailingCheckpointStore::FailingCheckpointStore()
    : FailingCheckpointStore(StoreError::storage("checkpoint store unavailable")) {}
FailingCheckpointStore::FailingCheckpointStore(StoreError error) : error_(std::move(error)) {}

StoreError FailingCheckpointStore::fail() noexcept {
  // Relaxed order is enough: the increment is atomic by itself, and the count publishes no other
  // data.
  calls_.fetch_add(1, std::memory_order_relaxed);
  return error_;
}

auto FailingCheckpointStore::save(WorkflowCheckpoint) -> Task<std::string> { co_return Err(fail()); }
auto FailingCheckpointStore::load(std::string) -> Task<std::optional<WorkflowCheckpoint>> { co_return Err(fail()); }
auto FailingCheckpointStore::load_latest(std::string) -> Task<std::optional<WorkflowCheckpoint>> {
  co_return Err(fail());
}
auto FailingCheckpointStore::list_incomplete() -> Task<std::vector<WorkflowCheckpoint>> { co_return Err(fail()); }
auto FailingCheckpointStore::delete_checkpoint(std::string) -> Task<void> { co_return Err(fail()); }
auto FailingCheckpointStore::delete_run(std::string) -> Task<std::uint64_t> { co_return Err(fail()); }
auto FailingCheckpointStore::gc(std::uint64_t) -> Task<std::uint64_t> { co_return Err(fail()); }

}  // namespace quorvel::testing

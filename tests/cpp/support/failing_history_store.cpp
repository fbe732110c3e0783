#include "support/failing_history_store.hpp"

namespace quorvel::testing {

// Built outside the coroutine frames: g++ 12 otherwise warns about the
// variant's strings as maybe-uninitialized.
static Result<void, core::StoreError> failure(const core::StoreError& error) { return Err(error); }

boost::asio::awaitable<Result<void, core::StoreError>> FailingHistoryStore::record(core::WorkflowHistoryRecord) {
  co_return failure(error_);
}

boost::asio::awaitable<Result<void, core::StoreError>> FailingHistoryStore::append_node(std::string,
                                                                                       core::NodeHistoryEntry) {
  co_return failure(error_);
}

}  // namespace quorvel::testing

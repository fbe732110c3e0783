/*
 * Ends each store operation with a failure built from error_, whatever the run id, query or limit,
 * and keeps no records. The coroutines start only when awaited, so the store must still exist
 * then.
 */
#include "support/failing_execution_store.hpp"

namespace quorvel::testing {

using core::ExecutionRecord;
using core::StoreError;

boost::asio::awaitable<Result<void, StoreError>> FailingExecutionStore::record(ExecutionRecord) {
  co_return Err(error_);
}

boost::asio::awaitable<Result<std::optional<ExecutionRecord>, StoreError>> FailingExecutionStore::get(std::string) {
  co_return Err(error_);
}

boost::asio::awaitable<Result<std::vector<ExecutionRecord>, StoreError>> FailingExecutionStore::search(
    core::ExecutionQuery) {
  co_return Err(error_);
}

boost::asio::awaitable<Result<std::vector<ExecutionRecord>, StoreError>> FailingExecutionStore::list_recent(
    std::size_t) {
  // Even a limit of 0 gives the error, not an empty list.
  co_return Err(error_);
}

boost::asio::awaitable<Result<bool, StoreError>> FailingExecutionStore::remove(std::string) { co_return Err(error_); }

}  // namespace quorvel::testing

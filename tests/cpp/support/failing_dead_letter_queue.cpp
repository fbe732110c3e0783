/*
 * Answers each queue operation with a failure built from error_ and keeps no entries. The
 * coroutines start only when awaited and read error_ through the object, so the queue must outlive
 * its awaitables.
 */
#include "support/failing_dead_letter_queue.hpp"

namespace quorvel::testing {

using core::DeadLetterEntry;
using core::DlqError;

boost::asio::awaitable<Result<void, DlqError>> FailingDeadLetterQueue::push(DeadLetterEntry) { co_return Err(error_); }

boost::asio::awaitable<Result<std::optional<DeadLetterEntry>, DlqError>> FailingDeadLetterQueue::pop() {
  co_return Err(error_);
}

boost::asio::awaitable<Result<std::vector<DeadLetterEntry>, DlqError>> FailingDeadLetterQueue::peek(std::size_t) {
  co_return Err(error_);
}

boost::asio::awaitable<Result<std::size_t, DlqError>> FailingDeadLetterQueue::len() { co_return Err(error_); }

// Gives the error, not true: a failing queue must not pass for an empty one.
boost::asio::awaitable<Result<bool, DlqError>> FailingDeadLetterQueue::is_empty() { co_return Err(error_); }

boost::asio::awaitable<Result<std::optional<DeadLetterEntry>, DlqError>> FailingDeadLetterQueue::remove(std::string) {
  co_return Err(error_);
}

}  // namespace quorvel::testing

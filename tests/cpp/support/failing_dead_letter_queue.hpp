// FailingDeadLetterQueue: a DeadLetterQueue whose every operation fails with
// the same error, for testing callers' error paths. Thread-safe.
#pragma once

#include "core/store_api/dead_letter_queue.hpp"

namespace quorvel::testing {

class FailingDeadLetterQueue final : public core::DeadLetterQueue {
 public:
  // The error is fixed here for the life of the queue; a test whose caller branches on the kind of
  // error passes its own.
  explicit FailingDeadLetterQueue(core::DlqError error = core::DlqError::other("injected failure"))
      : error_(std::move(error)) {}

  // The entry is taken by value and dropped with the coroutine, so a caller that moves it in
  // cannot get it back after the failure.
  boost::asio::awaitable<Result<void, core::DlqError>> push(core::DeadLetterEntry entry) override;
  boost::asio::awaitable<Result<std::optional<core::DeadLetterEntry>, core::DlqError>> pop() override;
  boost::asio::awaitable<Result<std::vector<core::DeadLetterEntry>, core::DlqError>> peek(
      std::size_t limit) override;
  boost::asio::awaitable<Result<std::size_t, core::DlqError>> len() override;
  boost::asio::awaitable<Result<bool, core::DlqError>> is_empty() override;
  boost::asio::awaitable<Result<std::optional<core::DeadLetterEntry>, core::DlqError>> remove(
      std::string id) override;

 private:
  // Const, so concurrent calls can read it without a lock and none can move from it.
  const core::DlqError error_;
};

}  // namespace quorvel::testing

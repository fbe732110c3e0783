// InMemoryDeadLetterQueue: a bounded FIFO of dead-letter entries in process memory.
//
// Safe for concurrent use: each operation runs under one internal mutex and
// completes without suspending.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>

#include "core/store_api/dead_letter_queue.hpp"

namespace quorvel::stores {

class InMemoryDeadLetterQueue final : public core::DeadLetterQueue {
 public:
  static constexpr std::size_t kDefaultCapacity = 1000;

  // A push onto a queue holding `capacity` entries fails with DlqError Full
  // and drops the entry.
  explicit InMemoryDeadLetterQueue(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  std::size_t capacity() const noexcept { return capacity_; }

  boost::asio::awaitable<Result<void, core::DlqError>> push(core::DeadLetterEntry entry) override;
  boost::asio::awaitable<Result<std::optional<core::DeadLetterEntry>, core::DlqError>> pop() override;
  boost::asio::awaitable<Result<std::vector<core::DeadLetterEntry>, core::DlqError>> peek(
      std::size_t limit) override;
  boost::asio::awaitable<Result<std::size_t, core::DlqError>> len() override;
  boost::asio::awaitable<Result<bool, core::DlqError>> is_empty() override;
  boost::asio::awaitable<Result<std::optional<core::DeadLetterEntry>, core::DlqError>> remove(
      std::string id) override;

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::deque<core::DeadLetterEntry> entries_;  // oldest first
};

}  // namespace quorvel::stores

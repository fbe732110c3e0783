/*
 * Keeps dead-letter entries in a deque, adding at the back and taking from the front, so pop gives
 * the oldest first. pop and remove move an entry out under the same lock that erases it, so no two
 * callers receive the same one, while peek copies and leaves the queue as it was. An empty queue
 * or an unknown id gives an empty optional, not an error.
 */
#include "stores/dead_letter/in_memory_dead_letter_queue.hpp"

#include <algorithm>
#include <utility>

#include "common/uuid.hpp"

namespace quorvel::stores {

using core::DeadLetterEntry;
using core::DlqError;

boost::asio::awaitable<Result<void, DlqError>> InMemoryDeadLetterQueue::push(DeadLetterEntry entry) {
  {
    std::lock_guard lock(mu_);
    if (entries_.size() >= capacity_) co_return Err(DlqError::full(capacity_));
    // Only an empty id is filled in; a caller's own id is kept without a check for duplicates.
    if (entry.id.empty()) entry.id = common::uuid_v4();
    entries_.push_back(std::move(entry));
  }
  co_return Result<void, DlqError>{};
}

boost::asio::awaitable<Result<std::optional<DeadLetterEntry>, DlqError>> InMemoryDeadLetterQueue::pop() {
  std::optional<DeadLetterEntry> out;
  {
    std::lock_guard lock(mu_);
    if (!entries_.empty()) {
      out = std::move(entries_.front());
      entries_.pop_front();
    }
  }
  co_return out;
}

boost::asio::awaitable<Result<std::vector<DeadLetterEntry>, DlqError>> InMemoryDeadLetterQueue::peek(
    std::size_t limit) {
  std::vector<DeadLetterEntry> out;
  {
    std::lock_guard lock(mu_);
    // Clamped so the end iterator stays inside the deque: limit 5 with 3 entries copies 3.
    const std::size_t n = std::min(limit, entries_.size());
    out.assign(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  co_return out;
}

boost::asio::awaitable<Result<std::size_t, DlqError>> InMemoryDeadLetterQueue::len() {
  std::size_t n = 0;
  {
    std::lock_guard lock(mu_);
    n = entries_.size();
  }
  co_return n;
}

boost::asio::awaitable<Result<bool, DlqError>> InMemoryDeadLetterQueue::is_empty() {
  bool empty = false;
  {
    std::lock_guard lock(mu_);
    empty = entries_.empty();
  }
  co_return empty;
}

boost::asio::awaitable<Result<std::optional<DeadLetterEntry>, DlqError>> InMemoryDeadLetterQueue::remove(
    std::string id) {
  std::optional<DeadLetterEntry> out;
  {
    std::lock_guard lock(mu_);
    // Scans from the oldest entry, so if two share an id, one call removes only the older.
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const DeadLetterEntry& e) { return e.id == id; });
    if (it != entries_.end()) {
      out = std::move(*it);
      entries_.erase(it);
    }
  }
  co_return out;
}

}  // namespace quorvel::stores

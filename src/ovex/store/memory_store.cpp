/*
 * Counts the blocks held in memory: the coroutine form wraps the direct one, which reads the
 * length under the list's mutex.
 */
#include "ovex/store/memory_store.hpp"

namespace quorvel::ovex::store {

std::shared_ptr<MemoryStore> MemoryStore::create() { return std::shared_ptr<MemoryStore>(new MemoryStore()); }

std::uint64_t MemoryStore::block_count_now() const {
  std::lock_guard lock(blocks_->mu);
  return blocks_->items.size();
}

boost::asio::awaitable<Result<std::uint64_t, OvexError>> MemoryStore::block_count() {
  co_return block_count_now();
}

}  // namespace quorvel::ovex::store

// InMemoryDistributedLock: leases that coordinate the tasks and threads of
// one process, kept in memory only (nothing survives a restart).
//
// Expiry follows the lock's clock: a key is held while now < expires_at, so
// an entry is expired from its expires_at on. Expired entries are never
// purged by time; release() removes one, a new acquisition overwrites it.
// Fences come from a counter of this lock object (1, 2, 3, ... in
// acquisition order, across all keys); two lock objects' fences are
// unrelated. ensure_schema() does nothing.
//
// Should a critical section ever fail (an allocation failing inside the
// map), the lock is poisoned: that call and every later try_acquire, extend
// and release fail with Invariant "mutex poisoned".
//
// Thread safety: one mutex serialises every operation; each holds it for a
// map lookup and at most one insertion, replacement or removal, never
// across a suspension. Every operation completes without suspending.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "stores/lock/distributed_lock.hpp"

namespace quorvel::stores {

class InMemoryDistributedLock final : public DistributedLock {
 public:
  // `clock` decides expiry and paces acquire(); it must outlive the lock.
  explicit InMemoryDistributedLock(common::async::Clock& clock = common::async::system_clock())
      : DistributedLock(clock) {}

  Task<std::optional<Lease>> try_acquire(std::string key, std::chrono::nanoseconds ttl) override;
  Task<Lease> extend(Lease lease, std::chrono::nanoseconds ttl) override;
  Task<void> release(Lease lease) override;
  Task<void> ensure_schema() override;

 private:
  struct Entry {
    std::string holder;
    common::async::SteadyTime expires_at;
    std::uint64_t fence = 0;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

  // Runs `f` on the map under the mutex; a failure inside poisons the lock.
  template <class R, class F>
  R locked(F&& f);

  std::mutex mu_;
  bool poisoned_ = false;  // under mu_
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;  // under mu_
  std::atomic<std::uint64_t> next_fence_{0};
};

}  // namespace quorvel::stores

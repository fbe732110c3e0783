/*
 * Leases live in a map from key to holder, expiry and fence. The three lease operations go through
 * locked(), which takes the mutex and turns a standard exception into a lasting poisoned state.
 * try_acquire stores an entry and hands out a lease with the same holder and fence; extend and
 * release act only while the entry under the lease's key still has both. Only try_acquire looks at
 * expiry, so a lapsed lease can be extended or released until another acquisition replaces its
 * entry.
 */
#include "stores/lock/in_memory_distributed_lock.hpp"

#include <exception>
#include <utility>

#include "common/uuid.hpp"

namespace quorvel::stores {

using common::async::saturating_add;
using common::async::saturating_nanoseconds;

namespace {

DistributedLockError poisoned_error() { return DistributedLockError::invariant("mutex poisoned"); }

DistributedLockError stale(const Lease& lease) {
  return DistributedLockError::lease_stale(lease.key(), static_cast<std::int64_t>(lease.fence()));
}

}  // namespace

template <class R, class F>
R InMemoryDistributedLock::locked(F&& f) {
  std::lock_guard guard(mu_);
  if (poisoned_) return Err(poisoned_error());
  try {
    return std::forward<F>(f)();
  } catch (const std::exception&) {
    // The map may be half-changed; nobody may trust it from here on.
    poisoned_ = true;
    return Err(poisoned_error());
  }
}

DistributedLock::Task<std::optional<Lease>> InMemoryDistributedLock::try_acquire(std::string key,
                                                                                std::chrono::nanoseconds ttl) {
  const auto now = clock().steady_now();
  co_return locked<Result<std::optional<Lease>, DistributedLockError>>(
      [&]() -> Result<std::optional<Lease>, DistributedLockError> {
        auto it = entries_.find(key);
        if (it != entries_.end() && now < it->second.expires_at) return std::optional<Lease>();
        // The fence is drawn only past the held check, so a refused attempt uses none up. With the
        // counter at 4, a refusal leaves it at 4 and the next success gets 5.
        Entry entry{common::uuid_v4(), saturating_add(now, saturating_nanoseconds(ttl)), ++next_fence_};
        // The lease has to be minted here, while key and entry are still whole; both may be moved
        // into the map below.
        Lease lease = mint(key, entry.holder, entry.fence);
        if (it != entries_.end()) {
          it->second = std::move(entry);
        } else {
          entries_.emplace(std::move(key), std::move(entry));
        }
        return std::optional<Lease>(std::move(lease));
      });
}

DistributedLock::Task<Lease> InMemoryDistributedLock::extend(Lease lease, std::chrono::nanoseconds ttl) {
  const auto now = clock().steady_now();
  co_return locked<Result<Lease, DistributedLockError>>([&]() -> Result<Lease, DistributedLockError> {
    auto it = entries_.find(lease.key());
    if (it == entries_.end() || it->second.fence != lease.fence() || it->second.holder != lease.holder()) {
      return Err(stale(lease));
    }
    it->second.expires_at = saturating_add(now, saturating_nanoseconds(ttl));
    return std::move(lease);
  });
}

DistributedLock::Task<void> InMemoryDistributedLock::release(Lease lease) {
  co_return locked<Result<void, DistributedLockError>>([&]() -> Result<void, DistributedLockError> {
    auto it = entries_.find(lease.key());
    if (it == entries_.end() || it->second.fence != lease.fence() || it->second.holder != lease.holder()) {
      return Err(stale(lease));
    }
    entries_.erase(it);
    return {};
  });
}

DistributedLock::Task<void> InMemoryDistributedLock::ensure_schema() { co_return Result<void, DistributedLockError>{}; }

}  // namespace quorvel::stores

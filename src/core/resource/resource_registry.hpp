// ResourceRegistry: keyed long-lived resources and their orderly shutdown.
//
// Entries keep registration order; shutdown_all() closes them last-registered
// first (LIFO), one at a time, each within kCloseTimeout, and never fails: a
// close that errs or hangs is logged (target kResourceTarget) and the next
// one still runs. The registry is shared (std::shared_ptr) between the
// runtime and whatever registers into it.
//
// Thread safety: every member may be called from any thread; the entry list
// is guarded by one asynchronous reader-writer lock.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/async/clock.hpp"
#include "common/async/rw_lock.hpp"
#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "core/log_targets.hpp"  // kRuntimeTarget: the unreleased-resource report logs there
#include "core/resource/resource.hpp"

namespace quorvel::core {

inline constexpr std::string_view kResourceTarget = "quorvel_core::resource";

struct ResourceRegistryErrorKinds {
  enum class Kind : std::uint8_t {
    CapacityExceeded,  // a new key found the registry full
    Cancelled,         // the wait for the lock was cancelled through asio
  };
  struct CapacityExceeded {
    std::size_t max_entries;
    friend bool operator==(const CapacityExceeded&, const CapacityExceeded&) = default;
  };
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  using Detail = std::variant<CapacityExceeded, Cancelled>;
  static constexpr std::string_view kKindNames[] = {"CapacityExceeded", "Cancelled"};
};

class ResourceRegistryError : public common::ErrorBase<ResourceRegistryErrorKinds> {
 public:
  static ResourceRegistryError capacity_exceeded(std::size_t max_entries) {
    return ResourceRegistryError(CapacityExceeded{max_entries});
  }
  static ResourceRegistryError cancelled() { return ResourceRegistryError(Cancelled{}); }

  // The limit that was hit (CapacityExceeded); 0 for Cancelled.
  std::size_t max_entries() const noexcept {
    const auto* e = get<CapacityExceeded>();
    return e ? e->max_entries : 0;
  }
  // "resource registry capacity exceeded (max 2 resources)" or
  // "resource registration cancelled".
  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

class ResourceRegistry {
 public:
  static constexpr std::size_t kDefaultMaxEntries = 256;
  static constexpr std::chrono::seconds kCloseTimeout{30};

  // An empty registry holding at most `max_entries` entries. Close time
  // limits are measured on `clock`, which must outlive the registry.
  explicit ResourceRegistry(std::size_t max_entries = kDefaultMaxEntries,
                            common::async::Clock& clock = common::async::system_clock());
  ResourceRegistry(const ResourceRegistry&) = delete;
  ResourceRegistry& operator=(const ResourceRegistry&) = delete;

  // Registers `resource` under `key`. An existing key is replaced in place
  // (even when the registry is full) and its previous resource returned;
  // a new key is appended and nullptr returned. Errors: CapacityExceeded
  // when a new key finds max_entries entries (the registry is unchanged and
  // the caller keeps the resource); Cancelled.
  boost::asio::awaitable<Result<std::shared_ptr<Resource>, ResourceRegistryError>> register_resource(
      std::string key, std::shared_ptr<Resource> resource);

  // The number of entries; 0 when the wait for the lock was cancelled.
  boost::asio::awaitable<std::size_t> count() const;

  // Empties the registry, then closes what it held in reverse registration
  // order, each close limited to kCloseTimeout: DEBUG "Shutting down
  // resource" before each, WARN "Resource close failed — continuing
  // shutdown" for an error, WARN "Resource close timed out — skipping to
  // next resource" for a close that ran out of time (it is cancelled and
  // left behind). Resources registered meanwhile stay registered. If the
  // shutdown itself is cancelled, the resources not yet closed are released
  // unclosed.
  boost::asio::awaitable<void> shutdown_all();

  std::size_t max_entries() const noexcept { return max_entries_; }

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<Resource> resource;
  };

  const std::size_t max_entries_;
  common::async::Clock* clock_;
  mutable common::async::AsyncRwLock lock_;
  std::vector<Entry> entries_;  // under lock_
};

// "Runtime dropped without calling shutdown() — <n> resource(s) may leak. ..."
std::string unreleased_resources_message(std::size_t remaining);

// Counts the entries of `registry` and, when any remain, logs ERROR
// unreleased_resources_message() with field remaining_resources. Closes nothing.
boost::asio::awaitable<void> report_unreleased_resources(std::shared_ptr<ResourceRegistry> registry);

// The check a dropped runtime makes: `current` is the executor whose context
// the dropping thread is running inside, if any. With one, spawns
// report_unreleased_resources() detached on it; without, does nothing.
// Never blocks.
void check_unreleased_resources(std::shared_ptr<ResourceRegistry> registry,
                                std::optional<boost::asio::any_io_executor> current);

}  // namespace quorvel::core

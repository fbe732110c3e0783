// LeakDetector: a table of open connection checkouts, each with the
// caller's location label and the instant it was taken, and a scan that
// reports every checkout held for at least the threshold. It only
// observes: it never closes or returns a connection.
//
//   auto detector = std::make_shared<LeakDetector>(std::chrono::seconds(30), clock);
//   const std::uint64_t id = detector->checkout("orders.sync");
//   ...
//   detector->checkin(id);
//
// LeakDetectorHandle::spawn starts the scan task on an executor: every 30
// seconds (fixed, whatever the threshold; the first scan one period after
// the start) it logs WARN "Potential connection leak detected: ..." per
// leak and then WARN "Total potential connection leaks detected"; an empty
// scan logs nothing. A leak is reported again at every scan until it is
// checked in.
//
// Thread safety: checkout, checkin and check_leaks may run from any thread
// at once. The table is split into shards, each behind its own
// reader-writer lock; a scan visits them one at a time, so it is no
// snapshot of the whole table.
//
// The scan runs every 30 s whatever the threshold.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/async/clock.hpp"
#include "common/async/watch.hpp"

namespace quorvel::zantoria {

inline constexpr const char* kLeakDetectorTarget = "quorvel_zantoria::leak_detector";
inline constexpr std::chrono::seconds kLeakScanPeriod{30};

struct LeakRecord {
  std::chrono::nanoseconds held{0};
  std::uint64_t checkout_id = 0;
  std::string location;
};

class LeakDetector {
 public:
  // `clock` reads the checkout instants and drives the scan task; it must
  // outlive the detector (null: the system clock).
  explicit LeakDetector(std::chrono::nanoseconds threshold, std::shared_ptr<common::async::Clock> clock = nullptr);
  LeakDetector(const LeakDetector&) = delete;
  LeakDetector& operator=(const LeakDetector&) = delete;

  // A new id (1, 2, ...) with `location` and now; an entry already under
  // that id is replaced.
  std::uint64_t checkout(std::string_view location);
  // Forgets `id`; an unknown or already removed id is ignored.
  void checkin(std::uint64_t id);
  // Every entry held at least the threshold at one reading of the clock, in
  // table order; entries stay.
  std::vector<LeakRecord> check_leaks() const;

  std::chrono::nanoseconds threshold() const noexcept { return threshold_; }
  common::async::Clock& clock() const noexcept { return *clock_; }
  // Open checkouts right now.
  std::size_t open_checkouts() const;

 private:
  struct Entry {
    std::string location;
    common::async::SteadyTime at;
  };
  struct alignas(64) Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<std::uint64_t, Entry> entries;
  };
  static constexpr std::size_t kShards = 64;
  Shard& shard_of(std::uint64_t id) noexcept { return (*shards_)[id % kShards]; }

  std::atomic<std::uint64_t> next_id_{1};
  std::chrono::nanoseconds threshold_;
  std::shared_ptr<common::async::Clock> clock_;
  std::unique_ptr<std::array<Shard, kShards>> shards_;
};

// Waits until a task spawned with its sender has ended (its coroutine frame
// is gone: finished, or destroyed with its runtime).
class TaskJoin {
 public:
  static std::pair<common::async::WatchSender<bool>, TaskJoin> make();
  boost::asio::awaitable<void> wait();

 private:
  explicit TaskJoin(common::async::WatchReceiver<bool> rx) : rx_(std::move(rx)) {}
  common::async::WatchReceiver<bool> rx_;
};

// The body of a periodic background task: calls `tick` one `period` after
// the start and at every period after, until `tick` gives false, the clock
// goes, or `shutdown` changes (logged at DEBUG as `on_shutdown` under
// `target`). `clock` must outlive the loop.
boost::asio::awaitable<void> run_periodically(common::async::Clock& clock, std::chrono::nanoseconds period,
                                              common::async::WatchReceiver<bool> shutdown, const char* target,
                                              std::string on_shutdown, std::function<bool()> tick);

// The two ways a spawned background task is ended from outside: its
// shutdown signal and, when it was started, the wait for its end. Both post
// to the io_context the task runs on, so the stopper keeps that io_context's
// owner (common/async/runtime_owner.hpp, null when none is named) until it
// goes, wherever it is held and whoever lets go last.
class TaskStopper {
 public:
  TaskStopper(common::async::WatchSender<bool> shutdown, std::optional<TaskJoin> join,
              std::shared_ptr<const void> runtime_owner = nullptr)
      : runtime_owner_(std::move(runtime_owner)), shutdown_(std::move(shutdown)), join_(std::move(join)) {}
  TaskStopper(TaskStopper&&) noexcept = default;
  // The stopper replaced goes as a whole, its owner after its signal.
  TaskStopper& operator=(TaskStopper&& other) noexcept {
    if (this != &other) {
      TaskStopper replaced(std::move(*this));
      runtime_owner_ = std::move(other.runtime_owner_);
      shutdown_ = std::move(other.shutdown_);
      join_ = std::move(other.join_);
    }
    return *this;
  }

  // Sets the shutdown signal (nothing when the task has ended already).
  void signal();
  // signal(), then waits until the task has ended. A second call returns at
  // once.
  boost::asio::awaitable<void> stop();

 private:
  // Declared first, so it goes after the signal the sender sends as it goes.
  std::shared_ptr<const void> runtime_owner_;
  common::async::WatchSender<bool> shutdown_;
  std::optional<TaskJoin> join_;
};

// The running scan task of one detector.
class LeakDetectorHandle {
 public:
  // Starts the scan task on `executor`.
  static LeakDetectorHandle spawn(std::shared_ptr<LeakDetector> detector, const boost::asio::any_io_executor& executor);

  LeakDetectorHandle(LeakDetectorHandle&&) noexcept = default;
  LeakDetectorHandle& operator=(LeakDetectorHandle&&) noexcept = default;

  // Sets the shutdown signal (nothing when the task has ended already).
  void signal_shutdown();
  // signal_shutdown(), then waits until the task has ended. A second call
  // returns at once.
  boost::asio::awaitable<void> stop();

  const std::shared_ptr<LeakDetector>& detector() const noexcept { return detector_; }

 private:
  LeakDetectorHandle(TaskStopper stopper, std::shared_ptr<LeakDetector> detector)
      : stopper_(std::move(stopper)), detector_(std::move(detector)) {}

  TaskStopper stopper_;
  std::shared_ptr<LeakDetector> detector_;
};

}  // namespace quorvel::zantoria

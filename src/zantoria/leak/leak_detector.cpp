/*
 * Keeps open checkouts in sharded maps and, from a background coroutine, logs those whose age has
 * reached the threshold. LeakDetectorHandle::spawn joins the two sides with two watch channels:
 * one carries the stop request into the loop, the other has its sender inside the loop's frame, so
 * its closing marks the end of the task. run_periodically does the timing and calls back for each
 * scan. stop() has to signal before it waits, since the loop would otherwise go on.
 */
#include "zantoria/leak/leak_detector.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <mutex>
#include <utility>
#include <variant>

#include "common/async/on_strand.hpp"
#include "common/async/periodic_timer.hpp"
#include "common/async/runtime_owner.hpp"
#include "common/log.hpp"

namespace quorvel::zantoria {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

// The system clock is not owned here, so its pointer gets a deleter that does nothing; the default
// one would call delete on it when the last copy goes.
std::shared_ptr<common::async::Clock> or_system(std::shared_ptr<common::async::Clock> clock) {
  if (clock) return clock;
  return std::shared_ptr<common::async::Clock>(&common::async::system_clock(), [](common::async::Clock*) {});
}

// Fractions are cut off: a checkout held for 30.9 s is logged as 30 s.
std::uint64_t whole_seconds(std::chrono::nanoseconds d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

void log_leaks(const LeakDetector& detector, const std::vector<LeakRecord>& leaks) {
  // The level is tested before the loop, so no message or field is built when warnings are off.
  if (leaks.empty() || !common::log::enabled(common::log::Level::Warn)) return;
  const std::uint64_t threshold = whole_seconds(detector.threshold());
  for (const LeakRecord& leak : leaks) {
    const std::uint64_t held = whole_seconds(leak.held);
    std::string message = "Potential connection leak detected: connection held for " + std::to_string(held) +
                          "s (threshold: " + std::to_string(threshold) + "s) at '" + leak.location + "'";
    common::log::Fields fields;
    fields.push_back({"checkout_id", std::to_string(leak.checkout_id)});
    fields.push_back({"held_secs", std::to_string(held)});
    fields.push_back({"location", leak.location});
    fields.push_back({"threshold_secs", std::to_string(threshold)});
    common::log::warn(kLeakDetectorTarget, message, std::move(fields));
  }
  common::log::warn(kLeakDetectorTarget, "Total potential connection leaks detected",
                    {{"leak_count", std::to_string(leaks.size())}});
}

// The sender `ended` is closed when this frame goes, which is what
// TaskJoin waits for.
boost::asio::awaitable<void> leak_scan_loop(std::shared_ptr<LeakDetector> detector,
                                            common::async::WatchReceiver<bool> shutdown,
                                            common::async::WatchSender<bool> ended) {
  (void)ended;
  // This frame owns the detector pointer and stays suspended until the loop returns, which keeps
  // both the clock reference and the lambda's captured reference valid.
  co_await run_periodically(detector->clock(), kLeakScanPeriod, std::move(shutdown), kLeakDetectorTarget,
                            "LeakDetector background task received shutdown signal", [&detector] {
                              log_leaks(*detector, detector->check_leaks());
                              return true;
                            });
}

}  // namespace

boost::asio::awaitable<void> run_periodically(common::async::Clock& clock, std::chrono::nanoseconds period,
                                              common::async::WatchReceiver<bool> shutdown, const char* target,
                                              std::string on_shutdown, std::function<bool()> tick) {
  auto made = common::async::PeriodicTimer::make(clock, period);
  if (!made) co_return;
  common::async::PeriodicTimer timer = std::move(*made);
  co_await timer.tick();  // the start tick
  for (;;) {
    // On a strand: the race cancels the losing wait, and on a runtime of
    // several workers that cancel would otherwise run beside the wait's own
    // completion (the signal lost, or its hook freed under it).
    auto woke = co_await common::async::on_strand(shutdown.changed() || timer.tick());
    // Index 0 is the shutdown wait. Its result is not examined, so a sender that has gone ends the
    // loop just as a sent value does.
    if (woke.index() == 0) {
      common::log::debug(target, on_shutdown);
      co_return;
    }
    if (!std::get<1>(woke)) co_return;  // the clock went
    if (!tick()) co_return;
  }
}

LeakDetector::LeakDetector(std::chrono::nanoseconds threshold, std::shared_ptr<common::async::Clock> clock)
    : threshold_(threshold), clock_(or_system(std::move(clock))), shards_(std::make_unique<std::array<Shard, kShards>>()) {}

std::uint64_t LeakDetector::checkout(std::string_view location) {
  // Relaxed order is enough, as the counter only has to give distinct numbers and the shard's
  // mutex guards the entry. Ids go round the shards: 1 lands in shard 1, 64 in shard 0, 65 in
  // shard 1 again.
  const std::uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  Entry entry{std::string(location), clock_->steady_now()};
  Shard& shard = shard_of(id);
  std::unique_lock lock(shard.mu);
  shard.entries.insert_or_assign(id, std::move(entry));
  return id;
}

void LeakDetector::checkin(std::uint64_t id) {
  Shard& shard = shard_of(id);
  std::unique_lock lock(shard.mu);
  shard.entries.erase(id);
}

std::vector<LeakRecord> LeakDetector::check_leaks() const {
  const common::async::SteadyTime now = clock_->steady_now();
  std::vector<LeakRecord> out;
  for (const Shard& shard : *shards_) {
    std::shared_lock lock(shard.mu);
    for (const auto& [id, entry] : shard.entries) {
      // The clock is read once, before any shard is locked, so a checkout made during the scan may
      // carry a later instant. Its age then counts as zero instead of going negative.
      const std::chrono::nanoseconds held = entry.at > now ? std::chrono::nanoseconds::zero()
                                                           : std::chrono::nanoseconds(now - entry.at);
      if (held < threshold_) continue;
      out.push_back(LeakRecord{held, id, entry.location});
    }
  }
  return out;
}

// Shards are locked and added one by one, so under concurrent use the sum may match no single
// instant.
std::size_t LeakDetector::open_checkouts() const {
  std::size_t n = 0;
  for (const Shard& shard : *shards_) {
    std::shared_lock lock(shard.mu);
    n += shard.entries.size();
  }
  return n;
}

std::pair<common::async::WatchSender<bool>, TaskJoin> TaskJoin::make() {
  // The value in this channel means nothing; wait() looks only at whether the sender still exists.
  auto [tx, rx] = common::async::make_watch(false);
  return {std::move(tx), TaskJoin(std::move(rx))};
}

boost::asio::awaitable<void> TaskJoin::wait() {
  // changed() can also return for a new value, so only a failed result, the closed channel, ends
  // the wait.
  for (;;) {
    auto changed = co_await rx_.changed();
    if (!changed) co_return;  // the task's sender is gone with its frame
  }
}

LeakDetectorHandle LeakDetectorHandle::spawn(std::shared_ptr<LeakDetector> detector,
                                             const boost::asio::any_io_executor& executor) {
  auto [shutdown_tx, shutdown_rx] = common::async::make_watch(false);
  auto [ended_tx, join] = TaskJoin::make();
  // The detector pointer is copied here and moved into the handle below, so a running scan never
  // depends on the handle for its detector. A detached task reports no completion, which is why
  // ended_tx travels in its frame.
  boost::asio::co_spawn(executor, leak_scan_loop(detector, std::move(shutdown_rx), std::move(ended_tx)),
                        boost::asio::detached);
  return LeakDetectorHandle(
      TaskStopper(std::move(shutdown_tx), std::move(join), common::async::runtime_owner(executor)),
      std::move(detector));
}

void TaskStopper::signal() {
  if (shutdown_.receiver_count() > 0) shutdown_.send(true);
}

boost::asio::awaitable<void> TaskStopper::stop() {
  signal();
  if (!join_) co_return;
  // Taken out before the suspension, so a second stop() finds join_ empty and returns even while
  // the first still waits. That early return is no proof that the task has ended.
  TaskJoin join = std::move(*join_);
  join_.reset();
  co_await join.wait();
}

void LeakDetectorHandle::signal_shutdown() { stopper_.signal(); }

boost::asio::awaitable<void> LeakDetectorHandle::stop() { return stopper_.stop(); }

}  // namespace quorvel::zantoria

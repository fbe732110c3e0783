/*
 * Keeps a task queue in memory. tasks_ maps an id to its entry, pending_ lists the ids waiting for
 * a worker, and visible_after_ holds the earliest time at which a retried id may be claimed.
 * submit adds an entry and a position, claim_from_queues removes the position and marks the entry
 * Running, and complete or fail ends that run, fail sometimes by queueing the id again. Methods
 * that need several mutexes take them in the order tasks, pending, visible, which rules out
 * deadlock between them; keep that order in new code.
 */
#include "stores/task_queue/in_process_task_queue.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <random>
#include <utility>

#include "common/hash.hpp"
#include "core/store_api/records.hpp"

namespace quorvel::stores {

using core::TaskEntry;
using core::TaskQueueError;
using core::TaskStatus;
using core::WorkflowTask;

namespace {

// random_device yields 32-bit values, so two draws fill the high and low halves. The cast comes
// before the shift because shifting a 32-bit value by 32 is undefined.
std::uint64_t random_u64() {
  std::random_device rd;
  return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

TaskQueueError not_running(const std::string& task_id, const TaskStatus& status) {
  return TaskQueueError::invalid_transition(task_id, "expected Running, got " + status.to_string());
}

}  // namespace

// The keys are drawn at random for each hasher built this way, so bucket placement cannot be
// predicted from the ids alone.
InProcessTaskQueue::SeededHash::SeededHash() : k0(random_u64()), k1(random_u64()) {}

std::size_t InProcessTaskQueue::SeededHash::operator()(std::string_view id) const noexcept {
  return static_cast<std::size_t>(common::siphash13(k0, k1, id));
}

// Only the clock's address is kept, so the clock must outlive the queue.
InProcessTaskQueue::InProcessTaskQueue(std::size_t capacity, const common::async::Clock& clock)
    : clock_(&clock), capacity_(capacity) {}

boost::asio::awaitable<Result<void, TaskQueueError>> InProcessTaskQueue::submit(WorkflowTask task) {
  // Refused as a stored queue refuses it, so moving to one changes no answer.
  if (auto stored = core::stored_task_json(task); !stored) co_return Err(std::move(stored).error());
  {
    // The body has no co_await, so the locks are not held across a suspension.
    std::lock_guard tasks_lock(tasks_mu_);
    std::lock_guard pending_lock(pending_mu_);
    // The test is >= rather than == because fail puts retries back without checking capacity, so
    // the list can be longer than capacity_.
    if (pending_.size() >= capacity_) co_return Err(TaskQueueError::queue_full(capacity_));
    // The id is copied out first, since the next statement moves the task away.
    std::string id = task.task_id;
    TaskEntry fresh{std::move(task), TaskStatus::pending(), core::timestamp_after_secs(*clock_, 0), std::nullopt,
                    std::nullopt};
    auto [it, inserted] = tasks_.try_emplace(id);
    // A pending id already has its position: a second one would let two
    // claims hand out the same task.
    const bool queued = !inserted && it->second.status.kind() == TaskStatus::Kind::Pending;
    // `queued` has to be read before this assignment, which makes the status Pending in every
    // case. Resubmitting a running or finished id replaces its entry and gives it a new position
    // at the tail.
    it->second = std::move(fresh);
    if (!queued) pending_.push_back(std::move(id));
  }
  co_return Result<void, TaskQueueError>{};
}

// Scans the whole waiting list for the lowest priority value among tasks that are Pending, in a
// wanted queue and past their delay. An empty queue_names accepts every queue; no match gives an
// empty optional, not an error.
boost::asio::awaitable<Result<std::optional<WorkflowTask>, TaskQueueError>> InProcessTaskQueue::claim_from_queues(
    std::string worker_id, std::vector<std::string> queue_names) {
  std::optional<WorkflowTask> claimed;
  {
    std::lock_guard tasks_lock(tasks_mu_);
    std::lock_guard pending_lock(pending_mu_);
    std::lock_guard visible_lock(visible_mu_);
    if (!pending_.empty() && !tasks_.empty()) {
      const common::async::SteadyTime now = clock_->steady_now();
      constexpr std::size_t kNone = static_cast<std::size_t>(-1);
      std::size_t best = kNone;
      TaskEntry* best_entry = nullptr;
      bool stale_seen = false;
      for (std::size_t i = 0; i < pending_.size(); ++i) {
        auto it = tasks_.find(pending_[i]);
        if (it == tasks_.end()) continue;
        TaskEntry& entry = it->second;
        if (entry.status.kind() != TaskStatus::Kind::Pending) {
          // Held or finished already: handing it out would give it a second worker.
          stale_seen = true;
          continue;
        }
        if (!queue_names.empty() &&
            std::find(queue_names.begin(), queue_names.end(), entry.task.queue_name) == queue_names.end()) {
          continue;
        }
        // A task becomes claimable at the very instant stored: with a time of 10 s, a claim at 9 s
        // skips it and one at 10 s takes it.
        if (auto v = visible_after_.find(pending_[i]); v != visible_after_.end() && now < v->second) continue;
        // The strict comparison keeps the earliest of equals: for priorities 5, 2, 2 the scan ends
        // on the second position.
        if (best_entry == nullptr || entry.task.priority < best_entry->task.priority) {
          best = i;
          best_entry = &entry;
        }
      }
      if (best_entry != nullptr) {
        // The visibility entry goes first, while pending_[best] still names the claimed id;
        // erasing the position shifts later ids down. best_entry stays valid because tasks_ itself
        // is not changed.
        visible_after_.erase(pending_[best]);
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(best));
        best_entry->status = TaskStatus::running(std::move(worker_id));
        best_entry->claimed_at = core::timestamp_after_secs(*clock_, 0);
        claimed = best_entry->task;
      }
      // Cleaning waits until the scan and the claim are done, because it moves positions. Ids
      // without an entry are kept.
      if (stale_seen) {
        std::erase_if(pending_, [&](const std::string& id) {
          auto it = tasks_.find(id);
          return it != tasks_.end() && it->second.status.kind() != TaskStatus::Kind::Pending;
        });
      }
    }
  }
  co_return claimed;
}

// Only the tasks lock is needed, because claiming has already taken the id out of the other two
// containers. A second call for the same run is refused, as the status is no longer Running.
boost::asio::awaitable<Result<void, TaskQueueError>> InProcessTaskQueue::complete(std::string task_id,
                                                                                  std::string run_id) {
  {
    std::lock_guard tasks_lock(tasks_mu_);
    auto it = tasks_.find(task_id);
    if (it == tasks_.end()) co_return Err(TaskQueueError::task_not_found(std::move(task_id)));
    TaskEntry& entry = it->second;
    if (entry.status.kind() != TaskStatus::Kind::Running) co_return Err(not_running(task_id, entry.status));
    entry.status = TaskStatus::completed(std::move(run_id));
    entry.finished_at = core::timestamp_after_secs(*clock_, 0);
  }
  co_return Result<void, TaskQueueError>{};
}

// Returns the next attempt number when the task is queued again, and an empty optional when the
// failure is final.
boost::asio::awaitable<Result<std::optional<std::uint32_t>, TaskQueueError>> InProcessTaskQueue::fail(
    std::string task_id, std::string error) {
  std::uint32_t next_attempt = 0;
  {
    // All three locks: the id goes back into the list together with its
    // visibility time, so no claim can take it before the delay.
    std::lock_guard tasks_lock(tasks_mu_);
    std::lock_guard pending_lock(pending_mu_);
    std::lock_guard visible_lock(visible_mu_);
    auto it = tasks_.find(task_id);
    if (it == tasks_.end()) co_return Err(TaskQueueError::task_not_found(std::move(task_id)));
    TaskEntry& entry = it->second;
    if (entry.status.kind() != TaskStatus::Kind::Running) co_return Err(not_running(task_id, entry.status));

    const auto& policy = entry.task.retry_policy;
    // No policy, or a policy that gives no step, means no retry. `error` is read here before the
    // final branch moves it into the status.
    const std::optional<core::RetryStep> step =
        policy ? policy->on_failure(entry.task.attempt, error) : std::nullopt;
    if (!step) {
      entry.status = TaskStatus::failed(std::move(error));
      entry.finished_at = core::timestamp_after_secs(*clock_, 0);
      co_return std::optional<std::uint32_t>{};
    }
    next_attempt = step->next_attempt;
    entry.task.attempt = next_attempt;
    entry.status = TaskStatus::pending();
    entry.claimed_at.reset();
    entry.finished_at.reset();
    // The key is copied here because task_id is moved into the list below. Saturating addition
    // keeps a huge delay from wrapping round into the past.
    visible_after_.insert_or_assign(task_id,
                                    common::async::saturating_add(clock_->steady_now(), step->delay.to_chrono()));
    pending_.push_back(std::move(task_id));
  }
  co_return std::optional<std::uint32_t>{next_attempt};
}

// Hands out a copy made under the lock, so the caller can read it while the queue changes. An
// unknown id gives an empty optional, unlike complete and fail, which return task_not_found.
boost::asio::awaitable<Result<std::optional<TaskEntry>, TaskQueueError>> InProcessTaskQueue::status(
    std::string task_id) {
  std::optional<TaskEntry> out;
  {
    std::lock_guard tasks_lock(tasks_mu_);
    if (auto it = tasks_.find(task_id); it != tasks_.end()) out = it->second;
  }
  co_return out;
}

boost::asio::awaitable<Result<std::size_t, TaskQueueError>> InProcessTaskQueue::pending_count() {
  std::size_t n = 0;
  {
    std::lock_guard pending_lock(pending_mu_);
    // Retries still waiting out their delay are counted, so a claim may find nothing although this
    // is above zero.
    n = pending_.size();
  }
  co_return n;
}

}  // namespace quorvel::stores

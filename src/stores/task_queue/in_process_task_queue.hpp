// InProcessTaskQueue: a TaskQueue in process memory, lost when the process ends.
//
// Tasks wait in one pending list in submission and re-queue order; a claim
// takes the eligible task of lowest priority, the earliest on a tie. A retried
// failure re-queues the task, claimable once its delay has passed on the
// queue's monotonic clock (a delay past the clock's range never comes).
// Entries are never removed.
//
// One id stands in the pending list at most once, and only while its entry
// is Pending: resubmitting a pending id replaces the entry in place, and a
// claim passes over (and drops) a position whose entry is not Pending, so no
// task is ever handed to two workers at once. Resubmitting a running id puts
// it back to Pending; its first worker can then neither complete nor fail it.
//
// Capacity bounds the pending list at submission only: a submission finding
// `capacity` ids pending is refused with QueueFull (so capacity 0 refuses
// every task), while a retry re-queues even past it.
//
// Tasks are kept as they are, yet a submission is refused as the SQL queue
// refuses it (core::stored_task_json: non-finite floats, bytes, text that is
// not UTF-8, nesting past the JSON depth), so the two queues take the same
// tasks.
//
// Safe for concurrent use: the task table, the pending list and the
// visibility times each have their own mutex, always taken in that order;
// no operation suspends while holding one. A retrying fail records the
// visibility time under the same locks that re-queue the id, so no claim
// sees the task before its delay has passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/async/clock.hpp"
#include "core/store_api/task_queue.hpp"

namespace quorvel::stores {

class InProcessTaskQueue final : public core::TaskQueue {
 public:
  static constexpr std::size_t kDefaultCapacity = 100;

  // An empty queue; never fails. `clock` stamps the entries' times and
  // measures retry delays; it must outlive the queue.
  explicit InProcessTaskQueue(std::size_t capacity = kDefaultCapacity,
                              const common::async::Clock& clock = common::async::system_clock());

  std::size_t capacity() const noexcept { return capacity_; }

  boost::asio::awaitable<Result<void, core::TaskQueueError>> submit(core::WorkflowTask task) override;
  boost::asio::awaitable<Result<std::optional<core::WorkflowTask>, core::TaskQueueError>> claim_from_queues(
      std::string worker_id, std::vector<std::string> queue_names) override;
  // Any caller may complete any running task; the worker is not compared.
  boost::asio::awaitable<Result<void, core::TaskQueueError>> complete(std::string task_id,
                                                                      std::string run_id) override;
  boost::asio::awaitable<Result<std::optional<std::uint32_t>, core::TaskQueueError>> fail(
      std::string task_id, std::string error) override;
  boost::asio::awaitable<Result<std::optional<core::TaskEntry>, core::TaskQueueError>> status(
      std::string task_id) override;
  // Duplicates and ids still waiting out a retry delay included.
  boost::asio::awaitable<Result<std::size_t, core::TaskQueueError>> pending_count() override;

 private:
  // SipHash-1-3 under a key drawn per table, so ids chosen by outsiders
  // cannot be picked to collide.
  struct SeededHash {
    using is_transparent = void;
    SeededHash();
    std::size_t operator()(std::string_view id) const noexcept;
    std::uint64_t k0;
    std::uint64_t k1;
  };
  template <class V>
  using IdMap = std::unordered_map<std::string, V, SeededHash, std::equal_to<>>;

  const common::async::Clock* clock_;

  mutable std::mutex tasks_mu_;
  IdMap<core::TaskEntry> tasks_;
  mutable std::mutex pending_mu_;
  std::deque<std::string> pending_;
  mutable std::mutex visible_mu_;
  IdMap<common::async::SteadyTime> visible_after_;  // earliest claim time after a retry

  const std::size_t capacity_;
};

}  // namespace quorvel::stores

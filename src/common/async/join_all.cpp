#include "common/async/join_all.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/async/detail/waiter.hpp"

namespace quorvel::common::async {
namespace {

namespace asio = boost::asio;
using Strand = asio::any_io_executor;  // a strand

// What one join_all call shares with its tasks' completion handlers.
//
// Each task's cancellation signal is emitted on the strand only, and only
// while the task has not ended; a task's end is recorded on the strand too
// (its completion handler is bound to it). So a cancellation can never reach
// a finished task, and no handler asio queues for it can outlive this state.
class JoinState : public std::enable_shared_from_this<JoinState> {
 public:
  JoinState(Strand strand, std::size_t count)
      : strand_(std::move(strand)),
        signals_(std::make_unique<asio::cancellation_signal[]>(count)),
        ended_(count, false),
        errors_(count),
        outstanding_(count) {}

  void start(std::vector<asio::awaitable<void>>& tasks) {
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      asio::co_spawn(strand_, std::move(tasks[i]),
                     asio::bind_cancellation_slot(
                         signals_[i].slot(),
                         asio::bind_executor(strand_, [self = shared_from_this(), i](std::exception_ptr error) {
                           self->task_ended(i, std::move(error));
                         })));
    }
  }

  // Completes `waiter` once every task has ended; a cancellation arriving
  // through `slot` meanwhile is passed on to the running tasks.
  void park(detail::Waiter<detail::Wake>&& waiter, asio::cancellation_slot& slot,
            const asio::cancellation_state& caller) {
    {
      std::lock_guard lock(mu_);
      if (outstanding_ != 0) {
        // All under the lock: the moment it is released the last task may
        // end, the caller resume and this state and `caller` be gone.
        waiter_.emplace(std::move(waiter));
        if (slot.is_connected()) slot.template emplace<ForwardCancel>(weak_from_this());
        // A cancellation that came before the hook was in place would be missed.
        if (const auto type = caller.cancelled(); type != asio::cancellation_type::none) cancel_running(type);
        return;
      }
    }
    waiter.complete(detail::Wake::Ready);
  }

  std::vector<std::exception_ptr> take_errors() { return std::move(errors_); }

 private:
  struct ForwardCancel {
    std::weak_ptr<JoinState> state;
    void operator()(asio::cancellation_type type) const {
      if (type == asio::cancellation_type::none) return;
      if (auto s = state.lock()) s->cancel_running(type);
    }
  };

  // Never runs anything inline, so it may be called under mu_.
  void cancel_running(asio::cancellation_type type) {
    asio::post(strand_, [self = shared_from_this(), type] {
      for (std::size_t i = 0; i < self->ended_.size(); ++i) {
        if (!self->ended_[i]) self->signals_[i].emit(type);
      }
    });
  }

  // On the strand.
  void task_ended(std::size_t i, std::exception_ptr error) {
    ended_[i] = true;
    errors_[i] = std::move(error);
    std::optional<detail::Waiter<detail::Wake>> woken;
    {
      std::lock_guard lock(mu_);
      if (--outstanding_ == 0) woken = std::exchange(waiter_, std::nullopt);
    }
    if (woken) woken->complete(detail::Wake::Ready);
  }

  const Strand strand_;
  const std::unique_ptr<asio::cancellation_signal[]> signals_;  // strand only
  std::vector<bool> ended_;                                      // strand only
  std::vector<std::exception_ptr> errors_;                       // strand only until the waiter completes
  std::mutex mu_;
  std::size_t outstanding_;                              // under mu_
  std::optional<detail::Waiter<detail::Wake>> waiter_;  // under mu_
};

}  // namespace

asio::awaitable<std::vector<std::exception_ptr>> join_all(Strand strand, std::vector<asio::awaitable<void>> tasks) {
  if (tasks.empty()) co_return std::vector<std::exception_ptr>{};
  auto state = std::make_shared<JoinState>(std::move(strand), tasks.size());
  // Once the tasks run, this wait must not end early by throwing on a
  // cancellation: they borrow the caller's state.
  const bool throws = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  state->start(tasks);
  const asio::cancellation_state caller = co_await asio::this_coro::cancellation_state;
  // The park function captures plain pointers: g++ 12 may destroy the
  // temporaries of a co_await expression twice, which a captured shared_ptr
  // would not survive. Both objects live in this frame until the wait ends.
  JoinState* joined = state.get();
  const asio::cancellation_state* caller_state = &caller;
  co_await detail::wait_for<detail::Wake>(
      [joined, caller_state](detail::Waiter<detail::Wake>&& waiter, asio::cancellation_slot& slot) {
        joined->park(std::move(waiter), slot, *caller_state);
      });
  co_await asio::this_coro::throw_if_cancelled(throws);
  co_return state->take_errors();
}

namespace detail {

// What a TaskGroup shares with its tasks' completion handlers and posted
// calls. As in JoinState, a task's cancellation is emitted on its strand and
// only while it runs, and its end is recorded on that strand.
class TaskGroupState : public std::enable_shared_from_this<TaskGroupState> {
 public:
  explicit TaskGroupState(asio::any_io_executor pool) : pool_(std::move(pool)) {}

  const asio::any_io_executor& pool() const noexcept { return pool_; }
  bool stop_requested() const noexcept { return stop_.load(std::memory_order_acquire); }

  void spawn(asio::awaitable<void> task) {
    auto owned = std::make_unique<Task>(asio::make_strand(pool_));
    Task* t = owned.get();
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(owned));
      ++outstanding_;
    }
    // Through a post: co_spawn dispatches, and on a pool thread that would
    // run the task inline, up to its first wait, before the caller goes on.
    asio::post(t->strand, [self = shared_from_this(), t, task = std::move(task)]() mutable {
      asio::co_spawn(t->strand, std::move(task),
                     asio::bind_cancellation_slot(t->signal.slot(),
                                                  asio::bind_executor(t->strand, [self, t](std::exception_ptr e) {
                                                    t->ended = true;
                                                    t->error = std::move(e);
                                                    self->one_ended();
                                                  })));
    });
  }

  void post(std::function<void()> fn) {
    hold();
    asio::post(pool_, [self = shared_from_this(), fn = std::move(fn)] {
      fn();
      self->one_ended();
    });
  }

  void hold() {
    std::lock_guard lock(mu_);
    ++outstanding_;
  }

  void release() { one_ended(); }

  void park(Waiter<Wake>&& waiter, asio::cancellation_slot& slot, const asio::cancellation_state& caller) {
    {
      std::lock_guard lock(mu_);
      if (outstanding_ != 0) {
        waiter_.emplace(std::move(waiter));
        if (slot.is_connected()) slot.template emplace<ForwardCancel>(weak_from_this());
        if (const auto type = caller.cancelled(); type != asio::cancellation_type::none) cancel_running_locked(type);
        return;
      }
    }
    waiter.complete(Wake::Ready);
  }

  // Nothing started is still running: a wait would only cost a post.
  bool idle() {
    std::lock_guard lock(mu_);
    return outstanding_ == 0;
  }

  // After the wait: every task has ended.
  std::vector<std::exception_ptr> take_errors() {
    std::lock_guard lock(mu_);
    std::vector<std::exception_ptr> errors;
    errors.reserve(tasks_.size());
    for (auto& t : tasks_) errors.push_back(std::move(t->error));
    return errors;
  }

 private:
  struct Task {
    explicit Task(asio::any_io_executor s) : strand(std::move(s)) {}
    const asio::any_io_executor strand;
    asio::cancellation_signal signal;  // on `strand` only
    bool ended = false;                // on `strand` only
    std::exception_ptr error;          // written on `strand` before the task counts as ended
  };

  struct ForwardCancel {
    std::weak_ptr<TaskGroupState> state;
    void operator()(asio::cancellation_type type) const {
      if (type == asio::cancellation_type::none) return;
      if (auto s = state.lock()) {
        std::lock_guard lock(s->mu_);
        s->cancel_running_locked(type);
      }
    }
  };

  // Posts only, so it may run under mu_.
  void cancel_running_locked(asio::cancellation_type type) {
    stop_.store(true, std::memory_order_release);
    for (auto& owned : tasks_) {
      Task* t = owned.get();
      asio::post(t->strand, [self = shared_from_this(), t, type] {
        if (!t->ended) t->signal.emit(type);
      });
    }
  }

  void one_ended() {
    std::optional<Waiter<Wake>> woken;
    {
      std::lock_guard lock(mu_);
      if (--outstanding_ == 0) woken = std::exchange(waiter_, std::nullopt);
    }
    if (woken) woken->complete(Wake::Ready);
  }

  const asio::any_io_executor pool_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::unique_ptr<Task>> tasks_;  // under mu_; the Tasks themselves live as long as the state
  std::size_t outstanding_ = 0;               // under mu_
  std::optional<Waiter<Wake>> waiter_;        // under mu_
};

}  // namespace detail

TaskGroup::TaskGroup(asio::any_io_executor pool) : state_(std::make_shared<detail::TaskGroupState>(std::move(pool))) {}

void TaskGroup::spawn(asio::awaitable<void> task) { state_->spawn(std::move(task)); }

void TaskGroup::post(std::function<void()> fn) { state_->post(std::move(fn)); }

void TaskGroup::hold() { state_->hold(); }

void TaskGroup::release() { state_->release(); }

bool TaskGroup::stop_requested() const noexcept { return state_->stop_requested(); }

const asio::any_io_executor& TaskGroup::pool() const noexcept { return state_->pool(); }

asio::awaitable<std::vector<std::exception_ptr>> TaskGroup::wait() {
  if (state_->idle()) co_return state_->take_errors();
  // As in join_all: the wait may not end early by throwing on a cancellation.
  const bool throws = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  const asio::cancellation_state caller = co_await asio::this_coro::cancellation_state;
  detail::TaskGroupState* group = state_.get();
  const asio::cancellation_state* caller_state = &caller;
  co_await detail::wait_for<detail::Wake>(
      [group, caller_state](detail::Waiter<detail::Wake>&& waiter, asio::cancellation_slot& slot) {
        group->park(std::move(waiter), slot, *caller_state);
      });
  co_await asio::this_coro::throw_if_cancelled(throws);
  co_return state_->take_errors();
}

}  // namespace quorvel::common::async

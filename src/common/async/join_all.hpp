// Running several coroutines together and waiting for all of them.
//
// join_all is the fan-out/fan-in of the engine (the node steps of one
// workflow level). It replaces asio's ranged parallel group, whose launch in
// Boost 1.81 still reads the range of operations after starting the last
// one: when every operation finishes on other threads first, the awaiting
// coroutine resumes and frees that range, and the launch reads freed memory
// and may emit cancellations that land after the group is gone.
//
// TaskGroup is the same fan-out for a multi-threaded executor: every
// coroutine gets a strand of its own, so tasks that wait do not hold each
// other up, and plain calls posted to the pool run beside them.
//
// Thread safety: join_all's tasks run on `strand`, which must be a strand (or
// a single-threaded executor); the caller may wait from any executor. A
// TaskGroup is started and waited for by one owner; its posted calls may
// post further calls from any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel::common::async {

// Starts every task on `strand` and returns once all of them have ended, in
// any order. Gives, per task, the exception it ended with (null when none).
//
// A cancellation of the caller's wait (its asio cancellation slot) is passed
// on, on the strand, to every task still running; the wait still lasts until
// all have ended, so tasks may borrow state the caller owns.
boost::asio::awaitable<std::vector<std::exception_ptr>> join_all(
    boost::asio::any_io_executor strand, std::vector<boost::asio::awaitable<void>> tasks);

namespace detail {
class TaskGroupState;
}

// Coroutines and plain calls started on a pool and waited for together.
//
// Cancelling the owner's wait (its asio cancellation slot) is passed on to
// every coroutine still running, on its own strand, and raises
// stop_requested() for the plain calls, which cannot be interrupted and
// should check it between units of work. As with join_all, the wait lasts
// until everything has ended.
class TaskGroup {
 public:
  explicit TaskGroup(boost::asio::any_io_executor pool);

  // Starts `task` on a new strand of the pool.
  void spawn(boost::asio::awaitable<void> task);
  // Runs `fn` on the pool. Callable from inside a posted call; `fn` must not
  // throw.
  void post(std::function<void()> fn);
  // Counts a unit of work done outside the group's own calls (say, by a
  // call posted to the pool directly) until the matching release(): a wait
  // lasts until every hold is released. A hold taken after the wait has
  // ended is not waited for. Callable from any thread.
  void hold();
  void release();
  // True once a cancellation reached wait().
  bool stop_requested() const noexcept;
  // The pool the group starts its work on.
  const boost::asio::any_io_executor& pool() const noexcept;

  // Waits until every spawned task and posted call has ended. Gives, per
  // spawned task in spawn order, the exception it ended with (null when
  // none). Called once, by the owner.
  boost::asio::awaitable<std::vector<std::exception_ptr>> wait();

 private:
  std::shared_ptr<detail::TaskGroupState> state_;
};

}  // namespace quorvel::common::async

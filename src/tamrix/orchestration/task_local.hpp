// A per-task counter for coroutines on Boost.Asio: the value belongs to the
// task (the chain of awaitables one co_spawn started), survives its
// suspensions whatever thread resumes it, and is never seen by other tasks,
// spawned children included.
//
//   auto scope = co_await TaskCounter::enter(kDepth, depth + 1);   // set for this task
//   ...                                                             // nested awaits see it
//   // scope's end restores the earlier value
//
// The task is told apart by the entry frame of its coroutine stack, which
// stays put for the task's life; a scope restores (or forgets) the task's
// value when it ends, destroyed coroutine frames included, so a frame
// address reused by a later task never finds a stale value.
//
// Thread-safe: one mutex-guarded table per counter, touched only on entry
// and exit of a scope.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace quorvel::tamrix::orchestration {

class TaskCounter {
 public:
  class Scope {
   public:
    Scope(TaskCounter* counter, const void* task, std::uint32_t previous, bool had_previous) noexcept
        : counter_(counter), task_(task), previous_(previous), had_previous_(had_previous) {}
    Scope(Scope&& other) noexcept
        : counter_(std::exchange(other.counter_, nullptr)),
          task_(other.task_),
          previous_(other.previous_),
          had_previous_(other.had_previous_) {}
    Scope& operator=(Scope&&) = delete;
    ~Scope();

   private:
    TaskCounter* counter_;
    const void* task_;
    std::uint32_t previous_;
    bool had_previous_;
  };

  // The calling task's value, 0 when it has none.
  boost::asio::awaitable<std::uint32_t> get();
  // Sets the calling task's value to `value` until the scope ends.
  boost::asio::awaitable<Scope> enter(std::uint32_t value);

 private:
  std::mutex mu_;
  std::unordered_map<const void*, std::uint32_t> values_;
};

// The identity of the calling coroutine's task (never null inside one).
boost::asio::awaitable<const void*> current_task();

}  // namespace quorvel::tamrix::orchestration

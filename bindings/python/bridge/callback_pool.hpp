// The threads that make Python calls for callback nodes.
//
// A callback node never calls Python on an io_context thread: it queues a
// job here and its coroutine waits, so a time limit or a cancellation can end
// the wait while the call goes on in the background. Each AsyncRuntime owns
// one pool of at most as many threads as it has workers; threads start on
// demand (never one per call) and keep their interpreter thread state between
// calls. A pool thread blocked in a nested run (block_on) runs queued jobs of
// its own pool meanwhile, so nested runs cannot starve a full pool.
//
// Jobs that call Python run in a row under one take of the interpreter lock:
// a thread that wakes for such a job keeps the lock for the jobs queued
// behind it, instead of every job waking a thread of its own and the
// threads handing the lock round. So that a job that blocks (and lets the
// lock go) does not hold up the rest, a thread about to run a job with more
// queued behind it makes sure one more thread is on its way.
//
// Thread safety: every member may be called from any thread, without the
// interpreter lock.
//
// A callback node holds the interpreter lock only for the Python call;
// an abandoned call's result is dropped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::python {

class AsyncRuntime;

// One queued call. run() is invoked once on a pool thread, without the
// interpreter lock; a job the pool drops unrun (it is shutting down) gets
// abandon() instead, on the dropping thread.
class CallbackJob {
 public:
  virtual ~CallbackJob() = default;
  virtual void run() noexcept = 0;
  virtual void abandon() noexcept = 0;
  // True for a job that takes the interpreter lock: it may then be run by a
  // thread that already holds it.
  virtual bool calls_python() const noexcept { return false; }

 private:
  friend class CallbackPool;
  CallbackJob* next_ = nullptr;
  std::shared_ptr<CallbackJob> queued_;  // the queue's share; the queue itself never allocates
};

class CallbackPool {
 public:
  // `owner` is the runtime whose workers submit (null for the process-wide pool).
  CallbackPool(std::size_t max_threads, AsyncRuntime* owner) noexcept;
  CallbackPool(const CallbackPool&) = delete;
  CallbackPool& operator=(const CallbackPool&) = delete;
  // Lets running jobs finish, abandons queued ones and joins the threads.
  // Never call on one of this pool's threads.
  ~CallbackPool();

  // Queues `job`, starting a thread when none is free and the bound allows.
  // False (the job not queued) when the pool is stopping or has no thread
  // and cannot start one.
  bool submit(const std::shared_ptr<CallbackJob>& job);
  // Queues every job of `jobs` in order, waking one thread for all of them.
  // False (none queued) as for submit.
  bool submit_all(const std::vector<std::shared_ptr<CallbackJob>>& jobs);

  // On one of this pool's threads: runs queued jobs until `done` is true,
  // which must be set through set_and_wake().
  void help_until(const std::atomic<bool>& done);
  // Sets `done` and wakes the helpers; the pool is not touched once a helper
  // can see it.
  void set_and_wake(std::atomic<bool>& done);

  // The pool of the calling thread, or null when it is not a pool thread.
  static CallbackPool* current() noexcept;

 private:
  void thread_main();
  std::shared_ptr<CallbackJob> pop_locked() noexcept;
  void push_locked(const std::shared_ptr<CallbackJob>& job) noexcept;
  // Starts a thread when none is idle and the bound allows; false when
  // none can start and there is none at all.
  bool ensure_thread_locked(std::size_t wanted);
  // Before running a job with others queued behind it: makes sure one more
  // thread is awake to take them should this one block.
  void wake_spare_locked();
  // Runs `job` and the interpreter-bound jobs queued behind it under one
  // take of the interpreter lock; `lock` is unlocked on entry and exit.
  class StatePin;
  void run_in_a_row(std::shared_ptr<CallbackJob> job, std::unique_lock<std::mutex>& lock, StatePin& pin);

  const std::size_t max_threads_;
  AsyncRuntime* const owner_;
  std::mutex mu_;
  std::condition_variable cv_;
  CallbackJob* head_ = nullptr;
  CallbackJob* tail_ = nullptr;
  std::size_t queued_ = 0;
  std::size_t idle_ = 0;  // threads (and helpers) waiting for a job
  std::size_t waking_ = 0;  // threads woken or started that have not looked at the queue yet
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The pool for callbacks queued from the calling thread: its runtime's pool
// on a runtime worker, else a process-wide pool that is never released.
CallbackPool& callback_pool_for_current_thread();

}  // namespace quorvel::python

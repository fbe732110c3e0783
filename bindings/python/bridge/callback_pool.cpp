#include "bridge/callback_pool.hpp"

#include <Python.h>
#include <unistd.h>

#include <atomic>
#include <system_error>

#include "bridge/async_runtime.hpp"
#include "bridge/interpreter_exit.hpp"
#include "common/log.hpp"
#include "common/process/fork_generation.hpp"
#include "core/runtime/runtime_config.hpp"

namespace quorvel::python {

namespace {

thread_local CallbackPool* t_pool = nullptr;

constexpr const char* kThreadName = "quorvel-py-cb";

}  // namespace

// Keeps one interpreter thread state for the thread's life, so a call only
// takes the lock instead of building and tearing down a thread state.
class CallbackPool::StatePin {
 public:
  StatePin() = default;
  StatePin(const StatePin&) = delete;
  StatePin& operator=(const StatePin&) = delete;

  void ensure() noexcept {
    if (state_ != nullptr || !enter_python_callback()) return;  // a closed gate fails the job itself
    PyGILState_Ensure();
    state_ = PyEval_SaveThread();
    leave_python_callback();
  }

  // The thread's state, null when it could not be made.
  PyThreadState* state() const noexcept { return state_; }

  ~StatePin() {
    // Once the interpreter exits it frees the state itself.
    if (state_ == nullptr || !enter_python_callback()) return;
    PyEval_RestoreThread(state_);
    PyGILState_Release(PyGILState_UNLOCKED);  // the last count: deletes the state, drops the lock
    leave_python_callback();
  }

 private:
  PyThreadState* state_ = nullptr;
};

CallbackPool::CallbackPool(std::size_t max_threads, AsyncRuntime* owner) noexcept
    : max_threads_(max_threads == 0 ? 1 : max_threads), owner_(owner) {}

CallbackPool::~CallbackPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  while (auto job = pop_locked()) job->abandon();  // every thread is gone: no lock needed
}

std::shared_ptr<CallbackJob> CallbackPool::pop_locked() noexcept {
  CallbackJob* job = head_;
  if (job == nullptr) return nullptr;
  head_ = job->next_;
  if (head_ == nullptr) tail_ = nullptr;
  job->next_ = nullptr;
  --queued_;
  return std::move(job->queued_);
}

bool CallbackPool::ensure_thread_locked(std::size_t wanted) {
  if (wanted <= idle_ + waking_ || threads_.size() >= max_threads_) return true;
  try {
    threads_.emplace_back([this] { thread_main(); });
    ++waking_;
  } catch (const std::system_error& e) {
    if (threads_.empty()) return false;
    // The running threads will get to it.
    common::log::warn("quorvel_python::callbacks", "failed to start a Python callback thread",
                      {{"error", e.what()}});
  }
  return true;
}

void CallbackPool::push_locked(const std::shared_ptr<CallbackJob>& job) noexcept {
  CallbackJob* raw = job.get();
  raw->queued_ = job;
  if (tail_ != nullptr) {
    tail_->next_ = raw;
  } else {
    head_ = raw;
  }
  tail_ = raw;
  ++queued_;
}

bool CallbackPool::submit(const std::shared_ptr<CallbackJob>& job) {
  std::unique_lock lock(mu_);
  if (stopping_) return false;
  if (!ensure_thread_locked(queued_ + 1)) return false;
  push_locked(job);
  const bool wake = idle_ > 0 && waking_ == 0;
  if (wake) ++waking_;
  lock.unlock();
  if (wake) cv_.notify_one();
  return true;
}

bool CallbackPool::submit_all(const std::vector<std::shared_ptr<CallbackJob>>& jobs) {
  if (jobs.empty()) return true;
  std::unique_lock lock(mu_);
  if (stopping_) return false;
  // One thread for the lot; it calls in more when a job blocks.
  if (!ensure_thread_locked(1)) return false;
  for (const auto& job : jobs) push_locked(job);
  const bool wake = idle_ > 0 && waking_ == 0;
  if (wake) ++waking_;
  lock.unlock();
  if (wake) cv_.notify_one();
  return true;
}

void CallbackPool::wake_spare_locked() {
  if (head_ == nullptr || waking_ > 0) return;
  if (idle_ > 0) {
    ++waking_;
    cv_.notify_one();  // under the lock: the woken thread needs it first anyway
    return;
  }
  static_cast<void>(ensure_thread_locked(1));
}

void CallbackPool::run_in_a_row(std::shared_ptr<CallbackJob> job, std::unique_lock<std::mutex>& lock, StatePin& pin) {
  // The whole row counts as one callback, so the exit gate waits for it to
  // let the lock go; the gate closing ends the row.
  PyEval_RestoreThread(pin.state());
  for (;;) {
    job->run();
    job.reset();
    if (interpreter_exiting()) break;
    lock.lock();
    if (head_ != nullptr && head_->calls_python()) job = pop_locked();
    if (job) wake_spare_locked();
    lock.unlock();
    if (!job) break;
  }
  static_cast<void>(PyEval_SaveThread());
}

void CallbackPool::thread_main() {
  set_current_thread_name(kThreadName);
  mark_callback_thread(owner_);
  t_pool = this;
  StatePin pin;
  std::unique_lock lock(mu_);
  if (waking_ > 0) --waking_;  // started for a job
  while (!stopping_) {
    std::shared_ptr<CallbackJob> job = pop_locked();
    if (!job) {
      ++idle_;
      cv_.wait(lock);
      --idle_;
      if (waking_ > 0) --waking_;
      continue;
    }
    wake_spare_locked();
    lock.unlock();
    pin.ensure();
    if (job->calls_python() && pin.state() != nullptr && enter_python_callback()) {
      run_in_a_row(std::move(job), lock, pin);
      leave_python_callback();
    } else {
      job->run();
      job.reset();
    }
    lock.lock();
  }
}

void CallbackPool::help_until(const std::atomic<bool>& done) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (done.load(std::memory_order_acquire)) break;
    if (std::shared_ptr<CallbackJob> job = pop_locked()) {
      lock.unlock();
      job->run();
      job.reset();
      lock.lock();
      continue;
    }
    ++idle_;
    cv_.wait(lock);
    --idle_;
    if (waking_ > 0) --waking_;
  }
  // A wake meant for a job may have reached this helper instead.
  const bool pass_on = head_ != nullptr && idle_ > 0;
  lock.unlock();
  if (pass_on) cv_.notify_one();
}

void CallbackPool::set_and_wake(std::atomic<bool>& done) {
  // Under the lock: the helper cannot return (and its pool go) before we are done here.
  std::lock_guard lock(mu_);
  done.store(true, std::memory_order_release);
  cv_.notify_all();
}

CallbackPool* CallbackPool::current() noexcept { return t_pool; }

CallbackPool& callback_pool_for_current_thread() {
  if (AsyncRuntime* rt = current_runtime().runtime) return rt->callback_pool();
  // Never released. A child process gets a pool of its own: the parent's
  // counts threads that were not copied by fork() as running or idle.
  struct ProcessPool {
    CallbackPool pool;
    std::uint64_t fork_generation;
  };
  static std::atomic<ProcessPool*> slot{nullptr};
  const std::uint64_t self = common::fork_generation();
  ProcessPool* current = slot.load(std::memory_order_acquire);
  while (current == nullptr || current->fork_generation != self) {
    auto* made = new ProcessPool{{core::available_cpus(), nullptr}, self};
    if (slot.compare_exchange_strong(current, made, std::memory_order_acq_rel)) return made->pool;
    delete made;  // another thread installed one; it started no thread
  }
  return current->pool;
}

}  // namespace quorvel::python

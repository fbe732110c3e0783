// The asynchronous runtimes the binding objects own, and how they go away.
//
// An AsyncRuntime is an io_context with its own worker threads, and the pool
// of threads that make its callback nodes' Python calls. Runtime and the
// database framework's objects hold the process runtime they run on through
// a GuardedRuntime that owns nothing (GuardedRuntime::unowned); an owned one
// shuts its runtime down at its last release. A runtime is never shut down
// on a thread that runs asynchronous work: shutting down joins the workers,
// so on such a thread the runtime is handed to a detached
// "quorvel-vorda-runtime-drop" thread.
//
// Each runtime names itself the owner of its io_context
// (common/async/runtime_owner.hpp): a core object that starts long-lived
// tasks on it (a database object's pool watchers) holds a share, so the
// runtime lasts as long as that object, whichever Python object lets go
// last.
//
// Objects that keep no runtime handle share their area's process-wide
// runtime (process_runtimes.hpp) too, made on first use and never released.
//
// After fork() only the forking thread exists in the child. A runtime made
// before the fork is foreign there: a blocking call on it raises a
// RuntimeError naming the fork instead of waiting for workers that do not
// exist, and dropping it leaks it instead of joining them. A process-wide
// runtime is the module's, not the user's, so the child gets a fresh one.
//
// Thread safety: every function here may be called from any thread, with or
// without the interpreter lock, unless it says otherwise.
#pragma once

#include <sys/types.h>

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.hpp"

namespace quorvel::python {

class CallbackPool;

// Sets the calling thread's name; Linux allows 15 bytes, so a longer name is
// cut there (never inside a UTF-8 sequence). Returns the name that was set.
std::string set_current_thread_name(std::string_view name);
// The cut alone.
std::string thread_name_for_os(std::string_view name);

class AsyncRuntime {
 public:
  // Starts `workers` threads running the io_context, each named `thread_name`
  // (cut to the OS limit). Err carries the system error text.
  static Result<std::shared_ptr<AsyncRuntime>, std::string> create(std::size_t workers, std::string_view thread_name);

  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;
  // Stops the io_context, joins the workers, then lets running Python
  // callbacks finish and joins their threads. Never call on a worker or a
  // callback thread.
  ~AsyncRuntime();

  boost::asio::io_context& io() noexcept { return io_; }
  // Where this runtime's callback nodes queue their Python calls.
  CallbackPool& callback_pool() noexcept { return *callbacks_; }
  std::size_t worker_count() const noexcept { return workers_.size(); }
  // True on one of this runtime's worker threads.
  bool is_worker_thread() const noexcept;
  // True in a process forked from the one that made this runtime: its
  // workers and callback threads do not exist here.
  bool forked_away() const noexcept;

 private:
  AsyncRuntime();
  const std::uint64_t owner_fork_generation_;
  boost::asio::io_context io_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  std::unique_ptr<CallbackPool> callbacks_;
};

// The asynchronous context the calling thread is in. A CallbackThread makes
// Python calls for callback nodes: it drives no io_context, but its waits
// must keep its pool going and it must never join a runtime.
enum class RuntimeFlavour { None, MultiThread, CurrentThread, CallbackThread };
struct CurrentRuntime {
  RuntimeFlavour flavour = RuntimeFlavour::None;
  AsyncRuntime* runtime = nullptr;           // MultiThread: the runtime whose worker this is;
                                             // CallbackThread: the pool's runtime (may be null)
  boost::asio::io_context* io = nullptr;     // the io_context this thread drives
};
CurrentRuntime current_runtime() noexcept;

// Marks the calling thread, for a scope, as driving `io` alone (a
// current-thread runtime), so that waits from inside it take the side-thread
// path. Used where a thread runs its own io_context.
class CurrentThreadRuntimeScope {
 public:
  explicit CurrentThreadRuntimeScope(boost::asio::io_context& io) noexcept;
  CurrentThreadRuntimeScope(const CurrentThreadRuntimeScope&) = delete;
  CurrentThreadRuntimeScope& operator=(const CurrentThreadRuntimeScope&) = delete;
  ~CurrentThreadRuntimeScope();

 private:
  CurrentRuntime saved_;
};

// The RuntimeError text for a call on a runtime made before a fork, for
// `owner` ("this Runtime", "this object's async runtime"): "<owner> was
// created before os.fork(); its worker threads do not exist in the child
// process: create it again in the child".
std::string forked_runtime_message(std::string_view owner);
// False, with that RuntimeError set for "this object's async runtime", when
// `runtime` was made before a fork; true in the process that made it. For
// a call that reaches what the object holds without going through the
// bridge (which checks the same). Needs the interpreter lock.
bool usable_in_this_process(const AsyncRuntime& runtime);

// Marks the calling thread, for the rest of its life, as a callback thread
// of `owner`'s pool.
void mark_callback_thread(AsyncRuntime* owner) noexcept;

// Shuts `runtime` down safely for the calling thread: inside asynchronous
// context on a detached thread named "quorvel-vorda-runtime-drop" (or, if
// that thread cannot start, leaks it and logs an error); otherwise on the
// calling thread, with the interpreter lock released while it joins. A
// runtime made before a fork is leaked instead: its threads cannot be joined.
void defer_drop(std::unique_ptr<AsyncRuntime> runtime) noexcept;

// Builds a shared runtime whose last release goes through defer_drop, so any
// holder may drop it on any thread.
Result<std::shared_ptr<AsyncRuntime>, std::string> make_shared_runtime(std::size_t workers,
                                                                        std::string_view thread_name);

// One object's runtime. Copies share it; the last release of an owned one
// shuts it down through defer_drop, of an unowned one ends nothing.
class GuardedRuntime {
 public:
  explicit GuardedRuntime(std::shared_ptr<AsyncRuntime> runtime) noexcept : runtime_(std::move(runtime)) {}
  // A process runtime (process_runtimes.hpp), held without a share: it is
  // never released, so no release of a holder shuts it down. In a child of
  // fork() the holder still has the parent's, which is forked_away() there.
  static GuardedRuntime unowned(AsyncRuntime& runtime) noexcept {
    return GuardedRuntime(std::shared_ptr<AsyncRuntime>(std::shared_ptr<void>(), &runtime));
  }
  // Panics (throws) when the runtime was taken.
  AsyncRuntime& operator*() const;
  AsyncRuntime* operator->() const { return &**this; }
  // Another handle on the same runtime, for operations that outlive a call.
  const std::shared_ptr<AsyncRuntime>& handle() const noexcept { return runtime_; }
  // True in a child of fork() when the runtime is the parent's. What an
  // object holds beside such a runtime is the parent's too: its class
  // leaks it at the drop (frame::Class's leaked_when_dropped), so no task
  // of the parent is signalled and no connection of the parent closed.
  bool forked_away() const noexcept { return runtime_ && runtime_->forked_away(); }

 private:
  std::shared_ptr<AsyncRuntime> runtime_;
};

// A base for a class Def whose value keeps its runtime as `runtime`: in a
// child of fork() the value it made before the fork is the parent's (its
// tasks, connections and locks, which a parent's worker may have held at
// the fork), so dropping it there leaks it instead of tearing it down.
struct LeakedAfterFork {
  template <class Value>
  static bool leaked_when_dropped(const Value& value) noexcept {
    return value.runtime.forked_away();
  }
};

namespace testing {
// Makes the next drop thread fail to start (for tests of the leak path).
void fail_next_drop_thread() noexcept;
// Drop threads started so far, and runtimes leaked because one failed.
std::size_t drop_threads_started() noexcept;
std::size_t runtimes_leaked() noexcept;
// Runtimes made before a fork and let go in the child (leaked, not joined).
std::size_t foreign_runtimes_leaked() noexcept;
}  // namespace testing

}  // namespace quorvel::python

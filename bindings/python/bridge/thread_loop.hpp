// The calling thread's event loop: one io_context per thread, made on first
// use and reused by every blocking call that thread drives itself (a small
// run, one store call, a waiting node). Handing an operation to a runtime's
// workers and waiting for it costs a few thread wake-ups each way, which for
// a short call is most of its time; driven here, everything the operation
// posts (its strand, level helpers, a pool's completions, other threads'
// cancellations) lands on this loop and runs on this thread, with the
// interpreter lock released.
//
// One loop, one set of rules:
// - Fork: a loop made before fork() is left alone in the child (its
//   reactor's descriptors are the parent's) and a fresh one is made.
// - Signals: on the main thread the drive runs the Python signal handlers
//   every kSignalPoll; one that raises ends the call as its OnInterrupt says
//   (interrupt.hpp). An operation left unfinished takes the loop with it to a
//   thread of its own, which runs it until its work ends; the calling thread
//   gets a fresh loop.
// - Nesting: while a thread drives its loop it is marked as a current-thread
//   runtime, so a wait issued from inside (a callback, a nested call) takes
//   block_on's side-thread path; can_drive_here() is false there.
// - Leftovers: the drive stops once the operation ended and the handlers
//   ready then have run; what is still pending (a cancelled timer, a closing
//   socket) runs at this thread's next drive, or goes with the loop when
//   the thread ends.
//
// Thread safety: everything here concerns the calling thread only.
#pragma once

#include <Python.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "bridge/async_runtime.hpp"
#include "bridge/block_on.hpp"
#include "bridge/interpreter_exit.hpp"
#include "bridge/interrupt.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::bridge {

class ThreadLoop {
 public:
  boost::asio::io_context& io() noexcept { return *io_; }
  // True while this thread drives the loop.
  bool driving() const noexcept { return driving_; }

 private:
  friend ThreadLoop& thread_loop();
  friend class DrivingScope;
  friend void hand_off(ThreadLoop& loop) noexcept;
  friend void discard(ThreadLoop& loop) noexcept;
  std::shared_ptr<boost::asio::io_context> io_;
  std::uint64_t generation_ = 0;
  bool driving_ = false;
};

// The calling thread's loop, fresh after a fork.
ThreadLoop& thread_loop();

// True when the calling thread may drive its own loop now: a plain thread
// (not a runtime's worker or callback thread) not already driving it.
bool can_drive_here() noexcept;

// The loop goes to a thread of its own, which runs it until the work left on
// it ends; the calling thread's next thread_loop() is a fresh one.
void hand_off(ThreadLoop& loop) noexcept;
// The loop is dropped (a handler escaped with an exception: what it still
// holds belongs to a failed call); the next thread_loop() is a fresh one.
void discard(ThreadLoop& loop) noexcept;

// Marks the loop driven, and the thread a current-thread runtime, for a scope.
class DrivingScope {
 public:
  explicit DrivingScope(ThreadLoop& loop) noexcept : loop_(loop), runtime_(loop.io()) { loop_.driving_ = true; }
  DrivingScope(const DrivingScope&) = delete;
  DrivingScope& operator=(const DrivingScope&) = delete;
  ~DrivingScope() { loop_.driving_ = false; }

 private:
  ThreadLoop& loop_;
  CurrentThreadRuntimeScope runtime_;
};

namespace loop_detail {

template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;  // written and read on the driving thread only
};

template <class T>
boost::asio::awaitable<void> run_into(boost::asio::awaitable<T> op, std::shared_ptr<Outcome<T>> out) {
  out->value.emplace(co_await std::move(op));
}

// Starts `op` on `io`; its outcome lands in the result. A `start` other than
// PlainStart is run from a handler of `io`, so the spawn inside it runs the
// operation's first step inline, inside what `start` installs.
template <class T, class Start>
std::shared_ptr<Outcome<T>> start(boost::asio::io_context& io, boost::asio::awaitable<T> op, Start start) {
  auto out = std::make_shared<Outcome<T>>();
  io.restart();
  auto spawn = [&io, out](boost::asio::awaitable<T> o) {
    boost::asio::co_spawn(io, run_into(std::move(o), out), [out](std::exception_ptr e) {
      out->error = e;
      out->done = true;
    });
  };
  if constexpr (std::is_same_v<Start, PlainStart>) {
    spawn(std::move(op));
  } else {
    boost::asio::post(io, [spawn, op = std::move(op), start = std::move(start)]() mutable {
      start([&] { spawn(std::move(op)); });
    });
  }
  return out;
}

// Makes sure `io` has its reactor (a timer made gives it one for the loop's
// lifetime). A thread woken by a post from another (an e-mail send's
// worker, a level helper) may end right after, and its loop with it, while
// the poster is still inside the post: idle in the reactor it is woken
// under the scheduler's lock, idle in the condition variable only after
// that lock is let go. Given only when a drive is about to wait: a reactor
// costs every later poll a system call, which an operation that never
// waits should not pay.
void give_reactor(boost::asio::io_context& io);

// Runs the loop's handlers until `out` is done, or until `until` when given.
template <class T>
void drive(boost::asio::io_context& io, const Outcome<T>& out,
           std::optional<std::chrono::steady_clock::time_point> until = std::nullopt) {
  if (!out.done) {
    // What is ready now first: an operation that never waits ends here.
    if (io.stopped()) io.restart();
    io.poll();
    if (!out.done) give_reactor(io);
  }
  while (!out.done) {
    if (until && std::chrono::steady_clock::now() >= *until) return;
    if (io.stopped()) io.restart();
    if (until) {
      io.run_one_until(*until);
    } else {
      io.run_one();
    }
  }
  // What the operation's end made ready (its strand's last handlers).
  io.poll();
}

template <class T>
T take(Outcome<T>& out) {
  if (out.error) std::rethrow_exception(out.error);
  return std::move(*out.value);
}

// Drops the loop when a handler escaped the drive with an exception.
class DiscardOnThrow {
 public:
  explicit DiscardOnThrow(ThreadLoop& loop) noexcept : loop_(loop), exceptions_(std::uncaught_exceptions()) {}
  DiscardOnThrow(const DiscardOnThrow&) = delete;
  DiscardOnThrow& operator=(const DiscardOnThrow&) = delete;
  ~DiscardOnThrow() {
    if (std::uncaught_exceptions() > exceptions_) discard(loop_);
  }

 private:
  ThreadLoop& loop_;
  int exceptions_;
};

}  // namespace loop_detail

// Runs `op` on the calling thread's loop to its end, the interpreter lock
// released while it runs; Ctrl-C as `on_interrupt` says (frame::PythonErrorSet
// thrown, the exception set); `start` as in block_on.hpp. Needs the lock and
// can_drive_here().
template <class T, class Start = PlainStart>
T drive_here(boost::asio::awaitable<T> op, const OnInterrupt& on_interrupt = {}, Start start = {}) {
  using namespace loop_detail;
  ThreadLoop& loop = thread_loop();
  boost::asio::io_context& io = loop.io();
  const bool watch = _PyOS_IsMainThread() != 0;
  std::shared_ptr<Outcome<T>> out;
  for (bool first = true;; first = false) {
    {
      WaitGilRelease release;
      DrivingScope driving(loop);
      DiscardOnThrow guard(loop);
      if (first) {
        // Spawned once the lock is let go: the spawn touches no Python
        // object, and every instruction under the lock delays the other
        // threads waiting for it. An operation that never waits ends
        // within the handlers ready now.
        out = loop_detail::start(io, std::move(op), std::move(start));
        io.poll();
      }
      if (watch) {
        drive(io, *out, std::chrono::steady_clock::now() + kSignalPoll);
      } else {
        drive(io, *out);
      }
    }
    if (out->done) break;
    if (PyErr_CheckSignals() == 0) continue;
    // A handler raised; its exception is what the caller gets.
    if (on_interrupt.cancel) on_interrupt.cancel();
    {
      WaitGilRelease release;
      DrivingScope driving(loop);
      DiscardOnThrow guard(loop);
      if (!on_interrupt.may_leave) {
        drive(io, *out);
      } else if (on_interrupt.cancel) {
        drive(io, *out, std::chrono::steady_clock::now() + kCancelGrace);
      }
    }
    if (!out->done) hand_off(loop);
    throw frame::PythonErrorSet{};
  }
  return take(*out);
}

// The same for a step made with the interpreter lock already released (a
// constructor's opening work): `op` runs to its end, no signal handlers run.
// Needs can_drive_here().
template <class T>
T drive_here_released(boost::asio::awaitable<T> op) {
  using namespace loop_detail;
  ThreadLoop& loop = thread_loop();
  boost::asio::io_context& io = loop.io();
  auto out = loop_detail::start(io, std::move(op), PlainStart{});
  {
    DrivingScope driving(loop);
    DiscardOnThrow guard(loop);
    drive(io, *out);
  }
  return take(*out);
}

}  // namespace quorvel::python::bridge

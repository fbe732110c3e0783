// The asio loop an asyncio event loop runs on its own thread, for the
// engine operations its coroutines await: a statement sent from there and
// answered there costs its round trip and no thread hop, and the awaiting
// task is woken by the loop itself, not from another thread.
//
//   auto driver = LoopDriver::of(loop);                // the running loop
//   if (!driver) return false;                         // exception set
//   driver->spawn(std::move(op), start, [state] { settle(state); });
//
// One driver per asyncio loop (and thread): an io_context of its own,
// never run by anything but that loop. asyncio watches two descriptors of
// it with add_reader: the io_context's reactor (its epoll descriptor, which
// is readable while a socket or timer it waits on is ready) and a wake-up
// eventfd that completions posted from other threads (the pool's threads,
// through common/async/outside_completion.hpp) write after queueing. Each
// time either is ready, and right after an operation is spawned, the loop
// runs what is ready (io_context::poll, the interpreter lock released and
// the thread marked as driving a current-thread runtime, so a blocking
// call from inside takes a side thread), then, with the lock back, the
// settle() of each operation that ended, in the order they ended.
//
// An operation must not block (its statements are sent without blocking)
// and owns what it uses; one still running when its loop goes (the loop
// object released) is destroyed with the driver, so what it held (a
// pooled connection) goes back. A fork leaves a parent's drivers alone.
//
// Thread safety: everything here runs on the loop's thread with the
// interpreter lock held, except what says otherwise.
#pragma once

#include <Python.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/block_on.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::bridge {

class LoopDriver : public std::enable_shared_from_this<LoopDriver> {
 public:
  // The driver of `loop`, the running asyncio loop of the calling thread,
  // made and hooked into it on first use; nullptr with an exception set.
  static std::shared_ptr<LoopDriver> of(PyObject* loop);

  ~LoopDriver();
  LoopDriver(const LoopDriver&) = delete;
  LoopDriver& operator=(const LoopDriver&) = delete;

  // Starts `op` now, its first step run inside `start` (block_on.hpp's
  // Start), runs what is ready, and calls `settle()` with the lock held
  // once it ended (an exception escaping `op` is in `error`; the value is
  // the operation's own business). Needs the lock.
  template <class Start>
  void spawn(boost::asio::awaitable<void> op, Start start, std::function<void(std::exception_ptr error)> settle) {
    auto finished = [this, settle = std::move(settle)](std::exception_ptr e) mutable {
      ended_.push_back([settle = std::move(settle), e] { settle(e); });
    };
    boost::asio::post(*io_, [this, op = std::move(op), start = std::move(start),
                             finished = std::move(finished)]() mutable {
      start([&] { boost::asio::co_spawn(*io_, std::move(op), std::move(finished)); });
    });
    run_ready();
  }

  // Runs what is ready, then the settles of what ended. Needs the lock.
  void run_ready();

 private:
  struct Made;
  LoopDriver() = default;
  bool hook(PyObject* loop);

  std::shared_ptr<boost::asio::io_context> io_;
  int wake_fd_ = -1;
  int reactor_fd_ = -1;
  // Filled by handlers of io_ (on this thread), drained by run_ready.
  std::vector<std::function<void()>> ended_;
  bool running_ = false;
};

}  // namespace quorvel::python::bridge

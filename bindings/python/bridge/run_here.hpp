// Small engine runs (small_run in runtime/runtime.cpp) on the calling
// thread's loop (thread_loop.hpp): the names the runtime binding uses until
// it reaches the loop through bridge/call.hpp.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <utility>

#include "bridge/interrupt.hpp"
#include "bridge/thread_loop.hpp"

namespace quorvel::python {

inline bool can_run_here() noexcept { return bridge::can_drive_here(); }

template <class T>
T run_here(boost::asio::awaitable<T> op, const OnInterrupt& on_interrupt = {}) {
  return bridge::drive_here(std::move(op), on_interrupt);
}

}  // namespace quorvel::python

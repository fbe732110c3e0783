// Running several coroutines together and waiting for all of them.
//
// join_all is the fan-out/fan-in of the engine (the node steps of one
// workflow level). It replaces asio's ranged parallel group, whose launch in
// Boost 1.81 still reads the range of operations after starting the last
// one: when every operation finishes on other threads first, the awaiting
// coroutine resumes and frees that range, and the launch reads freed memory
// and may emit cancellations that land after the group is gone.
//
// Thread safety: the tasks run on `strand`, which must be a strand (or a
// single-threaded executor); the caller may wait from any executor.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <exception>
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

}  // namespace quorvel::common::async

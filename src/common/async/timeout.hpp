// Racing a wait against a deadline.
//
// Every wait in common/async can lose a race set up with asio's awaitable
// operators (`a || b` from boost::asio::experimental::awaitable_operators):
// the losing wait is cancelled through its cancellation slot, leaves its
// queue, and gives back anything it was handed but never used. timeout() is
// that race against a clock. The race runs on a strand (on_strand.hpp): the
// caller's own when it is on one, else a strand made for it, so the two
// sides and the cancellation of the loser never run at once on an
// io_context driven by several threads.
//
// asio's `||` waits for the first side that succeeds, and an operation that
// throws has not succeeded: left to itself the race would sit out the whole
// limit and then report TimedOut, the exception gone. So the operation's
// exception is caught inside the race and rethrown as soon as it is known.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/async/clock.hpp"
#include "common/async/error.hpp"
#include "common/async/on_strand.hpp"
#include "common/result.hpp"

namespace quorvel::common::async {

namespace detail {

// timeout(op) of an op that already reports AsyncError keeps that one Result
// instead of nesting: Result<Result<X, AsyncError>, AsyncError> reads badly.
template <class T>
struct TimeoutResult {
  using type = Result<T, AsyncError>;
};
template <class T>
struct TimeoutResult<Result<T, AsyncError>> {
  using type = Result<T, AsyncError>;
};

}  // namespace detail

template <class T>
using TimeoutResult = typename detail::TimeoutResult<T>::type;

// An operation's outcome held as a value: what it gave, or what it threw.
// caught(op) never throws (but for cancellation of its own await).
template <class T>
struct Caught {
  std::optional<T> value;
  std::exception_ptr thrown;
};
template <>
struct Caught<void> {
  std::exception_ptr thrown;
};

template <class T>
boost::asio::awaitable<Caught<T>> caught(boost::asio::awaitable<T> op) {
  Caught<T> out;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(op);
    } else {
      out.value.emplace(co_await std::move(op));
    }
  } catch (...) {
    out.thrown = std::current_exception();
  }
  co_return out;
}


// Runs `op` until it completes or `limit` passes on `clock`, whichever comes
// first; the loser is cancelled. Error: TimedOut. When `op` already returns
// Result<X, AsyncError>, its own errors come through unchanged; what `op`
// throws is rethrown at once, the timer cancelled. `clock` must outlive the
// call.
template <class T, class Rep, class Period>
boost::asio::awaitable<TimeoutResult<T>> timeout(boost::asio::awaitable<T> op, std::chrono::duration<Rep, Period> limit,
                                                 Clock& clock = system_clock()) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The deadline is fixed at the call, before the hop to a strand.
  auto outcome = co_await on_strand(caught(std::move(op)) || clock.sleep_for(limit));
  if (outcome.index() != 0) co_return Err(AsyncError::TimedOut);
  auto& done = std::get<0>(outcome);
  if (done.thrown) std::rethrow_exception(done.thrown);
  if constexpr (std::is_void_v<T>) {
    co_return TimeoutResult<T>();
  } else {
    co_return TimeoutResult<T>(std::move(*done.value));
  }
}

}  // namespace quorvel::common::async

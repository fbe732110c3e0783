// Racing an agent's operation against what is left of a budget without
// losing what the operation throws.
//
// common/async's timeout() is asio's `op || timer`, which completes on the
// first side that succeeds: an operation that throws does not win, so the
// race waits out the whole timer and the exception is gone. Here the
// operation's exception is caught inside the race and handed back as a
// value, for the caller to report or rethrow once the race is decided.
//
//   auto raced = co_await race_budget(tool.execute(args), budget, clock);
//   if (!raced) ...timed out...;  if (raced->thrown) ...;  raced->value
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "common/async/clock.hpp"
#include "common/async/timeout.hpp"

namespace quorvel::tamrix::executor {

template <class T>
struct RaceOutcome {
  std::optional<T> value;     // set unless the operation threw
  std::exception_ptr thrown;  // set when it did
};

namespace detail {
template <class T>
boost::asio::awaitable<RaceOutcome<T>> caught(boost::asio::awaitable<T> op) {
  RaceOutcome<T> out;
  try {
    out.value.emplace(co_await std::move(op));
  } catch (...) {
    out.thrown = std::current_exception();
  }
  co_return out;
}
}  // namespace detail

// The operation's outcome, or nullopt when `limit` passed on `clock` first
// (the operation is then cancelled). `clock` must outlive the await.
template <class T>
boost::asio::awaitable<std::optional<RaceOutcome<T>>> race_budget(boost::asio::awaitable<T> op,
                                                                 std::chrono::nanoseconds limit,
                                                                 common::async::Clock& clock) {
  auto raced = co_await common::async::timeout(detail::caught(std::move(op)), limit, clock);
  if (!raced) co_return std::nullopt;
  co_return std::move(*raced);
}

// The text an exception carries: what() of a std::exception, else
// `otherwise`.
inline std::string thrown_text(const std::exception_ptr& e, std::string otherwise = "unknown exception") {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
  }
  return otherwise;
}

}  // namespace quorvel::tamrix::executor

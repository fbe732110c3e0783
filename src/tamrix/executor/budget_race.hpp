// Racing an agent's operation against what is left of a budget without
// losing what the operation throws.
//
// common/async's timeout() rethrows what the operation throws; an agent's
// runner reports it instead, so here it comes back as a value, for the
// caller to report or rethrow once the race is decided.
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

// What the operation gave, or what it threw.
template <class T>
using RaceOutcome = common::async::Caught<T>;

// The operation's outcome, or nullopt when `limit` passed on `clock` first
// (the operation is then cancelled). `clock` must outlive the await.
template <class T>
boost::asio::awaitable<std::optional<RaceOutcome<T>>> race_budget(boost::asio::awaitable<T> op,
                                                                 std::chrono::nanoseconds limit,
                                                                 common::async::Clock& clock) {
  auto raced = co_await common::async::timeout(common::async::caught(std::move(op)), limit, clock);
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

// Runs an awaitable<void> through TaskRuntime::run, which wants a value.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <utility>

namespace quorvel::zantoria::testing {

inline boost::asio::awaitable<int> done_of(boost::asio::awaitable<void> aw) {
  co_await std::move(aw);
  co_return 0;
}

}  // namespace quorvel::zantoria::testing

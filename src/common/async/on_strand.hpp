// Awaiting an operation on a strand, whatever executor the caller runs on.
//
// A race set up with asio's awaitable operators (`a || b`) spawns its
// branches on the awaiting coroutine's executor and cancels the loser from
// the thread where the winner completed. On an io_context run by several
// threads, a plain executor lets the branches, the cancellation and the
// completion run at once on different threads: a data race on the losing
// branch's cancellation slot. on_strand(op) runs `op` on a strand:
//
//   auto outcome = co_await on_strand(race(...));  // the race's parts on one strand
//
// A caller already on a strand (strand<any_io_executor> or
// strand<io_context::executor_type>) keeps it, at no cost; any other one
// gets a new strand over its executor for the duration of `op`, and resumes
// on its own executor afterwards. Cancellation of the awaiting operation
// reaches `op` through the strand, every type of it passed on; an exception
// from `op` is rethrown to the caller.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <type_traits>
#include <utility>

namespace quorvel::common::async {

// True when `ex` is one of the strands our code runs coroutines on.
inline bool is_strand(const boost::asio::any_io_executor& ex) noexcept {
  return ex.target<boost::asio::strand<boost::asio::any_io_executor>>() != nullptr ||
         ex.target<boost::asio::strand<boost::asio::io_context::executor_type>>() != nullptr;
}

namespace detail {

// co_spawn hands its result over through a default-constructed value, so a
// result type without a default (a variant of Results) travels in an
// optional.
template <class T>
using Carried = std::conditional_t<std::is_void_v<T>, void, std::optional<T>>;

template <class T>
boost::asio::awaitable<Carried<T>> with_every_cancellation(boost::asio::awaitable<T> op) {
  co_await boost::asio::this_coro::reset_cancellation_state(boost::asio::enable_total_cancellation());
  if constexpr (std::is_void_v<T>) {
    co_await std::move(op);
  } else {
    co_return Carried<T>(co_await std::move(op));
  }
}

}  // namespace detail

template <class T>
boost::asio::awaitable<T> on_strand(boost::asio::awaitable<T> op) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  if (is_strand(ex)) co_return co_await std::move(op);
  if constexpr (std::is_void_v<T>) {
    co_await asio::co_spawn(asio::make_strand(ex), detail::with_every_cancellation(std::move(op)),
                            asio::use_awaitable);
  } else {
    auto carried = co_await asio::co_spawn(asio::make_strand(ex), detail::with_every_cancellation(std::move(op)),
                                           asio::use_awaitable);
    co_return std::move(*carried);
  }
}

}  // namespace quorvel::common::async

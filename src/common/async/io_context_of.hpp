// The io_context behind a coroutine's executor, for objects bound to one
// (net::HttpClient): a plain or tracked io_context executor, or a strand
// over one of them (strands of strands included, up to eight deep).
//
//   boost::asio::io_context* io = io_context_of(co_await boost::asio::this_coro::executor);
//
// Nothing (nullptr) for an executor of any other kind. Pure; any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

namespace quorvel::common::async {

boost::asio::io_context* io_context_of(const boost::asio::any_io_executor& executor);

}  // namespace quorvel::common::async

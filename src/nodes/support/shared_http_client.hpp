// The HTTP client a node uses inside its execution: one HttpClient per
// io_context, kept by the io_context itself (an asio service), gone when the
// io_context is. Every such client keeps its connections in one process
// pool (net::ConnectionPool), so a run on a thread's own loop reuses those
// a runtime's workers kept alive, and the other way round.
//
// Thread-safe: any coroutine on any thread may ask for the client of the
// io_context it runs on.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "net/http_client.hpp"

namespace boost::asio {
class io_context;
}

namespace quorvel::nodes {

// The client of the io_context behind `executor` (through any strands), or
// nullptr when the executor does not run on an io_context.
net::HttpClient* shared_http_client(const boost::asio::any_io_executor& executor);

// The same for a node's execution: the client, or ExecutionFailed "failed to
// build HTTP client: the execution runs on no io_context".
Result<net::HttpClient*, core::NodeError> execution_http_client(const boost::asio::any_io_executor& executor);

// The io_context behind `executor` (through any strands), or nullptr; for a
// node that builds a client of its own for one execution.
boost::asio::io_context* io_context_of(const boost::asio::any_io_executor& executor);

}  // namespace quorvel::nodes

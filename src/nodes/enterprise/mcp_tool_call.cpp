/*
 * Forwards one tool call to the MCP client and flattens the client's errors into text. A call
 * enters through call_service_tool, which awaits the process-wide ServiceCaller; that turns away a
 * zero budget, finds the io_context the coroutine runs on, caps the time-out and awaits
 * call_mcp_service. The options are built anew for each call, while the HTTP connection pool
 * inside them is shared by all calls.
 */
#include "nodes/enterprise/mcp_tool_call.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "common/process/child_process.hpp"
#include "mcp/client/service_call.hpp"
#include "nodes/support/shared_http_client.hpp"

namespace quorvel::nodes::enterprise {
namespace {

namespace asio = boost::asio;
using Outcome = Result<McpToolCompletion, std::string>;

// Far beyond any request and within the clock's range once in nanoseconds.
constexpr std::uint64_t kLongestTimeoutSeconds = 100ULL * 365 * 24 * 3600;

mcp::ServiceCallOptions service_call_options() {
  // Kept-alive connections to HTTP services outlive one call; never
  // destroyed, as clients torn down at exit may still give theirs back.
  static const auto* pool = new std::shared_ptr<net::ConnectionPool>(net::make_connection_pool());
  mcp::ServiceCallOptions options;
  options.stdio.env = common::process::base_environment();
  options.http.connections = *pool;
  return options;
}

class ServiceCaller final : public McpToolCaller {
 public:
  asio::awaitable<Outcome> call_tool(std::string endpoint, std::string tool_name, core::Value arguments,
                                     std::uint64_t timeout_seconds) const override {
    // A zero budget has already run out: nothing is started.
    if (timeout_seconds == 0) co_return Err(mcp::McpError::timeout(0).to_string());
    asio::io_context* io = io_context_of(co_await asio::this_coro::executor);
    if (io == nullptr) co_return Err(std::string("failed to build HTTP client: the execution runs on no io_context"));
    // The cap is 3,153,600,000 seconds, about 3.15e18 ns against a signed 64-bit limit of about
    // 9.22e18. Without it a huge request, such as the largest uint64, would turn negative in the
    // signed seconds count.
    const std::chrono::seconds timeout(std::min(timeout_seconds, kLongestTimeoutSeconds));
    auto called = co_await mcp::call_mcp_service(*io, std::move(endpoint), std::move(tool_name), std::move(arguments),
                                                 timeout, service_call_options());
    if (!called) co_return Err(called.error().to_string());
    // An error text the service itself sent travels inside the completion, so callers must look at
    // the variant as well as at the Result.
    co_return McpToolCompletion(std::move(called).value());
  }
};

}  // namespace

const McpToolCaller& mcp_tool_caller() {
  static const ServiceCaller caller;
  return caller;
}

boost::asio::awaitable<Result<McpToolCompletion, std::string>> call_service_tool(std::string endpoint,
                                                                                 std::string tool_name,
                                                                                 core::Value arguments,
                                                                                 std::uint64_t timeout_seconds) {
  co_return co_await mcp_tool_caller().call_tool(std::move(endpoint), std::move(tool_name), std::move(arguments),
                                                 timeout_seconds);
}

}  // namespace quorvel::nodes::enterprise

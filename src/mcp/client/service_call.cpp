#include "mcp/client/service_call.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

namespace quorvel::mcp {
namespace {

namespace asio = boost::asio;

// The command and arguments of a stdio endpoint; nothing for another form.
std::optional<std::vector<std::string>> stdio_pieces(std::string_view endpoint) {
  std::string_view rest;
  if (endpoint.starts_with("stdio://")) {
    rest = endpoint.substr(8);
  } else if (endpoint.starts_with("stdio:")) {
    rest = endpoint.substr(6);
  } else {
    return std::nullopt;
  }
  std::vector<std::string> pieces;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    if (slash != 0) pieces.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return pieces;
}

McpTask<core::Value> over_stdio(std::vector<std::string> pieces, std::string tool, core::Value arguments,
                                McpClientOptions client_options, StdioTransportOptions options) {
  const auto executor = co_await asio::this_coro::executor;
  std::string command = std::move(pieces.front());
  pieces.erase(pieces.begin());
  auto opened = StdioTransport::open(executor, std::move(command), std::move(pieces), std::move(options));
  if (!opened) co_return Err(std::move(opened).error());
  std::shared_ptr<StdioTransport> transport = std::move(opened).value();
  Result<core::Value, McpError> outcome = core::Value();
  {
    McpClient client(transport, client_options);
    auto initialized = co_await client.initialize();
    if (initialized) {
      outcome = co_await client.call_tool(std::move(tool), std::move(arguments));
    } else {
      outcome = Err(std::move(initialized).error());
    }
  }
  // An answered call ends with the child, which leaves at the end of its
  // input. A failed one (a time-out, a broken peer) goes back at once: the
  // child's shutdown, with its grace periods, goes on on a thread of its
  // own, since a loop driven only while a call waits (a thread's own)
  // would never run a close left on it.
  if (outcome) {
    (void)co_await transport->close();
  } else {
    (void)co_await transport->close_in_background();
  }
  co_return outcome;
}

// Built outside the coroutine: GCC 12 miscompiles braced initializers in
// coroutine bodies.
McpClientOptions client_options_of(std::chrono::nanoseconds timeout, common::async::Clock* clock) {
  McpClientOptions options;
  options.timeout = timeout;
  options.clock = clock;
  return options;
}

}  // namespace

McpTask<core::Value> call_mcp_service(asio::io_context& io, std::string endpoint, std::string tool,
                                      core::Value arguments, std::chrono::nanoseconds timeout,
                                      ServiceCallOptions options) {
  const McpClientOptions client_options = client_options_of(timeout, options.clock);
  if (auto pieces = stdio_pieces(endpoint)) {
    if (pieces->empty()) co_return Err(McpError::connection("invalid stdio endpoint: " + endpoint));
    co_return co_await over_stdio(std::move(*pieces), std::move(tool), std::move(arguments), client_options,
                                  std::move(options.stdio));
  }
  if (!endpoint.starts_with("http://") && !endpoint.starts_with("https://")) {
    co_return Err(McpError::connection("unsupported MCP service endpoint scheme: " + endpoint));
  }
  McpClient client(HttpTransport::create(io, std::move(endpoint), std::move(options.http)), client_options);
  co_return co_await client.call_tool(std::move(tool), std::move(arguments));
}

}  // namespace quorvel::mcp

// McpClient: the client side of the protocol over any ClientTransport. It
// numbers its requests from 1 (a failed request still uses its id), bounds
// each exchange by its time-out on the injected clock (30 s by default; a
// deadline past the clock's range is 30 years away), and turns replies into
// results: an "error" member is McpError::JsonRpc (any "result" beside it
// dropped), a missing or null "result" Protocol "response missing result".
// Replies are not matched by id: a reply belongs to the exchange that read
// it. Nothing is retried; transport errors pass through unchanged.
//
// initialize asks for "2025-06-18" with clientInfo quorvel-mcp 4.46.0,
// accepts 2024-11-05, 2025-03-26 and 2025-06-18 only, reads serverInfo and
// capabilities leniently, then sends "notifications/initialized" one-way
// (its outcome ignored, no time-out). call_tool maps -32601 to ToolNotFound
// "<name>: <message>" and other JSON-RPC errors to ToolExecution.
//
// Concurrency: any number of operations may run at once; the id counter is
// the only shared state. How exchanges share the connection is the
// transport's matter.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/value/value.hpp"
#include "mcp/mcp_error.hpp"
#include "mcp/server/server_handler.hpp"
#include "mcp/server_records.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::mcp {

// What the client needs of a connection. send carries one JSON-RPC message
// and yields the text of the reply; send_one_way delivers a notification
// and awaits no reply. Several calls may run at once.
class ClientTransport {
 public:
  virtual ~ClientTransport() = default;
  virtual McpTask<std::string> send(std::string message) = 0;
  virtual McpTask<void> send_one_way(std::string message) = 0;
  // Ends the connection; later calls fail.
  virtual McpTask<void> close() = 0;
};

inline constexpr std::string_view kMcpClientProtocolVersion = "2025-06-18";
inline constexpr std::chrono::seconds kDefaultRequestTimeout{30};

struct McpClientOptions {
  std::chrono::nanoseconds timeout = kDefaultRequestTimeout;
  // The time-outs' clock; the real clock when null. Must outlive the client.
  common::async::Clock* clock = nullptr;
};

class McpClient {
 public:
  explicit McpClient(std::shared_ptr<ClientTransport> transport, McpClientOptions options = {});

  // The client must outlive each returned coroutine.
  McpTask<ServerInfo> initialize();
  McpTask<std::vector<McpToolInfo>> list_tools();
  McpTask<core::Value> call_tool(std::string name, core::Value arguments);
  McpTask<std::vector<McpResourceInfo>> list_resources();
  McpTask<core::Value> read_resource(std::string uri);
  McpTask<void> ping();
  // One exchange: the reply's "result".
  McpTask<core::Value> request(std::string method, std::optional<core::Value> params);
  McpTask<void> close();

  std::chrono::nanoseconds timeout() const noexcept { return timeout_; }

 private:
  std::atomic<std::uint64_t> next_id_{1};
  std::shared_ptr<ClientTransport> transport_;
  std::chrono::nanoseconds timeout_;
  common::async::Clock* clock_;
};

}  // namespace quorvel::mcp

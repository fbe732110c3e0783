// The MCP server core: McpServerCore (the embedder's handler and the
// optional authorization services), ServerSession (the state of one run) and
// dispatch_request, which answers one JSON-RPC request with a JSON result or
// an McpError. The transport turns the outcome into the reply and drops the
// outcome of a notification.
//
// Methods are matched byte for byte: ping, shutdown,
// notifications/initialized, initialize, tools/list, tools/call,
// prompts/list, prompts/get, resources/list, resources/read,
// resources/subscribe, resources/unsubscribe, logging/setLevel,
// completion/complete, elicitation/result and elicitation/cancel (which
// answer and cancel the session's pending elicitations); anything else is -32601 "Method not found: <name>".
// Parameter errors are McpError::Protocol (-32602) with a fixed text, the
// checks of a method in a fixed order, the first failure ending the request.
// "tools/call" and "resources/read" pass the call gates first; a denial is
// McpError::ToolExecution with the gate's text. Handler errors pass through.
//
// There is no initialized state: "initialize" may come at any time and more
// than once, and "shutdown" changes nothing. initialize negotiates
// "2024-11-05" or "2025-03-26" when asked for exactly those, otherwise
// "2025-06-18", and never fails; it announces tools, resources and prompts
// as the handler has them, elicitation while the session's elicitation
// system has a transport bound, never logging or completions.
//
// Results of tools/call, prompts/get and resources/read that lack their
// "content", "messages" or "contents" member are wrapped as one text item
// (a string as itself, anything else as compact JSON). Completions keep at
// most 100 values; more set hasMore.
//
// Concurrency: dispatch_request may run for many requests of one session at
// once. It suspends only inside the handler, holds no lock across a
// suspension, and guards each piece of session state on its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "mcp/advanced/elicitation.hpp"
#include "mcp/auth/permission_manager.hpp"
#include "mcp/caller_identity.hpp"
#include "mcp/governance/enforcer.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/server/pending_requests.hpp"
#include "mcp/server/server_handler.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::mcp {

// The protocol's log levels, by severity; names match exactly, case included.
enum class McpLogLevel : std::uint8_t { Debug, Info, Notice, Warning, Error, Critical, Alert, Emergency };
std::optional<McpLogLevel> mcp_log_level_from_name(std::string_view name) noexcept;
std::string_view mcp_log_level_name(McpLogLevel level) noexcept;

struct McpServerCoreOptions {
  // Absent: tool calls and resource reads are not governed.
  std::shared_ptr<const McpGovernanceEnforcer> enforcer;
  // Absent: tool permissions are not configured.
  std::shared_ptr<const PermissionManager> permission_manager;
  // The gates' clock; the real clock when null. Must outlive the core.
  const common::async::Clock* clock = nullptr;
};

class McpServerCore {
 public:
  explicit McpServerCore(std::unique_ptr<McpServerHandler> handler, McpServerCoreOptions options = {});

  // Lets a request without a verified caller name its own caller in its
  // parameters. Off by default; set before sessions start.
  void allow_self_asserted_caller(bool allow) noexcept { allow_self_asserted_caller_ = allow; }
  bool self_asserted_caller_allowed() const noexcept { return allow_self_asserted_caller_; }

  McpServerHandler& handler() const noexcept { return *handler_; }
  const McpServerCoreOptions& options() const noexcept { return options_; }

 private:
  std::unique_ptr<McpServerHandler> handler_;
  McpServerCoreOptions options_;
  bool allow_self_asserted_caller_ = false;
};

// One run of a server; shared by every request of the run. Keeps its core
// and its elicitation system alive.
class ServerSession {
 public:
  // Without an elicitation system the session makes its own, with no
  // transport bound.
  explicit ServerSession(std::shared_ptr<const McpServerCore> core,
                         std::shared_ptr<ElicitationSystem> elicitation = nullptr);

  const McpServerCore& core() const noexcept { return *core_; }
  ElicitationSystem& elicitation() const noexcept { return *elicitation_; }
  const std::shared_ptr<ElicitationSystem>& shared_elicitation() const noexcept { return elicitation_; }
  // The requests this server sent its client and awaits answers to.
  PendingServerRequests& pending_requests() noexcept { return pending_requests_; }

  McpLogLevel log_level() const noexcept { return static_cast<McpLogLevel>(log_level_.load()); }
  void set_log_level(McpLogLevel level) noexcept { log_level_.store(static_cast<std::uint8_t>(level)); }

  // Returns whether the URI was new / was there.
  bool subscribe(std::string uri);
  bool unsubscribe(const std::string& uri);
  std::set<std::string> subscriptions() const;

  // What the last "initialize" stored; absent before the first.
  std::optional<core::Value> client_capabilities() const;
  void set_client_capabilities(core::Value capabilities);

 private:
  std::shared_ptr<const McpServerCore> core_;
  std::shared_ptr<ElicitationSystem> elicitation_;
  PendingServerRequests pending_requests_;
  std::atomic<std::uint8_t> log_level_{static_cast<std::uint8_t>(McpLogLevel::Info)};
  mutable std::mutex subscriptions_mutex_;
  std::set<std::string> subscriptions_;
  mutable std::mutex capabilities_mutex_;
  std::optional<core::Value> client_capabilities_;
};

// The session must outlive the returned coroutine; the request and caller
// are taken by value so nothing else need.
McpTask<core::Value> dispatch_request(ServerSession& session, JsonRpcRequest request,
                                      std::optional<CallerIdentity> caller);

}  // namespace quorvel::mcp

// ToolExecutor: carries out the tool calls an LLM asked for, looking each
// tool up by exact name in a shared ToolRegistry and giving back one
// ToolResult per request, in request order. Nothing that goes wrong with a
// single call escapes: an unknown tool ("tool not found: <name>"), a
// handler's error (its display text) and, in a concurrent batch, a task
// ended by an exception ("task panicked: <what>", under its own call_id
// and tool_name) are results with is_error set, so the LLM can read them.
//
//   ToolExecutor ex(registry);
//   std::vector<llm::ToolResult> out = co_await ex.execute_parallel(requests);
//
// Events go to kToolsTarget: "ToolExecutor: executing tool call" (and
// " (parallel)"), "... tool not found", "... tool execution succeeded",
// "... tool execution failed", "... task panicked".
//
// Thread-safe: the executor only reads the registry, which must not change
// while a batch runs; handlers of a concurrent batch run on strands of the
// awaiting executor and so may run at once on a multi-threaded runtime.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tamrix/llm/chat_records.hpp"
#include "tamrix/tool/tool_def.hpp"

namespace quorvel::tamrix::agent {

inline constexpr std::string_view kToolsTarget = "quorvel_tamrix::agent::tools_integration";

// Tool name to definition; looked up by exact, case-sensitive name.
using ToolRegistry = std::map<std::string, ToolDef, std::less<>>;

class ToolExecutor {
 public:
  explicit ToolExecutor(std::shared_ptr<const ToolRegistry> registry) : registry_(std::move(registry)) {}

  // The result of one request; never fails (an exception thrown by the
  // handler passes through). `registry` and `request` must outlive the call.
  static boost::asio::awaitable<llm::ToolResult> execute_single(const ToolRegistry& registry,
                                                                const llm::ToolCallRequest& request);
  // One call after the other, in list order; the requests are borrowed.
  boost::asio::awaitable<std::vector<llm::ToolResult>> execute(const std::vector<llm::ToolCallRequest>& requests) const;
  // Every request as its own task on the awaiting executor, all started up
  // front with a copy of its request and a share of the registry; results in
  // request order, whatever order the tasks end in.
  boost::asio::awaitable<std::vector<llm::ToolResult>> execute_parallel(
      std::vector<llm::ToolCallRequest> requests) const;

 private:
  std::shared_ptr<const ToolRegistry> registry_;
};

}  // namespace quorvel::tamrix::agent

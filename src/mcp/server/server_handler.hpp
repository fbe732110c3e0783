// McpServerHandler: what an embedder gives the MCP server core, namely the
// server's identity and its tools, prompts and resources. The core calls it
// for every request that needs it and passes its errors to the peer
// unchanged, so a handler chooses the wire code of its own failures.
//
// The list, call, get, read and complete operations are coroutines on the
// caller's executor; the others answer at once. A handler is called from
// several requests at once and must be safe for that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "mcp/mcp_error.hpp"
#include "mcp/server_records.hpp"

namespace quorvel::mcp {

template <class T>
using McpTask = boost::asio::awaitable<Result<T, McpError>>;

struct McpPromptArgument {
  std::string name;
  std::string description;  // empty when not given
  bool required = false;
  friend bool operator==(const McpPromptArgument&, const McpPromptArgument&) = default;
};

struct McpPromptInfo {
  std::string name;
  std::string description;  // empty when not given
  std::vector<McpPromptArgument> arguments;
  friend bool operator==(const McpPromptInfo&, const McpPromptInfo&) = default;
};

struct McpCompletion {
  std::vector<std::string> values;
  std::optional<std::uint64_t> total;
  std::optional<bool> has_more;
  friend bool operator==(const McpCompletion&, const McpCompletion&) = default;
};

class McpServerHandler {
 public:
  virtual ~McpServerHandler() = default;

  // Only name and version reach the peer.
  virtual ServerInfo server_info() const = 0;
  virtual bool has_tools() const = 0;
  virtual bool has_resources() const = 0;
  virtual bool has_prompts() const = 0;

  virtual McpTask<std::vector<McpToolInfo>> list_tools() = 0;
  virtual McpTask<core::Value> call_tool(std::string name, core::Value arguments) = 0;
  virtual McpTask<std::vector<McpPromptInfo>> list_prompts() = 0;
  virtual McpTask<core::Value> get_prompt(std::string name, core::Value arguments) = 0;
  virtual McpTask<std::vector<McpResourceInfo>> list_resources() = 0;
  virtual McpTask<core::Value> read_resource(std::string uri) = 0;
  // A server without completions keeps this: -32601 "Method not found:
  // completion/complete", as if the method did not exist.
  virtual McpTask<McpCompletion> complete(core::Value reference, core::Value argument);
};

}  // namespace quorvel::mcp

// McpServer: the platform's standalone MCP server object, three registries
// (tools, prompts, resources) in registration order with its transport and
// listening address, and the McpServerHandler the MCP server core
// (mcp/server/server_core.hpp) dispatches tools/list, tools/call,
// prompts/list, prompts/get, resources/list and resources/read to. The
// Python class McpServer registers into it and calls get_prompt and
// read_resource directly.
//
//   McpServer server("svc", "1.0", McpServerTransport::Http);   // 127.0.0.1:8080
//   server.register_prompt("p", {{"a", "the a", true}}, std::nullopt, render);
//   auto messages = server.get_prompt("p", {{"a", "x"}});
//
// Registries do not enforce unique names or URIs: registering appends, a
// lookup takes the first entry whose name or URI equals the given bytes,
// and a removal drops every entry of the key, keeping the others' order.
// Tools are appended to `tools` directly by their registrar.
//
// Handler operations (each a coroutine, errors as McpError::json_rpc):
//   call_tool      unknown name -32602 "tool not found: <name>"; the tool's
//                  DepthExceeded or FanoutExceeded -32602, another error
//                  -32603, with its text; a result {"content":[{"text":
//                  <its compact JSON>,"type":"text"}]};
//   get_prompt     the "arguments" object's members as texts (a string as
//                  itself, anything else as its compact JSON; an absent or
//                  non-object parameter gives none), then get_prompt below;
//                  {"messages":[{"content":{"text","type":"text"},"role"}]},
//                  failures -32602 with the error's text;
//   read_resource  {"contents":[{"mimeType" when known,"text" when given,
//                  "uri"}]}, failures -32602 with the error's text;
//   list_*         copies, in registration order.
// The result writer cannot fail (core's writer has no failing value), so
// no serialisation failure is ever answered.
//
// Thread safety: registration and the direct calls run from one caller at
// a time (the Python class holds the object under its exclusive borrow).
// The handler operations only read and may run concurrently with each
// other; a tool, renderer or reader must accept concurrent calls.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "mcp/server/server_handler.hpp"
#include "vorda/error/vorda_error.hpp"
#include "vorda/mcp/mcp_authenticator.hpp"

namespace quorvel::vorda {

enum class McpServerTransport : std::uint8_t { Stdio, Sse, Http };

// The text lower-cased (Unicode full case mapping): "stdio", "sse" or
// "http"; anything else InvalidInput "unknown transport: <lower-cased
// text>, expected one of: stdio, sse, http".
Result<McpServerTransport, VordaError> mcp_server_transport_from_str(std::string_view text);

// A tool's run: the call's arguments in, its result JSON or a VordaError
// out.
using McpToolFn = std::function<boost::asio::awaitable<Result<core::Value, VordaError>>(core::Value arguments)>;

struct McpToolEntry {
  std::string name;
  std::string description;
  core::Value input_schema;
  McpToolFn handler;
};

struct McpPromptArgument {
  std::string name;
  std::optional<std::string> description;
  bool required = false;
};

struct McpPromptMessage {
  std::string role;
  std::string text;
  friend bool operator==(const McpPromptMessage&, const McpPromptMessage&) = default;
};

using McpPromptArguments = std::map<std::string, std::string, std::less<>>;
using McpPromptFn = std::function<Result<std::vector<McpPromptMessage>, VordaError>(const McpPromptArguments&)>;

struct McpPromptEntry {
  std::string name;
  std::vector<McpPromptArgument> arguments;
  std::optional<std::string> description;
  McpPromptFn handler;
};

// A resource's reader: the URI in, its text (or none) out.
using McpResourceFn = std::function<Result<std::optional<std::string>, VordaError>(std::string_view uri)>;

struct McpResourceEntry {
  std::string uri;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;
  McpResourceFn handler;
};

// What McpServer::read_resource gives: the registered URI and MIME type and
// the reader's text.
struct McpResourceContent {
  std::string uri;
  std::optional<std::string> mime_type;
  std::optional<std::string> text;
  friend bool operator==(const McpResourceContent&, const McpResourceContent&) = default;
};

class McpServer final : public quorvel::mcp::McpServerHandler {
 public:
  // Host "127.0.0.1"; port 8080 for Http, else 3000; no authenticator; a
  // response fanout ceiling of 8192. The serving code reads the last two.
  McpServer(std::string name, std::string version, McpServerTransport transport = McpServerTransport::Stdio);

  std::string name;
  std::string version;
  std::vector<McpToolEntry> tools;
  std::vector<McpResourceEntry> resources;
  std::vector<McpPromptEntry> prompts;
  std::string host = "127.0.0.1";
  std::uint16_t port = 3000;
  McpServerTransport transport = McpServerTransport::Stdio;
  std::shared_ptr<const McpAuthenticator> auth;
  std::size_t max_response_fanout = 8192;

  void register_prompt(std::string prompt_name, std::vector<McpPromptArgument> arguments,
                       std::optional<std::string> description, McpPromptFn handler);
  // True when at least one entry was removed.
  bool remove_prompt(std::string_view prompt_name);
  // A static resource: each read gives a copy of `content`.
  void register_resource(std::string uri, std::string resource_name, std::optional<std::string> description,
                         std::optional<std::string> mime_type, std::string content);
  void register_dynamic_resource(std::string uri, std::string resource_name, std::optional<std::string> description,
                                 std::optional<std::string> mime_type, McpResourceFn handler);
  bool remove_resource(std::string_view uri);

  // Unknown name: InvalidInput "prompt not found: <name>"; a required
  // argument missing (the first in declaration order): MissingParam
  // "required argument '<arg>' for prompt '<name>'"; else the renderer's
  // answer. Undeclared arguments pass through unchecked.
  Result<std::vector<McpPromptMessage>, VordaError> get_prompt(std::string_view prompt_name,
                                                               const McpPromptArguments& arguments) const;
  // Unknown URI: InvalidInput "resource not found: <uri>"; a reader error
  // unchanged. (Given a std::string, the name picks the handler operation
  // below; the query takes a string_view.)
  Result<McpResourceContent, VordaError> read_resource(std::string_view uri) const;

  quorvel::mcp::ServerInfo server_info() const override;
  bool has_tools() const override { return !tools.empty(); }
  bool has_resources() const override { return !resources.empty(); }
  bool has_prompts() const override { return !prompts.empty(); }
  quorvel::mcp::McpTask<std::vector<quorvel::mcp::McpToolInfo>> list_tools() override;
  quorvel::mcp::McpTask<core::Value> call_tool(std::string tool_name, core::Value arguments) override;
  quorvel::mcp::McpTask<std::vector<quorvel::mcp::McpPromptInfo>> list_prompts() override;
  quorvel::mcp::McpTask<core::Value> get_prompt(std::string prompt_name, core::Value arguments) override;
  quorvel::mcp::McpTask<std::vector<quorvel::mcp::McpResourceInfo>> list_resources() override;
  quorvel::mcp::McpTask<core::Value> read_resource(std::string uri) override;
};

}  // namespace quorvel::vorda

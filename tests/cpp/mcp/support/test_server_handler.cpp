/*
 * Answers MCP requests from three in-memory vectors and lets a test dispatch a single request as
 * text. The add methods append entries; the list methods copy out the info part in the same order,
 * while calls, prompts and reads scan for the first matching name or URI. Registration has to be
 * over before requests run, because the vectors have no lock and the scans hold references into
 * them. dispatch_reply builds a request, runs it to its end through run_task and turns either
 * outcome into one string to compare.
 */
#include "mcp/support/test_server_handler.hpp"

#include <utility>

#include "core/value/json.hpp"
#include "mcp/json_rpc.hpp"

namespace quorvel::mcp::testing {

using core::Value;

TestServerHandler::TestServerHandler(std::string name, std::string version)
    : name_(std::move(name)), version_(std::move(version)) {}

// Duplicates are not refused: a second tool of the same name is listed as well, but call_tool
// stops at the first.
void TestServerHandler::add_tool(McpToolInfo info, TestTool tool) {
  tools_.push_back(Tool{std::move(info), std::move(tool)});
}

void TestServerHandler::add_prompt(McpPromptInfo info, TestTool render) {
  prompts_.push_back(Prompt{std::move(info), std::move(render)});
}

void TestServerHandler::add_resource(McpResourceInfo info, std::string text) {
  resources_.push_back(Resource{std::move(info), std::move(text)});
}

ServerInfo TestServerHandler::server_info() const { return ServerInfo{name_, version_, {}}; }

McpTask<std::vector<McpToolInfo>> TestServerHandler::list_tools() {
  std::vector<McpToolInfo> out;
  for (const Tool& t : tools_) out.push_back(t.info);
  co_return out;
}

McpTask<Value> TestServerHandler::call_tool(std::string name, Value arguments) {
  for (const Tool& t : tools_) {
    if (t.info.name != name) continue;
    auto result = t.run(arguments);
    // The tool's own error text becomes the message of a JSON-RPC error, under the same code as an
    // unknown name.
    if (!result) co_return Err(McpError::json_rpc(-32602, result.error()));
    co_return std::move(*result);
  }
  co_return Err(McpError::json_rpc(-32602, "tool not found: " + name));
}

McpTask<std::vector<McpPromptInfo>> TestServerHandler::list_prompts() {
  std::vector<McpPromptInfo> out;
  for (const Prompt& p : prompts_) out.push_back(p.info);
  co_return out;
}

McpTask<Value> TestServerHandler::get_prompt(std::string name, Value arguments) {
  for (const Prompt& p : prompts_) {
    if (p.info.name != name) continue;
    auto result = p.render(arguments);
    if (!result) co_return Err(McpError::json_rpc(-32602, result.error()));
    co_return std::move(*result);
  }
  co_return Err(McpError::json_rpc(-32602, "prompt not found: " + name));
}

McpTask<std::vector<McpResourceInfo>> TestServerHandler::list_resources() {
  std::vector<McpResourceInfo> out;
  for (const Resource& r : resources_) out.push_back(r.info);
  co_return out;
}

McpTask<Value> TestServerHandler::read_resource(std::string uri) {
  for (const Resource& r : resources_) {
    if (r.info.uri != uri) continue;
    core::ValueMap item{{"uri", Value(r.info.uri)}, {"text", Value(r.text)}};
    // Left out when unknown, so the reply has no mimeType key rather than a null one.
    if (r.info.mime_type) item.insert("mimeType", Value(*r.info.mime_type));
    co_return Value(core::ValueMap{{"contents", Value(core::Array{Value(std::move(item))})}});
  }
  co_return Err(McpError::json_rpc(-32602, "resource not found: " + uri));
}

std::string dispatch_reply(ServerSession& session, std::string method, const char* params,
                           std::optional<CallerIdentity> caller) {
  JsonRpcRequest request;
  request.method = std::move(method);
  // A null pointer leaves request.params untouched, which differs from passing the text "null".
  // Text that does not parse returns a fixed string without reaching the session.
  if (params != nullptr) {
    auto parsed = core::json::read(params);
    if (!parsed) return "unreadable test params";
    request.params = std::move(*parsed);
  }
  auto outcome = run_task(dispatch_request(session, std::move(request), std::move(caller)));
  if (!outcome) return "error " + JsonRpcError::from_mcp_error(outcome.error()).to_json();
  return core::json::write(*outcome);
}

}  // namespace quorvel::mcp::testing

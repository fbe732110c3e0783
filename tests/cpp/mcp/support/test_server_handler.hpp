// TestServerHandler: an McpServerHandler over in-memory registries of tools,
// prompts and resources, answering as the service platform's handler does:
// lists in registration order; an unknown tool "tool not found: <name>", an
// unknown prompt "prompt not found: <name>", an unknown resource "resource
// not found: <uri>" and a failing tool or prompt its own text, all -32602;
// a resource read as {"contents":[{"uri","mimeType" when known,"text"}]};
// no completions of its own (the interface's -32601). Register before the
// handler is shared; the calls then only read and are safe from any thread.
//
// run_task drives one coroutine to its end on a private io_context;
// dispatch_reply dispatches one request that way and gives the result as
// JSON text, or "error " and the wire error object.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/detached.hpp>

#include "mcp/caller_identity.hpp"
#include "mcp/server/server_core.hpp"
#include "mcp/server/server_handler.hpp"

namespace quorvel::mcp::testing {

// Result<Value, std::string>: the tool's value or the text of its failure.
using TestTool = std::function<Result<core::Value, std::string>(const core::Value& arguments)>;

class TestServerHandler : public McpServerHandler {
 public:
  explicit TestServerHandler(std::string name = "test-server", std::string version = "1.0.0");

  void add_tool(McpToolInfo info, TestTool tool);
  void add_prompt(McpPromptInfo info, TestTool render);
  void add_resource(McpResourceInfo info, std::string text);

  ServerInfo server_info() const override;
  bool has_tools() const override { return !tools_.empty(); }
  bool has_resources() const override { return !resources_.empty(); }
  bool has_prompts() const override { return !prompts_.empty(); }

  McpTask<std::vector<McpToolInfo>> list_tools() override;
  McpTask<core::Value> call_tool(std::string name, core::Value arguments) override;
  McpTask<std::vector<McpPromptInfo>> list_prompts() override;
  McpTask<core::Value> get_prompt(std::string name, core::Value arguments) override;
  McpTask<std::vector<McpResourceInfo>> list_resources() override;
  McpTask<core::Value> read_resource(std::string uri) override;

 private:
  struct Tool {
    McpToolInfo info;
    TestTool run;
  };
  struct Prompt {
    McpPromptInfo info;
    TestTool render;
  };
  struct Resource {
    McpResourceInfo info;
    std::string text;
  };
  std::string name_;
  std::string version_;
  std::vector<Tool> tools_;
  std::vector<Prompt> prompts_;
  std::vector<Resource> resources_;
};

template <class T>
T run_task(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(task)); }, boost::asio::detached);
  io.run();
  return std::move(*out);
}

// `params` is JSON text, or null for a request without params.
std::string dispatch_reply(ServerSession& session, std::string method, const char* params = nullptr,
                           std::optional<CallerIdentity> caller = std::nullopt);

}  // namespace quorvel::mcp::testing

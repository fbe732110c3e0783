// The MCP wire codec's hot path, for bench_mcp.py, which sets it beside
// Python's json.loads + json.dumps:
//   BM_RequestReadWrite  json_rpc_request_from_json then to_json of the
//       request in the file named by QUORVEL_BENCH_MCP_REQUEST (about 1 KB;
//       the label carries the written text's length and a hash of it so the
//       driver checks both sides write the same bytes);
//   BM_CheckToolCall  McpGovernanceEnforcer::check_tool_call with every
//       layer configured (caller allow-list, tenant grants, a policy with
//       denied and allowed arguments, clearance, max_cost and a rate limit;
//       auditing on), one call a millisecond of the context's clock so the
//       rate window holds its steady 60,000 calls. The label is the level;
//   BM_DispatchToolCall  the server's whole answer to that request: read it,
//       dispatch_request through both gates (a scope the verified caller
//       holds; governance with a caller allow-list, a policy for the tool and
//       auditing) to a tool that echoes its arguments, and write the
//       response. The label is the response's length and text.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "mcp/governance/enforcer.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/server/server_core.hpp"

namespace {

std::string request_text() {
  const char* path = std::getenv("QUORVEL_BENCH_MCP_REQUEST");
  if (path == nullptr) return R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"x","arguments":{}},"id":1})";
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void BM_RequestReadWrite(benchmark::State& state) {
  const std::string text = request_text();
  std::string written;
  for (auto _ : state) {
    auto request = quorvel::mcp::json_rpc_request_from_json(text);
    if (!request) {
      state.SkipWithError(request.error().to_string().c_str());
      return;
    }
    written = request->to_json();
    benchmark::DoNotOptimize(written.data());
  }
  state.SetLabel(std::to_string(written.size()) + " " + written);
}
BENCHMARK(BM_RequestReadWrite)->MinTime(0.3);

void BM_CheckToolCall(benchmark::State& state) {
  using namespace quorvel::mcp;
  McpGovernanceConfig config;
  config.caller_allow_list = {{"agent-1", {"search", "other"}}};
  config.tenant_grants = {{"acme", {"search"}}};
  McpToolPolicy policy;
  policy.tool_name = "search";
  policy.denied_args = {"drop_table", "shell"};
  policy.allowed_args = {"limit", "query", "sort"};
  policy.max_cost = 10.0;
  policy.clearance_required = "confidential";
  policy.rate_limit = 4'000'000'000u;
  policy.description = "full-text search";
  config.tool_policies.emplace("search", policy);
  auto enforcer = McpGovernanceEnforcer::create(config);
  McpActionContext ctx;
  ctx.tool_name = "search";
  ctx.agent_id = "agent-1";
  ctx.args = *quorvel::core::json::read(R"({"limit":10,"query":"quarterly report"})");
  ctx.metadata = *quorvel::core::json::read(R"({"caller_clearance":"secret","tenant_id":"acme"})");
  ctx.cost_estimate = 5.0;
  ctx.timestamp = UtcDateTime{1'750'000'000, 0};
  DecisionLevel level = DecisionLevel::Blocked;
  for (auto _ : state) {
    ctx.timestamp = ctx.timestamp.plus(std::chrono::milliseconds(1));
    GovernanceDecision d = enforcer->check_tool_call(ctx);
    level = d.level;
    benchmark::DoNotOptimize(d);
  }
  state.SetLabel(std::string(decision_level_text(level)));
}
BENCHMARK(BM_CheckToolCall)->MinTime(0.5);

// Every tool answers its arguments.
class EchoHandler : public quorvel::mcp::McpServerHandler {
 public:
  using Value = quorvel::core::Value;
  template <class T>
  using Task = quorvel::mcp::McpTask<T>;
  quorvel::mcp::ServerInfo server_info() const override { return {"bench", "1", {}}; }
  bool has_tools() const override { return true; }
  bool has_resources() const override { return false; }
  bool has_prompts() const override { return false; }
  Task<std::vector<quorvel::mcp::McpToolInfo>> list_tools() override { co_return std::vector<quorvel::mcp::McpToolInfo>{}; }
  Task<Value> call_tool(std::string, Value arguments) override { co_return arguments; }
  Task<std::vector<quorvel::mcp::McpPromptInfo>> list_prompts() override {
    co_return std::vector<quorvel::mcp::McpPromptInfo>{};
  }
  Task<Value> get_prompt(std::string, Value) override { co_return Value(); }
  Task<std::vector<quorvel::mcp::McpResourceInfo>> list_resources() override {
    co_return std::vector<quorvel::mcp::McpResourceInfo>{};
  }
  Task<Value> read_resource(std::string) override { co_return Value(); }
};

void BM_DispatchToolCall(benchmark::State& state) {
  using namespace quorvel::mcp;
  namespace asio = boost::asio;
  const std::string text = request_text();
  McpGovernanceConfig config;
  config.caller_allow_list = {{"agent-1", {"read_table"}}};
  McpToolPolicy policy;
  policy.tool_name = "read_table";
  config.tool_policies.emplace("read_table", policy);
  auto permissions = std::make_shared<PermissionManager>();
  permissions->register_tool("tools:read", "read_table");
  McpServerCoreOptions options;
  options.enforcer = std::make_shared<const McpGovernanceEnforcer>(*McpGovernanceEnforcer::create(config));
  options.permission_manager = permissions;
  ServerSession session(std::make_shared<McpServerCore>(std::make_unique<EchoHandler>(), std::move(options)));
  const CallerIdentity caller{"agent-1", {"tools:read"}, "bench-issuer", std::nullopt, std::nullopt};
  asio::io_context io;
  std::string written;
  bool failed = false;
  for (auto _ : state) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto request = json_rpc_request_from_json(text);
          if (!request) {
            failed = true;
            co_return;
          }
          JsonRpcResponse response;
          response.id = request->id;
          auto outcome = co_await dispatch_request(session, std::move(*request), caller);
          if (outcome) {
            response.result = std::move(*outcome);
          } else {
            response.error = JsonRpcError::from_mcp_error(outcome.error());
          }
          written = response.to_json();
        },
        asio::detached);
    io.run();
    io.restart();
    benchmark::DoNotOptimize(written.data());
  }
  if (failed) state.SkipWithError("the request did not read");
  state.SetLabel(std::to_string(written.size()) + " " + written);
}
BENCHMARK(BM_DispatchToolCall)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();

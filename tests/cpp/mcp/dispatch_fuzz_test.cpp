// A fuzz target for the server's dispatch: any JSON-RPC request text, read
// and then dispatched into a core with the in-memory handler and both gates
// configured (permissions, governance with tenant grants), as an anonymous,
// a verified or a tenant-bound caller. Each request either cannot be read or
// answers a result whose JSON reads back as written, or an error of the
// dispatch's own codes with a message. In the test suite it runs a fixed
// corpus and seeded random requests; for long runs build it with libFuzzer,
// e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DQUORVEL_MCP_LIBFUZZER -Isrc -Itests/cpp
//     tests/cpp/mcp/dispatch_fuzz_test.cpp tests/cpp/mcp/support/*.cpp src/mcp/*.cpp src/mcp/*/*.cpp
//     src/core/value/*.cpp src/common/*.cpp src/common/async/*.cpp src/common/redact/url_mask.cpp
//     -lboost_url -lfmt
// and run the binary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "core/value/json.hpp"
#include "mcp/auth/permission_manager.hpp"
#include "mcp/governance/enforcer.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/server/server_core.hpp"
#include "mcp/support/test_server_handler.hpp"

namespace {

namespace json = quorvel::core::json;
namespace mcp = quorvel::mcp;
using quorvel::Result;
using quorvel::core::Value;

std::shared_ptr<mcp::ServerSession> fuzz_session() {
  auto handler = std::make_unique<mcp::testing::TestServerHandler>();
  handler->add_tool(mcp::McpToolInfo{"echo", "", Value()},
                    [](const Value& args) { return Result<Value, std::string>(args); });
  handler->add_prompt({"p", "", {{"a", "", true}}}, [](const Value& args) { return Result<Value, std::string>(args); });
  handler->add_resource({"mem://a", "a", std::nullopt, std::string("text/plain")}, "text");
  mcp::McpGovernanceConfig config;
  config.default_policy = mcp::DefaultPolicy::Allow;
  config.tenant_grants = {{"acme", {"echo", "mem://a"}}};
  auto permissions = std::make_shared<mcp::PermissionManager>();
  permissions->register_tool("tools:echo", "echo");
  mcp::McpServerCoreOptions options;
  options.enforcer = std::make_shared<const mcp::McpGovernanceEnforcer>(*mcp::McpGovernanceEnforcer::create(config));
  options.permission_manager = permissions;
  auto core = std::make_shared<mcp::McpServerCore>(std::move(handler), std::move(options));
  core->allow_self_asserted_caller(true);
  return std::make_shared<mcp::ServerSession>(std::move(core));
}

std::optional<mcp::CallerIdentity> caller_of(unsigned which) {
  switch (which % 3) {
    case 0: return std::nullopt;
    case 1: return mcp::CallerIdentity{"alice", {"tools:echo"}, "iss", std::nullopt, std::nullopt};
    default: return mcp::CallerIdentity{"bob", {"tools:echo"}, "iss", std::string("acme"), std::string("secret")};
  }
}

// What is wrong with how the dispatch answered `input`, or an empty text.
std::string check_dispatch(mcp::ServerSession& session, std::string_view input, unsigned caller) {
  auto request = mcp::json_rpc_request_from_json(input);
  if (!request) return {};
  auto outcome = mcp::testing::run_task(mcp::dispatch_request(session, std::move(*request), caller_of(caller)));
  if (outcome) {
    const std::string text = json::write(*outcome);
    auto again = json::read(text);
    if (!again || json::write(*again) != text) return "a result that does not read back: " + text;
    return {};
  }
  const mcp::JsonRpcError wire = mcp::JsonRpcError::from_mcp_error(outcome.error());
  if (wire.code != -32602 && wire.code != -32601 && wire.code != -32000) {
    return "an unexpected error code: " + wire.to_json();
  }
  if (wire.message.empty()) return "an error without a message";
  return {};
}

}  // namespace

#ifdef QUORVEL_MCP_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::shared_ptr<mcp::ServerSession> session = fuzz_session();
  if (size == 0) return 0;
  const std::string problem =
      check_dispatch(*session, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), data[0]);
  if (!problem.empty()) std::abort();
  return 0;
}
#else
#include <gtest/gtest.h>

namespace {

const char* const kMethods[] = {"ping", "shutdown", "notifications/initialized", "initialize", "tools/list",
                                "tools/call", "prompts/list", "prompts/get", "resources/list", "resources/read",
                                "resources/subscribe", "resources/unsubscribe", "logging/setLevel",
                                "completion/complete", "elicitation/result", "elicitation/cancel", "foo/bar", ""};

// A params value made of the members the methods read, mostly well typed.
std::string random_params(std::mt19937& rng, int depth) {
  static const char* const kKeys[] = {"\"name\"", "\"arguments\"", "\"uri\"", "\"level\"", "\"ref\"",
                                      "\"argument\"", "\"capabilities\"", "\"protocolVersion\"", "\"agent_id\"",
                                      "\"metadata\"", "\"tenant_id\"", "\"cost_estimate\"", "\"requestId\"",
                                      "\"content\"", "\"reason\""};
  static const char* const kScalars[] = {"\"echo\"", "\"p\"", "\"mem://a\"", "\"mem://zz\"", "\"debug\"",
                                         "\"Debug\"", "\"2024-11-05\"", "\"acme\"", "\"  \"", "\"\\u00a0\"",
                                         "\"\xc3\xa9\\\"\\n\"", "0", "-1", "1e308", "9223372036854775807",
                                         "true", "null", "\"\""};
  switch (depth > 4 ? 0 : rng() % 4) {
    case 0: return kScalars[rng() % std::size(kScalars)];
    case 1: {
      std::string out = "[";
      const int n = static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) out += (i ? "," : "") + random_params(rng, depth + 1);
      return out + "]";
    }
    default: {
      std::string out = "{";
      const int n = static_cast<int>(rng() % 5);
      for (int i = 0; i < n; ++i) {
        out += (i ? "," : "") + std::string(kKeys[rng() % std::size(kKeys)]) + ":" + random_params(rng, depth + 1);
      }
      return out + "}";
    }
  }
}

TEST(McpDispatchFuzz, CorpusAndRandomRequestsAnswerWithinTheirCodes) {
  auto session = fuzz_session();
  const std::string corpus[] = {
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo","arguments":{"x":1}},"id":1})",
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo","agent_id":"a","metadata":{"tenant_id":"acme"}}})",
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo","cost_estimate":"x"},"id":2})",
      R"({"jsonrpc":"2.0","method":"resources/read","params":{"uri":"mem://a"},"id":3})",
      R"({"jsonrpc":"2.0","method":"completion/complete","params":{"ref":null,"argument":null},"id":4})",
      R"({"jsonrpc":"2.0","method":"logging/setLevel","params":{"level":"\u0000\u200b"},"id":5})",
      R"({"jsonrpc":"2.0","method":"initialize","params":{"capabilities":)" + std::string(120, '[') +
          std::string(120, ']') + "}}",
  };
  for (unsigned caller = 0; caller < 3; ++caller) {
    for (const auto& input : corpus) EXPECT_EQ(check_dispatch(*session, input, caller), "") << input;
  }

  std::mt19937 rng(1871);
  for (int i = 0; i < 3000; ++i) {
    std::string input = std::string(R"({"jsonrpc":"2.0","method":")") + kMethods[rng() % std::size(kMethods)] + "\"";
    if (rng() % 6 != 0) input += ",\"params\":" + random_params(rng, 0);
    if (rng() % 2 == 0) input += ",\"id\":" + std::to_string(i);
    input += "}";
    ASSERT_EQ(check_dispatch(*session, input, static_cast<unsigned>(rng())), "") << input;
  }
}

}  // namespace
#endif

// McpError's display texts, its conversion from a JSON error, and the table
// that turns each kind into a JSON-RPC error object.
#include "mcp/mcp_error.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "mcp/json_rpc.hpp"

namespace {

using quorvel::mcp::JsonRpcError;
using quorvel::mcp::McpError;
namespace json = quorvel::core::json;
using namespace std::chrono_literals;

// One row per error: the error, the text shown to people, and the JSON-RPC object sent to the
// peer. The two texts are independent and often differ in wording.
struct Case {
  McpError error;
  const char* display;
  const char* wire;  // JsonRpcError::to_json of from_mcp_error
};

// Transport and connection errors share code -32603 and the "transport: " prefix, so they look
// alike on the wire. Both parse kinds send a fixed "Parse error" and move their own text into
// data, while json_rpc passes its code and message through unchanged.
TEST(McpError, DisplayAndWireFormOfEveryKind) {
  // The raw strings use the delimiter j because some texts contain a parenthesis directly followed
  // by a quote, as after request_id=r3, which would end a plain raw string early. timeout takes a
  // count and prints it in milliseconds, so 30000 stays 30000ms. timeout_after picks the unit:
  // 1500ms becomes 1.5s and 1500us becomes 1.5ms.
  const std::vector<Case> cases = {
      {McpError::transport("pipe closed"), "MCP transport error: pipe closed",
       R"j({"code":-32603,"message":"transport: pipe closed"})j"},
      {McpError::connection("refused"), "MCP connection error: refused",
       R"j({"code":-32603,"message":"transport: refused"})j"},
      {McpError::protocol("bad"), "MCP protocol error: bad", R"j({"code":-32602,"message":"bad"})j"},
      {McpError::transport_protocol("bad"), "MCP protocol error: bad", R"j({"code":-32602,"message":"bad"})j"},
      {McpError::serialization("s"), "MCP serialization error: s",
       R"j({"code":-32700,"message":"Parse error","data":"s"})j"},
      {McpError::json("T \"q\""), "MCP serialization error: T \"q\"",
       R"j({"code":-32700,"message":"Parse error","data":"T \"q\""})j"},
      {McpError::json_rpc(-32601, "Method not found"), "MCP JSON-RPC error: code=-32601 message=Method not found",
       R"j({"code":-32601,"message":"Method not found"})j"},
      {McpError::tool_not_found("t"), "MCP tool not found: t", R"j({"code":-32601,"message":"tool not found: t"})j"},
      {McpError::tool_execution("boom"), "MCP tool execution error: boom",
       R"j({"code":-32000,"message":"tool execution error: boom"})j"},
      {McpError::timeout(30000), "MCP operation timed out after 30000ms",
       R"j({"code":-32603,"message":"timed out after 30000ms"})j"},
      {McpError::timeout(0), "MCP operation timed out after 0ms", R"j({"code":-32603,"message":"timed out after 0ms"})j"},
      {McpError::timeout_after(1500ms), "MCP operation timed out after 1.5s",
       R"j({"code":-32603,"message":"timed out after 1.5s"})j"},
      {McpError::timeout_after(1500us), "MCP operation timed out after 1.5ms",
       R"j({"code":-32603,"message":"timed out after 1.5ms"})j"},
      {McpError::timeout_after(30s), "MCP operation timed out after 30s",
       R"j({"code":-32603,"message":"timed out after 30s"})j"},
      {McpError::not_connected(), "MCP client is not connected", R"j({"code":-32603,"message":"client not connected"})j"},
      {McpError::request_cancelled("r1", "user"), "MCP elicitation cancelled (request_id=r1): user",
       R"j({"code":-32800,"message":"request cancelled (request_id=r1): user","data":{"reason":"user","requestId":"r1"}})j"},
      {McpError::schema_validation("r2", "age missing"), "MCP elicitation schema validation failed (request_id=r2): age missing",
       R"j({"code":-32602,"message":"schema validation failed: age missing","data":{"error":"age missing","requestId":"r2"}})j"},
      {McpError::elicitation_timeout("r3"), "MCP elicitation timed out (request_id=r3)",
       R"j({"code":-32001,"message":"elicitation timed out (request_id=r3)","data":{"requestId":"r3"}})j"},
      {McpError::transport_rebound(3),
       "MCP elicitation transport rebound; 3 pending request(s) failed \xE2\x80\x94 caller must re-issue",
       R"j({"code":-32002,"message":"elicitation transport rebound; 3 request(s) failed","data":{"pendingCount":3}})j"},
      {McpError::transport_rebound(1),
       "MCP elicitation transport rebound; 1 pending request(s) failed \xE2\x80\x94 caller must re-issue",
       R"j({"code":-32002,"message":"elicitation transport rebound; 1 request(s) failed","data":{"pendingCount":1}})j"},
  };
  for (const Case& c : cases) {
    // The kind name is added to the failure message because several rows share the same texts.
    EXPECT_EQ(c.error.to_string(), c.display) << c.error.kind_name();
    EXPECT_EQ(JsonRpcError::from_mcp_error(c.error).to_json(), c.wire) << c.error.kind_name();
  }
}

// Equal display text does not make two errors equal. The comparison also sees the kind, so callers
// can tell the pairs apart even though people reading them cannot.
TEST(McpError, KindsStayApartWhenTheyReadAlike) {
  const McpError a = McpError::protocol("m");
  const McpError b = McpError::transport_protocol("m");
  EXPECT_EQ(a.to_string(), b.to_string());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.kind(), McpError::Kind::Protocol);
  EXPECT_EQ(b.kind(), McpError::Kind::TransportProtocol);
  EXPECT_EQ(McpError::serialization("x").to_string(), McpError::json("x").to_string());
  EXPECT_NE(McpError::serialization("x").kind(), McpError::json("x").kind());
  ASSERT_NE(McpError::json_rpc(7, "m").get<McpError::JsonRpc>(), nullptr);
  // The pointer from get is used within the expression that creates the temporary error. Keeping
  // it for a later statement would leave it pointing into a destroyed object.
  EXPECT_EQ(McpError::json_rpc(7, "m").get<McpError::JsonRpc>()->code, 7);
}

// The position is folded into the message text, since the Json kind is checked here through its
// message alone.
TEST(McpError, FromJsonErrorAddsThePositionWhenThereIsOne) {
  auto failed = json::read("{\"a\":1,}");
  ASSERT_FALSE(failed);
  const McpError positioned = McpError::from_json_error(failed.error());
  EXPECT_EQ(positioned.kind(), McpError::Kind::Json);
  // Column 8 is the closing brace: the comma at column 7 only becomes a trailing one once the
  // brace is seen.
  EXPECT_EQ(positioned.get<McpError::Json>()->message, "trailing comma at line 1 column 8");

  const McpError unpositioned = McpError::from_json_error(json::Error{"invalid length 1", 0, 0});
  EXPECT_EQ(unpositioned.get<McpError::Json>()->message, "invalid length 1");
  EXPECT_EQ(JsonRpcError::from_mcp_error(unpositioned).to_json(),
            R"j({"code":-32700,"message":"Parse error","data":"invalid length 1"})j");
}

// An endpoint quoted in an error loses its credentials before any exit.
TEST(McpError, EndpointSecretsAreMasked) {
  // Both parts of the URL's user info are replaced by a single ***. In the query only the value of
  // api_key is masked, up to the next &, so x=1 survives and the endpoint can still be recognised.
  const McpError e = McpError::connection("cannot reach https://user:pw@mcp.example/rpc?api_key=k1&x=1");
  EXPECT_EQ(e.to_string(), "MCP connection error: cannot reach https://***@mcp.example/rpc?api_key=***&x=1");
  EXPECT_EQ(JsonRpcError::from_mcp_error(e).message, "transport: cannot reach https://***@mcp.example/rpc?api_key=***&x=1");
  const McpError t = McpError::transport("POST http://a:b@h/ failed");
  // The stored field is read directly here, not the display text, so the masking must already be
  // in the error's own data and not just in to_string().
  EXPECT_EQ(t.get<McpError::Transport>()->message, "POST http://***@h/ failed");
  // A message that came with a JSON-RPC code is masked as well. The token value runs to the end of
  // the text, so all of it is replaced.
  const McpError j = McpError::json_rpc(1, "see https://h/?token=abc");
  EXPECT_EQ(j.to_string(), "MCP JSON-RPC error: code=1 message=see https://h/?token=***");
}

}  // namespace

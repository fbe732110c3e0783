// The server core's method dispatch: method selection, initialize and the
// session state it writes; the reply text is compared as the peer sees it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/value/json.hpp"
#include "mcp/server/server_core.hpp"
#include "mcp/support/test_server_handler.hpp"

namespace {

namespace json = quorvel::core::json;
using quorvel::core::Value;
using quorvel::mcp::McpServerCore;
using quorvel::mcp::McpToolInfo;
using quorvel::mcp::ServerSession;
using quorvel::mcp::testing::TestServerHandler;

// Gives the outcome of one dispatch as text, so results and errors compare alike: a result is its
// JSON, an error is the word "error" and then its JSON. A null params pointer stands for a request
// without params.
std::string reply(ServerSession& session, const std::string& method, const char* params = nullptr) {
  return quorvel::mcp::testing::dispatch_reply(session, method, params);
}

// The handler moves into a core of its own, so tests add tools, prompts and resources before
// calling this.
std::shared_ptr<ServerSession> session_over(std::unique_ptr<TestServerHandler> handler) {
  return std::make_shared<ServerSession>(std::make_shared<McpServerCore>(std::move(handler)));
}

TEST(ServerDispatch, MethodSelection) {
  // No initialize is sent here, so the rows also show that these methods answer without one.
  auto session = session_over(std::make_unique<TestServerHandler>());
  struct Case {
    const char* method;
    const char* params;
    const char* expected;
  };
  // ping ignores its params, even an array. An unknown method gives code -32601 with the name
  // echoed as it came, trailing space included. The lists are empty because nothing was added to
  // the handler.
  const Case cases[] = {
      {"ping", nullptr, "{}"},
      {"ping", "[1]", "{}"},
      {"shutdown", nullptr, "null"},
      {"notifications/initialized", nullptr, "null"},
      {"foo/bar", nullptr, R"(error {"code":-32601,"message":"Method not found: foo/bar"})"},
      // Byte for byte: no case folding, no trimming.
      {"Ping", nullptr, R"(error {"code":-32601,"message":"Method not found: Ping"})"},
      {"ping ", nullptr, R"(error {"code":-32601,"message":"Method not found: ping "})"},
      {"", nullptr, R"(error {"code":-32601,"message":"Method not found: "})"},
      {"tools/list", nullptr, R"({"tools":[]})"},
      {"prompts/list", nullptr, R"({"prompts":[]})"},
      {"resources/list", nullptr, R"({"resources":[]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(reply(*session, c.method, c.params), c.expected) << c.method;
}

TEST(ServerDispatch, ShutdownLeavesTheSessionServing) {
  auto session = session_over(std::make_unique<TestServerHandler>());
  // Shutdown replies null and changes nothing the peer can see: the same session still answers a
  // ping and accepts a log level.
  EXPECT_EQ(reply(*session, "shutdown"), "null");
  EXPECT_EQ(reply(*session, "ping"), "{}");
  EXPECT_EQ(reply(*session, "logging/setLevel", R"({"level":"error"})"), "{}");
}

TEST(ServerDispatch, InitializeNegotiatesTheVersion) {
  // This name and version must come back in serverInfo.
  auto session = session_over(std::make_unique<TestServerHandler>("srv", "2.1"));
  struct Case {
    const char* params;
    const char* version;
  };
  // The three listed versions are echoed; anything else gets 2025-06-18 rather than an error. That
  // holds for a later date, a leading space, a number, a null, params that are an array and no
  // params at all.
  const Case cases[] = {
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2030-01-01"})", "2025-06-18"},
      {R"({"protocolVersion":" 2024-11-05"})", "2025-06-18"},
      {R"({"protocolVersion":20241105})", "2025-06-18"},
      {R"({"protocolVersion":null})", "2025-06-18"},
      {"[\"2024-11-05\"]", "2025-06-18"},
      {nullptr, "2025-06-18"},
  };
  // One session is initialized again for each row, so a reply must follow its own params and not a
  // version agreed earlier.
  for (const Case& c : cases) {
    EXPECT_EQ(reply(*session, "initialize", c.params),
              std::string(R"({"capabilities":{},"protocolVersion":")") + c.version +
                  R"(","serverInfo":{"name":"srv","version":"2.1"}})")
        << (c.params ? c.params : "no params");
  }
}

TEST(ServerDispatch, InitializeStoresTheClientCapabilities) {
  auto session = session_over(std::make_unique<TestServerHandler>());
  // Empty until the first initialize, which sets it even when the client sends no capabilities;
  // the stored value is then {}.
  EXPECT_FALSE(session->client_capabilities().has_value());
  // Checks only that the reply opens with a brace, which an error reply would not, as it starts
  // with "error".
  ASSERT_NE(reply(*session, "initialize").rfind("{", 0), std::string::npos);
  ASSERT_TRUE(session->client_capabilities().has_value());
  EXPECT_EQ(json::write(*session->client_capabilities()), "{}");

  reply(*session, "initialize", R"({"capabilities":{"roots":{"listChanged":true}}})");
  EXPECT_EQ(json::write(*session->client_capabilities()), R"({"roots":{"listChanged":true}})");
  // Any value, kept as given; a later initialize replaces it.
  reply(*session, "initialize", R"({"capabilities":[1,"x"]})");
  EXPECT_EQ(json::write(*session->client_capabilities()), R"([1,"x"])");
  // Leaving the capabilities out resets them to {} and does not keep the [1,"x"] stored before.
  reply(*session, "initialize", R"({"protocolVersion":"2024-11-05"})");
  EXPECT_EQ(json::write(*session->client_capabilities()), "{}");
}

TEST(ServerDispatch, InitializeAnnouncesWhatTheHandlerHas) {
  auto tools_only = std::make_unique<TestServerHandler>();
  // A single tool is enough for "tools" to be announced; prompts and resources are then left out
  // of the reply, not sent as empty objects.
  tools_only->add_tool(McpToolInfo{"t", "", Value()}, [](const Value&) { return Value("x"); });
  auto session = session_over(std::move(tools_only));
  EXPECT_EQ(reply(*session, "initialize"),
            R"({"capabilities":{"tools":{"listChanged":false}},"protocolVersion":"2025-06-18",)"
            R"("serverInfo":{"name":"test-server","version":"1.0.0"}})");

  // A second handler is needed, since the first was moved into its session. With one of each kind,
  // all three are announced with their flags false.
  auto everything = std::make_unique<TestServerHandler>();
  everything->add_tool(McpToolInfo{"t", "", Value()}, [](const Value&) { return Value("x"); });
  everything->add_prompt({"p", "", {}}, [](const Value&) { return Value("x"); });
  everything->add_resource({"mem://a", "a", std::nullopt, std::nullopt}, "x");
  // Replaces the tools-only session, so the reply below comes from the new handler.
  session = session_over(std::move(everything));
  // Never logging or completions, whatever the handler offers.
  EXPECT_EQ(reply(*session, "initialize"),
            R"({"capabilities":{"prompts":{"listChanged":false},"resources":{"listChanged":false,"subscribe":false},)"
            R"("tools":{"listChanged":false}},"protocolVersion":"2025-06-18",)"
            R"("serverInfo":{"name":"test-server","version":"1.0.0"}})");
}

}  // namespace

// The MCP client over a scripted transport: ids, the reply rules, the
// time-out, the handshake and the mapping of tool-call errors.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/async/clock.hpp"
#include "common/async/notifier.hpp"
#include "core/value/json.hpp"
#include "mcp/client/client.hpp"

namespace {

namespace asio = boost::asio;
namespace json = quorvel::core::json;
using quorvel::Err;
using quorvel::Result;
using quorvel::common::async::ManualClock;
using quorvel::core::Value;
using quorvel::mcp::ClientTransport;
using quorvel::mcp::McpClient;
using quorvel::mcp::McpClientOptions;
using quorvel::mcp::McpError;
using quorvel::mcp::McpTask;

// Answers each send with the next scripted reply; an empty script leaves
// the exchange waiting until it is cancelled.
struct ScriptedTransport : ClientTransport {
  // Each send takes one entry from the front. An Err entry plays a transport failure.
  std::deque<Result<std::string, McpError>> replies;
  std::vector<std::string> sent;
  // Kept apart from sent, so a test can tell a notification from a request that expects an answer.
  std::vector<std::string> one_way;
  bool closed = false;
  // Nothing notifies this, so a send that waits on it ends only through cancellation, which is how
  // the time-out tests get a silent server.
  quorvel::common::async::Notifier never;

  McpTask<std::string> send(std::string message) override {
    // Recorded before the script is consulted, so a request that never gets an answer is still
    // listed.
    sent.push_back(std::move(message));
    if (replies.empty()) {
      co_await never.notified();
      co_return Err(McpError::connection("cancelled"));
    }
    // The reply must be moved out first, because pop_front destroys the element.
    auto r = std::move(replies.front());
    replies.pop_front();
    co_return r;
  }
  // It fails on purpose after recording, so a handshake that succeeds cannot have depended on this
  // result.
  McpTask<void> send_one_way(std::string message) override {
    one_way.push_back(std::move(message));
    co_return Err(McpError::connection("nobody listens"));
  }
  McpTask<void> close() override {
    closed = true;
    co_return Result<void, McpError>();
  }
  void reply(std::string text) { replies.emplace_back(std::move(text)); }
};

// Drives one task on the test's own thread without real waiting. An empty optional means that the
// task is still suspended; a filled one holds the task's own success or error. Pass a clock only
// when the task is expected to run into its time-out.
template <class T>
std::optional<Result<T, McpError>> run(asio::io_context& io, McpTask<T> task, ManualClock* clock = nullptr) {
  std::optional<Result<T, McpError>> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); }, asio::detached);
  // An io_context that has run out of work is stopped, and poll would then do nothing. The fixture
  // reuses one context for many calls, so each call restarts it.
  io.restart();
  io.poll();
  if (!out && clock != nullptr) {
    // An hour is far beyond the default time-out of 30000 ms, so one step is enough. The second
    // poll then lets the expired timer resume the task.
    clock->advance(std::chrono::hours(1));
    io.restart();
    io.poll();
  }
  return out;
}

// The member order matters. The client is built from the clock and the transport, so they come
// first. The context comes last and is therefore destroyed first, taking any suspended coroutine
// with it while the client still exists.
struct Fixture {
  ManualClock clock;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  McpClient client{transport, McpClientOptions{.clock = &clock}};
  asio::io_context io;
};

TEST(McpClient, NumbersRequestsAndAppliesTheReplyRules) {
  Fixture f;
  // A null expected text stands for a JSON error, where only the kind is checked and not the
  // parser's wording.
  struct Case {
    const char* reply;
    const char* expected;  // result JSON or "error <display>"
  };
  // When a reply carries both a result and an error, the error wins. A null result counts as
  // missing, the same as no result member at all.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"result":{"a":1}})", R"({"a":1})"},
      // Ids are not compared.
      {R"({"jsonrpc":"2.0","id":7,"result":3})", "3"},
      {R"({"jsonrpc":"2.0","id":3,"result":1,"error":{"code":-32000,"message":"m","data":1}})",
       "error MCP JSON-RPC error: code=-32000 message=m"},
      {R"({"jsonrpc":"2.0","id":4,"result":null})", "error MCP protocol error: response missing result"},
      {R"({"jsonrpc":"2.0","id":5})", "error MCP protocol error: response missing result"},
      {"not json", nullptr},
  };
  // One client serves all the cases, so its ids climb from 1 to 6 whether or not a reply was
  // accepted.
  for (const Case& c : cases) {
    f.transport->reply(c.reply);
    auto out = run(f.io, f.client.request("x/y", std::nullopt));
    ASSERT_TRUE(out.has_value());
    if (c.expected == nullptr) {
      ASSERT_FALSE(*out);
      EXPECT_EQ(out->error().kind(), McpError::Kind::Json) << out->error().to_string();
    } else if (*out) {
      EXPECT_EQ(json::write(**out), c.expected);
    } else {
      EXPECT_EQ("error " + out->error().to_string(), c.expected);
    }
  }
  ASSERT_EQ(f.transport->sent.size(), 6U);
  // Absent params leave the member out altogether; they are not sent as null.
  EXPECT_EQ(f.transport->sent[0], R"({"jsonrpc":"2.0","method":"x/y","id":1})");
  EXPECT_EQ(f.transport->sent[5], R"({"jsonrpc":"2.0","method":"x/y","id":6})");
  // A transport failure passes unchanged and still uses up its id.
  f.transport->replies.emplace_back(Err(McpError::connection("EOF while reading headers")));
  auto failed = run(f.io, f.client.ping());
  EXPECT_EQ(failed->error(), McpError::connection("EOF while reading headers"));
  f.transport->reply(R"({"jsonrpc":"2.0","id":8,"result":{}})");
  EXPECT_TRUE(*run(f.io, f.client.ping()));
  // The failed ping took id 7, so this one carries 8.
  EXPECT_EQ(f.transport->sent.back(), R"({"jsonrpc":"2.0","method":"ping","id":8})");

  // A second client starts again at 1.
  Fixture g;
  g.transport->reply(R"({"jsonrpc":"2.0","id":1,"result":{}})");
  run(g.io, g.client.ping());
  EXPECT_EQ(g.transport->sent[0], R"({"jsonrpc":"2.0","method":"ping","id":1})");
}

TEST(McpClient, TimesOutOnTheInjectedClock) {
  Fixture f;
  // The script is empty, so the ping hangs until run moves the clock.
  auto out = run(f.io, f.client.ping(), &f.clock);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->error(), McpError::timeout(30000));
  EXPECT_EQ(out->error().to_string(), "MCP operation timed out after 30000ms");

  ManualClock clock;
  auto transport = std::make_shared<ScriptedTransport>();
  // A time-out past the clock's range still has a deadline: 30 years on.
  clock.advance(std::chrono::hours(1));
  // nanoseconds::max() is about 292 years. Adding it to a clock that has already moved could
  // overflow, so the client has to cap the wait.
  McpClient patient(transport, McpClientOptions{.timeout = std::chrono::nanoseconds::max(), .clock = &clock});
  asio::io_context io;
  // Spawned by hand instead of through run, because the clock has to move in two steps with a look
  // at the result in between.
  std::optional<Result<void, McpError>> result;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result.emplace(co_await patient.ping()); }, asio::detached);
  // This poll starts the ping, so that its deadline counts from the present clock reading, before
  // the large steps.
  io.poll();
  // 29 years of 365 days is 10585 days, short of the 30-year deadline at 10950.
  clock.advance(std::chrono::hours(24 * 365 * 29));
  io.restart();
  io.poll();
  EXPECT_FALSE(result.has_value());
  // Another 366 days makes 10951, one day past the deadline.
  clock.advance(std::chrono::hours(24 * 366));
  io.restart();
  io.poll();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->error().kind(), McpError::Kind::Timeout);

  McpClient hasty(transport, McpClientOptions{.timeout = std::chrono::nanoseconds(0), .clock = &clock});
  asio::io_context io2;
  // No clock is passed, so a zero time-out must expire without any time going by.
  auto zero = run(io2, hasty.ping());
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->error(), McpError::timeout(0));
}

TEST(McpClient, InitializeHandshake) {
  // The full text is compared, including the order of the members. The id is 1 because each case
  // below gets a new client.
  const char* sent_first =
      R"({"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"quorvel-mcp",)"
      R"("version":"4.46.0"},"protocolVersion":"2025-06-18"},"id":1})";
  struct Case {
    const char* result;
    const char* expected;  // name/version/tools-capability or "error <display>"
  };
  // The version must be a string from the supported list, and an older one is accepted. Server
  // details are lenient: a name that is not a string becomes "unknown" and a missing version
  // "0.0.0". An empty name is kept, hence the leading space in the third expectation.
  const Case cases[] = {
      {R"({"protocolVersion":"2024-11-05","serverInfo":{"name":"s","version":"1"},"capabilities":{"tools":{}}})",
       "s 1 tools"},
      {R"({"protocolVersion":"2025-06-18","serverInfo":{"name":5},"capabilities":"x"})", "unknown 0.0.0 -"},
      {R"({"protocolVersion":"2025-03-26","serverInfo":{"name":""}})", " 0.0.0 -"},
      {R"({"protocolVersion":"2025-06-19"})",
       "error MCP protocol error: server negotiated unsupported protocolVersion '2025-06-19'; this client supports: "
       "2024-11-05, 2025-03-26, 2025-06-18"},
      {R"({"protocolVersion":20250618})",
       "error MCP protocol error: initialize response missing 'protocolVersion' (handshake not negotiated)"},
      {R"([1])", "error MCP protocol error: initialize response missing 'protocolVersion' (handshake not negotiated)"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.transport->reply(std::string(R"({"jsonrpc":"2.0","id":1,"result":)") + c.result + "}");
    auto out = run(f.io, f.client.initialize());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(f.transport->sent.at(0), sent_first);
    if (*out) {
      const std::string got = (*out)->name + " " + (*out)->version + " " +
                              ((*out)->capabilities.tools ? "tools" : "-");
      EXPECT_EQ(got, c.expected);
      // The notification goes one-way; its failure is ignored.
      ASSERT_EQ(f.transport->one_way.size(), 1U);
      // A notification carries no id, since no reply is due.
      EXPECT_EQ(f.transport->one_way[0], R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    } else {
      EXPECT_EQ("error " + out->error().to_string(), c.expected);
      // A server that failed the negotiation must not be told that the client is initialized.
      EXPECT_TRUE(f.transport->one_way.empty());
    }
  }
}

TEST(McpClient, ListsCallsAndReads) {
  Fixture f;
  // Each reply says id 1 while the requests count up to 11, which works because the client does
  // not match ids.
  auto reply = [&](const char* result) {
    f.transport->reply(std::string(R"({"jsonrpc":"2.0","id":1,"result":)") + result + "}");
  };
  // The second tool lacks a schema and has an unknown member "x"; neither makes the list fail.
  reply(R"({"tools":[{"name":"a","inputSchema":{"type":"object"}},{"name":"b","x":1}]})");
  auto tools = run(f.io, f.client.list_tools());
  ASSERT_TRUE(*tools);
  ASSERT_EQ((*tools)->size(), 2U);
  EXPECT_EQ((**tools)[0].name, "a");
  EXPECT_EQ(f.transport->sent.back(), R"({"jsonrpc":"2.0","method":"tools/list","id":1})");
  // A result without tools, or one that is not an object, reads as an empty list.
  for (const char* empty : {"{}", "\"x\""}) {
    reply(empty);
    EXPECT_TRUE((*run(f.io, f.client.list_tools()))->empty()) << empty;
  }
  // Once the tools member is there it must be well formed: a null, or an entry without a name,
  // fails the whole call.
  for (const char* bad : {R"({"tools":null})", R"({"tools":[{"description":"no name"}]})"}) {
    reply(bad);
    auto out = run(f.io, f.client.list_tools());
    ASSERT_FALSE(*out) << bad;
    EXPECT_EQ(out->error().kind(), McpError::Kind::Json) << bad;
  }
  reply(R"({"resources":[{"uri":"mem://a","name":"a","mimeType":"text/plain"}]})");
  auto resources = run(f.io, f.client.list_resources());
  ASSERT_TRUE(*resources);
  EXPECT_EQ((**resources).at(0).uri, "mem://a");

  reply(R"({"content":[],"isError":true})");
  // Arguments are passed on as given, even an array. A result with isError set still comes back as
  // a success, so the caller has to look at that flag.
  auto called = run(f.io, f.client.call_tool("t", *json::read(R"([1,"a"])")));
  ASSERT_TRUE(*called);
  EXPECT_EQ(json::write(**called), R"({"content":[],"isError":true})");
  // Six list calls came before this one, so its id is 7.
  EXPECT_EQ(f.transport->sent.back(),
            R"({"jsonrpc":"2.0","method":"tools/call","params":{"arguments":[1,"a"],"name":"t"},"id":7})");
  struct Case {
    int code;
    const char* expected;
  };
  // Only -32601 is read as an unknown tool, and its text adds the tool name. The other two codes
  // become execution errors that keep just the server's message.
  for (const Case& c : {Case{-32601, "MCP tool not found: t: m"}, Case{-32602, "MCP tool execution error: m"},
                        Case{-32000, "MCP tool execution error: m"}}) {
    f.transport->reply(R"({"jsonrpc":"2.0","id":1,"error":{"code":)" + std::to_string(c.code) +
                       R"(,"message":"m"}})");
    auto out = run(f.io, f.client.call_tool("t", Value()));
    ASSERT_FALSE(*out);
    EXPECT_EQ(out->error().to_string(), c.expected);
  }
  reply(R"({"contents":[]})");
  auto read = run(f.io, f.client.read_resource("mem://a"));
  EXPECT_EQ(json::write(**read), R"({"contents":[]})");
  // The three failed tool calls used ids 8 to 10, which leaves 11 here.
  EXPECT_EQ(f.transport->sent.back(), R"({"jsonrpc":"2.0","method":"resources/read","params":{"uri":"mem://a"},"id":11})");
  EXPECT_TRUE(*run(f.io, f.client.close()));
  // Closing the client has to reach the transport, not just end the client's own work.
  EXPECT_TRUE(f.transport->closed);
}

}  // namespace

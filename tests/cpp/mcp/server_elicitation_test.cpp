// The server core's elicitation routes: "elicitation/result" and
// "elicitation/cancel" resolve the session's pending elicitations, and
// initialize announces elicitation only while a transport is bound.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/log.hpp"
#include "core/value/json.hpp"
#include "mcp/advanced/elicitation.hpp"
#include "mcp/server/server_core.hpp"
#include "mcp/support/test_server_handler.hpp"

namespace {

namespace asio = boost::asio;
namespace json = quorvel::core::json;
using quorvel::Result;
using quorvel::core::Value;
using quorvel::mcp::ElicitationSystem;
using quorvel::mcp::JsonRpcRequest;
using quorvel::mcp::McpError;
using quorvel::mcp::McpServerCore;
using quorvel::mcp::ServerSession;
using quorvel::mcp::testing::dispatch_reply;
using quorvel::mcp::testing::TestServerHandler;
using Outcome = Result<Value, McpError>;

// The send callback records the id of each outgoing request and reports success, so an elicitation
// stays pending until a test answers it through the session. The session gets the same
// ElicitationSystem that ask() waits on, which is how a dispatched reply reaches the waiting
// coroutine. Member order matters: the session's initializer reads elicitation, and io, declared
// last, is destroyed first, so suspended coroutines go while the system they use still exists.
struct ElicitingSession {
  std::vector<std::string> sent;
  std::shared_ptr<ElicitationSystem> elicitation = std::make_shared<ElicitationSystem>(
      [this](JsonRpcRequest r) -> asio::awaitable<Result<void, McpError>> {
        // The id is dereferenced without a check, so each request sent here must carry one, and it
        // must be a string.
        sent.push_back(r.id->as_string());
        co_return Result<void, McpError>();
      });
  std::shared_ptr<ServerSession> session = std::make_shared<ServerSession>(
      std::make_shared<McpServerCore>(std::make_unique<TestServerHandler>()), elicitation);
  asio::io_context io;

  // Starts one elicitation and returns before it is answered. The shared optional stays empty
  // while the coroutine waits and is filled when it finishes. Draining here runs the coroutine up
  // to its wait, so the new id is already the last entry of sent when ask() returns.
  std::shared_ptr<std::optional<Outcome>> ask() {
    auto out = std::make_shared<std::optional<Outcome>>();
    // The lambda is handed to co_spawn uncalled so that its captures live as long as the
    // coroutine; calling it here would destroy them at the first suspension.
    asio::co_spawn(
        io,
        [this, out]() -> asio::awaitable<void> {
          out->emplace(co_await elicitation->request_input("p", std::nullopt, std::chrono::seconds(60)));
        },
        asio::detached);
    drain();
    return out;
  }
  // Runs only the handlers that are ready and never waits for a timer. A poll that runs out of
  // work leaves the context stopped, and without restart() the next poll would return at once and
  // run nothing.
  void drain() {
    io.restart();
    io.poll();
  }
  std::string reply(const char* method, const char* params) { return dispatch_reply(*session, method, params); }
};

TEST(ServerElicitation, ParameterChecks) {
  ElicitingSession s;
  struct Case {
    const char* method;
    const char* params;
    const char* expected;
  };
  // Absent params and a JSON null get the same error, while an array or a string counts as params
  // and fails on requestId instead. A well-formed but unknown id is no error: the reply says
  // delivered or cancelled is false.
  const Case cases[] = {
      {"elicitation/result", nullptr, R"(error {"code":-32602,"message":"elicitation/result requires params"})"},
      {"elicitation/result", "null", R"(error {"code":-32602,"message":"elicitation/result requires params"})"},
      {"elicitation/result", "[1]", R"(error {"code":-32602,"message":"elicitation/result missing requestId"})"},
      {"elicitation/result", R"({"requestId":5})",
       R"(error {"code":-32602,"message":"elicitation/result missing requestId"})"},
      {"elicitation/result", R"({"requestId":"x","content":1})", R"({"delivered":false,"requestId":"x"})"},
      {"elicitation/cancel", nullptr, R"(error {"code":-32602,"message":"elicitation/cancel requires params"})"},
      {"elicitation/cancel", "\"x\"", R"(error {"code":-32602,"message":"elicitation/cancel missing requestId"})"},
      {"elicitation/cancel", R"({"requestId":5})",
       R"(error {"code":-32602,"message":"elicitation/cancel missing requestId"})"},
      {"elicitation/cancel", R"({"requestId":"x"})", R"({"cancelled":false,"requestId":"x"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.reply(c.method, c.params), c.expected) << c.method << " " << (c.params ? c.params : "no params");
  }
}

TEST(ServerElicitation, ResultDeliversTheContentOnce) {
  auto sink = quorvel::common::log::CaptureSink::install();
  ElicitingSession s;
  auto out = s.ask();
  ASSERT_EQ(s.sent.size(), 1U);
  const std::string id = s.sent[0];
  const std::string params = R"({"requestId":")" + id + R"(","content":{"name":"Ada"}})";
  EXPECT_EQ(s.reply("elicitation/result", params.c_str()), R"({"delivered":true,"requestId":")" + id + R"("})");
  // The coroutine resumes on io, so out is filled only once the context is polled again after the
  // reply.
  s.drain();
  // The first test asks whether the coroutine finished, the second whether its Result holds a
  // value.
  ASSERT_TRUE(out->has_value() && **out);
  EXPECT_EQ(json::write(***out), R"({"name":"Ada"})");
  EXPECT_TRUE(sink->find("elicitation/result for unknown or already-resolved request").empty());
  // The first answer used up the pending entry, so the same params now find nothing, and this is
  // the reply that leaves the one debug record.
  EXPECT_EQ(s.reply("elicitation/result", params.c_str()), R"({"delivered":false,"requestId":")" + id + R"("})");
  const auto unknown = sink->find("elicitation/result for unknown or already-resolved request");
  ASSERT_EQ(unknown.size(), 1U);
  EXPECT_EQ(unknown[0].level, quorvel::common::log::Level::Debug);

  // Without content the answer is null.
  out = s.ask();
  // The second ask() appended a second id; at(1) throws if no request was sent.
  const std::string bare = R"({"requestId":")" + s.sent.at(1) + R"("})";
  EXPECT_EQ(s.reply("elicitation/result", bare.c_str()), R"({"delivered":true,"requestId":")" + s.sent[1] + R"("})");
  s.drain();
  ASSERT_TRUE(out->has_value() && **out);
  EXPECT_TRUE((***out).is_null());
}

TEST(ServerElicitation, CancelUsesTheClientsReasonOrItsOwn) {
  ElicitingSession s;
  struct Case {
    // Starts with its own comma because it is spliced in after requestId: the third case yields
    // {"requestId":"<id>","reason":7}.
    const char* reason_member;  // appended to the params object
    const char* reason;
  };
  // Only a string reason is taken over. An absent, numeric or null one falls back to the default
  // text without failing the request.
  const Case cases[] = {
      {"", "client cancelled"},
      {R"(,"reason":"closed the dialog")", "closed the dialog"},
      {R"(,"reason":7)", "client cancelled"},
      {R"(,"reason":null)", "client cancelled"},
  };
  for (const Case& c : cases) {
    // Each round needs a fresh elicitation, since a cancelled id cannot be cancelled again.
    auto out = s.ask();
    const std::string id = s.sent.back();
    const std::string params = R"({"requestId":")" + id + "\"" + c.reason_member + "}";
    EXPECT_EQ(s.reply("elicitation/cancel", params.c_str()), R"({"cancelled":true,"requestId":")" + id + R"("})");
    s.drain();
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ((**out).error(), McpError::request_cancelled(id, c.reason)) << c.reason_member;
  }
}

TEST(ServerElicitation, InitializeAnnouncesElicitationWhileATransportIsBound) {
  ElicitingSession s;
  const char* announced =
      R"({"capabilities":{"elicitation":{}},"protocolVersion":"2025-06-18",)"
      R"("serverInfo":{"name":"test-server","version":"1.0.0"}})";
  EXPECT_EQ(s.reply("initialize", nullptr), announced);
  // Acts on the system the session shares, so the same session's next initialize already omits the
  // entry: the capabilities are worked out per request, not fixed at construction.
  s.elicitation->unbind_transport();
  EXPECT_EQ(s.reply("initialize", nullptr),
            R"({"capabilities":{},"protocolVersion":"2025-06-18","serverInfo":{"name":"test-server","version":"1.0.0"}})");
  // A session made without one has its own, unbound.
  ServerSession plain(std::make_shared<McpServerCore>(std::make_unique<TestServerHandler>()));
  EXPECT_FALSE(plain.elicitation().has_transport());
  EXPECT_EQ(plain.elicitation().pending_count(), 0U);
}

}  // namespace

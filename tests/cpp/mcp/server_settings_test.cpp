// The server core's completion and logging-level methods, and many requests
// on one session at once.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/value/json.hpp"
#include "mcp/server/server_core.hpp"
#include "mcp/support/test_server_handler.hpp"

namespace {

namespace json = quorvel::core::json;
using quorvel::core::Value;
using quorvel::mcp::McpCompletion;
using quorvel::mcp::McpLogLevel;
using quorvel::mcp::McpServerCore;
using quorvel::mcp::McpTask;
using quorvel::mcp::ServerSession;
using quorvel::mcp::testing::dispatch_reply;
using quorvel::mcp::testing::TestServerHandler;

// Answers every completion with `answer` and records what it was asked.
class Completer : public TestServerHandler {
 public:
  // The answer is fixed here, so each expected result needs a Completer of its own.
  explicit Completer(McpCompletion answer) : answer_(std::move(answer)) {}
  // Both parameters are taken by value, so the coroutine owns them. What was asked is noted as
  // JSON text, separated by one space, for the test to compare after the reply.
  McpTask<McpCompletion> complete(Value reference, Value argument) override {
    asked_ = json::write(reference) + " " + json::write(argument);
    co_return answer_;
  }
  std::string asked_;

 private:
  McpCompletion answer_;
};

// Gives v0 up to v(n-1), so a list cut short can be recognized by its last entry.
std::vector<std::string> numbered(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("v" + std::to_string(i));
  return out;
}

// Writes by hand the JSON array that numbered(n) should become, so the expected text does not
// depend on the writer being tested. Every entry but the first brings its own comma: n = 3 gives
// ["v0","v1","v2"] and n = 0 gives [].
std::string values_text(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? ",\"v" : "\"v") + std::to_string(i) + "\"";
  return "[" + out + "]";
}

TEST(ServerSettings, CompletionParameters) {
  ServerSession session(std::make_shared<McpServerCore>(std::make_unique<TestServerHandler>()));
  struct Case {
    const char* params;
    const char* expected;
  };
  // The checks run in order: params, then ref, then argument. An array is accepted as params but
  // has no members, so it fails at ref.
  const Case cases[] = {
      {nullptr, R"(error {"code":-32602,"message":"completion/complete requires params"})"},
      {R"({"argument":{}})", R"(error {"code":-32602,"message":"completion/complete requires params.ref"})"},
      {"[1,2]", R"(error {"code":-32602,"message":"completion/complete requires params.ref"})"},
      {R"({"ref":{}})", R"(error {"code":-32602,"message":"completion/complete requires params.argument"})"},
      // A null ref is present; the handler without completions then answers.
      {R"({"ref":null,"argument":null})", R"(error {"code":-32601,"message":"Method not found: completion/complete"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dispatch_reply(session, "completion/complete", c.params), c.expected) << (c.params ? c.params : "none");
  }
}

TEST(ServerSettings, CompletionResult) {
  struct Case {
    McpCompletion answer;
    std::string expected;
  };
  const std::string hundred = values_text(100);
  // At most 100 values are sent. From 150 the first 100 remain and hasMore is set to true; exactly
  // 100 are not cut, so hasMore stays out unless the handler gave it. The initializers are values,
  // total and hasMore, and the last two are written only when set.
  const Case cases[] = {
      {{numbered(150), std::nullopt, std::nullopt}, R"({"completion":{"hasMore":true,"values":)" + hundred + "}}"},
      // The cut says there is more, whatever the handler said.
      {{numbered(150), 150, false}, R"({"completion":{"hasMore":true,"total":150,"values":)" + hundred + "}}"},
      {{numbered(100), std::nullopt, std::nullopt}, R"({"completion":{"values":)" + hundred + "}}"},
      {{numbered(3), std::nullopt, std::nullopt}, R"({"completion":{"values":["v0","v1","v2"]}})"},
      {{numbered(3), 9, false}, R"({"completion":{"hasMore":false,"total":9,"values":["v0","v1","v2"]}})"},
      {{{}, 0, std::nullopt}, R"({"completion":{"total":0,"values":[]}})"},
      // A total past the JSON integers reads as the largest one, never negative.
      {{{}, std::numeric_limits<std::uint64_t>::max(), std::nullopt},
       R"({"completion":{"total":9223372036854775807,"values":[]}})"},
  };
  for (const Case& c : cases) {
    auto handler = std::make_unique<Completer>(c.answer);
    // Taken before the handler is moved away. It stays valid because the session keeps the core,
    // and with it the handler, alive for the rest of the round.
    Completer* seen = handler.get();
    ServerSession session(std::make_shared<McpServerCore>(std::move(handler)));
    // The reference is an object and the argument a plain string, to show that both reach the
    // handler as they were sent.
    EXPECT_EQ(dispatch_reply(session, "completion/complete", R"({"ref":{"type":"ref/prompt"},"argument":"a"})"),
              c.expected);
    EXPECT_EQ(seen->asked_, R"({"type":"ref/prompt"} "a")");
  }
}

TEST(ServerSettings, LoggingLevel) {
  ServerSession session(std::make_shared<McpServerCore>(std::make_unique<TestServerHandler>()));
  EXPECT_EQ(session.log_level(), McpLogLevel::Info);
  // Must stay in the order of McpLogLevel, since the loop compares each index with the enum's
  // number, from 0 for debug to 7 for emergency. The loop ends on emergency, and the last check of
  // this test relies on that level still being set.
  const char* names[] = {"debug", "info", "notice", "warning", "error", "critical", "alert", "emergency"};
  for (int severity = 0; severity < 8; ++severity) {
    const std::string params = std::string(R"({"level":")") + names[severity] + "\"}";
    EXPECT_EQ(dispatch_reply(session, "logging/setLevel", params.c_str()), "{}");
    EXPECT_EQ(static_cast<int>(session.log_level()), severity) << names[severity];
  }

  // Only an unknown name gets this list; a missing or non-string level gets the shorter message.
  const std::string expected_tail = "; expected one of debug, info, notice, warning, error, critical, alert, emergency";
  struct Case {
    const char* params;
    std::string message;
  };
  // Names are matched exactly, with no change of case and no trimming. The messages are written as
  // they appear inside the JSON reply, so they are escaped twice in the last case: the quote in
  // a"b becomes \" in the message, and that becomes \\\" in the reply.
  const Case refusals[] = {
      {nullptr, "logging/setLevel requires params.level"},
      {R"({"level":3})", "logging/setLevel requires params.level"},
      {R"(["debug"])", "logging/setLevel requires params.level"},
      {R"({"level":"Debug"})", R"(unknown logging level \"Debug\")" + expected_tail},
      {R"({"level":" info"})", R"(unknown logging level \" info\")" + expected_tail},
      {R"({"level":"a\"b\n"})", R"(unknown logging level \"a\\\"b\\n\")" + expected_tail},
  };
  for (const Case& c : refusals) {
    EXPECT_EQ(dispatch_reply(session, "logging/setLevel", c.params),
              R"(error {"code":-32602,"message":")" + c.message + "\"}")
        << (c.params ? c.params : "none");
  }
  // A refusal leaves the level as it was.
  EXPECT_EQ(session.log_level(), McpLogLevel::Emergency);
}

// Requests of one session from several threads at once: every one answers,
// each subscription lands once and the level is one of those written.
TEST(ServerSettings, ConcurrentRequestsOnOneSession) {
  ServerSession session(std::make_shared<McpServerCore>(std::make_unique<TestServerHandler>()));
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the counts are read after the joins, so no lock
  // is needed.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because every thread is joined before the test returns.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // 200 rounds over 50 uris make each thread subscribe to each uri four times, and eight
        // threads repeat that, so the final count of 50 shows that duplicates merge even when they
        // race.
        const std::string uri = R"({"uri":"mem://)" + std::to_string(i % 50) + "\"}";
        if (dispatch_reply(session, "resources/subscribe", uri.c_str()) != "{}") ++failures[t];
        // Odd threads write error and even ones debug, so either may be the last to land, but no
        // third value can.
        if (dispatch_reply(session, "logging/setLevel", t % 2 ? R"({"level":"error"})" : R"({"level":"debug"})") !=
            "{}") {
          ++failures[t];
        }
        // Only the start of the reply is compared, which is enough to tell a result from an error.
        if (dispatch_reply(session, "initialize").rfind(R"({"capabilities":{})", 0) != 0) ++failures[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  EXPECT_EQ(session.subscriptions().size(), 50u);
  EXPECT_TRUE(session.log_level() == McpLogLevel::Error || session.log_level() == McpLogLevel::Debug);
  // The initialize requests carried no params, and the session then holds an empty object as the
  // client's capabilities.
  EXPECT_EQ(json::write(*session.client_capabilities()), "{}");
}

}  // namespace

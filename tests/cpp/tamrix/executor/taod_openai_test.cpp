// One run end to end through the LLM client and a local fake that speaks
// the OpenAI chat-completions form: tool definitions go out, the model's
// tool calls come back, their results go out on the next request, and the
// token counts are those of the final reply.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/value/json.hpp"
#include "tamrix/executor/taod_fixtures.hpp"
#include "tamrix/llm/client_fixtures.hpp"

namespace quorvel::tamrix::executor {
namespace {

using namespace testing;
using llm::testing::reply;
using llm::testing::run;

// The arguments field is JSON text held inside a JSON string, so it has to be parsed a second time
// to reach q. This single reply asks for two calls, one to a registered tool and one to a name the
// registry lacks, so the loop must answer both before it asks the model again.
constexpr const char* kToolTurn =
    R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[)"
    R"({"id":"call_1","type":"function","function":{"name":"echo","arguments":"{\"q\":\"paris\"}"}},)"
    R"({"id":"call_2","type":"function","function":{"name":"missing","arguments":"{}"}}]},)"
    R"("finish_reason":"tool_calls"}],"usage":{"prompt_tokens":5,"completion_tokens":7,"total_tokens":12}})";
// Carries text beside its tool call, and that text must not be taken for the final answer. The
// usage numbers differ in each reply, so the totals checked below show which reply they came from.
constexpr const char* kSecondToolTurn =
    R"({"choices":[{"message":{"role":"assistant","content":"checking","tool_calls":[)"
    R"({"id":"call_3","type":"function","function":{"name":"echo","arguments":"{}"}}]},)"
    R"("finish_reason":"tool_calls"}],"usage":{"prompt_tokens":11,"completion_tokens":13,"total_tokens":24}})";
constexpr const char* kFinal =
    R"({"choices":[{"message":{"role":"assistant","content":"Paris it is"},"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":17,"completion_tokens":19,"total_tokens":36}})";

TEST(TaodOpenAi, ARunThroughTheClient) {
  net::testing::FakeHttpServer server;
  // Replies are handed out in script order, one per request. Two tool turns and a final text
  // therefore make three requests and three iterations.
  server.script({reply(200, kToolTurn), reply(200, kSecondToolTurn), reply(200, kFinal)});
  auto client = std::make_shared<llm::LlmClient>(
      llm::testing::client_for(llm::LlmProvider::OpenAI, server.url("/v1"), "sk-test"));
  TaodConfig c = config();
  c.model = "gpt-4o";
  c.system_prompt = "";
  // Only echo is registered, which is what turns the call to "missing" into an error result while
  // the run itself goes on.
  TaodRunner runner(c, client, registry({echo_tool()}), std::make_shared<SessionMemory>());
  auto result = run(runner.run_loop("weather?"));
  // Must stop the test on failure, because the lines after it dereference the result.
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->final_response, "Paris it is");
  EXPECT_EQ(result->iterations, 3u);
  // Names stay in call order across turns: two from the first reply, one from the second. The
  // unknown tool is listed too, though nothing ran for it.
  EXPECT_EQ(result->tool_calls, (std::vector<std::string>{"echo", "missing", "echo"}));
  // Sums over the run would be 5 + 11 + 17 = 33 prompt tokens and 7 + 13 + 19 = 39 completion
  // tokens, so 17 and 19 can only be the last reply's own counts.
  EXPECT_EQ(result->prompt_tokens, 17u);
  EXPECT_EQ(result->completion_tokens, 19u);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The bodies are parsed and written again before comparing, so spacing and key order on the wire
  // don't matter. The expected texts have their keys in alphabetical order, as the writer gives
  // them.
  auto first = core::json::read(requests[0].body);
  ASSERT_TRUE(first);
  // The empty system prompt is a turn of its own, then the goal.
  EXPECT_EQ(core::json::write(*first->as_object()->get("messages")),
            R"([{"content":"","role":"system"},{"content":"weather?","role":"user"}])");
  EXPECT_EQ(core::json::write(*first->as_object()->get("tools")),
            R"([{"function":{"description":"a test tool","name":"echo","parameters":{"properties":{},"required":[],)"
            R"("type":"object"}},"type":"function"}])");
  // The second request carries both results, the unknown tool's as its error.
  auto second = core::json::read(requests[1].body);
  ASSERT_TRUE(second);
  const core::Array& messages = *second->as_object()->get("messages")->as_array();
  // System and user turns, the assistant turn that asked for the tools, then one result per call
  // make five. The results sit at indexes 3 and 4 in call order, each tied to its call by
  // tool_call_id.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(core::json::write(messages[3]), R"({"content":"{\"q\":\"paris\"}","role":"tool","tool_call_id":"call_1"})");
  EXPECT_EQ(core::json::write(messages[4]), R"({"content":"tool not found: missing","role":"tool","tool_call_id":"call_2"})");
}

}  // namespace
}  // namespace quorvel::tamrix::executor

namespace quorvel::tamrix::executor {
namespace {

using namespace std::chrono_literals;
using llm::testing::reply;
using llm::testing::run;

// Checks the time limit on both entry points, run_loop and start_stream, with the same final
// assertions, so the two must word the timeout alike.
TEST(TaodOpenAi, ASlowModelTimesTheRunOut) {
  for (bool streaming : {false, true}) {
    net::testing::FakeHttpServer server;
    auto slow = reply(200, kFinal);
    // Longer than the 2500ms bound checked below, so a run that waited for the reply instead of
    // cutting it off at 100ms would fail.
    slow.delay = 3s;
    server.script({slow});
    auto client = std::make_shared<llm::LlmClient>(
        llm::testing::client_for(llm::LlmProvider::OpenAI, server.url("/v1"), "sk-test"));
    TaodConfig c = testing::config(10, 100ms);
    c.model = "gpt-4o";
    TaodRunner runner(c, client, nullptr, nullptr);
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::string> seen;
    if (!streaming) {
      auto result = run(runner.run_loop("weather?"));
      seen.push_back(result ? "ok" : result.error().to_string());
    } else {
      asio::io_context io;
      // Starting the stream consumes the runner, hence the move. Nothing proceeds until the
      // io_context runs.
      auto events = std::move(runner).start_stream("weather?", io.get_executor());
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            while (auto e = co_await events.recv()) {
              if (auto* failed = std::get_if<CallerEvent::Error>(&e->event)) {
                seen.push_back(failed->error.to_string());
              } else {
                seen.push_back(std::holds_alternative<CallerEvent::IterationStart>(e->event) ? "start" : "other");
              }
            }
          },
          asio::detached);
      io.run();
      // The stream gives its iteration start and then the error. Removing the first entry leaves
      // one string, the same shape as the run_loop branch, so the checks after the branch serve
      // both.
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[0], "start");  // no TextDelta
      seen.erase(seen.begin());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2500ms) << streaming;
    ASSERT_EQ(seen.size(), 1u);
    // The elapsed time in the middle varies from run to run, so only the text around it is
    // compared.
    EXPECT_TRUE(seen[0].starts_with("TAOD loop timed out after ")) << seen[0];
    EXPECT_TRUE(seen[0].ends_with("ms (limit: 100ms)")) << seen[0];
  }
}

}  // namespace
}  // namespace quorvel::tamrix::executor

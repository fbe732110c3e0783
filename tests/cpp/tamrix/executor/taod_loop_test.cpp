/*
 * Drives whole runs of the TAOD loop against a scripted model and checks the result or error text,
 * the number of model calls, the memory and the log. A run writes the goal, asks the model,
 * executes the tools of the reply and asks again, until a reply without tools becomes the answer
 * and is written to memory. The tests end or disturb that path at different points. Those that
 * check log lines install a CaptureSink before the run, since they look for what it caught.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <thread>

#include "common/log.hpp"
#include "tamrix/executor/taod_fixtures.hpp"
#include "tamrix/llm/client_fixtures.hpp"

namespace quorvel::tamrix::executor {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using llm::MessageRole;
using llm::testing::run;

TEST(TaodConfigValidate, ChecksInOrder) {
  // The first failing check decides the message. The second row breaks all three rules and reports
  // only `max_iterations`; the next two mend one fault at a time. A timeout of 1 ns passes because
  // the limit only has to be above zero.
  const struct {
    std::uint32_t max_iterations;
    std::string model;
    std::chrono::nanoseconds timeout;
    std::string expected;
  } cases[] = {
      {10, "m", 1s, "ok"},
      {0, "", 0s, "configuration error: max_iterations must be at least 1"},
      {1, "", 0s, "configuration error: model must not be empty; read from .env"},
      {1, "m", 0s, "configuration error: timeout must be greater than zero"},
      {1, "m", 1ns, "ok"},
  };
  for (const auto& c : cases) {
    // This variable hides the fixture function config(), so the case starts from a plain
    // TaodConfig and not from the fixture's settings.
    TaodConfig config;
    config.max_iterations = c.max_iterations;
    config.model = c.model;
    config.timeout = c.timeout;
    EXPECT_EQ(outcome_text(config.validate()), c.expected) << c.model << " " << c.max_iterations;
  }
}

TEST(TaodLoop, FirstReplyWithoutToolsEndsTheRun) {
  auto capture = common::log::CaptureSink::install();
  auto mock = scripted({text("all done")});
  auto memory = std::make_shared<SessionMemory>();
  TaodConfig c = config();
  c.system_prompt = "";  // an empty prompt still makes a system turn
  TaodRunner runner(c, mock.client, registry({echo_tool()}), memory);
  auto result = run(runner.run_loop("find a flight"));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->final_response, "all done");
  EXPECT_EQ(result->iterations, 1u);
  EXPECT_TRUE(result->tool_calls.empty());
  EXPECT_TRUE(result->tool_call_records.empty());
  EXPECT_EQ(mock.provider->call_count(), 1u);
  // The prompt seen by the mock is the user's goal, even though a system turn was sent as well.
  EXPECT_EQ(mock.provider->last_prompt(), "find a flight");
  EXPECT_EQ(run(memory->retrieve("goal")).value(), Value("find a flight"));
  EXPECT_EQ(run(memory->retrieve("last_response")).value(), Value("all done"));
  // The nine events are the loop's own; a plain run gives these.
  std::vector<std::string> seen;
  for (const auto& e : capture->events()) {
    // The sink can catch lines from other parts too, so only those with the loop's own target are
    // compared.
    if (e.target == kTaodTarget) seen.push_back(e.message);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"TAOD loop: think phase", "TAOD loop: think result", "TAOD loop completed"}));
  // The field is picked by position, so a new field logged ahead of it would shift this check.
  EXPECT_EQ(capture->find("TAOD loop completed").at(0).fields.at(2).value, "0");
}

TEST(TaodLoop, MaxIterationsAfterTheToolsOfTheLastReplyRan) {
  // With a limit of one iteration, the tool request uses up the only model turn. The second entry
  // is there to be left unread, which the call count of 1 confirms.
  auto mock = scripted({calls({call("c1", "echo", Value(core::ValueMap{{"q", Value(1)}}))}), text("never asked")});
  auto memory = std::make_shared<SessionMemory>();
  TaodRunner runner(config(1), mock.client, registry({echo_tool()}), memory);
  auto result = run(runner.run_loop("go"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "max iterations reached: 1");
  EXPECT_EQ(mock.provider->call_count(), 1u);
  // The outer value() unwraps the memory's result, and the inner optional tells whether the key
  // was stored. The goal is present and the answer is not, since the goal is written before the
  // first model call and the answer only after a final reply.
  EXPECT_TRUE(run(memory->retrieve("goal")).value().has_value());
  EXPECT_FALSE(run(memory->retrieve("last_response")).value().has_value());
}

TEST(TaodLoop, ToolResultsOfEveryKindAreReportedAndTheRunGoesOn) {
  auto failing = tool("fails", [](core::ValueMap) -> asio::awaitable<Result<Value, AgentError>> {
    co_return Err(AgentError::tool_error("boom"));
  });
  auto throwing = tool("throws", [](core::ValueMap) -> asio::awaitable<Result<Value, AgentError>> {
    // The throw always comes first. The co_return after it is never reached, but it makes the
    // lambda a coroutine, so the exception arises when the handler is awaited and not when it is
    // called.
    throw std::runtime_error("handler bug");
    co_return Value();
  });
  // One reply asks for five tools, each with a different outcome, and the next reply ends the run.
  // The first passes a bare string as arguments, which reaches the tool wrapped as
  // {"input":"bare"}.
  auto mock = scripted({calls({call("c1", "echo", Value("bare")), call("c2", "x"), call("c3", "fails"),
                               call("c4", "denied"), call("c5", "throws")}),
                        text("fine")});
  // "denied" is registered as a working echo tool, so its error can only come from the gate.
  auto gate = std::make_shared<KindGate>(OutboundEffectKind::ToolCall, "denied");
  auto capture = common::log::CaptureSink::install();
  TaodRunner runner = TaodRunner(config(), mock.client, registry({echo_tool(), failing, throwing, echo_tool("denied")}),
                                 nullptr)
                          .with_outbound_interceptor(gate);
  auto result = run(runner.run_loop("go"));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->iterations, 2u);
  EXPECT_EQ(result->tool_calls, (std::vector<std::string>{"echo", "x", "fails", "denied", "throws"}));
  // Rows follow the order of the calls. Errors go back to the model as JSON strings. For "fails",
  // the handler's own text "tool execution error: boom" is wrapped once more with the tool's name,
  // which is why the prefix appears twice.
  const struct {
    std::string content;
    bool is_error;
  } expected[] = {
      {R"({"input":"bare"})", false},
      {R"("tool not found: x")", true},
      {R"("tool execution error: fails: tool execution error: boom")", true},
      {R"("hook blocked execution: outbound tool_call to 'denied' blocked by governance: not on my watch")", true},
      {R"("tool execution error: throws: handler bug")", true},
  };
  // The sizes must agree before the loop, which indexes both lists by the same number.
  ASSERT_EQ(result->tool_call_records.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& record = result->tool_call_records[i];
    ASSERT_TRUE(record.result);
    EXPECT_EQ(record.result->call_id, record.request.id);
    EXPECT_EQ(core::json::write(record.result->content), expected[i].content) << i;
    EXPECT_EQ(record.result->is_error, expected[i].is_error) << i;
  }
  // Four of the five calls fail, and the plain echo is the one that logs nothing here.
  EXPECT_EQ(capture->find("tool execution failed; reporting error to LLM").size(), 4u);
  // Effects asked in order: the goal, the LLM, each tool, the LLM, the answer.
  EXPECT_EQ(gate->asked(), (std::vector<std::string>{"goal", "mock-model", "echo", "x", "fails", "denied", "throws",
                                                     "mock-model", "last_response"}));
}

TEST(TaodLoop, RefusalsAndFailuresThatEndTheRun) {
  using K = OutboundEffectKind;
  // `llm_calls` shows how far a run got. It is 1 only for the denied answer, because that write
  // comes after the model has replied; the other cases stop before the model is asked.
  const struct {
    const char* name;
    std::shared_ptr<KindGate> gate;
    bool memory_fails;
    bool memory_throws;
    std::string expected;
    std::uint64_t llm_calls;
  } cases[] = {
      {"goal denied", std::make_shared<KindGate>(K::MemoryWrite, "goal"), false, false,
       "hook blocked execution: outbound memory_write to 'goal' blocked by governance: not on my watch", 0},
      {"llm denied", std::make_shared<KindGate>(K::LlmCall), false, false,
       "hook blocked execution: outbound llm_call to 'mock-model' blocked by governance: not on my watch", 0},
      {"answer denied", std::make_shared<KindGate>(K::MemoryWrite, "last_response"), false, false,
       "hook blocked execution: outbound memory_write to 'last_response' blocked by governance: not on my watch", 1},
      {"gate throws", std::make_shared<KindGate>(K::LlmCall, std::nullopt, true), false, false,
       "hook blocked execution: interceptor failed: verdict store unreachable", 0},
      {"goal store fails", nullptr, true, false, "memory error: disk full", 0},
      {"goal store throws", nullptr, true, true, "memory error: disk on fire", 0},
  };
  for (const auto& c : cases) {
    auto capture = common::log::CaptureSink::install();
    auto mock = scripted({text("ok")});
    std::shared_ptr<AgentMemory> memory;
    if (c.memory_fails) memory = std::make_shared<BrokenMemory>(c.memory_throws);
    // In the denial rows the memory is null and in the store rows the gate is null, so each error
    // has a single possible source. A gate that throws blocks the call just as a denial does.
    TaodRunner runner = TaodRunner(config(), mock.client, nullptr, memory).with_outbound_interceptor(c.gate);
    auto result = run(runner.run_loop("go"));
    EXPECT_EQ(outcome_text(result), c.expected) << c.name;
    EXPECT_EQ(mock.provider->call_count(), c.llm_calls) << c.name;
    // The log line belongs to a failure of the memory itself. A goal write refused by the gate
    // ends the run without it.
    EXPECT_EQ(capture->find("failed to store goal in memory").size(), c.memory_fails ? 1u : 0u) << c.name;
  }
}

TEST(TaodLoop, AFailingAnswerWriteOnlyWarns) {
  // The goal write passes, the answer write fails: a memory that fails
  // only its second store.
  class SecondStoreFails final : public AgentMemory {
   public:
    Task<void> store(std::string, core::Value) override {
      // Relies on a run storing the goal first and the answer second. An extra write between them
      // would move the failure to the wrong store.
      if (++stores_ == 2) co_return Err(AgentError::memory("full"));
      co_return Result<void, AgentError>();
    }
    Task<std::optional<core::Value>> retrieve(std::string) override { co_return std::optional<core::Value>(); }
    Task<void> remove(std::string) override { co_return Result<void, AgentError>(); }
    Task<std::vector<std::string>> keys() override { co_return std::vector<std::string>{}; }
    Task<void> clear() override { co_return Result<void, AgentError>(); }

   private:
    int stores_ = 0;
  };
  auto capture = common::log::CaptureSink::install();
  auto mock = scripted({text("answer")});
  TaodRunner runner(config(), mock.client, nullptr, std::make_shared<SecondStoreFails>());
  auto result = run(runner.run_loop("go"));
  // A failed goal write ends the run, but by the time the answer is stored the reply exists, so it
  // is still returned and the failure is only logged.
  ASSERT_TRUE(result);
  EXPECT_EQ(result->final_response, "answer");
  // The size is asserted first because the next check indexes the list.
  ASSERT_EQ(capture->find("failed to store last_response in memory").size(), 1u);
  EXPECT_EQ(capture->find("failed to store last_response in memory")[0].to_string(),
            "WARN tamrix_executor_core::taod: failed to store last_response in memory error=memory error: full");
}

TEST(TaodLoop, ASlowToolIsCutAtTheBudgetAndTheRunTimesOut) {
  auto mock = scripted({calls({call("c1", "slow")}), text("unreached")});
  // The tool would wait an hour against a budget of 300 ms, so the run can finish within the
  // bounds below only if the tool is cut off.
  TaodRunner runner(config(10, 300ms), mock.client, registry({sleepy_tool("slow", 1h)}), nullptr);
  const auto began = std::chrono::steady_clock::now();
  // The cut tool's result text is checked on the stream, which shows it.
  auto result = run(runner.run_loop("go"));
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AgentError::Kind::Timeout);
  // The measured time stands in the middle of the message and varies from run to run, so only the
  // text around it is compared.
  EXPECT_TRUE(result.error().to_string().starts_with("TAOD loop timed out after "));
  EXPECT_TRUE(result.error().to_string().ends_with("ms (limit: 300ms)"));
  EXPECT_LT(took, 300ms + 5s);  // the budget and a margin for a loaded machine
  EXPECT_GE(took, 300ms);
  // The second script entry stays unread: after the cut tool the run ends without asking the model
  // again.
  EXPECT_EQ(mock.provider->call_count(), 1u);
}

TEST(TaodLoop, ToolsOfferedFollowTheRegistryAndHydrator) {
  // A hydrator that activates what it is told and counts the queries.
  class Hydrator final : public agent::ToolHydrator {
   public:
    explicit Hydrator(std::vector<ToolDef> active) : active_(std::move(active)) {}
    std::vector<Hit> search(std::string_view, std::size_t) const override { return {}; }
    void hydrate(const std::vector<std::string>&) override {}
    // Gives the same three names for any query, which is where `hydrated_count=3` in the log line
    // comes from. It does not change `active_`, so the offered tools depend only on the
    // constructor argument.
    std::vector<std::string> hydrate_from_query(std::string_view query, std::size_t top_k) override {
      queries.emplace_back(query);
      last_top_k = top_k;
      return {"a", "b", "c"};
    }
    void dehydrate() override {}
    std::size_t total_tool_count() const override { return 3; }
    std::size_t active_tool_count() const override { return active_.size(); }
    std::vector<ToolDef> active_definitions() const override { return active_; }
    std::vector<std::string> queries;
    std::size_t last_top_k = 0;

   private:
    std::vector<ToolDef> active_;
  };
  // The marker keeps apart no list at all and a list that is empty, which would otherwise look the
  // same.
  auto names = [](const std::optional<std::vector<ToolDef>>& tools) {
    std::vector<std::string> out;
    if (!tools) return std::vector<std::string>{"<none>"};
    for (const auto& t : *tools) out.push_back(t.name);
    return out;
  };
  // The script is empty because the runners built on this mock are only asked what they would
  // offer and are not run.
  auto mock = scripted({});
  // The tools are registered as b, a and expected as a, b, so the offer is ordered by name and not
  // by insertion.
  const auto full = registry({echo_tool("b"), echo_tool("a")});
  EXPECT_EQ(names(TaodRunner(config(), mock.client, full, nullptr).offered_tools()),
            (std::vector<std::string>{"a", "b"}));
  // An empty registry offers nothing, even when the hydrator has an active tool.
  EXPECT_EQ(names(TaodRunner(config(), mock.client, registry({}), nullptr,
                             std::make_shared<Hydrator>(std::vector<ToolDef>{echo_tool("h")}))
                      .offered_tools()),
            (std::vector<std::string>{"<none>"}));
  // A hydrator without active tools means no offer. The runner does not fall back to the full
  // registry.
  EXPECT_EQ(names(TaodRunner(config(), mock.client, full, nullptr, std::make_shared<Hydrator>(std::vector<ToolDef>{}))
                      .offered_tools()),
            (std::vector<std::string>{"<none>"}));
  auto hydrator = std::make_shared<Hydrator>(std::vector<ToolDef>{echo_tool("h")});
  TaodRunner hydrated(config(), scripted({text("ok")}).client, full, nullptr, hydrator);
  EXPECT_EQ(names(hydrated.offered_tools()), (std::vector<std::string>{"h"}));
  auto capture = common::log::CaptureSink::install();
  ASSERT_TRUE(run(hydrated.run_loop("héllo")));
  EXPECT_EQ(hydrator->queries, (std::vector<std::string>{"héllo"}));
  EXPECT_EQ(hydrator->last_top_k, 50u);
  ASSERT_EQ(capture->find("pre_hydrate_from_query").size(), 1u);
  // "héllo" has five characters but six bytes in UTF-8, so `query_chars=5` shows that characters
  // are counted and not bytes.
  EXPECT_EQ(capture->find("pre_hydrate_from_query")[0].to_string(),
            "INFO tamrix_agents::hydration: pre_hydrate_from_query query_chars=5 top_k=50 hydrated_count=3");
}

TEST(TaodLoop, OneRunnerServesManyRunsAtOnce) {
  // The script's 64 tool turns are shared out among the runs in whatever
  // order they ask; each run ends on the first plain reply, so the calls
  // add up to the 64 tool turns and one answer per run.
  llm::MockLlmProvider mock;
  auto client = std::make_shared<llm::LlmClient>(llm::LlmClient::with_mock(std::move(mock)));
  for (int i = 0; i < 64; ++i) client->mock_provider->add_script_entry(calls({call("c", "echo")}));
  // Once the 64 scripted entries are used up, further calls get this plain reply, which ends the
  // run that asked.
  client->mock_provider->set_default_response("done");
  // One run could happen to draw all 64 tool turns and then need a 65th for its answer, so a limit
  // of 100 cannot be reached. The runs also share a single memory.
  const TaodRunner runner(config(100), client, registry({echo_tool()}), std::make_shared<SharedMemory>());
  asio::io_context io;
  // Runs finish on any of the four threads, so the count has to be atomic.
  std::atomic<int> ok{0};
  for (int i = 0; i < 64; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto r = co_await runner.run_loop("go");
          if (r && r->final_response == "done") ok.fetch_add(1);
        },
        asio::detached);
  }
  std::vector<std::thread> threads;
  // The runs are spawned before the threads start, so io.run() finds work and does not return at
  // once.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  // Joining comes before the checks and before `runner` and `ok`, which the coroutines use by
  // reference, go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 64);
  // 64 tool turns and 64 answers make 128 calls, however the turns were shared out.
  EXPECT_EQ(client->mock_provider->call_count(), 128u);
}

}  // namespace
}  // namespace quorvel::tamrix::executor

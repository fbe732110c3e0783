/*
 * Runs the streaming form of the agent loop against scripted model replies and checks the events a
 * caller receives. Most tests go through two helpers: one drives an io_context until both run and
 * reader have ended, the other turns each event into a line of text, so that a whole run compares
 * as a list of strings. The mock's call count then shows whether the model was asked more often
 * than it should have been. The tests of the result object and of a stalled reader read the
 * channel themselves, since they need the typed event or control over when reading begins.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "tamrix/executor/caller_event_wire.hpp"
#include "tamrix/executor/taod_fixtures.hpp"

namespace quorvel::tamrix::executor {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// One line per event: the kind and what tells it apart.
std::string describe(const CallerEvent& e) {
  // Has one overload for each kind of event, and std::visit won't compile if a kind is left
  // without one, so a new kind must be given its text here.
  struct V {
    std::string operator()(const CallerEvent::TextDelta& x) const { return "TextDelta " + x.text; }
    std::string operator()(const CallerEvent::ToolCallStart& x) const {
      return "ToolCallStart " + x.id + " " + x.name + " " + core::json::write(x.arguments);
    }
    std::string operator()(const CallerEvent::ToolCallDelta&) const { return "ToolCallDelta"; }
    std::string operator()(const CallerEvent::ToolCallDone& x) const {
      // The result is written as JSON, so a plain string shows up in quotes, and failed calls get
      // a trailing " error". An unknown tool reads: ToolCallDone c1 nope "tool not found: nope"
      // error.
      return "ToolCallDone " + x.id + " " + x.name + " " + core::json::write(x.result) + (x.is_error ? " error" : "");
    }
    std::string operator()(const CallerEvent::IterationStart& x) const {
      return "IterationStart " + std::to_string(x.iteration);
    }
    std::string operator()(const CallerEvent::Done& x) const {
      // An empty response leaves two spaces in a row, which is why the first case below expects
      // "Done  1".
      return "Done " + x.result.final_response + " " + std::to_string(x.result.iterations);
    }
    std::string operator()(const CallerEvent::BudgetExhausted&) const { return "BudgetExhausted"; }
    std::string operator()(const CallerEvent::Error& x) const { return "Error " + x.error.to_string(); }
  };
  return std::visit(V{}, e.event);
}

// Runs the stream to its end (or, with `keep`, stops reading after that
// many events and drops the receiver) and gives what was read.
std::vector<std::string> stream(TaodRunner runner, std::string query, std::size_t keep = SIZE_MAX,
                                std::function<void()> on_drop = {}) {
  // Declared before the receiver so that it is destroyed after it.
  asio::io_context io;
  std::vector<std::string> out;
  auto events = std::move(runner).start_stream(std::move(query), io.get_executor());
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Moves the receiver into the coroutine's own frame, so it is destroyed when the coroutine
        // returns, while the io_context is still running. Left in the outer function it would live
        // past io.run(), and the run could not notice that its reader had gone.
        auto rx = std::move(events);
        // With the default limit the loop ends only when recv gives nothing, which marks the end
        // of the stream. With keep set to 1 it leaves after the first event, even if more are
        // waiting.
        while (out.size() < keep) {
          auto e = co_await rx.recv();
          if (!e) break;
          out.push_back(describe(*e));
        }
        // Called just before the receiver goes away, so a count taken here is the last one before
        // the drop.
        if (on_drop) on_drop();
      },
      asio::detached);
  // Returns once no work is left, that is, when both the run and the reader have finished.
  io.run();
  return out;
}

// Each case pairs a script with the exact events and the number of model calls. The position of an
// error matters: a denied goal write ends the run before its first iteration start, while a denied
// model call comes after it. With a limit of 1, the tool still runs and reports its result before
// the limit is raised as an error.
TEST(TaodStream, EventSequences) {
  using K = OutboundEffectKind;
  const struct {
    const char* name;
    std::vector<MockScriptEntry> script;
    std::uint32_t max_iterations;
    std::shared_ptr<KindGate> gate;
    std::vector<std::string> expected;
    std::uint64_t llm_calls;
  } cases[] = {
      {"an empty first reply", {text("")}, 10, nullptr, {"IterationStart 1", "Done  1"}, 1},
      {"a text reply", {text("hi there")}, 10, nullptr, {"IterationStart 1", "TextDelta hi there", "Done hi there 1"}, 1},
      {"one iteration with a tool",
       {calls({call("c1", "echo", Value("bare"))}), text("unreached")},
       1,
       nullptr,
       {"IterationStart 1", R"(ToolCallStart c1 echo "bare")", R"(ToolCallDone c1 echo {"input":"bare"})",
        "Error max iterations reached: 1"},
       1},
      {"an unknown tool, then the answer",
       {calls({call("c1", "nope")}), text("ok")},
       10,
       nullptr,
       {"IterationStart 1", "ToolCallStart c1 nope {}", R"(ToolCallDone c1 nope "tool not found: nope" error)",
        "IterationStart 2", "TextDelta ok", "Done ok 2"},
       2},
      {"memory writes denied",
       {text("unreached")},
       10,
       std::make_shared<KindGate>(K::MemoryWrite),
       {"Error hook blocked execution: outbound memory_write to 'goal' blocked by governance: not on my watch"},
       0},
      {"the LLM call denied",
       {text("unreached")},
       10,
       std::make_shared<KindGate>(K::LlmCall),
       {"IterationStart 1",
        "Error hook blocked execution: outbound llm_call to 'mock-model' blocked by governance: not on my watch"},
       0},
  };
  for (const auto& c : cases) {
    // A new mock for each case keeps the call counts apart.
    auto mock = scripted(c.script);
    auto memory = std::make_shared<SessionMemory>();
    TaodRunner runner =
        TaodRunner(config(c.max_iterations), mock.client, registry({echo_tool()}), memory).with_outbound_interceptor(c.gate);
    EXPECT_EQ(stream(std::move(runner), "go"), c.expected) << c.name;
    // Replies named "unreached" would raise this count if the loop asked for them. The denied
    // cases expect 0, so the gate has to act before the provider is called.
    EXPECT_EQ(mock.provider->call_count(), c.llm_calls) << c.name;
  }
}

// A limit of 0 is refused before any iteration begins, and the refusal arrives as an event in the
// stream, since start_stream itself hands back only the receiver.
TEST(TaodStream, InvalidConfigurationIsTheOnlyEvent) {
  auto mock = scripted({text("x")});
  EXPECT_EQ(stream(TaodRunner(config(0), mock.client, nullptr, nullptr), "go"),
            (std::vector<std::string>{"Error configuration error: max_iterations must be at least 1"}));
  EXPECT_EQ(mock.provider->call_count(), 0u);
}

TEST(TaodStream, AFailingGoalWriteOnlyWarns) {
  auto capture = common::log::CaptureSink::install();
  auto mock = scripted({text("fine")});
  // With false the memory reports failure on its writes, which the run survives with a warning;
  // the panic test below passes true, which makes it throw.
  auto events = stream(TaodRunner(config(), mock.client, nullptr, std::make_shared<BrokenMemory>(false)), "go");
  EXPECT_EQ(events, (std::vector<std::string>{"IterationStart 1", "TextDelta fine", "Done fine 1"}));
  EXPECT_EQ(capture->find("failed to store goal in memory (streaming)").size(), 1u);
  EXPECT_EQ(capture->find("failed to store last_response in memory (streaming)").size(), 1u);
  // This text is the beginning of the streaming warning found above, so the check can hold only if
  // find compares whole messages. It shows that the wording without "(streaming)" is not logged
  // here.
  EXPECT_TRUE(capture->find("failed to store goal in memory").empty());
}

TEST(TaodStream, SomethingThrownEndsTheStreamThroughThePanicGuard) {
  auto throwing = tool("throws", [](core::ValueMap) -> asio::awaitable<Result<Value, AgentError>> {
    throw std::runtime_error("handler bug");
    // Not reached, but a co_return is what makes this lambda a coroutine. The exception therefore
    // surfaces when the tool is awaited, not when it is called.
    co_return Value();
  });
  // A tool that throws gets no ToolCallDone, as the error event takes its place. Memory that
  // throws does so at the goal write, so not even the first iteration start is seen.
  const struct {
    const char* name;
    std::shared_ptr<AgentMemory> memory;
    std::vector<MockScriptEntry> script;
    std::vector<std::string> expected;
  } cases[] = {
      {"a tool",
       std::make_shared<SessionMemory>(),
       {calls({call("c1", "throws")})},
       {"IterationStart 1", "ToolCallStart c1 throws {}", "Error stream error: task panicked: handler bug"}},
      {"the memory", std::make_shared<BrokenMemory>(true), {text("x")}, {"Error stream error: task panicked: disk on fire"}},
  };
  for (const auto& c : cases) {
    // Installed afresh for each case, so one case's log line isn't counted in the next.
    auto capture = common::log::CaptureSink::install();
    auto mock = scripted(c.script);
    EXPECT_EQ(stream(TaodRunner(config(), mock.client, registry({throwing}), c.memory), "go"), c.expected) << c.name;
    EXPECT_EQ(capture->find("panic caught in run_stream task").size(), 1u) << c.name;
  }
}

TEST(TaodStream, DroppingTheReceiverStopsTheRun) {
  // Every reply asks for a tool, so only a stopped run stops calling.
  llm::MockLlmProvider mock;
  // Twenty replies match the limit of twenty iterations, so a run that ignored the lost receiver
  // would reach 20 calls and fail the last check.
  for (int i = 0; i < 20; ++i) mock.add_script_entry(calls({call("c" + std::to_string(i), "echo")}));
  auto client = std::make_shared<llm::LlmClient>(llm::LlmClient::with_mock(std::move(mock)));
  std::uint64_t calls_at_drop = 0;
  // Reads one event and then drops the receiver; the callback notes how many model calls had been
  // made by that moment.
  auto read = stream(TaodRunner(config(20), client, registry({echo_tool()}), nullptr), "go", 1,
                     [&] { calls_at_drop = client->mock_provider->call_count(); });
  EXPECT_EQ(read, (std::vector<std::string>{"IterationStart 1"}));
  // The run may be inside one LLM call when the receiver goes; it stops at
  // its next send, before asking again.
  EXPECT_LE(client->mock_provider->call_count(), calls_at_drop + 1);
  EXPECT_LT(client->mock_provider->call_count(), 20u);
}

TEST(TaodStream, ASlowToolIsCutAtTheRemainingBudget) {
  auto mock = scripted({calls({call("c1", "slow")}), text("unreached")});
  const auto began = std::chrono::steady_clock::now();
  auto events = stream(TaodRunner(config(10, 250ms), mock.client, registry({sleepy_tool("slow", 1h)}), nullptr), "go");
  // The five spare seconds allow for a slow machine, yet are far below the tool's one-hour sleep,
  // so a tool that isn't cut off still fails here.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 250ms + 5s);
  // Iteration start, tool start, the tool's result as an error, then the timeout of the run. The
  // cut tool is thus reported in its own right before the run ends, and the second reply brings no
  // text event.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1], "ToolCallStart c1 slow {}");
  // The budget left when the tool started, in whole milliseconds.
  EXPECT_TRUE(events[2].starts_with(
      R"(ToolCallDone c1 slow "tool execution error: slow: tool execution exceeded the remaining run budget of )"))
      << events[2];
  EXPECT_TRUE(events[2].ends_with(R"(ms" error)")) << events[2];
  EXPECT_TRUE(events[3].starts_with("Error TAOD loop timed out after ")) << events[3];
  EXPECT_TRUE(events[3].ends_with("ms (limit: 250ms)")) << events[3];
}

TEST(TaodStream, DoneCarriesTheResultAndItsWireForm) {
  auto mock = scripted({calls({call("c1", "nope")}), text("ok")});
  asio::io_context io;
  std::optional<TaodResult> done;
  auto events = TaodRunner(config(), mock.client, nullptr, nullptr).start_stream("go", io.get_executor());
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (auto e = co_await events.recv()) {
          // Copies the result out, because the event it belongs to is gone at the end of each
          // pass.
          if (auto* d = std::get_if<CallerEvent::Done>(&e->event)) done = d->result;
        }
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->tool_calls, (std::vector<std::string>{"nope"}));
  EXPECT_EQ(done->iterations, 2u);
  ASSERT_EQ(done->tool_call_records.size(), 1u);
  // Even without a registry, a call to an unknown tool leaves a record, and the record holds the
  // error result.
  EXPECT_TRUE(done->tool_call_records[0].result->is_error);
  TaodResultWire wire = TaodResultWire::from_result(*done);
  EXPECT_EQ(wire.tool_calls, done->tool_calls);
  EXPECT_EQ(wire.final_response, "ok");
  EXPECT_EQ(wire.iterations, 2u);
}

}  // namespace
}  // namespace quorvel::tamrix::executor

namespace quorvel::tamrix::executor {
namespace {

using namespace testing;
using namespace std::chrono_literals;

TEST(TaodStream, AConsumerThatFallsBehindHoldsTheLoopAt256Events) {
  // Three events a step and no reader: the run stops at the channel's
  // capacity until the consumer reads, then runs to its end.
  llm::MockLlmProvider mock;
  for (int i = 0; i < 200; ++i) mock.add_script_entry(calls({call("c" + std::to_string(i), "echo")}));
  // Answers once the 200 scripted replies are used up, which makes call 201 the one that ends the
  // run. The limit of 300 iterations leaves room for that.
  mock.set_default_response("done");
  auto client = std::make_shared<llm::LlmClient>(llm::LlmClient::with_mock(std::move(mock)));
  asio::io_context io;
  auto events = TaodRunner(config(300), client, registry({echo_tool()}), nullptr).start_stream("go", io.get_executor());
  // Lets the run go ahead with nobody reading. It fills the channel and then waits in a send, so
  // the queue length should equal the capacity exactly.
  io.run_for(300ms);
  EXPECT_EQ(events.queued(), kStreamCapacity);
  const std::uint64_t held_at = client->mock_provider->call_count();
  EXPECT_LE(held_at, 86u);  // 256 events are 85 full steps and one more start
  std::size_t read = 0;
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (auto e = co_await events.recv()) {
          ++read;
          // Overwritten by each event, so it ends up true only if Done is the last one.
          done = std::holds_alternative<CallerEvent::Done>(e->event);
        }
      },
      asio::detached);
  // If run_for ran out of work, the context is marked as stopped and a plain run() would return at
  // once without running the reader. Restarting clears that mark, and the reader spawned above
  // stays queued.
  io.restart();
  io.run();
  EXPECT_TRUE(done);
  EXPECT_EQ(read, 200u * 3 + 3);  // each step's three, then the answer's start, text and Done
  EXPECT_EQ(client->mock_provider->call_count(), 201u);
}

}  // namespace
}  // namespace quorvel::tamrix::executor

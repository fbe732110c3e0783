// The TAOD runner's cost per step over the mock provider, the mock call
// alone, and the caller-event wire forms; bench_taod.py sets them beside a
// plain Python loop and Python's json.
//
//   BM_TaodSteps         one run_loop of kSteps tool steps and a final
//                        answer (the script is refilled outside the timing);
//                        per step = time / (kSteps + 1)
//   BM_MockCall          one LlmClient::complete on the mock with a request
//                        of the loop's shape, the part subtracted per step
//   BM_WireRoundTrip     to_json and from_json of kEvents events of mixed kinds
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "tamrix/executor/caller_event_wire.hpp"
#include "tamrix/executor/taod_runner.hpp"
#include "tamrix/llm/mock_provider.hpp"

namespace {

namespace asio = boost::asio;
using namespace quorvel;
using namespace quorvel::tamrix;
using executor::CallerEventWire;

constexpr int kSteps = 10;
// Divisible by the five cases of mixed_events, so each kind of event occurs 20,000 times.
constexpr int kEvents = 100000;

// The handler hands its arguments back as the result, so the tool itself adds next to nothing to a
// step. The registered name must stay equal to the one refill puts in its calls.
std::shared_ptr<const agent::ToolRegistry> one_tool() {
  ToolDef t;
  t.name = "lookup";
  t.description = "look a key up";
  ToolParam key;
  key.name = "key";
  key.required = true;
  t.params = {key};
  t.handler = std::make_shared<const ToolHandler>(
      [](core::ValueMap args) -> asio::awaitable<Result<core::Value, AgentError>> { co_return core::Value(std::move(args)); });
  auto r = std::make_shared<agent::ToolRegistry>();
  r->emplace("lookup", std::move(t));
  return r;
}

// Appends kSteps + 1 entries: tool calls call_0 to call_9 asking for k0 to k9, then the text that
// ends the run. The text has to come last, since BM_TaodSteps accepts only a run that took all the
// tool steps before answering.
void refill(llm::MockLlmProvider& mock) {
  for (int i = 0; i < kSteps; ++i) {
    llm::ToolCallRequest call{"call_" + std::to_string(i), "lookup",
                              core::Value(core::ValueMap{{"key", core::Value("k" + std::to_string(i))}})};
    mock.add_script_entry({llm::MockScriptEntry::ToolCalls{{call}}});
  }
  mock.add_script_entry({llm::MockScriptEntry::Text{"done"}});
}

void BM_TaodSteps(benchmark::State& state) {
  auto client = std::make_shared<llm::LlmClient>(llm::LlmClient::with_mock(llm::MockLlmProvider{}));
  executor::TaodConfig config;
  config.model = "mock-model";
  // Ten tool steps plus the answer make 11 iterations; a lower limit would leave no room for the
  // "done" reply and fail the check in the loop.
  config.max_iterations = kSteps + 1;
  // The runner shares this client, so entries added through client->mock_provider reach the script
  // its runs read.
  const executor::TaodRunner runner(config, client, one_tool(), std::make_shared<SessionMemory>());
  asio::io_context io;
  for (auto _ : state) {
    state.PauseTiming();
    refill(*client->mock_provider);
    state.ResumeTiming();
    auto result = bench::run_on(io, runner.run_loop("find the keys"));
    if (!result || result->iterations != kSteps + 1) state.SkipWithError("the run did not take its steps");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_TaodSteps);

void BM_MockCall(benchmark::State& state) {
  // No script is loaded, so what is timed is the mock's unscripted answer.
  const auto client = llm::LlmClient::with_mock(llm::MockLlmProvider{});
  llm::LlmRequest request;
  request.model = "mock-model";
  llm::ConversationTurn turn;
  turn.content = "find the keys";
  request.messages.push_back(turn);
  asio::io_context io;
  for (auto _ : state) {
    // The cost of run_on is counted once per call here, but once per eleven model calls in
    // BM_TaodSteps; keep that in mind when subtracting.
    auto reply = bench::run_on(io, client.complete(request));
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_MockCall);

std::vector<CallerEventWire> mixed_events() {
  std::vector<CallerEventWire> events;
  events.reserve(kEvents);
  for (int i = 0; i < kEvents; ++i) {
    const std::string n = std::to_string(i);
    // The kinds take turns and every event stands alone: i = 7 gives a ToolCallStart for call_7,
    // while the ToolCallDone after it is for call_8, so starts and ends do not pair up.
    switch (i % 5) {
      case 0: events.push_back({CallerEventWire::IterationStart{static_cast<std::uint32_t>(i)}}); break;
      case 1: events.push_back({CallerEventWire::TextDelta{"partial answer number " + n}}); break;
      case 2:
        events.push_back({CallerEventWire::ToolCallStart{"lookup", "call_" + n,
                                                         core::Value(core::ValueMap{{"key", core::Value("k" + n)}})}});
        break;
      case 3:
        events.push_back({CallerEventWire::ToolCallDone{"lookup", "call_" + n,
                                                        core::Value(core::ValueMap{{"key", core::Value("k" + n)}}), false}});
        break;
      default:
        events.push_back({executor::TaodResultWire{"final " + n, 3, {"lookup", "lookup"}, 120, 40, 12}});
        break;
    }
  }
  return events;
}

void BM_WireRoundTrip(benchmark::State& state) {
  const auto events = mixed_events();
  std::string text;
  for (auto _ : state) {
    // One benchmark iteration covers the whole list, so a reported 100 ms means 1 microsecond per
    // event.
    for (const auto& e : events) {
      // One buffer serves all events; emptying it first makes each parse see a single event's
      // text.
      text.clear();
      e.write_json(text);
      auto back = CallerEventWire::from_json(std::string_view(text));
      if (!back) state.SkipWithError("an event did not read back");
      benchmark::DoNotOptimize(back);
    }
  }
}
BENCHMARK(BM_WireRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

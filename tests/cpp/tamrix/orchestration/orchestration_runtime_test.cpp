/*
 * Checks how the runtime combines registered agents under four strategies: sequential, parallel,
 * hierarchical and pipeline. A test builds a runtime with mock agents, moves it into run_runtime()
 * and examines the outcome, using error_of() to turn it into text, where a success reads "<ok:
 * output>". Because the runtime is consumed by the run, agents and gauges to be inspected
 * afterwards are kept in shared pointers outside it. Ceilings on calls and on iterations are
 * reported with the same message, "max iterations reached: N". The last tests cover the timeout
 * and the measured duration.
 */
#include "tamrix/orchestration/orchestration_runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "common/log.hpp"
#include "tamrix/orchestration/runtime_fixtures.hpp"

namespace quorvel::tamrix::orchestration {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Outcome = RunOutcome;

// The runtime is taken by value because its run() is called on an rvalue. As a parameter it lives
// until this function returns, so it outlasts the coroutine that run() drives to its end.
Outcome run_runtime(OrchestrationRuntime rt, std::string input = "in") { return run(std::move(rt).run(std::move(input))); }

// Keeps the iteration order of the results, which is what the callers check.
std::vector<std::string> names_of(const AgentResults& results) {
  std::vector<std::string> out;
  for (const auto& [name, r] : results) out.push_back(name);
  return out;
}

// The headers depend on the count: no result gives an empty string, a single one its bare
// response, and from two on each response gets a header with its agent's name.
TEST(StrategyText, MergeOutputs) {
  AgentResults results;
  EXPECT_EQ(merge_outputs(results), "");
  results.insert("a", result_with("x"));
  EXPECT_EQ(merge_outputs(results), "x");
  results.insert("b", result_with("y"));
  EXPECT_EQ(merge_outputs(results), "--- a ---\nx\n\n--- b ---\ny");
  // A name inserted again keeps its first place.
  results.insert("a", result_with("z"));
  EXPECT_EQ(merge_outputs(results), "--- a ---\nz\n\n--- b ---\ny");
}

// Templates are lenient: a placeholder with an unknown name, a different case or incomplete braces
// stays in the text as written, while a known one is replaced at each occurrence.
TEST(StrategyText, ResolveStepInput) {
  const StepOutputs outputs = {{"a", "ok"}, {"writer", "draft {{a.response}}"}};
  const struct {
    StepInput input;
    std::string expected;
  } cases[] = {
      {StepInput::run_input(), "the input"},
      {StepInput::from_agent("a"), "ok"},
      {StepInput::template_text("Summary of {{a.response}} and {{a.response}}"), "Summary of ok and ok"},
      {StepInput::template_text("keep {{c.response}} {{A.response}}"), "keep {{c.response}} {{A.response}}"},
      {StepInput::template_text("{a.response} {{a.response"), "{a.response} {{a.response"},
      {StepInput::template_text(""), ""},
  };
  for (const auto& c : cases) {
    auto r = resolve_step_input(c.input, "the input", outputs);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, c.expected);
  }
  // Unlike a template, a direct reference to an agent without output is an error, since the step
  // would have no input at all.
  auto missing = resolve_step_input(StepInput::from_agent("w"), "x", outputs);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "configuration error: pipeline step references output from agent 'w' which has not run yet or does not "
            "exist");
  // Exact names: case matters.
  EXPECT_FALSE(resolve_step_input(StepInput::from_agent("A"), "x", outputs));
}

// The registry is keyed by the name passed to add_agent(), not by the agent's own name(): the
// replacement calls itself "a2" but is found under "a". It takes over the slot, so the running
// order stays a, b.
TEST(OrchestrationRuntime, AddAgentKeepsTheFirstPlace) {
  OrchestrationRuntime rt;
  rt.add_agent("a", mock_agent("a", "1"));
  rt.add_agent("b", mock_agent("b", "2"));
  auto replacement = mock_agent("a2", "3");
  rt.add_agent("a", replacement);
  ASSERT_EQ(rt.agents().size(), 2u);
  EXPECT_EQ(rt.agents()[0].first, "a");
  EXPECT_EQ(rt.agents()[0].second, replacement);
  EXPECT_EQ(rt.strategy.name(), "sequential");
  EXPECT_EQ(OrchestrationStrategy::pipeline({}).name(), "pipeline");
}

// The empty registry has to be checked before the strategy looks at anything. Otherwise the
// hierarchical run would complain of a missing coordinator, and the empty pipeline would succeed
// with empty output.
TEST(OrchestrationRuntime, NoAgentsFailsWhateverTheStrategy) {
  for (auto s : {OrchestrationStrategy::sequential(), OrchestrationStrategy::parallel(),
                 OrchestrationStrategy::hierarchical("boss"), OrchestrationStrategy::pipeline({})}) {
    OrchestrationRuntime rt;
    rt.strategy = s;
    EXPECT_EQ(error_of(run_runtime(std::move(rt))), "configuration error: no agents registered in orchestration runtime");
  }
}

// Only the first agent sees the run's input. The totals are sums over the agents: tokens 5 + 7 =
// 12, and one iteration from each gives 2.
TEST(Sequential, EachAgentWorksOnThePreviousResponse) {
  auto a = mock_agent("a", "from a", {.tokens = 5});
  auto b = mock_agent("b", "from b", {.tokens = 7});
  OrchestrationRuntime rt;
  rt.add_agent("a", a);
  rt.add_agent("b", b);
  auto r = run_runtime(std::move(rt), "start");
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(a->inputs(), std::vector<std::string>{"start"});
  EXPECT_EQ(b->inputs(), std::vector<std::string>{"from a"});
  EXPECT_EQ(r->final_output, "from b");
  EXPECT_EQ(r->total_iterations, 2u);
  EXPECT_EQ(r->total_tokens, 12u);
  EXPECT_EQ(names_of(r->agent_results), (std::vector<std::string>{"a", "b"}));
}

TEST(Sequential, LimitsAndFailures) {
  struct Case {
    const char* name;
    OrchestrationConfig config;
    AgentKnobs a;
    std::string error;
    std::size_t b_calls;
  };
  // In each row b must stay unstarted. In the second, the 60 iterations reported by a exceed the
  // default ceiling of 50, which stops the run before b. The last row shows that fail_fast = false
  // does not carry a sequence past a failed agent.
  const Case cases[] = {
      {"one call allowed", {.max_agent_calls = 1}, {}, "max iterations reached: 1", 0},
      {"a reports 60 loop iterations", {}, {.iterations = 60}, "max iterations reached: 50", 0},
      // The call ceiling is checked before the iteration ceiling.
      {"both ceilings", {.max_total_iterations = 1, .max_agent_calls = 1}, {.iterations = 9}, "max iterations reached: 1",
       0},
      {"a fails, fail_fast unset", {.fail_fast = false}, {.error = AgentError::network("down")}, "network error: down", 0},
  };
  for (const auto& c : cases) {
    auto b = mock_agent("b", "from b");
    OrchestrationRuntime rt;
    rt.config = c.config;
    rt.add_agent("a", mock_agent("a", "from a", c.a));
    rt.add_agent("b", b);
    EXPECT_EQ(error_of(run_runtime(std::move(rt))), c.error) << c.name;
    EXPECT_EQ(b->inputs().size(), c.b_calls) << c.name;
  }
}

// Twice 4294967000 is 8589934000, which wraps in 32 bits to 4294966704. That lies below the
// ceiling of 4294967295, so with wrapping c would start and the run would succeed. After a alone
// the sum is still under the ceiling, so b does run.
TEST(Sequential, IterationsSaturate) {
  OrchestrationRuntime rt;
  rt.config.max_total_iterations = 4294967295u;
  rt.add_agent("a", mock_agent("a", "x", {.iterations = 4294967000u}));
  rt.add_agent("b", mock_agent("b", "y", {.iterations = 4294967000u}));
  rt.add_agent("c", mock_agent("c", "z"));
  // The sum stops at the ceiling instead of wrapping round below it.
  EXPECT_EQ(error_of(run_runtime(std::move(rt))), "max iterations reached: 4294967295");
}

TEST(Sequential, SharedMemoryGoesToTheMemoryAwareRun) {
  // Overrides both entry points and marks the reply, so the output tells which one was called.
  // "without" would mean the memory-aware run was entered with a null context.
  struct Recorder final : BaseAgent {
    std::string name() const override { return "r"; }
    std::string description() const override { return {}; }
    Task<AgentResult> run(std::string input) override { co_return result_with("plain " + input); }
    Task<AgentResult> run_with_context(std::string input, std::shared_ptr<AgentMemory> context) override {
      co_return result_with(std::string(context ? "with memory " : "without ") + input);
    }
  };
  for (const bool shared : {false, true}) {
    OrchestrationRuntime rt;
    // Setting shared memory is what switches the runtime from run() to run_with_context().
    if (shared) rt.shared_memory = std::make_shared<SessionMemory>();
    rt.add_agent("r", std::make_shared<Recorder>());
    auto r = run_runtime(std::move(rt), "q");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->final_output, shared ? "with memory q" : "plain q");
  }
}

// Parallel agents start together, so the limits are applied up front to the number of agents: 3
// against a ceiling of 2. The iteration ceiling is held against the same count, before any agent
// has reported a figure.
TEST(Parallel, LimitsAreCheckedBeforeAnyStart) {
  for (const auto& [config, error] : std::vector<std::pair<OrchestrationConfig, std::string>>{
           {{.max_agent_calls = 2}, "max iterations reached: 2"},
           {{.max_total_iterations = 2}, "max iterations reached: 2"},
       }) {
    OrchestrationRuntime rt;
    rt.strategy = OrchestrationStrategy::parallel();
    rt.config = config;
    // The runtime is moved away below, so these pointers are needed to see that no agent received
    // input.
    std::vector<std::shared_ptr<MockAgent>> agents;
    for (const char* n : {"a", "b", "c"}) {
      agents.push_back(mock_agent(n, n));
      rt.add_agent(n, agents.back());
    }
    EXPECT_EQ(error_of(run_runtime(std::move(rt))), error);
    for (const auto& a : agents) EXPECT_TRUE(a->inputs().empty());
  }
}

TEST(Parallel, OutcomesOfKeptAndFailedAgents) {
  // An iteration count of 0 marks a row that expects an error; the loop then skips the checks on
  // totals.
  struct Case {
    const char* name;
    bool fail_fast;
    std::vector<bool> fails;  // per agent a, b, c
    std::string expected;     // final output or error
    std::uint32_t iterations;
  };
  // A failed agent still counts as one iteration, so two kept and one failed give 3, as do one
  // kept and two failed. With a single kept result the output is its bare response, without a
  // header.
  const Case cases[] = {
      {"one of three fails", false, {false, true, false}, "--- a ---\nx\n\n--- c ---\nz", 3},
      {"one kept result stands alone", false, {true, false, true}, "y", 3},
      {"all fail: the first error", false, {true, true, true}, "network error: a failed", 0},
      {"fail_fast returns the error", true, {false, true, false}, "network error: b failed", 0},
  };
  for (const auto& c : cases) {
    OrchestrationRuntime rt;
    rt.strategy = OrchestrationStrategy::parallel();
    rt.config.fail_fast = c.fail_fast;
    const char* names[] = {"a", "b", "c"};
    const char* replies[] = {"x", "y", "z"};
    // Delays of 5, 10 and 15 ms make a finish first, so when all fail it is a's error that comes
    // back.
    for (int i = 0; i < 3; ++i) {
      AgentKnobs k{.tokens = 10};
      // Later agents finish later, so completion order is registry order.
      k.delay = std::chrono::milliseconds(5 * (i + 1));
      if (c.fails[i]) k.error = AgentError::network(std::string(names[i]) + " failed");
      rt.add_agent(names[i], mock_agent(names[i], replies[i], k));
    }
    auto r = run_runtime(std::move(rt));
    if (c.iterations == 0) {
      EXPECT_EQ(error_of(r), c.expected) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << error_of(r);
    EXPECT_EQ(r->final_output, c.expected) << c.name;
    EXPECT_EQ(r->total_iterations, c.iterations) << c.name;
    // Tokens come from kept results alone: 20 when one of three fails, 10 when two do.
    EXPECT_EQ(r->total_tokens, 10u * r->agent_results.size()) << c.name;
  }
}

// The slow agent is registered first, so registry order would give the opposite result. The merged
// output follows the order of the results, so it too depends on which agent finishes first.
TEST(Parallel, ResultsArriveInCompletionOrder) {
  OrchestrationRuntime rt;
  rt.strategy = OrchestrationStrategy::parallel();
  rt.add_agent("slow", mock_agent("slow", "s", {.delay = 60ms}));
  rt.add_agent("fast", mock_agent("fast", "f", {.delay = 1ms}));
  auto r = run_runtime(std::move(rt));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(names_of(r->agent_results), (std::vector<std::string>{"fast", "slow"}));
  EXPECT_EQ(r->final_output, "--- fast ---\nf\n\n--- slow ---\ns");
}

// Relies on fail_fast being on by default. The bad agent has no delay and fails while the other
// two are still in their one-hour waits.
TEST(Parallel, FailFastAbortsTheTasksStillRunning) {
  auto gauge = std::make_shared<Gauge>();
  OrchestrationRuntime rt;
  rt.strategy = OrchestrationStrategy::parallel();
  rt.add_agent("bad", mock_agent("bad", "x", {.error = AgentError::network("bad"), .gauge = gauge}));
  rt.add_agent("slow1", mock_agent("slow1", "y", {.delay = 1h, .gauge = gauge}));
  rt.add_agent("slow2", mock_agent("slow2", "z", {.delay = 1h, .gauge = gauge}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(run_runtime(std::move(rt))), "network error: bad");
  // run() returns only once the io_context has nothing left: the slow
  // agents were cancelled, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // Both slow agents must have been cancelled, and a running count of 0 shows that none is left
  // behind.
  EXPECT_EQ(gauge->cancelled.load(), 2);
  EXPECT_EQ(gauge->now.load(), 0);
}

// The coordinator is registered in the middle to show that it runs first whatever its place. The
// others receive its answer instead of the task. Their own answers appear in agent_results, but
// the final output remains the coordinator's and is not merged.
TEST(Hierarchical, CoordinatorThenTheOthersOnItsAnswer) {
  auto boss = mock_agent("boss", "the brief");
  auto w1 = mock_agent("w1", "one");
  auto w2 = mock_agent("w2", "two");
  OrchestrationRuntime rt;
  rt.strategy = OrchestrationStrategy::hierarchical("boss");
  rt.add_agent("w1", w1);
  rt.add_agent("boss", boss);
  rt.add_agent("w2", w2);
  auto r = run_runtime(std::move(rt), "task");
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(boss->inputs(), std::vector<std::string>{"task"});
  EXPECT_EQ(w1->inputs(), std::vector<std::string>{"the brief"});
  EXPECT_EQ(w2->inputs(), std::vector<std::string>{"the brief"});
  EXPECT_EQ(names_of(r->agent_results), (std::vector<std::string>{"boss", "w1", "w2"}));
  EXPECT_EQ(r->final_output, "the brief");
  EXPECT_EQ(r->total_iterations, 3u);
}

TEST(Hierarchical, RefusalsAndFailures) {
  struct Case {
    const char* name;
    std::string coordinator;
    OrchestrationConfig config;
    bool worker_fails;
    std::string expected;  // error, or "<ok: ...>"
    std::uint32_t iterations;
  };
  // With fail_fast off, a failed worker is left out of both the results and the iteration total,
  // hence 1 for the boss alone; the parallel strategy does count failed agents. A call ceiling of
  // 1 refuses the boss together with one worker.
  const Case cases[] = {
      {"missing coordinator", "chief", {}, false,
       "configuration error: coordinator agent 'chief' not found in registered agents", 0},
      {"no calls allowed", "boss", {.max_agent_calls = 0}, false, "max iterations reached: 0", 0},
      {"no iterations allowed", "boss", {.max_total_iterations = 0}, false, "max iterations reached: 0", 0},
      {"worker fails, fail_fast", "boss", {}, true, "network error: w failed", 0},
      {"worker fails, tolerated", "boss", {.fail_fast = false}, true, "<ok: brief>", 1},
      {"one sub-agent call allowed", "boss", {.max_agent_calls = 1}, false, "max iterations reached: 1", 0},
  };
  for (const auto& c : cases) {
    // Installed anew for each row and before the run, so the count of one warning below belongs to
    // this row.
    auto capture = common::log::CaptureSink::install();
    auto boss = mock_agent("boss", "brief");
    OrchestrationRuntime rt;
    rt.strategy = OrchestrationStrategy::hierarchical(c.coordinator);
    rt.config = c.config;
    rt.add_agent("boss", boss);
    AgentKnobs k;
    if (c.worker_fails) k.error = AgentError::network("w failed");
    rt.add_agent("w", mock_agent("w", "w says", k));
    auto r = run_runtime(std::move(rt));
    EXPECT_EQ(error_of(r), c.expected) << c.name;
    // Only the tolerated failure gets here. The results hold just the boss, so the log warning is
    // where the worker's failure can be seen, with its name and its error.
    if (r) {
      EXPECT_EQ(r->total_iterations, c.iterations) << c.name;
      EXPECT_EQ(r->agent_results.size(), 1u) << c.name;
      const auto warned = tamrix::llm::testing::events_named(*capture, "sub-agent failed in hierarchical orchestration");
      ASSERT_EQ(warned.size(), 1u) << c.name;
      EXPECT_NE(warned[0].find("agent=w"), std::string::npos) << warned[0];
      EXPECT_NE(warned[0].find("error=network error: w failed"), std::string::npos) << warned[0];
    }
    // An unknown coordinator is refused before the registered boss is given any input.
    if (c.coordinator != "boss") {
      EXPECT_TRUE(boss->inputs().empty());
    }
  }
}

// Having no agents to delegate to is no error: the coordinator's answer stands as the whole
// result.
TEST(Hierarchical, OnlyTheCoordinator) {
  OrchestrationRuntime rt;
  rt.strategy = OrchestrationStrategy::hierarchical("boss");
  rt.add_agent("boss", mock_agent("boss", "alone"));
  auto r = run_runtime(std::move(rt));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->final_output, "alone");
  EXPECT_EQ(r->agent_results.size(), 1u);
}

TEST(Pipeline, StepsAndTheirInputs) {
  // This agent holds one reply per call, so its two steps can be told apart.
  auto a = std::make_shared<MockAgent>("a", std::vector<std::string>{"a first", "a second"});
  auto b = mock_agent("b", "b says");
  auto w = mock_agent("writer", "the draft");
  OrchestrationRuntime rt;
  rt.add_agent("a", a);
  rt.add_agent("b", b);
  rt.add_agent("writer", w);
  // Inputs traced: a gets "go"; b gets "a first"; the writer gets "Edit: b says / {{x.response}}",
  // with x unknown and left as written; the second run of a gets "the draft!".
  rt.strategy = OrchestrationStrategy::pipeline({
      {"a", StepInput::run_input()},
      {"b", StepInput::from_agent("a")},
      {"writer", StepInput::template_text("Edit: {{b.response}} / {{x.response}}")},
      {"a", StepInput::template_text("{{writer.response}}!")},
  });
  auto r = run_runtime(std::move(rt), "go");
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(a->inputs(), (std::vector<std::string>{"go", "the draft!"}));
  EXPECT_EQ(b->inputs(), std::vector<std::string>{"a first"});
  EXPECT_EQ(w->inputs(), std::vector<std::string>{"Edit: b says / {{x.response}}"});
  // A ran twice: its entry keeps the first place and holds the latest result.
  EXPECT_EQ(names_of(r->agent_results), (std::vector<std::string>{"a", "b", "writer"}));
  EXPECT_EQ(r->agent_results.find("a")->response, "a second");
  // The final output is that of the last entry in the results, not of the last step. The second
  // run of a updates its entry in place at the front, which leaves the writer last.
  EXPECT_EQ(r->final_output, "the draft");
  // Iterations are summed per step, so both runs of a count and the total is 4 although there are
  // three entries.
  EXPECT_EQ(r->total_iterations, 4u);
}

// The same rule at its smallest: the results stay in the order a, b after a runs again, so the
// output is "b1" and not "a2". Since each step takes the run's input, the order of entries does
// not come from references between steps.
TEST(Pipeline, AThenBThenA) {
  auto a = std::make_shared<MockAgent>("a", std::vector<std::string>{"a1", "a2"});
  OrchestrationRuntime rt;
  rt.add_agent("a", a);
  rt.add_agent("b", mock_agent("b", "b1"));
  rt.strategy = OrchestrationStrategy::pipeline(
      {{"a", StepInput::run_input()}, {"b", StepInput::run_input()}, {"a", StepInput::run_input()}});
  auto r = run_runtime(std::move(rt));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(names_of(r->agent_results), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r->agent_results.find("a")->response, "a2");
  EXPECT_EQ(r->final_output, "b1");
  EXPECT_EQ(r->total_iterations, 3u);
}

TEST(Pipeline, Refusals) {
  struct Case {
    std::vector<PipelineStep> steps;
    OrchestrationConfig config;
    std::string expected;
  };
  // Repeated steps of one agent count as separate calls, so two steps of a exceed a ceiling of 1.
  // An empty pipeline succeeds with empty output as long as an agent is registered.
  const Case cases[] = {
      {{{"w", StepInput::run_input()}}, {}, "configuration error: pipeline step references unknown agent 'w'"},
      {{{"a", StepInput::from_agent("w")}}, {},
       "configuration error: pipeline step references output from agent 'w' which has not run yet or does not exist"},
      {{{"a", StepInput::run_input()}, {"a", StepInput::run_input()}}, {.max_agent_calls = 1},
       "max iterations reached: 1"},
      {{}, {}, "<ok: >"},
  };
  for (const auto& c : cases) {
    OrchestrationRuntime rt;
    rt.config = c.config;
    rt.add_agent("a", mock_agent("a", "x"));
    rt.strategy = OrchestrationStrategy::pipeline(c.steps);
    EXPECT_EQ(error_of(run_runtime(std::move(rt))), c.expected);
  }
}

// Agents that would sleep for an hour are cut off after one second. The number cancelled shows how
// many had started: in sequence only a, in parallel both.
TEST(OrchestrationRuntime, TimeoutCancelsTheStrategy) {
  for (auto strategy : {OrchestrationStrategy::sequential(), OrchestrationStrategy::parallel()}) {
    auto gauge = std::make_shared<Gauge>();
    OrchestrationRuntime rt;
    rt.strategy = strategy;
    rt.config.timeout_secs = 1;
    rt.add_agent("a", mock_agent("a", "x", {.delay = 1h, .gauge = gauge}));
    rt.add_agent("b", mock_agent("b", "y", {.delay = 1h, .gauge = gauge}));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of(run_runtime(std::move(rt))), "configuration error: orchestration timed out after 1s");
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound leaves 100 ms of slack for timer precision. The upper one is wide enough for
    // a slow machine, yet far below the hour that waiting for the agents would take.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 30s);
    // No task left behind: every agent that started was cancelled.
    EXPECT_EQ(gauge->now.load(), 0) << strategy.name();
    EXPECT_EQ(gauge->cancelled.load(), strategy.name() == "parallel" ? 2 : 1) << strategy.name();
  }
}

// The second value is the largest 64-bit unsigned number. A nanosecond clock in 64 signed bits
// holds only about 9.2 billion seconds, so an uncapped conversion could overflow into a deadline
// already past and time the run out at once. One hour serves as the ordinary case.
TEST(OrchestrationRuntime, TimeoutsBeyondTheClockAreCapped) {
  for (const std::uint64_t secs : {std::uint64_t{3600}, std::uint64_t{18446744073709551615ull}}) {
    OrchestrationRuntime rt;
    rt.config.timeout_secs = secs;
    rt.add_agent("a", mock_agent("a", "done"));
    auto r = run_runtime(std::move(rt));
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(r->final_output, "done");
  }
}

TEST(OrchestrationRuntime, DurationComesFromTheClock) {
  // Declared before the runtime and the agent, which refer to it by pointer and by reference, so
  // it outlives both.
  tamrix::llm::testing::SkippingClock clock;
  struct Sleeper final : BaseAgent {
    explicit Sleeper(common::async::Clock& c) : clock(c) {}
    std::string name() const override { return "s"; }
    std::string description() const override { return {}; }
    Task<AgentResult> run(std::string) override {
      // The sleep lasts 2500.999 ms and the result must be 2500: the fraction is cut off, not
      // rounded up to 2501.
      co_await clock.sleep_for(std::chrono::milliseconds(2500) + std::chrono::microseconds(999));
      co_return result_with("slept");
    }
    common::async::Clock& clock;
  };
  OrchestrationRuntime rt;
  // The runtime must measure with the clock the agent sleeps on, which is what makes an exact
  // comparison of the duration possible.
  rt.clock = &clock;
  rt.add_agent("s", std::make_shared<Sleeper>(clock));
  auto r = run_runtime(std::move(rt));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->duration_ms, 2500u);
}

}  // namespace
}  // namespace quorvel::tamrix::orchestration

/*
 * Checks how an orchestrator picks agents through routes, orders them by their dependencies and
 * merges their results. Selected agents run level by level, side by side within a level up to the
 * concurrency limit, and an agent with dependencies is fed their responses in place of the
 * original input. Mock agents record their inputs, and a shared Gauge counts how many are running,
 * finished or cancelled, which lets the tests see tasks left behind. The last test repeats such
 * runs on several threads, with the orchestration runtime's parallel strategy beside them.
 */
#include "tamrix/orchestration/multi_agent_orchestrator.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>

#include "common/async/semaphore.hpp"
#include "common/async/timeout.hpp"
#include "common/log.hpp"
#include "tamrix/orchestration/runtime_fixtures.hpp"
#include "tamrix/orchestration/orchestration_runtime.hpp"

namespace quorvel::tamrix::orchestration {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Outcome = RunOutcome;

// A predicate that counts its calls and answers `holds`.
MultiAgentOrchestrator::Predicate counting(std::shared_ptr<int> calls, bool holds) {
  // The counter is shared because the route keeps the predicate, while the test goes on reading
  // the count. The input text is ignored, so the answer is fixed for each route.
  return std::make_shared<const std::function<bool(std::string_view)>>([calls, holds](std::string_view) {
    ++*calls;
    return holds;
  });
}

TEST(MultiAgentOrchestrator, Defaults) {
  MultiAgentOrchestrator o;
  EXPECT_EQ(o.concurrency_limit(), 10u);
  EXPECT_TRUE(o.agents().empty());
  EXPECT_TRUE(o.routes().empty());
  EXPECT_TRUE(o.dependencies().empty());
}

TEST(MultiAgentOrchestrator, ConcurrencyLimit) {
  auto capture = common::log::CaptureSink::install();
  MultiAgentOrchestrator o;
  o.set_concurrency_limit(4);
  EXPECT_EQ(o.concurrency_limit(), 4u);
  // A valid limit logs nothing, so the single warning found further down belongs to the zero.
  EXPECT_TRUE(capture->find("concurrency_limit must be at least 1; using 1").empty());
  o.set_concurrency_limit(0);
  EXPECT_EQ(o.concurrency_limit(), 1u);
  EXPECT_EQ(capture->find("concurrency_limit must be at least 1; using 1").size(), 1u);
  // What a semaphore cannot count is clamped to its range.
  o.set_concurrency_limit(std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(o.concurrency_limit(), (std::size_t{1} << 61) - 1);
  // One below the top of the range passes unchanged, so the clamp touches only values beyond it.
  // The run that follows shows that a limit this large can really be used.
  o.set_concurrency_limit((std::size_t{1} << 61) - 2);
  EXPECT_EQ(o.concurrency_limit(), (std::size_t{1} << 61) - 2);
  o.add_agent("a", mock_agent("a", "x"));
  o.add_route("a");
  auto r = run(o.orchestrate("in"));
  EXPECT_EQ(error_of(r), "<ok: x>");
}

TEST(MultiAgentOrchestrator, DependencyInput) {
  l3::DependencyMap deps{{"c", {"a", "b"}}, {"d", {"z"}}};
  AgentResults both;
  // Inserted in the opposite order to the declaration {"a", "b"}: the joined input "A\n\nB"
  // follows the declared order, not the order in which results arrived. Dependencies without a
  // result are skipped, and when none has one the original input is used, as for "d" with its
  // unknown "z".
  both.insert("b", result_with("B"));
  both.insert("a", result_with("A"));
  AgentResults only_b;
  only_b.insert("b", result_with("B"));
  EXPECT_EQ(dependency_input(deps, "c", "in", both), "A\n\nB");
  EXPECT_EQ(dependency_input(deps, "c", "in", only_b), "B");
  EXPECT_EQ(dependency_input(deps, "c", "in", {}), "in");
  EXPECT_EQ(dependency_input(deps, "d", "in", both), "in");
  EXPECT_EQ(dependency_input(deps, "a", "in", both), "in");
  // A dependency declared twice is fed twice.
  MultiAgentOrchestrator o;
  o.add_dependency("c", "a");
  o.add_dependency("c", "a");
  EXPECT_EQ(o.dependencies().at("c"), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(dependency_input(o.dependencies(), "c", "in", both), "A\n\nA");
}

TEST(MultiAgentOrchestrator, RoutingRefusals) {
  struct Case {
    const char* name;
    bool with_agent;
    std::vector<std::pair<std::string, int>> routes;  // target, -1 always / 0 false / 1 true
    std::string expected;
    int predicate_calls;
  };
  // The call counts matter as much as the messages. Without agents the run is refused before any
  // predicate is asked. Otherwise every predicate runs, even when its agent is already chosen or
  // its target is not registered, so the last case counts three calls for one selected agent.
  const Case cases[] = {
      {"routes but no agents", false, {{"a", 1}, {"a", -1}}, "configuration error: no agents registered in orchestrator", 0},
      {"no route", true, {}, "configuration error: no routes matched the input", 0},
      {"no route holds", true, {{"a", 0}, {"a", 0}}, "configuration error: no routes matched the input", 2},
      {"unregistered targets skipped", true, {{"ghost", -1}, {"ghost", 1}}, "configuration error: no routes matched the input",
       1},
      {"every predicate is called", true, {{"a", 1}, {"a", 1}, {"ghost", 0}}, "<ok: x>", 3},
  };
  for (const auto& c : cases) {
    auto calls = std::make_shared<int>(0);
    MultiAgentOrchestrator o;
    if (c.with_agent) o.add_agent("a", mock_agent("a", "x"));
    // A null predicate makes the route hold for every input, and such routes do not show up in the
    // call count.
    for (const auto& [target, holds] : c.routes) o.add_route(target, holds < 0 ? nullptr : counting(calls, holds == 1));
    EXPECT_EQ(error_of(run(o.orchestrate("in"))), c.expected) << c.name;
    EXPECT_EQ(*calls, c.predicate_calls) << c.name;
  }
}

TEST(MultiAgentOrchestrator, SelectAgentsInOrderOfFirstHoldingRoute) {
  MultiAgentOrchestrator o;
  for (const char* n : {"a", "b", "c"}) o.add_agent(n, mock_agent(n, n));
  auto calls = std::make_shared<int>(0);
  // This route does not hold, so "c" takes its place from the later unconditional one and comes
  // after "a". The second route to "b" adds nothing.
  o.add_route("c", counting(calls, false));
  o.add_route("b");
  o.add_route("a");
  o.add_route("c");
  o.add_route("b");
  EXPECT_EQ(o.select_agents("x"), (std::vector<std::string>{"b", "a", "c"}));
}

TEST(MultiAgentOrchestrator, WriterGetsTheResearchersResponseAlone) {
  auto researcher = mock_agent("researcher", "facts");
  auto writer = mock_agent("writer", "essay");
  MultiAgentOrchestrator o;
  // The writer is registered and routed first on purpose: only the dependency can make it run
  // after the researcher.
  o.add_agent("writer", writer);
  o.add_agent("researcher", researcher);
  o.add_route("writer");
  o.add_route("researcher");
  o.add_route("researcher");  // two routes to one agent run it once
  o.add_dependency("writer", "researcher");
  auto r = run(o.orchestrate("topic"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(researcher->inputs(), std::vector<std::string>{"topic"});
  // The dependency's response replaces the topic; the writer does not see the original input at
  // all.
  EXPECT_EQ(writer->inputs(), std::vector<std::string>{"facts"});
  // With more than one result each response gets a header, in the order the agents ran.
  EXPECT_EQ(r->final_output, "--- researcher ---\nfacts\n\n--- writer ---\nessay");
  EXPECT_EQ(r->total_iterations, 2u);
  EXPECT_EQ(r->duration_ms, 0u);
}

TEST(MultiAgentOrchestrator, UnselectedDependencyAndOneResult) {
  auto writer = mock_agent("writer", "essay", {.tokens = 3});
  MultiAgentOrchestrator o;
  o.add_agent("writer", writer);
  o.add_agent("researcher", mock_agent("researcher", "facts"));
  o.add_route("writer");
  // Depending on an agent does not select it. No route names the researcher, so it never runs and
  // the writer falls back to the original topic. A single result is returned without a header.
  o.add_dependency("writer", "researcher");
  auto r = run(o.orchestrate("topic"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(writer->inputs(), std::vector<std::string>{"topic"});
  EXPECT_EQ(r->final_output, "essay");
  EXPECT_EQ(r->total_tokens, 3u);
}

TEST(MultiAgentOrchestrator, CycleRunsNoAgent) {
  auto a = mock_agent("a", "x");
  auto b = mock_agent("b", "y");
  MultiAgentOrchestrator o;
  o.add_agent("a", a);
  o.add_agent("b", b);
  o.add_route("a");
  o.add_route("b");
  o.add_dependency("a", "b");
  o.add_dependency("b", "a");
  // The cycle is found before the first level starts, which is why neither agent has seen any
  // input.
  EXPECT_EQ(error_of(run(o.orchestrate("in"))), "configuration error: circular dependency detected in dependency graph");
  EXPECT_TRUE(a->inputs().empty());
  EXPECT_TRUE(b->inputs().empty());
}

TEST(MultiAgentOrchestrator, GateAndAggregator) {
  struct DenyAll final : executor::OutboundEffectInterceptor {
    Decision decide(const executor::OutboundEffect&) const override {
      return executor::InterceptorDecision::deny("not today");
    }
    std::string_view name() const noexcept override { return "deny_all"; }
  };
  auto a = mock_agent("a", "x");
  MultiAgentOrchestrator o;
  o.add_agent("a", a);
  o.add_route("a");
  o.set_gate(std::make_shared<DenyAll>());
  EXPECT_EQ(error_of(run(o.orchestrate("in"))),
            "hook blocked execution: outbound llm_call to 'multi_agent_orchestrator' blocked by governance: not today");
  // The denial covers the orchestration as a whole, named by the orchestrator rather than the
  // agent, and it comes before any agent is run.
  EXPECT_TRUE(a->inputs().empty());

  // Clearing the gate lets the same orchestrator run again with its agents and routes intact. The
  // aggregator then replaces the default joining of responses.
  o.set_gate(nullptr);
  o.set_aggregator(std::make_shared<const std::function<std::string(const AgentResults&)>>(
      [](const AgentResults& r) { return "n=" + std::to_string(r.size()); }));
  EXPECT_EQ(error_of(run(o.orchestrate("in"))), "<ok: n=1>");
}

TEST(MultiAgentOrchestrator, LevelFailureAbortsTheLevel) {
  auto gauge = std::make_shared<Gauge>();
  MultiAgentOrchestrator o;
  // "bad" and "slow" have no dependencies and share the first level, while "after" waits for
  // "slow" in the second. The failure of "bad" must cancel the hour-long "slow", or the run would
  // miss the 30-second bound, and the second level must never start.
  o.add_agent("bad", mock_agent("bad", "x", {.error = AgentError::network("broke"), .gauge = gauge}));
  o.add_agent("slow", mock_agent("slow", "y", {.delay = 1h, .gauge = gauge}));
  auto after = mock_agent("after", "z");
  o.add_agent("after", after);
  for (const char* n : {"bad", "slow", "after"}) o.add_route(n);
  o.add_dependency("after", "slow");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(run(o.orchestrate("in"))), "network error: broke");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(gauge->cancelled.load(), 1);
  // Nothing is still running when the error is returned, so the cancelled agent was wound down
  // first.
  EXPECT_EQ(gauge->now.load(), 0);
  EXPECT_TRUE(after->inputs().empty());
}

TEST(MultiAgentOrchestrator, ConcurrencyLimitBoundsAgentsInFlight) {
  for (const std::size_t limit : {std::size_t{1}, std::size_t{2}, std::size_t{10}}) {
    auto gauge = std::make_shared<Gauge>();
    MultiAgentOrchestrator o;
    o.set_concurrency_limit(limit);
    for (int i = 0; i < 6; ++i) {
      const std::string n = "w" + std::to_string(i);
      o.add_agent(n, mock_agent(n, n, {.delay = 20ms, .gauge = gauge}));
      o.add_route(n);
    }
    auto r = run(o.orchestrate("in"));
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(r->agent_results.size(), 6u);
    EXPECT_EQ(gauge->finished.load(), 6);
    // The peak has to equal the limit, not just stay below it, so running fewer agents than
    // allowed fails as well. With a limit of 10 and six agents the expected peak is 6.
    EXPECT_EQ(gauge->peak.load(), static_cast<int>(std::min<std::size_t>(limit, 6))) << limit;
  }
}

TEST(MultiAgentOrchestrator, DroppedOrchestrationLeavesNoTask) {
  auto gauge = std::make_shared<Gauge>();
  MultiAgentOrchestrator o;
  for (const char* n : {"a", "b", "c"}) {
    o.add_agent(n, mock_agent(n, n, {.delay = 1h, .gauge = gauge}));
    o.add_route(n);
  }
  // The orchestration loses a race against a short timer and is dropped.
  auto raced = run(common::async::timeout(o.orchestrate("in"), 50ms));
  EXPECT_FALSE(raced);
  EXPECT_EQ(gauge->cancelled.load(), 3);
  EXPECT_EQ(gauge->now.load(), 0);
}

// The same runs on a pool of four threads: the tasks of a level, and of the
// parallel strategy, resume wherever the pool puts them.
template <class T>
T run_on_pool(asio::awaitable<T> op) {
  asio::thread_pool pool(4);
  // An optional lets T be a type without a default constructor; it is filled once the operation
  // completes.
  std::optional<T> out;
  auto done = asio::co_spawn(
      pool, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(op)); }, asio::use_future);
  // Blocks until the coroutine has finished, which keeps the locals it captured by reference
  // alive, and rethrows an exception that escaped it.
  done.get();
  pool.join();
  return std::move(*out);
}

TEST(MultiAgentOrchestrator, OnAThreadPool) {
  // Thread interleavings differ from run to run, so the whole scenario is repeated with fresh
  // objects each time.
  for (int round = 0; round < 5; ++round) {
    auto gauge = std::make_shared<Gauge>();
    MultiAgentOrchestrator o;
    o.set_concurrency_limit(2);
    for (int i = 0; i < 8; ++i) {
      const std::string n = "w" + std::to_string(i);
      o.add_agent(n, mock_agent(n, n, {.delay = std::chrono::milliseconds(2 + i % 3), .tokens = 1, .gauge = gauge}));
      o.add_route(n);
      // Puts w6 and w7 into a second level, so the run also passes from one level to the next
      // while tasks resume on different threads.
      if (i >= 6) o.add_dependency(n, "w0");
    }
    auto r = run_on_pool(o.orchestrate("in"));
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(r->agent_results.size(), 8u);
    EXPECT_EQ(r->total_tokens, 8u);
    // Only an upper bound here: with short, uneven delays on real threads, the moment when two
    // agents overlap is not guaranteed.
    EXPECT_LE(gauge->peak.load(), 2);
    EXPECT_EQ(gauge->now.load(), 0);

    OrchestrationRuntime rt;
    rt.strategy = OrchestrationStrategy::parallel();
    // Keeps the failure of p3 from ending the run: the other seven results are returned, while the
    // iteration total of 8 still counts the failed agent.
    rt.config.fail_fast = false;
    for (int i = 0; i < 8; ++i) {
      const std::string n = "p" + std::to_string(i);
      AgentKnobs k{.delay = std::chrono::milliseconds(1 + i % 4)};
      if (i == 3) k.error = AgentError::network("p3 down");
      rt.add_agent(n, mock_agent(n, n, k));
    }
    // The runtime is given up to the run as an rvalue, so a new one is built in each round.
    auto p = run_on_pool(std::move(rt).run("in"));
    ASSERT_TRUE(p) << error_of(p);
    EXPECT_EQ(p->agent_results.size(), 7u);
    EXPECT_EQ(p->total_iterations, 8u);
  }
}

}  // namespace
}  // namespace quorvel::tamrix::orchestration

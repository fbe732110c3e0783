/*
 * Drives supervisors that pick a worker through a routing strategy and pass the task on, and
 * checks what comes back when routing, the worker, a governance gate or the depth limit stops it.
 * Workers wrap fixture agents and keep a status, a progress value and a last active time, which
 * the tests read after each run. Nested supervisors share a depth count that belongs to the
 * running task and not to the thread. The last tests exercise that count across suspensions, on a
 * thread pool, and directly through TaskCounter.
 */
#include "tamrix/orchestration/supervisor_agent.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <future>

#include "common/log.hpp"
#include "tamrix/orchestration/map_reduce_pipeline.hpp"
#include "tamrix/orchestration/orchestration_fixtures.hpp"
#include "tamrix/orchestration/task_local.hpp"

namespace quorvel::tamrix::orchestration {
namespace {

using testing::allowing;
using testing::asked;
using testing::denying;
using testing::replying;
using testing::run;

WorkerHandle worker_of(std::shared_ptr<BaseAgent> inner, executor::InterceptorHandle gate = nullptr) {
  // Copied out first, because inner is moved away in the call below and the order in which
  // arguments are evaluated is not fixed.
  const std::string name = inner->name();
  return std::make_shared<WorkerAgent>(name, "does " + name, std::move(inner), std::move(gate));
}

std::shared_ptr<SupervisorAgent> supervisor(std::vector<WorkerHandle> workers, std::uint32_t depth = 3,
                                            std::string name = "sup") {
  auto made = SupervisorAgent::create(std::move(name), std::move(workers), std::make_shared<RoundRobin>(), depth);
  EXPECT_TRUE(made);
  return std::move(*made);
}

// Folds an outcome into one string, so that answers and refusals can be compared the same way.
std::string text_of(const AgentOutcome& o) { return o ? o->response : o.error().to_string(); }

TEST(Supervisor, RoundRobinHandsTasksInTurn) {
  auto sup = supervisor({worker_of(replying("a", "A")), worker_of(replying("b", "B")), worker_of(replying("c", "C"))});
  std::vector<std::string> answers;
  // Each task is a separate run, so the position in the rotation has to survive between runs. Four
  // tasks over three workers give A, B, C and then A again.
  for (int i = 0; i < 4; ++i) answers.push_back(text_of(run(sup->run("t"))));
  EXPECT_EQ(answers, (std::vector<std::string>{"A", "B", "C", "A"}));
  EXPECT_EQ(sup->description(), "Supervisor agent 'sup' delegating to workers");
}

TEST(Supervisor, ConfigurationFailures) {
  // The first and third workers share the name "w". Creation itself refuses this, before any task
  // is given.
  auto made = SupervisorAgent::create(
      "sup", {worker_of(replying("w", "1")), worker_of(replying("v", "2")), worker_of(replying("w", "3"))},
      std::make_shared<RoundRobin>(), 3);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().to_string(), "duplicate worker name: a worker named \"w\" is already registered");

  // An empty worker list passes creation and fails only when a task arrives.
  EXPECT_EQ(text_of(run(supervisor({}, 3)->run("t"))),
            "configuration error: supervisor 'sup' has no workers registered");
  // With a limit of 0 even the outermost supervisor is refused, since the check is depth against
  // limit and 0 is already at it.
  auto none = supervisor({worker_of(replying("a", "A"))}, 0);
  EXPECT_EQ(text_of(run(none->run("t"))),
            "configuration error: max delegation depth (0) exceeded for supervisor 'sup'");
}

TEST(Supervisor, RouterFailureNamesTheSupervisor) {
  class Refusing final : public RoutingStrategy {
   public:
    boost::asio::awaitable<Result<WorkerHandle, RoutingError>> select(std::string,
                                                                      const std::vector<WorkerHandle>&) override {
      // Three layers end up in the final text: the network error, the router's retry count, and
      // the supervisor's name with the configuration prefix.
      co_return Err(RoutingError::llm_router_failed(2, AgentError::network("down")));
    }
    std::string debug_text() const override { return "Refusing"; }
  };
  auto sup = SupervisorAgent::create("sup", {worker_of(replying("a", "A"))}, std::make_shared<Refusing>(), 3);
  ASSERT_TRUE(sup);
  EXPECT_EQ(text_of(run((*sup)->run("t"))),
            "configuration error: supervisor 'sup' routing failed: LLM router failed after 2 retries: network error: "
            "down");
  EXPECT_EQ(RoutingError::invalid_worker_name("x").to_string(), "router returned invalid worker name: x");
  EXPECT_EQ(RoutingError::empty_selection().to_string(), "router returned empty selection");
  RoundRobin rr;
  // select takes the list by reference, and a coroutine does not copy what a reference parameter
  // refers to, so the list must outlive the run.
  std::vector<WorkerHandle> none;
  EXPECT_EQ(run(rr.select("t", none)).error().to_string(), "no workers available");
}

TEST(Supervisor, WorkerStatusFollowsItsTasks) {
  auto sink = common::log::CaptureSink::install();
  auto bad = worker_of(testing::failing("bad"));
  auto sup = supervisor({bad});
  const auto out = run(sup->run("t"));
  ASSERT_FALSE(out);
  // The supervisor hands on the worker's error unchanged, without adding its own name.
  EXPECT_EQ(out.error(), AgentError::tool_error("bad failed"));
  EXPECT_EQ(bad->status(), WorkerStatus::Failed);
  // Failure leaves progress at 0 and success leaves it at 100, but both runs stamp or update the
  // worker only after its gate has let the task in.
  EXPECT_EQ(bad->progress()->load(), 0U);
  EXPECT_NE(bad->last_active_ms(), 0U);
  const auto warned = sink->find("worker failed task");
  ASSERT_EQ(warned.size(), 1U);
  EXPECT_EQ(warned[0].fields[1].value, "tool execution error: bad failed");

  auto good = worker_of(replying("good", "ok", 5));
  ASSERT_TRUE(run(good->run("t")));
  EXPECT_EQ(good->status(), WorkerStatus::Idle);
  EXPECT_EQ(good->progress()->load(), 100U);
  EXPECT_EQ(worker_status_text(WorkerStatus::Failed), "failed");
}

TEST(Supervisor, DeniedGatesChangeNothing) {
  auto gate = denying("R");
  auto inner = replying("w", "x");
  auto denied = worker_of(inner, gate);
  // A value that neither a failed run (0) nor a finished one (100) would leave, so a denied run
  // that touched progress would show.
  denied->progress()->store(40);
  const auto out = run(denied->run("t"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "hook blocked execution: outbound llm_call to 'w' blocked by governance: R");
  EXPECT_EQ(denied->status(), WorkerStatus::Idle);
  EXPECT_EQ(denied->progress()->load(), 40U);
  EXPECT_EQ(denied->last_active_ms(), 0U);
  EXPECT_TRUE(inner->inputs().empty());

  // This worker has no gate of its own, so the refusal below can only come from the supervisor's
  // interceptor.
  auto sup = supervisor({worker_of(inner)});
  sup->set_interceptor(gate);
  EXPECT_FALSE(run(sup->run("t")));
  EXPECT_TRUE(inner->inputs().empty());
  // One question per run: the first names the worker, the second the supervisor. The worker is not
  // asked about again because the second run never gets to it.
  EXPECT_EQ(asked(*gate), (std::vector<std::string>{"llm_call:w", "llm_call:sup"}));
}

// An agent that runs another supervisor from inside its own run, after a
// suspension, and answers with what that gave.
class Delegating final : public BaseAgent {
 public:
  Delegating(std::string name, std::shared_ptr<BaseAgent> next) : name_(std::move(name)), next_(std::move(next)) {}
  std::string name() const override { return name_; }
  std::string description() const override { return ""; }
  Task<AgentResult> run(std::string input) override {
    // The wait forces a real suspension. On a pool the coroutine may resume on another thread, so
    // a depth kept per thread would be lost or mixed up here.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return co_await next_->run(std::move(input));
  }

 private:
  std::string name_;
  std::shared_ptr<BaseAgent> next_;
};

TEST(Supervisor, DepthCountsNestedSupervisorsOnOneTask) {
  // With limit 1 the outer supervisor starts at depth 0 and passes, and the inner one then sees 1
  // and is refused. With limit 2 the same chain passes, because 1 is still below 2.
  auto leaf = supervisor({worker_of(replying("leaf", "deep"))}, 1, "inner");
  auto outer1 = supervisor({worker_of(std::make_shared<Delegating>("hop", leaf))}, 1, "outer");
  EXPECT_EQ(text_of(run(outer1->run("t"))),
            "configuration error: max delegation depth (1) exceeded for supervisor 'inner'");
  auto leaf2 = supervisor({worker_of(replying("leaf", "deep"))}, 2, "inner");
  auto outer2 = supervisor({worker_of(std::make_shared<Delegating>("hop", leaf2))}, 2, "outer");
  EXPECT_EQ(text_of(run(outer2->run("t"))), "deep");
  // The depth went back to 0 after the run: the same chain passes again.
  EXPECT_EQ(text_of(run(outer2->run("t"))), "deep");
}

TEST(Supervisor, NestedSupervisorsOnManyTasksCountApart) {
  // Depth limit 2: one hop of nesting passes; a task that saw another
  // task's depth would see 2 in the inner supervisor and fail.
  auto leaf = supervisor({worker_of(replying("leaf", "deep"))}, 2, "inner");
  auto outer = supervisor({worker_of(std::make_shared<Delegating>("hop", leaf))}, 2, "outer");
  // Far more tasks than threads, so that tasks suspended in the hop share threads with others.
  boost::asio::thread_pool pool(4);
  constexpr int kTasks = 32;
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < kTasks; ++i) {
    std::promise<std::string> p;
    // The future is taken before the promise moves into the coroutine's closure, which co_spawn
    // keeps alive until the coroutine ends.
    answers.push_back(p.get_future());
    boost::asio::co_spawn(
        pool,
        [outer, p = std::move(p)]() mutable -> boost::asio::awaitable<void> {
          p.set_value(text_of(co_await outer->run("t")));
        },
        boost::asio::detached);
  }
  // Each get waits for its answer, so every result is in before the pool is joined.
  for (auto& a : answers) EXPECT_EQ(a.get(), "deep");
  pool.join();
}

TEST(TaskCounter, ValuesBelongToTheirTaskAndComeBack) {
  TaskCounter counter;
  auto observed = run([&]() -> boost::asio::awaitable<std::vector<std::uint32_t>> {
    std::vector<std::uint32_t> seen;
    seen.push_back(co_await counter.get());
    {
      // enter returns a guard: the value holds while the guard lives, and its end restores the one
      // before. The inner scope therefore reads 9, and leaving it gives 4 again, not 0.
      auto outer = co_await counter.enter(4);
      seen.push_back(co_await counter.get());
      {
        auto inner = co_await counter.enter(9);
        seen.push_back(co_await counter.get());
      }
      seen.push_back(co_await counter.get());
      // A task spawned now starts from nothing.
      std::promise<std::uint32_t> child;
      auto got = child.get_future();
      boost::asio::co_spawn(
          co_await boost::asio::this_coro::executor,
          [&]() -> boost::asio::awaitable<void> { child.set_value(co_await counter.get()); }, boost::asio::detached);
      // The wait gives the spawned task a chance to run before got.get() blocks. With a single
      // thread, blocking first would leave nobody to set the value.
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(2));
      co_await timer.async_wait(boost::asio::use_awaitable);
      seen.push_back(got.get());
    }
    seen.push_back(co_await counter.get());
    co_return seen;
  }());
  // In order: before any guard, in the outer scope, in the inner scope, back in the outer one, in
  // the spawned task, and after both guards are gone. The fifth value is 0 although its parent
  // stood at 4.
  EXPECT_EQ(observed, (std::vector<std::uint32_t>{0, 4, 9, 4, 0, 0}));
}

}  // namespace
}  // namespace quorvel::tamrix::orchestration

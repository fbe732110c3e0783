// The transaction family: the process-wide registers (step keys, deadlines,
// replacement), the saga coordinator's copies to a persistence handle (a
// fake that records or fails), and the registers under 16 threads: two-phase
// transactions voted and decided at random, and one context's participants.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/run_blocking.hpp"
#include "common/async/watch.hpp"
#include "common/log.hpp"
#include "core/runtime/execution_context.hpp"
#include "nodes/transaction/binding.hpp"
#include "nodes/transaction/registers.hpp"
#include "nodes/transaction/saga_persistence.hpp"
#include "nodes/transaction/transaction_nodes.hpp"
#include "node_runner.hpp"

namespace {

using quorvel::Err;
using quorvel::Result;
using quorvel::common::async::ManualClock;
using quorvel::core::Array;
using quorvel::core::NodeError;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::nodes::transaction;
namespace core = quorvel::core;
namespace common = quorvel::common;

struct Runner : quorvel::nodes::testing::NodeRunner {
  Runner() : NodeRunner("run-1") {}
};

ValueMap map(std::initializer_list<std::pair<std::string_view, Value>> entries) {
  ValueMap m;
  for (const auto& [k, v] : entries) m.insert(k, v);
  return m;
}

std::string text(const ValueMap& out, std::string_view key) {
  const Value* v = out.get(key);
  return v && v->as_string() ? std::string(v->as_string()->view()) : std::string("<none>");
}

std::shared_ptr<const core::Node> node_of(const std::unique_ptr<core::NodeFactory>& f, ValueMap config = {}) {
  auto made = f->create(std::move(config));
  EXPECT_TRUE(made.ok());
  return *made;
}

TEST(TransactionRegisters, StepKeysOfDistinctPairsNeverMeet) {
  const struct {
    std::string_view saga_a, step_a, saga_b, step_b;
  } cases[] = {
      {"a:b", "c", "a", "b:c"},
      {"a", ":b", "a:", "b"},
      {"", "x:y", "x", "y"},
      {"1:a", "b", "1", "a:b"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(saga_step_key(c.saga_a, c.step_a), saga_step_key(c.saga_b, c.step_b)) << c.saga_a << " " << c.step_a;
  }
  EXPECT_EQ(saga_step_key("g", "s"), saga_step_key("g", "s"));
}

TEST(TransactionRegisters, StepsOfSagasWhoseIdsHoldColonsStayApart) {
  Runner r;
  auto step = make_saga_step_node(ValueMap());
  const auto exec = [&](std::string_view saga, std::string_view id, std::string_view type) {
    return r.run(*step, map({{"saga_id", Value(saga)}, {"step_id", Value(id)},
                             {"action", Value(map({{"type", Value(type)}}))}}));
  };
  ASSERT_TRUE(exec("colon-a:b", "c", "first").ok());
  auto second = exec("colon-a", "b:c", "second");
  ASSERT_TRUE(second.ok());
  // Had the pair shared a key, the second would have returned the first's result.
  EXPECT_EQ(text(*second->get("step_result")->as_object(), "action_type"), "second");
  auto missing = r.run(*step, map({{"saga_id", Value("colon-x:y")}, {"step_id", Value("z")},
                                   {"operation", Value("compensate")}}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "node execution failed: saga step 'colon-x:y:z' not found in registry");
}

TEST(TransactionRegisters, DeadlinesSaturateAndNegativeTimeoutsCountAsZero) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(deadline_after(100, 5), 105u);
  EXPECT_EQ(deadline_after(100, -5), 100u);
  EXPECT_EQ(deadline_after(100, std::numeric_limits<std::int64_t>::min()), 100u);
  EXPECT_EQ(deadline_after(kMax - 1, std::numeric_limits<std::int64_t>::max()), kMax);
}

TEST(TransactionRegisters, InsertGivesBackTheRecordItReplaced) {
  ShardedRegister<std::string> reg;
  EXPECT_FALSE(reg.insert("k", "one").has_value());
  EXPECT_EQ(reg.insert("k", "two").value_or(""), "one");
  EXPECT_EQ(reg.read("k", [](const std::string* s) { return *s; }), "two");
}

TEST(TransactionNodes, HugeAndNegativeTimeoutsKeepContextsUsable) {
  Runner r;
  auto ctx_node = node_of(make_transaction_context_factory());
  // A wrapped deadline would lie in the past and time the context out at once.
  auto huge = r.run(*ctx_node, map({{"operation", Value("create")},
                                    {"timeout_seconds", Value(std::numeric_limits<std::int64_t>::max())}}));
  ASSERT_TRUE(huge.ok());
  auto got = r.run(*ctx_node, map({{"operation", Value("get")}, {"transaction_id", *huge->get("transaction_id")}}));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(text(*got, "status"), "active");

  auto negative = r.run(*ctx_node, map({{"operation", Value("create")}, {"timeout_seconds", Value(-10)}}));
  ASSERT_TRUE(negative.ok());
  got = r.run(*ctx_node, map({{"operation", Value("get")}, {"transaction_id", *negative->get("transaction_id")}}));
  EXPECT_EQ(text(*got, "status"), "timed_out");

  // A saga step with a negative timeout still runs its operation once.
  auto step = make_saga_step_node(ValueMap());
  auto ran = r.run(*step, map({{"saga_id", Value("neg")}, {"step_id", Value("s")}, {"timeout_seconds", Value(-3)},
                               {"action", Value(map({{"type", Value("noop")}}))}}));
  ASSERT_TRUE(ran.ok()) << ran.error().to_string();
  EXPECT_EQ(text(*ran, "step_status"), "completed");
}

TEST(TransactionNodes, ManagerTimesOutOnTheInjectedClock) {
  Runner r;
  auto dtm = node_of(make_distributed_transaction_manager_factory());
  auto begun = r.run(*dtm, map({{"operation", Value("begin")}, {"transaction_type", Value("saga")},
                                {"timeout_seconds", Value(60)}}));
  ASSERT_TRUE(begun.ok());
  const Value id = *begun->get("transaction_id");
  EXPECT_EQ(text(*r.run(*dtm, map({{"operation", Value("status")}, {"transaction_id", id}})), "status"), "active");
  r.clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(text(*r.run(*dtm, map({{"operation", Value("status")}, {"transaction_id", id}})), "status"), "timed_out");
}

TEST(TransactionNodes, ResourceIdentifiersNeverShowAPassword) {
  const struct {
    const char* connection;
    const char* secret;
  } cases[] = {
      {"postgres://app:s3cretpw@db:5432/orders?sslmode=require", "s3cretpw"},
      {"host=db user=app password=s3cretpw dbname=orders", "s3cretpw"},
      {"Server=db;Database=orders;User Id=app;Pwd=s3cretpw;", "s3cretpw"},
      {"host=db password = 'two words pw' dbname=x", "two words pw"},
      {"mysql://root:hunter2@localhost/app", "hunter2"},
  };
  for (const auto& c : cases) {
    const std::string id =
        resource_identifier(Value(map({{"type", Value("postgres")}, {"connection_string", Value(c.connection)}})));
    EXPECT_EQ(id.find(c.secret), std::string::npos) << id;
    EXPECT_EQ(id.rfind("postgres:", 0), 0u) << id;
  }
  EXPECT_EQ(resource_identifier(Value(map({{"type", Value("postgres")}}))), "postgres:default");
  EXPECT_EQ(resource_identifier(Value(map({{"connection_string", Value("postgres://a:b@h/d")}}))), "unknown:default");
}

// ---- persistence ----------------------------------------------------------

struct FakePersistence : SagaPersistence {
  std::mutex mu;
  std::vector<PersistedSagaState> saved;
  bool fail = false;

  boost::asio::awaitable<Result<void, SagaPersistenceError>> save_state(PersistedSagaState state) override {
    std::lock_guard lock(mu);
    if (fail) co_return Err(SagaPersistenceError{"disk full"});
    saved.push_back(std::move(state));
    co_return Result<void, SagaPersistenceError>();
  }
};

Value steps_abc() {
  Array steps;
  for (const char* id : {"a", "b", "c"}) {
    steps.push_back(Value(map({{"step_id", Value(id)}, {"compensate_action", Value(map({{"type", Value("refund")}}))}})));
  }
  return Value(std::move(steps));
}

TEST(SagaPersistenceCalls, EveryChangingOperationIsCopiedAndReadsAreNot) {
  Runner r;
  auto fake = std::make_shared<FakePersistence>();
  auto coordinator = make_saga_coordinator_node(fake);
  auto started = r.run(*coordinator, map({{"operation", Value("start")}, {"steps", steps_abc()}}));
  ASSERT_TRUE(started.ok());
  const Value id = *started->get("saga_id");
  ASSERT_TRUE(r.run(*coordinator, map({{"operation", Value("step_complete")}, {"saga_id", id},
                                       {"step_id", Value("a")}})).ok());
  ASSERT_TRUE(r.run(*coordinator, map({{"operation", Value("get_status")}, {"saga_id", id}})).ok());
  auto failed = r.run(*coordinator, map({{"operation", Value("step_failed")}, {"saga_id", id},
                                         {"step_id", Value("b")}}));
  ASSERT_TRUE(failed.ok());
  // A failed operation is not persisted.
  ASSERT_FALSE(r.run(*coordinator, map({{"operation", Value("abort")}, {"saga_id", id}})).ok());

  ASSERT_EQ(fake->saved.size(), 3u);
  EXPECT_EQ(fake->saved[0].status, "executing");
  EXPECT_EQ(fake->saved[0].created_at, "2023-11-14T22:13:20Z");
  EXPECT_EQ(fake->saved[1].completed_steps, std::vector<std::string>{"a"});
  const PersistedSagaState& last = fake->saved[2];
  EXPECT_EQ(last.saga_id, text(*started, "saga_id"));
  EXPECT_EQ(last.status, "failed");
  EXPECT_EQ(last.failed_step.value_or(""), "b");
  ASSERT_EQ(last.steps.size(), 3u);
  EXPECT_EQ(last.steps[0].status, "completed");
  EXPECT_EQ(last.steps[1].status, "failed");
  EXPECT_EQ(last.steps[2].status, "pending");
  EXPECT_EQ(text(*last.steps[2].compensate_action.as_object(), "type"), "refund");
  ASSERT_EQ(last.compensation_results.size(), 1u);
  EXPECT_EQ(text(*last.compensation_results[0].as_object(), "compensation_type"), "refund");
}

TEST(SagaPersistenceCalls, AFailedSaveIsLoggedAndChangesNothing) {
  Runner r;
  auto capture = common::log::CaptureSink::install();
  auto fake = std::make_shared<FakePersistence>();
  fake->fail = true;
  auto coordinator = make_saga_coordinator_node(fake);
  auto started = r.run(*coordinator, map({{"operation", Value("start")}, {"steps", steps_abc()}}));
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(text(*started, "status"), "executing");
  const auto events = capture->find("failed to persist saga state");
  ASSERT_EQ(events.size(), 1u);
  bool saw_error = false;
  for (const auto& f : events[0].fields) saw_error = saw_error || (f.key == "error" && f.value == "disk full");
  EXPECT_TRUE(saw_error);
}

// ---- concurrency ----------------------------------------------------------

TEST(TransactionConcurrency, TwoPhaseVotesAndDecisionsFromSixteenThreads) {
  constexpr int kThreads = 16;
  constexpr int kTransactions = 100;
  Runner setup;
  auto node = node_of(make_two_phase_commit_factory());
  std::vector<std::string> ids;
  for (int t = 0; t < kTransactions; ++t) {
    Array participants;
    for (int p = 0; p < kThreads; ++p) participants.push_back(Value(map({{"id", Value("p" + std::to_string(p))}})));
    auto prepared = setup.run(*node, map({{"operation", Value("prepare")}, {"participants", Value(participants)}}));
    ASSERT_TRUE(prepared.ok());
    ids.push_back(text(*prepared, "transaction_id"));
  }

  // Per thread and transaction, the last vote the register accepted; per
  // transaction, every decision that decide returned.
  std::vector<std::map<int, std::string>> accepted(kThreads);
  std::mutex decisions_mu;
  std::map<int, std::set<std::string>> decisions;
  std::vector<std::thread> threads;
  for (int th = 0; th < kThreads; ++th) {
    threads.emplace_back([&, th] {
      Runner r;
      std::mt19937 rng(th * 7919 + 1);
      for (int i = 0; i < 400; ++i) {
        const int t = static_cast<int>(rng() % kTransactions);
        if (rng() % 8 == 0) {
          auto d = r.run(*node, map({{"operation", Value("decide")}, {"transaction_id", Value(ids[t])}}));
          ASSERT_TRUE(d.ok());
          std::lock_guard lock(decisions_mu);
          decisions[t].insert(text(*d, "commit_outcome"));
        } else {
          const char* v = rng() % 10 == 0 ? "no" : "yes";
          auto out = r.run(*node, map({{"operation", Value("vote")}, {"transaction_id", Value(ids[t])},
                                       {"participant_id", Value("p" + std::to_string(th))}, {"vote", Value(v)}}));
          if (out.ok()) accepted[th][t] = v;
        }
      }
    });
  }
  for (auto& t : threads) t.join();

  Runner r;
  for (int t = 0; t < kTransactions; ++t) {
    // Every transaction gets decided; the decision made first is the one returned.
    auto first = r.run(*node, map({{"operation", Value("decide")}, {"transaction_id", Value(ids[t])}}));
    auto again = r.run(*node, map({{"operation", Value("decide")}, {"transaction_id", Value(ids[t])}}));
    ASSERT_TRUE(first.ok() && again.ok());
    const std::string outcome = text(*first, "commit_outcome");
    EXPECT_EQ(outcome, text(*again, "commit_outcome"));
    EXPECT_LE(decisions[t].size(), 1u);
    if (!decisions[t].empty()) EXPECT_EQ(*decisions[t].begin(), outcome);
    const ValueMap& votes = *first->get("votes")->as_object();
    bool all_yes = true;
    for (int th = 0; th < kThreads; ++th) {
      const std::string cast = text(votes, "p" + std::to_string(th));
      const auto it = accepted[th].find(t);
      // No accepted vote is lost; a participant without one timed out.
      EXPECT_EQ(cast, it == accepted[th].end() ? "timeout" : it->second) << t << " p" << th;
      all_yes = all_yes && cast == "yes";
    }
    EXPECT_EQ(outcome, all_yes ? "commit" : "abort");
  }
}

TEST(TransactionConcurrency, SixteenThreadsAddDistinctParticipantsToOneContext) {
  Runner setup;
  auto node = node_of(make_transaction_context_factory());
  auto created = setup.run(*node, map({{"operation", Value("create")}}));
  ASSERT_TRUE(created.ok());
  const Value id = *created->get("transaction_id");
  std::vector<std::thread> threads;
  for (int th = 0; th < 16; ++th) {
    threads.emplace_back([&, th] {
      Runner r;
      for (int i = 0; i < 50; ++i) {
        // Each name twice: the repeat must not list it again.
        for (int rep = 0; rep < 2; ++rep) {
          auto out = r.run(*node, map({{"operation", Value("update")}, {"transaction_id", id},
                                       {"participant", Value("t" + std::to_string(th) + "-" + std::to_string(i))}}));
          ASSERT_TRUE(out.ok());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  auto got = setup.run(*node, map({{"operation", Value("get")}, {"transaction_id", id}}));
  ASSERT_TRUE(got.ok());
  const Array& listed = *got->get("participants")->as_array();
  std::set<std::string> seen;
  for (const Value& v : listed) seen.insert(std::string(v.as_string()->view()));
  EXPECT_EQ(listed.size(), 16u * 50u);
  EXPECT_EQ(seen.size(), listed.size());
}

}  // namespace

// The edge family's shared readers and operation choice, the quorum count's
// saturation, and the process-wide registries under many threads: one
// migration driven at random, one cluster joined and left, one data key
// written at once by many writers, and migration lists taken while plans
// land.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/watch.hpp"
#include "core/node/node_registry.hpp"
#include "core/runtime/execution_context.hpp"
#include "nodes/edge/edge_coordination.hpp"
#include "nodes/edge/edge_data.hpp"
#include "nodes/edge/edge_frame.hpp"
#include "nodes/edge/edge_migration.hpp"
#include "nodes/edge/edge_state_machine.hpp"
#include "support/manual_run_context.hpp"
#include "edge_test_util.hpp"

namespace {

using quorvel::nodes::testing::joined_tags;
using quorvel::nodes::testing::port_names;

using quorvel::core::NodeError;
using quorvel::core::Value;
using quorvel::core::ValueMap;
namespace core = quorvel::core;
namespace common = quorvel::common;
namespace edge = quorvel::nodes::edge;

using Runner = quorvel::testing::ManualRunContext;

std::shared_ptr<const core::SyncNode> make(const core::NodeFactory& f, ValueMap config = {}) {
  auto node = f.create(std::move(config));
  EXPECT_TRUE(node.ok());
  return std::dynamic_pointer_cast<const core::SyncNode>(*node);
}

ValueMap ok(const core::SyncNode& node, Runner& r, ValueMap in) {
  auto out = node.execute_now(std::move(in), r.ctx);
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().to_string());
  return out.ok() ? *out : ValueMap{};
}

std::string text(const ValueMap& m, std::string_view key) {
  const Value* v = m.get(key);
  return v != nullptr && v->as_string() != nullptr ? v->as_string()->str() : "<none>";
}

std::vector<std::string> strings(const ValueMap& m, std::string_view key) {
  std::vector<std::string> out;
  for (const Value& v : *m.get(key)->as_array()) out.push_back(v.as_string()->str());
  return out;
}

TEST(EdgeConventions, StringReadersNeverConvertAnotherKind) {
  const ValueMap in{{"s", Value("x")},     {"e", Value("")},      {"n", Value(1)},
                    {"f", Value(1.5)},     {"b", Value(true)},    {"z", Value()},
                    {"y", Value::bytes("x")}, {"a", Value(core::Array{Value("x")})}};
  const struct {
    const char* key;
    std::optional<std::string> want;
  } cases[] = {{"s", "x"},          {"e", ""},           {"n", std::nullopt}, {"f", std::nullopt},
               {"b", std::nullopt}, {"z", std::nullopt}, {"y", std::nullopt}, {"a", std::nullopt},
               {"absent", std::nullopt}, {"S", std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(edge::optional_string_input(in, c.key), c.want) << c.key;
    auto r = edge::require_string_input(in, c.key);
    if (c.want) {
      ASSERT_TRUE(r.ok()) << c.key;
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r.ok()) << c.key;
      EXPECT_EQ(r.error().to_string(), std::string("missing required input: ") + c.key);
    }
  }
}

TEST(EdgeConventions, OperationIsChosenExactlyAndUnknownOnesListTheTypes) {
  auto pick = [&](ValueMap in) { return edge::choose_operation(in, {"create", "read_all", "list"}); };
  EXPECT_EQ(*pick({{"operation", Value("list")}}), 2u);
  EXPECT_EQ(*pick({{"operation", Value("create")}}), 0u);
  EXPECT_EQ(pick({{"operation", Value(1)}}).error().to_string(), "missing required input: operation");
  EXPECT_EQ(pick({}).error().to_string(), "missing required input: operation");
  EXPECT_EQ(pick({{"operation", Value("List")}}).error().to_string(),
            "invalid input 'operation': expected create, read_all, list, got List");
  EXPECT_EQ(pick({{"operation", Value("")}}).error().to_string(),
            "invalid input 'operation': expected create, read_all, list, got ");
}

// The registration record lists fewer ports than a node instance, and
// neither carries a default; only the instance's rows are described.
TEST(EdgeRecords, RecordsAndInstancesDeclareTheirOwnPorts) {
  using Factory = std::unique_ptr<core::NodeFactory> (*)();
  const struct {
    Factory make;
    const char* type;
    const char* tags;
    const char* record_inputs;
    const char* record_outputs;
    const char* instance_inputs;
    const char* instance_outputs;
  } cases[] = {
      {edge::make_edge_state_machine_factory, "EdgeStateMachineNode", "state-machine fsm edge",
       "operation machine_id target_state", "current_state success message",
       "operation machine_id states transitions initial_state target_state",
       "machine_id current_state previous_state success message machines"},
      {edge::make_edge_coordination_factory, "EdgeCoordinationNode", "coordination leader-election edge",
       "operation cluster_id member_id", "leader has_quorum success", "operation cluster_id member_id members",
       "cluster_id leader members has_quorum success message"},
      {edge::make_edge_migration_factory, "EdgeMigrationNode", "migration edge",
       "operation migration_id source target strategy", "migration_id state success",
       "operation migration_id source target strategy canary_percent",
       "migration_id state strategy success message migrations"},
      {edge::make_edge_data_factory, "EdgeDataNode", "data sync edge", "operation key data", "data success",
       "operation key data source_key target_key", "data hash version success message valid keys diff"},
  };
  for (const auto& c : cases) {
    auto factory = c.make();
    const core::NodeMetadata& m = factory->metadata();
    EXPECT_EQ(m.type_name, c.type);
    EXPECT_EQ(m.category, "edge");
    EXPECT_EQ(m.version, "0.1.0");
    EXPECT_EQ(m.author, "Quorvel Authors");
    EXPECT_EQ(joined_tags(m.tags), c.tags);
    EXPECT_EQ(port_names(m.inputs, false), c.record_inputs);
    EXPECT_EQ(port_names(m.outputs, false), c.record_outputs);
    auto node = make(*factory);
    EXPECT_EQ(node->type_name(), c.type);
    EXPECT_EQ(port_names(node->input_params(), true), c.instance_inputs);
    EXPECT_EQ(port_names(node->output_params(), true), c.instance_outputs);
  }
}

TEST(EdgeCoordination, QuorumCountSaturates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t members;
    double fraction;
    std::uint64_t want;
  } cases[] = {{4, 0.75, 3}, {3, 0.5, 2},  {4, 0.5, 2},   {1, 0.5, 1},    {0, 0.5, 0},  {2, 1.5, 3},
               {3, -1.0, 0}, {3, nan, 0},  {3, inf, max}, {1, 1e300, max}, {0, inf, 0}, {5, 0.0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(edge::quorum_size(c.members, c.fraction), c.want) << c.members << " x " << c.fraction;
  }
}

// Sixteen threads drive one migration at random; afterwards its history
// ends with its state and holds each successful operation's state exactly
// once, in the order the operations took effect.
TEST(EdgeRegistries, OneMigrationUnderSixteenThreads) {
  auto factory = edge::make_edge_migration_factory();
  auto node = make(*factory);
  Runner r0;
  const std::string id =
      text(ok(*node, r0, {{"operation", Value("plan")}, {"source", Value("s")}, {"target", Value("t")},
                          {"strategy", Value("live")}}),
           "migration_id");
  constexpr int kThreads = 16;
  constexpr int kOps = 300;
  std::vector<std::vector<std::string>> entered(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> errors{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Runner r;
      std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
      const char* ops[] = {"advance", "advance", "advance", "rollback", "complete"};
      for (int i = 0; i < kOps; ++i) {
        auto out = node->execute_now({{"operation", Value(ops[rng() % 5])}, {"migration_id", Value(id)}}, r.ctx);
        if (!out.ok()) {
          ++errors;
          continue;
        }
        if (*out->get("success")->as_bool()) entered[t].push_back(out->get("state")->as_string()->str());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(errors.load(), 0);
  ValueMap status = ok(*node, r0, {{"operation", Value("status")}, {"migration_id", Value(id)}});
  const std::vector<std::string> history = strings(status, "history");
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.back(), text(status, "state"));
  std::size_t successes = 0;
  std::map<std::string, std::size_t> want{{"planned", 1}};
  for (const auto& e : entered) {
    successes += e.size();
    for (const auto& s : e) ++want[s];
  }
  EXPECT_EQ(history.size(), successes + 1);
  std::map<std::string, std::size_t> got;
  for (const auto& s : history) ++got[s];
  EXPECT_EQ(got, want);
}

// Sixteen threads join and leave members of their own in one shared
// cluster; at the end it holds exactly the members whose last operation was
// a join, each once.
TEST(EdgeRegistries, OneClusterUnderSixteenThreads) {
  auto factory = edge::make_edge_coordination_factory();
  auto node = make(*factory);
  Runner r0;
  const std::string id = "cluster-under-threads";
  ok(*node, r0, {{"operation", Value("create_cluster")}, {"cluster_id", Value(id)}});
  constexpr int kThreads = 16;
  std::vector<std::map<std::string, bool>> last(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Runner r;
      std::mt19937 rng(static_cast<unsigned>(t) + 11u);
      for (int i = 0; i < 400; ++i) {
        const std::string member = "t" + std::to_string(t) + "-m" + std::to_string(rng() % 5);
        const bool join = rng() % 2 == 0;
        auto out = node->execute_now({{"operation", Value(join ? "join" : "leave")},
                                      {"cluster_id", Value(id)},
                                      {"member_id", Value(member)}},
                                     r.ctx);
        if (out.ok()) last[t][member] = join;
      }
    });
  }
  for (auto& th : threads) th.join();
  std::multiset<std::string> want;
  for (const auto& m : last) {
    for (const auto& [member, joined] : m) {
      if (joined) want.insert(member);
    }
  }
  const std::vector<std::string> members =
      strings(ok(*node, r0, {{"operation", Value("get_members")}, {"cluster_id", Value(id)}}), "members");
  EXPECT_EQ(std::multiset<std::string>(members.begin(), members.end()), want);
}

// Writers of one key never share a version: every store and sync gets its
// own, and the last one is the number of writes.
TEST(EdgeRegistries, WritersOfOneKeyGetDistinctVersions) {
  auto factory = edge::make_edge_data_factory();
  auto node = make(*factory);
  Runner r0;
  const std::string key = "versions-under-threads";
  ok(*node, r0, {{"operation", Value("store")}, {"key", Value("sync-source")}, {"data", Value(1)}});
  constexpr int kThreads = 16;
  constexpr int kWrites = 500;
  std::vector<std::vector<std::int64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Runner r;
      for (int i = 0; i < kWrites; ++i) {
        if (i % 10 == 9) {
          // sync gives no version back: count it by the stores around it.
          EXPECT_TRUE(node->execute_now({{"operation", Value("sync")}, {"source_key", Value("sync-source")},
                                         {"target_key", Value(key)}},
                                        r.ctx)
                          .ok());
          continue;
        }
        auto out = node->execute_now(
            {{"operation", Value("store")}, {"key", Value(key)}, {"data", Value(ValueMap{{"t", Value(t)}})}},
            r.ctx);
        if (out.ok()) seen[t].push_back(*out->get("version")->as_integer());
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::int64_t> versions;
  std::size_t stores = 0;
  for (const auto& s : seen) {
    stores += s.size();
    versions.insert(s.begin(), s.end());
  }
  EXPECT_EQ(versions.size(), stores);
  ValueMap last = ok(*node, r0, {{"operation", Value("retrieve")}, {"key", Value(key)}});
  EXPECT_EQ(*last.get("version")->as_integer(), kThreads * kWrites);
}

TEST(EdgeRegistries, MigrationListCountsWhatItReturns) {
  auto factory = edge::make_edge_migration_factory();
  auto node = make(*factory);
  std::atomic<bool> stop{false};
  std::vector<std::thread> planners;
  for (int t = 0; t < 4; ++t) {
    planners.emplace_back([&] {
      Runner r;
      for (int i = 0; i < 1500 && !stop.load(); ++i) {
        EXPECT_TRUE(
            node->execute_now({{"operation", Value("plan")}, {"source", Value("s")}, {"target", Value("t")}}, r.ctx)
                .ok());
      }
    });
  }
  Runner r0;
  for (int i = 0; i < 50; ++i) {
    ValueMap out = ok(*node, r0, {{"operation", Value("list")}});
    ASSERT_EQ(static_cast<std::size_t>(*out.get("count")->as_integer()), out.get("migrations")->as_array()->size());
  }
  stop = true;
  for (auto& th : planners) th.join();
}

TEST(EdgeData, CanonicalHashSortsKeysAndNormalisesFloats) {
  EXPECT_EQ(edge::canonical_json_hash(Value()), "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b");
  const Value ba(ValueMap{{"b", Value(1)}, {"a", Value(2.5)}});
  // {"a":2.5,"b":1}
  EXPECT_EQ(edge::canonical_json_hash(ba), "f616bb1c00f0fedb4ec43354aa82ceb3aa0e104b98196ea4e5eea3edf51303cc");
}

}  // namespace

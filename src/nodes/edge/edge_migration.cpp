/*
 * Keeps records of workload migrations in a registry shared by the whole process and moves each
 * one through the phases of its strategy. A call enters at execute_now, which picks one function
 * by operation name. plan creates a record and returns the generated id, which change and status
 * later look up. start, advance, rollback and complete edit a record through change, so testing
 * its state and writing the new one happen under one lock. status and list only read.
 */
#include "nodes/edge/edge_migration.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/uuid.hpp"
#include "nodes/edge/edge_frame.hpp"
#include "nodes/edge/sharded_registry.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/value_conversions.hpp"

namespace quorvel::nodes::edge {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

// The numeric value doubles as the index into kStrategyNames, and plan casts an index back to a
// Strategy. A new strategy therefore needs the same position in both lists, and its own case in
// sequence.
enum class Strategy : std::uint8_t { Live, Cold, BlueGreen, Canary };
constexpr std::array<std::string_view, 4> kStrategyNames = {"live", "cold", "blue_green", "canary"};

// The values index kStateNames, so both must keep the same order. Failed and RolledBack occur in
// no strategy's sequence, so next_state finds no successor for them and advance refuses to move
// on.
enum class State : std::uint8_t {
  Planned,
  InProgress,
  SourceStopped,
  Transferring,
  Validating,
  Switching,
  Completed,
  Failed,
  RolledBack
};
constexpr std::array<std::string_view, 9> kStateNames = {"planned",    "in_progress", "source_stopped",
                                                         "transferring", "validating", "switching",
                                                         "completed",  "failed",      "rolled_back"};

std::string_view name(Strategy s) { return kStrategyNames[static_cast<std::size_t>(s)]; }
std::string_view name(State s) { return kStateNames[static_cast<std::size_t>(s)]; }

// Each strategy's phases from `planned` to `completed`, one advance apart.
std::vector<State> sequence(Strategy s) {
  using enum State;
  // The strategies differ in more than length: cold stops its source before transferring and has
  // no switching phase, blue_green has no transfer, and canary switches before it validates where
  // live does so after.
  switch (s) {
    case Strategy::Live: return {Planned, InProgress, Transferring, Validating, Switching, Completed};
    case Strategy::Cold: return {Planned, InProgress, SourceStopped, Transferring, Validating, Completed};
    case Strategy::BlueGreen: return {Planned, InProgress, Validating, Switching, Completed};
    case Strategy::Canary: return {Planned, InProgress, Switching, Validating, Completed};
  }
  // Reached only for a value outside the four enumerators; the empty sequence then makes
  // next_state return nullopt.
  return {};
}

// Finds the current phase in the strategy's sequence and returns its neighbour, or nullopt when
// there is none. The same state can lead to different places: from Validating, live goes to
// Switching while cold goes to Completed.
std::optional<State> next_state(Strategy s, State current) {
  if (current == State::Completed) return std::nullopt;
  const std::vector<State> seq = sequence(s);
  auto it = std::find(seq.begin(), seq.end(), current);
  // The end test has to come first, because it + 1 is undefined when find returned end().
  if (it == seq.end() || it + 1 == seq.end()) return std::nullopt;
  return *(it + 1);
}

// plan fills this by position, so a field added or moved here must be matched there. The two
// optional times stay empty until the event happens, which keeps "not yet" distinct from a time of
// zero. canary_percent is kept for status to report and plays no part in choosing the next phase.
struct MigrationRecord {
  std::string id;
  std::string source;
  std::string target;
  Strategy strategy = Strategy::Live;
  State state = State::Planned;
  std::uint8_t canary_percent = 10;
  std::vector<std::string> history;
  std::uint64_t created_at = 0;
  std::optional<std::uint64_t> started_at;
  std::optional<std::uint64_t> finished_at;

  // State changes after planning go through here, so the last history entry matches the current
  // state.
  void enter(State s) {
    state = s;
    history.emplace_back(name(s));
  }
};

// The record type selects the registry, and every node instance reaches the same one: a migration
// planned through one node can be advanced through another.
ShardedRegistry<MigrationRecord>& migrations() { return process_registry<MigrationRecord>(); }

// Built once, on the first call, and alive until the program ends, so the node's constructor and
// the factory can both use the reference. C++ makes this first initialization thread-safe.
const EdgeTypeSpec& type_spec() {
  static const EdgeTypeSpec s{
      "EdgeMigrationNode",
      "Workload migration strategies with state machine",
      {"migration", "edge"},
      {
          {"operation", K::String, "Operation: plan, start, advance, rollback, complete, status, list", true},
          {"migration_id", K::String, "Migration identifier"},
          {"source", K::String, "Source node/service for plan"},
          {"target", K::String, "Target node/service for plan"},
          {"strategy", K::String, "Migration strategy: live, cold, blue_green, canary"},
          {"canary_percent", K::Integer, "Canary traffic percentage (0-100)", false, false},
      },
      {
          {"migration_id", K::String, "Migration identifier"},
          {"state", K::String, "Current migration state"},
          {"strategy", K::String, "Migration strategy", false, false},
          {"success", K::Boolean, "Operation success"},
          {"message", K::String, "Result message", false, false},
          {"migrations", ParamType::array(K::Object), "List of migrations", false, false},
      }};
  return s;
}

// An unknown id is an error, whereas a move refused because of the record's state is an ordinary
// result from state_result.
NodeError not_found(std::string_view id) {
  return NodeError::execution_failed("migration '" + std::string(id) + "' not found");
}

// Callers pass the state after any change: the new one on success, the untouched one on refusal.
ValueMap state_result(const std::string& id, State state, bool success, std::string message) {
  return outputs({{"migration_id", Value(id)},
                  {"state", Value(name(state))},
                  {"success", Value(success)},
                  {"message", Value(std::move(message))}});
}

// Inputs are checked before anything is stored, so a failed plan leaves no record behind. Source
// and target are required; the strategy defaults to live, but an unknown name is an error and does
// not fall back to it.
Result<ValueMap, NodeError> plan(const ValueMap& in) {
  auto source = require_string_input(in, "source");
  if (!source.ok()) return Err(std::move(source).error());
  auto target = require_string_input(in, "target");
  if (!target.ok()) return Err(std::move(target).error());
  Strategy strategy = Strategy::Live;
  if (auto text = optional_string_input(in, "strategy")) {
    auto it = std::find(kStrategyNames.begin(), kStrategyNames.end(), *text);
    if (it == kStrategyNames.end()) {
      return Err(NodeError::invalid_input("strategy", "live, cold, blue_green, canary", std::move(*text)));
    }
    // The position in the name table is the enumerator's value: "blue_green" is found at index 2,
    // which is Strategy::BlueGreen.
    strategy = static_cast<Strategy>(it - kStrategyNames.begin());
  }
  std::uint8_t canary = 10;
  if (const Value* v = in.get("canary_percent"); v != nullptr && v->as_integer() != nullptr) {
    // The clamp runs on the 64-bit value before narrowing: 300 becomes 100, where a bare cast to
    // eight bits would give 44, and -5 becomes 0. An absent or non-integer input keeps 10.
    canary = static_cast<std::uint8_t>(std::clamp<std::int64_t>(*v->as_integer(), 0, 100));
  }
  std::string id = common::uuid_v4();
  // The history is seeded by hand because a new record does not pass through enter. The id is
  // copied, as it is still needed for the key and for the result.
  MigrationRecord rec{id, *source, *target, strategy, State::Planned, canary, {"planned"}, unix_seconds_now(),
                      std::nullopt, std::nullopt};
  // The record is finished before the shard is locked, so the lock covers only the insertion.
  migrations().write(id, [&](auto& table) { table.insert_or_assign(id, std::move(rec)); });
  return outputs({{"migration_id", Value(id)},
                  {"state", Value("planned")},
                  {"strategy", Value(name(strategy))},
                  {"source", Value(*source)},
                  {"target", Value(*target)},
                  {"success", Value(true)},
                  {"message", Value("Migration planned successfully")}});
}

// `fn(MigrationRecord&)` under the write lock of the record's shard.
template <class Fn>
Result<ValueMap, NodeError> change(const ValueMap& in, Fn&& fn) {
  auto id = require_string_input(in, "migration_id");
  if (!id.ok()) return Err(std::move(id).error());
  // Lookup, state test and edit share one lock. Of two simultaneous start calls on a planned
  // migration, one succeeds and the other sees in_progress and is refused. fn must not keep the
  // reference after it returns, since the lock no longer protects the record then.
  return migrations().write(*id, [&](auto& table) -> Result<ValueMap, NodeError> {
    auto it = table.find(*id);
    if (it == table.end()) return Err(not_found(*id));
    return fn(it->second);
  });
}

Result<ValueMap, NodeError> start(const ValueMap& in) {
  return change(in, [](MigrationRecord& m) {
    if (m.state != State::Planned) {
      return state_result(m.id, m.state, false, "Cannot start migration in state '" + std::string(name(m.state)) + "'");
    }
    m.enter(State::InProgress);
    m.started_at = unix_seconds_now();
    return state_result(m.id, m.state, true, "Migration started");
  });
}

// Moves one phase along the strategy's sequence. A cold migration in in_progress goes to
// source_stopped, and a call after completed gets success false with the record unchanged.
Result<ValueMap, NodeError> advance(const ValueMap& in) {
  return change(in, [](MigrationRecord& m) {
    const std::optional<State> next = next_state(m.strategy, m.state);
    if (!next) {
      return state_result(m.id, m.state, false, "Cannot advance from state '" + std::string(name(m.state)) + "'");
    }
    // Must be read before enter overwrites the state, or previous_state would repeat the new one.
    const State previous = m.state;
    m.enter(*next);
    // Reaching the last phase step by step stamps the end time just as complete does.
    if (*next == State::Completed) m.finished_at = unix_seconds_now();
    return outputs({{"migration_id", Value(m.id)},
                    {"state", Value(name(*next))},
                    {"previous_state", Value(name(previous))},
                    {"success", Value(true)},
                    {"message", Value("Advanced to " + std::string(name(*next)))}});
  });
}

// Completed is the one state that refuses; a migration that is still only planned can be rolled
// back too.
Result<ValueMap, NodeError> rollback(const ValueMap& in) {
  return change(in, [](MigrationRecord& m) {
    if (m.state == State::Completed) {
      return state_result(m.id, m.state, false, "Cannot rollback a completed migration");
    }
    m.enter(State::RolledBack);
    m.finished_at = unix_seconds_now();
    return state_result(m.id, m.state, true, "Migration rolled back to source");
  });
}

// Jumps straight to completed without walking the remaining phases, so the history shows only the
// phases really entered. Completing a live migration from transferring leaves validating and
// switching out of it.
Result<ValueMap, NodeError> complete(const ValueMap& in) {
  return change(in, [](MigrationRecord& m) {
    m.enter(State::Completed);
    m.finished_at = unix_seconds_now();
    return state_result(m.id, m.state, true, "Migration completed");
  });
}

// Does not use change, because it needs only read access to the table. An unknown id is an error
// here as well.
Result<ValueMap, NodeError> status(const ValueMap& in) {
  auto id = require_string_input(in, "migration_id");
  if (!id.ok()) return Err(std::move(id).error());
  return migrations().read_table(*id, [&](const auto& table) -> Result<ValueMap, NodeError> {
    auto it = table.find(*id);
    if (it == table.end()) return Err(not_found(*id));
    const MigrationRecord& m = it->second;
    return outputs({{"migration_id", Value(m.id)},
                    {"state", Value(name(m.state))},
                    {"strategy", Value(name(m.strategy))},
                    {"source", Value(m.source)},
                    {"target", Value(m.target)},
                    {"history", string_array(m.history)},
                    {"canary_percent", Value(static_cast<std::int64_t>(m.canary_percent))},
                    {"success", Value(true)},
                    {"message", Value("Migration is in state '" + std::string(name(m.state)) + "'")}});
  });
}

// `count` is the length of the array returned: a second pass over the shards
// could count migrations planned after the walk and disagree with it.
Result<ValueMap, NodeError> list() {
  core::Array rows;
  migrations().for_each([&](const std::string&, const MigrationRecord& m) {
    rows.push_back(Value(ValueMap{{"id", Value(m.id)},
                                  {"source", Value(m.source)},
                                  {"target", Value(m.target)},
                                  {"strategy", Value(name(m.strategy))},
                                  {"state", Value(name(m.state))}}));
  });
  // Must be taken before rows is moved into the result on the next statement.
  const auto count = static_cast<std::int64_t>(rows.size());
  return outputs({{"migrations", Value(std::move(rows))},
                  {"count", Value(count)},
                  {"success", Value(true)},
                  {"message", Value("Listed all migrations")}});
}

class EdgeMigrationNode final : public EdgeNode {
 public:
  EdgeMigrationNode() : EdgeNode(type_spec()) {}

  Result<ValueMap, NodeError> execute_now(ValueMap in, const core::ExecutionContext&) const override {
    // The result is the position in this list and the cases below rely on it, so both must change
    // together. list is position 6 and is handled by default.
    auto op = choose_operation(in, {"plan", "start", "advance", "rollback", "complete", "status", "list"});
    if (!op.ok()) return Err(std::move(op).error());
    switch (*op) {
      case 0: return plan(in);
      case 1: return start(in);
      case 2: return advance(in);
      case 3: return rollback(in);
      case 4: return complete(in);
      case 5: return status(in);
      default: return list();
    }
  }
};

}  // namespace

// The configuration is ignored and the node holds no migration data itself, so creating further
// nodes neither resets nor splits the registry.
std::unique_ptr<core::NodeFactory> make_edge_migration_factory() {
  return make_library_factory(edge_metadata(type_spec()), [](ValueMap) -> core::NodeResult {
    return std::shared_ptr<const core::Node>(std::make_shared<EdgeMigrationNode>());
  });
}

}  // namespace quorvel::nodes::edge

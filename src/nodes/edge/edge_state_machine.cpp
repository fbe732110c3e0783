/*
 * Stores named finite state machines in a registry shared by the whole process and moves them
 * between declared states. define must come first for a machine id; transition, get_state and
 * reset look that id up and fail with an error if it is unknown. transition checks the target
 * against the states and then the rules before it writes, all in one registry access, so a refused
 * move leaves the machine as it was. The history starts with the initial state and grows with each
 * accepted move.
 */
#include "nodes/edge/edge_state_machine.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "nodes/edge/edge_frame.hpp"
#include "nodes/edge/sharded_registry.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/text_support.hpp"
#include "nodes/support/value_conversions.hpp"

namespace quorvel::nodes::edge {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

// One permitted move in one direction; going back needs a second rule with the names swapped.
struct TransitionRule {
  std::string from;
  std::string to;
};

// Once defined, current_state is one of states and equals the last history entry; transition and
// reset update both together to keep it so. define fills the fields by position, so their order
// matters there.
struct StateMachine {
  std::string machine_id;
  std::string current_state;
  std::string initial_state;
  std::vector<TransitionRule> transitions;
  std::vector<std::string> states;
  std::vector<std::string> history;
};

// Shared by all node instances, so a machine defined through one node can be driven through
// another.
ShardedRegistry<StateMachine>& machines() { return process_registry<StateMachine>(); }

// Built once on first use and then shared by the factory's metadata and the nodes it creates.
const EdgeTypeSpec& type_spec() {
  static const EdgeTypeSpec s{
      "EdgeStateMachineNode",
      "Finite state machine with concurrent-map storage",
      {"state-machine", "fsm", "edge"},
      {
          {"operation", K::String, "Operation: define, transition, get_state, reset, list", true},
          {"machine_id", K::String, "State machine identifier"},
          {"states", ParamType::array(K::String), "List of valid states for define", false, false},
          {"transitions", ParamType::array(K::Object), "Transitions as [{from, to}] for define", false, false},
          {"initial_state", K::String, "Initial state for define", false, false},
          {"target_state", K::String, "Target state for transition"},
      },
      {
          {"machine_id", K::String, "Machine identifier", false, false},
          {"current_state", K::String, "Current state"},
          {"previous_state", K::String, "Previous state (after transition)", false, false},
          {"success", K::Boolean, "Whether the operation succeeded"},
          {"message", K::String, "Result message"},
          {"machines", ParamType::array(K::String), "List of machine IDs", false, false},
      }};
  return s;
}

// Gives only the text; callers wrap it in an execution error, unlike a forbidden move, which is a
// normal result with success false.
std::string not_found(std::string_view id) { return "state machine '" + std::string(id) + "' not found"; }

// Validates everything before touching the registry, so a rejected definition leaves an existing
// machine with the same id intact. States are required, while the transitions and the initial
// state may be left out.
Result<ValueMap, NodeError> define(const ValueMap& in) {
  auto id = require_string_input(in, "machine_id");
  if (!id.ok()) return Err(std::move(id).error());
  const Value* states_v = in.get("states");
  if (states_v == nullptr) return Err(NodeError::missing_input("states"));
  const core::Array* arr = states_v->as_array();
  if (arr == nullptr) return Err(NodeError::invalid_input("states", "array of strings", value_debug_text(*states_v)));
  std::vector<std::string> states;
  for (const Value& v : *arr) {
    // Elements that are not strings are dropped without an error. An array holding nothing else
    // therefore ends in the same error as an empty one.
    if (const core::SharedText* s = v.as_string()) states.push_back(s->str());
  }
  if (states.empty()) return Err(NodeError::invalid_input("states", "non-empty array of states", "empty array"));
  // Without an explicit choice the first listed state is the initial one, so the order of states
  // matters. The emptiness test above is what makes front() valid.
  std::string initial = optional_string_input(in, "initial_state").value_or(states.front());
  if (std::find(states.begin(), states.end(), initial) == states.end()) {
    std::string expected = "one of: ";
    // Builds the list for the error text, with the separator before every state but the first:
    // "one of: idle, running".
    for (std::size_t i = 0; i < states.size(); ++i) expected += (i ? ", " : "") + states[i];
    return Err(NodeError::invalid_input("initial_state", std::move(expected), std::move(initial)));
  }
  std::vector<TransitionRule> rules;
  // An absent or non-array value leaves the rules empty, which transition reads as "every declared
  // state may follow any other".
  if (const Value* t = in.get("transitions"); t != nullptr && t->as_array() != nullptr) {
    for (const Value& e : *t->as_array()) {
      const ValueMap* o = e.as_object();
      if (o == nullptr) continue;
      auto from = optional_string_input(*o, "from");
      auto to = optional_string_input(*o, "to");
      // A rule needs both ends to be kept. Names are not compared with the states here; a rule
      // leading to an undeclared state has no effect, because transition rejects such a target
      // before it looks at the rules.
      if (from && to) rules.push_back({std::move(*from), std::move(*to)});
    }
  }
  // rules and states are moved only now, after their last use; initial is copied because the
  // result still needs it.
  StateMachine m{*id, initial, initial, std::move(rules), std::move(states), {initial}};
  // Defining an id again replaces the whole machine, including its current state and history.
  machines().write(*id, [&](auto& table) { table.insert_or_assign(*id, std::move(m)); });
  return outputs({{"machine_id", Value(*id)},
                  {"current_state", Value(initial)},
                  {"success", Value(true)},
                  {"message", Value("State machine defined successfully")}});
}

// Take the states idle, running and done with the rules idle to running and running to done. From
// idle, a move to done is refused, while a move to running succeeds and leaves the history as
// idle, running.
Result<ValueMap, NodeError> transition(const ValueMap& in) {
  auto id = require_string_input(in, "machine_id");
  if (!id.ok()) return Err(std::move(id).error());
  auto target = require_string_input(in, "target_state");
  if (!target.ok()) return Err(std::move(target).error());
  return machines().write(*id, [&](auto& table) -> Result<ValueMap, NodeError> {
    auto it = table.find(*id);
    if (it == table.end()) return Err(NodeError::execution_failed(not_found(*id)));
    StateMachine& m = it->second;
    // Both refusals happen before the state is written, so current_state here is still the one the
    // machine stays in.
    auto refused = [&](std::string message) {
      return outputs({{"machine_id", Value(*id)},
                      {"current_state", Value(m.current_state)},
                      {"success", Value(false)},
                      {"message", Value(std::move(message))}});
    };
    if (std::find(m.states.begin(), m.states.end(), *target) == m.states.end()) {
      return refused("invalid target state: " + *target);
    }
    // With no rules this test is skipped. With rules, staying in the same state also needs a rule
    // of its own, such as idle to idle; without rules such a move succeeds and adds a history
    // entry.
    if (!m.transitions.empty() &&
        std::none_of(m.transitions.begin(), m.transitions.end(), [&](const TransitionRule& r) {
          return r.from == m.current_state && r.to == *target;
        })) {
      return refused("transition from '" + m.current_state + "' to '" + *target + "' is not allowed");
    }
    // Writes the new state and returns the old one in a single step, so the result can still
    // report where the machine came from.
    std::string previous = std::exchange(m.current_state, *target);
    m.history.push_back(*target);
    return outputs({{"machine_id", Value(*id)},
                    {"current_state", Value(*target)},
                    {"previous_state", Value(std::move(previous))},
                    {"success", Value(true)},
                    {"message", Value("Transition successful")}});
  });
}

// Looks the machine up for reading only. The initial state and the history come along, so a caller
// can see both where the machine started and the path since then.
Result<ValueMap, NodeError> get_state(const ValueMap& in) {
  auto id = require_string_input(in, "machine_id");
  if (!id.ok()) return Err(std::move(id).error());
  return machines().read_table(*id, [&](const auto& table) -> Result<ValueMap, NodeError> {
    auto it = table.find(*id);
    if (it == table.end()) return Err(NodeError::execution_failed(not_found(*id)));
    const StateMachine& m = it->second;
    return outputs({{"machine_id", Value(*id)},
                    {"current_state", Value(m.current_state)},
                    {"initial_state", Value(m.initial_state)},
                    {"history", string_array(m.history)},
                    {"success", Value(true)},
                    {"message", Value("State retrieved successfully")}});
  });
}

// Works from any state and ignores the transition rules. The states and rules themselves are kept,
// so the machine can be used again at once without another define.
Result<ValueMap, NodeError> reset(const ValueMap& in) {
  auto id = require_string_input(in, "machine_id");
  if (!id.ok()) return Err(std::move(id).error());
  return machines().write(*id, [&](auto& table) -> Result<ValueMap, NodeError> {
    auto it = table.find(*id);
    if (it == table.end()) return Err(NodeError::execution_failed(not_found(*id)));
    StateMachine& m = it->second;
    std::string previous = std::exchange(m.current_state, m.initial_state);
    // Replaces the history with a single entry, just as define left it; the earlier path is lost
    // and only the state before the reset is returned.
    m.history.assign(1, m.initial_state);
    return outputs({{"machine_id", Value(*id)},
                    {"current_state", Value(m.initial_state)},
                    {"previous_state", Value(std::move(previous))},
                    {"success", Value(true)},
                    {"message", Value("State machine reset to initial state")}});
  });
}

// Returns the ids alone; get_state supplies the details of a single machine. With nothing defined
// the array is empty and success is still true.
Result<ValueMap, NodeError> list() {
  core::Array ids;
  machines().for_each([&](const std::string& key, const StateMachine&) { ids.push_back(Value(key)); });
  return outputs({{"machines", Value(std::move(ids))},
                  {"success", Value(true)},
                  {"message", Value("Listed all state machines")}});
}

class EdgeStateMachineNode final : public EdgeNode {
 public:
  EdgeStateMachineNode() : EdgeNode(type_spec()) {}

  Result<ValueMap, NodeError> execute_now(ValueMap in, const core::ExecutionContext&) const override {
    auto op = choose_operation(in, {"define", "transition", "get_state", "reset", "list"});
    if (!op.ok()) return Err(std::move(op).error());
    // The numbers are positions in the list passed to choose_operation, so an operation inserted
    // in the middle shifts the cases after it. list is last and handled by default.
    switch (*op) {
      case 0: return define(in);
      case 1: return transition(in);
      case 2: return get_state(in);
      case 3: return reset(in);
      default: return list();
    }
  }
};

}  // namespace

// The configuration is not used, and a new node starts with whatever machines the shared registry
// already holds.
std::unique_ptr<core::NodeFactory> make_edge_state_machine_factory() {
  return make_library_factory(edge_metadata(type_spec()), [](ValueMap) -> core::NodeResult {
    return std::shared_ptr<const core::Node>(std::make_shared<EdgeStateMachineNode>());
  });
}

}  // namespace quorvel::nodes::edge

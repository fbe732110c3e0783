// AgentLifecycleManager: the registry of the agents a governed orchestration
// spawns for its plan nodes. It keeps the parent-child tree, moves agents
// through their states and terminates whole subtrees, and refuses a spawn
// past the limit on live agents or for a node that already had an agent.
//
//   AgentLifecycleManager m(2);
//   auto a = m.spawn_for_node("n1", "spec", std::nullopt).value();
//   auto b = m.spawn_for_node("n2", "spec", a).value();
//   m.spawn_for_node("n3", "spec", a)     // "max agents exceeded: limit 2, currently active 2"
//   m.terminate(a, "done")                // [b]; b's reason "cascade: parent <a> terminated: done"
//
// Ids are 36-character lower-case UUID texts. Thread safety: every member
// may be called from any thread. The agents table and the node index each
// sit behind their own reader-writer lock, taken agents first (the limit's
// own lock is released before either); only a spawn
// takes both, so the limit test and the insertion see one state and
// concurrent spawns cannot pass the limit together. A node keeps its entry
// in the index for good, also after its agent has finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <boost/unordered/unordered_flat_map.hpp>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "tamrix/governance/governance_time.hpp"
#include "tamrix/executor/structured_llm/orchestration_error.hpp"

namespace quorvel::tamrix::governance {

using executor::OrchestrationError;

// The state of one agent. Failed carries its detail, Terminated its reason,
// both in `detail`; the other states leave it empty.
struct LifecycleState {
  enum class Code : std::uint8_t { Pending = 0, Running = 1, Waiting = 2, Completed = 3, Failed = 4, Terminated = 5 };
  Code code = Code::Pending;
  std::string detail;

  static LifecycleState pending() { return {Code::Pending, {}}; }
  static LifecycleState running() { return {Code::Running, {}}; }
  static LifecycleState waiting() { return {Code::Waiting, {}}; }
  static LifecycleState completed() { return {Code::Completed, {}}; }
  static LifecycleState failed(std::string detail) { return {Code::Failed, std::move(detail)}; }
  static LifecycleState terminated(std::string reason) { return {Code::Terminated, std::move(reason)}; }

  bool is_terminal() const noexcept { return code >= Code::Completed; }
  // "Pending", "Running", "Waiting", "Completed", "Failed", "Terminated".
  std::string_view name() const noexcept;
  friend bool operator==(const LifecycleState&, const LifecycleState&) = default;
};

struct AgentRecord {
  LifecycleState state;
  std::string node_id;
  std::string spec_id;
  std::vector<std::string> children;  // in spawn order
  std::string agent_id;
  common::time::UtcDateTime spawned_at;
  std::optional<common::time::UtcDateTime> finished_at;  // set on entering a terminal state
  std::optional<std::string> parent_id;
};

struct ActiveAgent {
  std::string agent_id;
  LifecycleState state;
};

// Hashes the agents table's keys. Every key in it is an id this registry
// drew at random, so sixteen of its hex digits spread the keys as well as
// the whole text would; other texts (lookups that will miss) fall back to
// the full hash.
struct AgentIdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const noexcept;
};

class AgentLifecycleManager {
 public:
  // `max_agents` bounds the non-terminal agents; nullopt sets no bound.
  explicit AgentLifecycleManager(std::optional<std::size_t> max_agents = std::nullopt) : max_agents_(max_agents) {}
  AgentLifecycleManager(const AgentLifecycleManager&) = delete;
  AgentLifecycleManager& operator=(const AgentLifecycleManager&) = delete;

  // Registers a Pending agent for `node_id` and gives its fresh id; it
  // becomes a child of `parent_id` when that agent is registered (an
  // unknown parent is kept on the record only). Errors: MaxAgentsExceeded
  // when the live agents already reach the limit; GovernanceViolation
  // "node '<id>' already has an assigned agent".
  Result<std::string, OrchestrationError> spawn_for_node(std::string_view node_id, std::string_view spec_id,
                                                         std::optional<std::string> parent_id);

  // Moves a live agent to `state` (any state, its own included); entering a
  // terminal state stamps finished_at. Errors: AgentInstanceNotFound;
  // InvalidStateTransition when the agent is already terminal (unchanged).
  Result<void, OrchestrationError> transition(std::string_view agent_id, LifecycleState state);

  // Terminates the agent (unless already terminal) and every live
  // descendant at one instant, and gives the descendants breadth-first;
  // they carry the reason "cascade: parent <id> terminated: <reason>".
  // Errors: AgentInstanceNotFound.
  Result<std::vector<std::string>, OrchestrationError> terminate(std::string_view agent_id, std::string_view reason);

  // A copy of the record; nullopt for an unknown agent.
  std::optional<AgentRecord> get_record(std::string_view agent_id) const;
  // Every non-terminal agent with its state, in no defined order.
  std::vector<ActiveAgent> active_agents() const;
  std::size_t count_active() const;
  std::size_t count_total() const;
  std::optional<std::size_t> max_agents() const;
  // Replaces the bound for later spawns; live agents above it stay.
  void set_max_agents(std::optional<std::size_t> max_agents);

 private:
  // Counts kept under mu_ so the limit test is O(1) yet sees exactly the
  // states the table holds.
  void set_state(AgentRecord& r, LifecycleState state, const common::time::UtcDateTime& now);

  mutable std::shared_mutex max_mu_;
  std::optional<std::size_t> max_agents_;
  mutable std::shared_mutex mu_;
  boost::unordered_flat_map<std::string, AgentRecord, AgentIdHash, std::equal_to<>> agents_;
  std::size_t active_ = 0;
  mutable std::shared_mutex index_mu_;
  boost::unordered_flat_map<std::string, std::string> node_index_;
};

}  // namespace quorvel::tamrix::governance

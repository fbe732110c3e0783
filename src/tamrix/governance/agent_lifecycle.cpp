/*
 * Keeps agent records in a table by id and a second index from node to agent, with a running count
 * of the live ones. A spawn checks the limit and the index, links the new agent to its parent and
 * fills both maps; later state changes go through one helper that keeps the count and the finish
 * time in step with the table. Termination walks the child ids downwards from one agent and
 * applies that helper to each live agent it reaches.
 */
#include "tamrix/governance/agent_lifecycle.hpp"

#include <chrono>
#include <cstring>
#include <functional>
#include <deque>
#include <mutex>

#include "common/uuid.hpp"

namespace quorvel::tamrix::governance {

// Mixes characters 0-7 and 24-31 of a UUID text, which avoids the hyphens and the fixed version
// digit. The length test keeps both reads in bounds. Multiplying one half by an odd constant
// before the XOR stops two equal halves from cancelling to zero.
std::size_t AgentIdHash::operator()(std::string_view id) const noexcept {
  if (id.size() != 36) return std::hash<std::string_view>{}(id);
  std::uint64_t a = 0, b = 0;
  std::memcpy(&a, id.data(), 8);
  std::memcpy(&b, id.data() + 24, 8);
  return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
}

std::string_view LifecycleState::name() const noexcept {
  switch (code) {
    case Code::Pending: return "Pending";
    case Code::Running: return "Running";
    case Code::Waiting: return "Waiting";
    case Code::Completed: return "Completed";
    case Code::Failed: return "Failed";
    case Code::Terminated: return "Terminated";
  }
  return "Pending";
}

// The caller must hold mu_ exclusively, since both the record and the shared count change here.
void AgentLifecycleManager::set_state(AgentRecord& r, LifecycleState state, const common::time::UtcDateTime& now) {
  if (state.is_terminal()) {
    r.finished_at = now;
    // Looks at the old state, so it has to run before the assignment below. Only a step from live
    // to terminal lowers the count; a second terminal state would otherwise count the same agent
    // out twice.
    if (!r.state.is_terminal()) --active_;
  }
  r.state = std::move(state);
}

Result<std::string, OrchestrationError> AgentLifecycleManager::spawn_for_node(std::string_view node_id,
                                                                              std::string_view spec_id,
                                                                              std::optional<std::string> parent_id) {
  // Read before the other locks, so max_mu_ is never held together with them. A limit changed
  // after this point applies from the next spawn.
  const std::optional<std::size_t> limit = max_agents();
  AgentRecord rec;
  rec.agent_id = common::uuid_v4();
  rec.node_id = std::string(node_id);
  rec.spec_id = std::string(spec_id);
  rec.spawned_at = governance_now();
  rec.parent_id = std::move(parent_id);

  std::unique_lock lock(mu_);
  std::unique_lock index_lock(index_mu_);
  // With a limit of 2 and 2 live agents the spawn is refused; a limit of 0 refuses every spawn.
  // Nothing has been changed yet, so both error returns leave the tables as they were.
  if (limit && active_ >= *limit) {
    return Err(OrchestrationError::max_agents_exceeded(*limit, active_));
  }
  if (node_index_.contains(rec.node_id)) {
    return Err(OrchestrationError::governance_violation("node '" + rec.node_id + "' already has an assigned agent"));
  }
  std::string id = rec.agent_id;
  // The parent is updated before the new record is inserted, because an insertion may rehash the
  // flat map and invalidate `p`. A parent that has already finished still gains the child.
  if (rec.parent_id) {
    if (auto p = agents_.find(*rec.parent_id); p != agents_.end()) p->second.children.push_back(id);
  }
  // Has to come before the record is moved into the agents table, as it still reads the node id
  // from `rec`.
  node_index_.emplace(rec.node_id, id);
  agents_.emplace(id, std::move(rec));
  ++active_;
  return id;
}

Result<void, OrchestrationError> AgentLifecycleManager::transition(std::string_view agent_id, LifecycleState state) {
  std::unique_lock lock(mu_);
  auto it = agents_.find(agent_id);
  if (it == agents_.end()) return Err(OrchestrationError::agent_instance_not_found(std::string(agent_id)));
  AgentRecord& r = it->second;
  if (r.state.is_terminal()) {
    return Err(OrchestrationError::invalid_state_transition("agent " + r.agent_id + " is in terminal state " +
                                                            std::string(r.state.name()) + ", cannot transition to " +
                                                            std::string(state.name())));
  }
  set_state(r, std::move(state), governance_now());
  return {};
}

Result<std::vector<std::string>, OrchestrationError> AgentLifecycleManager::terminate(std::string_view agent_id,
                                                                                     std::string_view reason) {
  std::unique_lock lock(mu_);
  auto it = agents_.find(agent_id);
  if (it == agents_.end()) return Err(OrchestrationError::agent_instance_not_found(std::string(agent_id)));
  std::vector<std::string> out;
  // The queue points at id strings inside the records. That holds because the exclusive lock is
  // kept and nothing is inserted or removed during the walk. No visited set is needed: an id
  // becomes a child only once, at its spawn, so the links form a tree.
  std::deque<const std::string*> queue;
  for (const auto& c : it->second.children) queue.push_back(&c);
  while (!queue.empty()) {
    const std::string* id = queue.front();
    queue.pop_front();
    out.push_back(*id);
    if (auto c = agents_.find(*id); c != agents_.end()) {
      for (const auto& g : c->second.children) queue.push_back(&g);
    }
  }
  const auto now = governance_now();
  // A target that is already terminal keeps its state, yet its live descendants are still
  // terminated below.
  if (!it->second.state.is_terminal()) set_state(it->second, LifecycleState::terminated(std::string(reason)), now);
  // Names the agent the call was made for, not the direct parent: with a > b > c, terminating a
  // gives both b and c the text "cascade: parent <a> ...".
  const std::string cascade = "cascade: parent " + it->second.agent_id + " terminated: " + std::string(reason);
  // The returned list holds all descendants, including those already terminal, which keep their
  // earlier state and finish time.
  for (const auto& id : out) {
    auto c = agents_.find(id);
    if (c != agents_.end() && !c->second.state.is_terminal()) {
      set_state(c->second, LifecycleState::terminated(cascade), now);
    }
  }
  return out;
}

std::optional<AgentRecord> AgentLifecycleManager::get_record(std::string_view agent_id) const {
  std::shared_lock lock(mu_);
  auto it = agents_.find(agent_id);
  if (it == agents_.end()) return std::nullopt;
  return it->second;
}

std::vector<ActiveAgent> AgentLifecycleManager::active_agents() const {
  std::shared_lock lock(mu_);
  std::vector<ActiveAgent> out;
  // The count equals the number of live records while the lock is held, so this reserves exactly
  // enough.
  out.reserve(active_);
  for (const auto& [id, r] : agents_) {
    if (!r.state.is_terminal()) out.push_back({id, r.state});
  }
  return out;
}

std::optional<std::size_t> AgentLifecycleManager::max_agents() const {
  std::shared_lock lock(max_mu_);
  return max_agents_;
}

void AgentLifecycleManager::set_max_agents(std::optional<std::size_t> max_agents) {
  std::unique_lock lock(max_mu_);
  max_agents_ = max_agents;
}

std::size_t AgentLifecycleManager::count_active() const {
  std::shared_lock lock(mu_);
  return active_;
}

std::size_t AgentLifecycleManager::count_total() const {
  std::shared_lock lock(mu_);
  return agents_.size();
}

}  // namespace quorvel::tamrix::governance

/*
 * Checks role addresses against one grammar and keeps two independent stores: the agents assigned
 * at an address, and a log of actions with their outcomes. Assigning and recording both validate
 * the address before they touch a store, while unassigning and the queries take any text and
 * simply find nothing for a malformed one. Recording does not consult the assignments, so an
 * action can be logged for an agent that was never assigned at that address.
 */
#include "tamrix/governance/accountability.hpp"

#include <algorithm>
#include <mutex>

#include "common/regex/constant_pattern.hpp"
#include "tamrix/governance/governance_time.hpp"

namespace quorvel::tamrix::governance {

namespace {
// Numbers are \p{Nd}: a decimal digit of any script, not ASCII alone.
constinit common::regex::ConstantPattern kAddress(
    "(?i)^(D\\p{Nd}+(-T\\p{Nd}+)*-R\\p{Nd}+(-D\\p{Nd}+(-T\\p{Nd}+)*-R\\p{Nd}+|-T\\p{Nd}+-R\\p{Nd}+)*"
    "|R\\p{Nd}+(-R\\p{Nd}+)*)$",
    "role-address grammar is a compile-time constant");
}  // namespace

std::string_view AccountabilityOutcome::name() const noexcept {
  switch (kind) {
    case Kind::Success: return "success";
    case Kind::Failure: return "failure";
    case Kind::Escalated: return "escalated";
    case Kind::Cascaded: return "cascaded";
  }
  return "success";
}

// Every run of D or T segments has to end in an R segment. "D1-T1-R1-T2-R1" passes; "D1" fails for
// want of a role, "T1-R1" because a team cannot come first, and "R1-D1-R1" because a chain that
// starts with a role may hold roles only.
Result<void, OrchestrationError> AccountabilityTracker::validate_address(std::string_view address) {
  if (address.empty()) return Err(OrchestrationError::governance_violation("address must not be empty"));
  if (!kAddress.full_match(address)) {
    return Err(OrchestrationError::governance_violation("invalid D/T/R address format: '" + std::string(address) +
                                                        "'. Expected VIRN pattern like D1-R1 or D1-T1-R1"));
  }
  return {};
}

Result<void, OrchestrationError> AccountabilityTracker::assign(std::string_view address, std::string_view agent_id) {
  if (auto v = validate_address(address); !v) return v;
  // Search and insertion share one callback under the shard's lock; split into a read and a later
  // write, two callers could both miss the agent and insert it twice.
  assignments_.write(address, [&](auto& table) {
    auto& list = table[std::string(address)];
    // Relies on the list being sorted: adding b to [a, c] stops at c, which differs, so b goes in
    // before it. Adding c again stops at an equal entry and changes nothing.
    auto at = std::lower_bound(list.begin(), list.end(), agent_id);
    if (at == list.end() || *at != agent_id) list.insert(at, std::string(agent_id));
  });
  return {};
}

bool AccountabilityTracker::unassign(std::string_view address, std::string_view agent_id) {
  return assignments_.write(address, [&](auto& table) {
    auto it = table.find(std::string(address));
    if (it == table.end()) return false;
    auto& list = it->second;
    const auto before = list.size();
    std::erase(list, agent_id);
    // Must be worked out before the entry is erased, because `list` refers into that entry.
    const bool removed = list.size() != before;
    if (list.empty()) table.erase(it);
    return removed;
  });
}

std::vector<std::string> AccountabilityTracker::lookup(std::string_view address) const {
  return assignments_.read(address, [](const std::vector<std::string>* v) {
    return v ? *v : std::vector<std::string>{};
  });
}

Result<void, OrchestrationError> AccountabilityTracker::record_action(std::string_view address,
                                                                      std::string_view agent_id,
                                                                      std::string_view action,
                                                                      AccountabilityOutcome outcome) {
  if (auto v = validate_address(address); !v) return v;
  AccountabilityRecord r{std::move(outcome), std::string(address), std::string(action), std::string(agent_id),
                         governance_now()};
  // The record is built and stamped before the lock, so concurrent writers may append slightly out
  // of timestamp order.
  std::unique_lock lock(mu_);
  records_.push_back(std::move(r));
  return {};
}

std::vector<AccountabilityRecord> AccountabilityTracker::records_for_agent(std::string_view agent_id) const {
  std::shared_lock lock(mu_);
  std::vector<AccountabilityRecord> out;
  for (const auto& r : records_) {
    if (r.agent_id == agent_id) out.push_back(r);
  }
  return out;
}

std::vector<AccountabilityRecord> AccountabilityTracker::records_for_address(std::string_view address) const {
  std::shared_lock lock(mu_);
  std::vector<AccountabilityRecord> out;
  for (const auto& r : records_) {
    if (r.address == address) out.push_back(r);
  }
  return out;
}

std::size_t AccountabilityTracker::record_count() const {
  std::shared_lock lock(mu_);
  return records_.size();
}

}  // namespace quorvel::tamrix::governance

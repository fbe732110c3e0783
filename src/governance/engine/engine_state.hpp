// The shared state behind a GovernanceEngine handle, for the engine's own
// translation units (the core here, the decisions in governance/decision/).
// Not part of the engine's interface: callers use governance_engine.hpp.
#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "governance/engine/governance_engine.hpp"

namespace quorvel::governance {

// The valid proper ancestors, shortest first, then the address itself.
inline std::vector<Address> chain_of(const Address& a) {
  std::vector<Address> chain = a.ancestors();
  chain.push_back(a);
  return chain;
}

struct GovernanceEngine::State {
  mutable std::shared_mutex mutex;
  OrgDefinition org_definition;
  std::shared_ptr<const CompiledOrg> compiled;
  mutable EnvelopeCache cache;  // filled by readers under the shared lock
  std::unique_ptr<EnvelopeStore> envelopes = std::make_unique<MemoryEnvelopeStore>();
  std::unique_ptr<ClearanceStore> clearances = std::make_unique<MemoryClearanceStore>();
  std::unique_ptr<AccessPolicyStore> access_policies = std::make_unique<MemoryAccessPolicyStore>();
  std::unique_ptr<VacancyStore> vacancies = std::make_unique<MemoryVacancyStore>();
  std::unique_ptr<HeldActionStore> held_actions = std::make_unique<MemoryHeldActionStore>();
  std::unique_ptr<OrgStore> org_store;
  EngineClock clock = [] { return system_envelope_clock(); };
  std::shared_ptr<HeldActionListener> listener;
  std::atomic<EnforcementMode> mode{EnforcementMode::Enforce};
  // Appended only under the exclusive lock.
  std::vector<CanonicalAnchorEntry> anchors;
  mutable RateControlTables controls;

  const OrgNode* node(std::string_view address_text) const {
    auto it = compiled->nodes.find(address_text);
    return it == compiled->nodes.end() ? nullptr : &it->second;
  }

  // The temporal dimension of the effective envelope, none when no envelope
  // is stored on the chain or it has none; the caller holds the lock.
  Result<std::optional<ovex::envelope::TemporalConstraints>, std::string> effective_temporal(const Address& a) const;

  // The role's effective envelope (no task) through the envelope cache,
  // keyed by the rendered address; the caller holds the lock.
  Result<ConstraintEnvelope, VirnError> cached_role_envelope(const Address& a) const {
    std::string key = a.render();
    const UtcDateTime now = clock();
    if (auto hit = cache.get(key, now)) return std::move(*hit);
    const std::uint64_t generation = cache.generation();
    QV_TRY_ASSIGN(EffectiveEnvelopeSnapshot snap, compute(a, std::nullopt));
    cache.put_if_unchanged(std::move(key), snap.envelope, now, generation);
    return std::move(snap.envelope);
  }

  // compute_envelope without taking the lock.
  Result<EffectiveEnvelopeSnapshot, VirnError> compute(const Address& a, const std::optional<std::string>& task) const {
    const std::vector<Address> chain = chain_of(a);
    QV_TRY_ASSIGN(std::vector<RoleEnvelope> roles, envelopes->get_role_envelopes(chain));
    std::optional<TaskEnvelope> task_envelope;
    if (task) {
      QV_TRY_ASSIGN(task_envelope, envelopes->get_task_envelope(*task));
    }
    auto snap = compute_effective_envelope(roles, task_envelope);
    if (!snap) return Err(VirnError(std::move(snap).error()));
    return std::move(*snap);
  }
};


}  // namespace quorvel::governance

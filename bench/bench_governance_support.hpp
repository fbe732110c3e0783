// The organisation the governance benchmarks share: D1-R1 > D1-R1-D1-R1 >
// ... five nested department heads with an envelope at each level, so a
// decision at the deepest role composes five envelopes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "governance/engine/governance_engine.hpp"

namespace quorvel::bench {

// Builds the engine into `engine` and returns the deepest address. With
// `with_controls` each envelope also carries a rate limit on "send" high
// enough never to refuse, and a circuit breaker.
inline std::string five_level_org(std::optional<governance::GovernanceEngine>& engine, bool with_controls = false) {
  using namespace governance;
  using namespace ovex::envelope;
  DepartmentConfig top;
  DepartmentConfig* d = &top;
  for (int i = 0; i < 5; ++i) {
    d->id = d->head_role_id = "h" + std::to_string(i);
    d->name = "D";
    RoleConfig r;
    r.id = d->head_role_id;
    r.name = "Role";
    d->roles = {r};
    if (i < 4) {
      d->departments.emplace_back();
      d = &d->departments.back();
    }
  }
  engine.emplace(std::move(*GovernanceEngine::create(OrgDefinition{"o", "Org", {top}})));
  std::string address = "D1-R1";
  for (int i = 0; i < 5; ++i) {
    RoleEnvelope r;
    r.role_address = *Address::parse(address);
    r.set_by = r.role_address;
    r.version = static_cast<std::uint64_t>(i + 1);
    r.envelope.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
    r.envelope.dimensions.financial =
        FinancialConstraints{1000u - 100u * static_cast<unsigned>(i), 10000, "daily", 0, {"USD"}, true, std::nullopt};
    r.envelope.dimensions.operational = OperationalConstraints{{"read", "write", "send"}, {"drop"}, {}, 10u, {}};
    if (with_controls) {
      TemporalConstraints t;
      t.rate_limits = {{"send", 1000000000, 60}};
      t.circuit_failure_threshold = 3;
      t.circuit_window_seconds = 60;
      t.circuit_cooldown_seconds = 30;
      r.envelope.dimensions.temporal = t;
    }
    (void)engine->set_role_envelope(std::move(r));
    if (i < 4) address += "-D1-R1";
  }
  return address;
}

}  // namespace quorvel::bench

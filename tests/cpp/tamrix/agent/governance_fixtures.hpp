// A governance engine for agent tests: one department "d1" (Eng) whose head
// is the role "cto", so its address is D1-R1; no envelope is set, so every
// effect is denied until a test sets one.
#pragma once

#include <memory>
#include <utility>

#include "governance/engine/governance_engine.hpp"

namespace quorvel::tamrix::testing {

inline std::shared_ptr<governance::GovernanceEngine> one_head_engine() {
  governance::DepartmentConfig d1;
  d1.id = "d1";
  d1.name = "Eng";
  d1.head_role_id = "cto";
  governance::RoleConfig cto;
  cto.id = cto.name = "cto";
  d1.roles = {cto};
  return std::make_shared<governance::GovernanceEngine>(
      std::move(*governance::GovernanceEngine::create({"o", "Org", {d1}})));
}

}  // namespace quorvel::tamrix::testing

// The Python classes SupervisorAgent and RoutingStrategy.
//
// SupervisorAgent keeps its configuration and the workers added to it (the
// workers' shared handles, names unique); each run builds the core
// supervisor (tamrix/orchestration/supervisor_agent.hpp) with a new
// round-robin router and drives it (orchestration_calls.hpp), raising
// RuntimeError "supervisor run failed: <agent error>". Because the router
// is new on every run, every run goes to the first worker.
//
// RoutingStrategy is an immutable value naming "round_robin" or
// "llm_based"; it equals a str of the same text and nothing else.
//
// Thread safety: run, the getters and repr take a shared borrow;
// add_worker the exclusive one, so it fails with "Already borrowed" while
// any run is in progress.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tamrix/area_class.hpp"
#include "tamrix/executor/outbound_effect.hpp"
#include "tamrix/orchestration/routing.hpp"
#include "tamrix/orchestration/worker_agent.hpp"

namespace quorvel::python::tamrix_area {

struct SupervisorConfig {
  std::string name;
  std::vector<tamrix::orchestration::WorkerHandle> workers;
  tamrix::executor::InterceptorHandle gate;
  std::uint32_t max_delegation_depth = 3;
};

QV_AREA_CLASS(SupervisorAgent, SupervisorConfig);
QV_AREA_CLASS(RoutingStrategy, std::string);

}  // namespace quorvel::python::tamrix_area

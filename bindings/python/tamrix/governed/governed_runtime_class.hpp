// The Python class GovernedAgentRuntime: an agent's TAOD loop whose every
// outbound effect is first adjudicated by a delegate spine's egress
// interceptor (delegate/egress.hpp), the runner's only interceptor,
// "governed_egress_interceptor". Its exceptions GovernedRuntimeError and
// GovernedEgressDenied (a subclass) are frame exceptions.
//
//   GovernedAgentRuntime(agent, llm_client, spec_version="delegate-spec-1.0")
//       TypeError for a wrong argument; GovernedRuntimeError when the agent,
//       or else the client, carries its own governance pair, and for every
//       refusal of the composition: a rooted genesis over a fresh Ed25519
//       key, the spine (audit chain, posture cell at pseudo_agent, its own
//       second key) and the runner over the agent's configuration, the
//       given client and the agent's tools. The keys come from the OS
//       generator and live only inside the constructor.
//   posture(), egress_posture(): the spine's level, and the lower of the
//       enforcement and spine levels ("pseudo_agent" when new)
//   run(prompt)
//       exclusive: RuntimeError "Already borrowed" during another run;
//       {"response", "iterations", "tool_calls_made" (names),
//       "duration_ms"}; GovernedEgressDenied "governed egress denied
//       fail-closed: <the gate's text>", GovernedRuntimeError "governed run
//       failed: <error>". A denied effect is never performed.
//
// A run waits on the calling thread's own loop, the interpreter lock
// released; Ctrl-C cancels it.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "delegate/egress.hpp"
#include "frame/frame.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/executor/taod_runner.hpp"

namespace quorvel::python::tamrix_area {

struct GovernedAgentRuntimeState {
  std::shared_ptr<const tamrix::executor::TaodRunner> runner;
  // The spine's state: its posture cell and the enforcement posture the
  // interceptor adjudicates against.
  std::shared_ptr<delegate::GovernedRuntime> spine;
};

QV_AREA_CLASS(GovernedAgentRuntime, GovernedAgentRuntimeState);

}  // namespace quorvel::python::tamrix_area

// PostureSystem: one agent's trust level from Python, over the trust
// protocol's PostureStateMachine with the default one-step transitions.
//
//   p = PostureSystem(TrustLevel.restricted())
//   p.transition_to(TrustLevel.supervised(), "agent earned trust")
//   p.check_capability(Capability.tool_call())          # True
//   p.transition_to(TrustLevel.full())                  # RuntimeError "posture transition denied ..."
//   p.emergency_revoke("security incident")             # Untrusted
//
// Every posture system of the process runs on the agent framework's process
// runtime, taken by the first constructor under the label "posture-system".
// Each method copies its arguments, releases the interpreter lock and runs
// one state-machine operation through bridge::call (the caller's own loop
// when it can drive one), so many threads may call one object at once:
// the machine's lock orders them. An operation owns a share of the machine,
// so a Ctrl-C may end the caller's wait and leave it to finish alone. The
// repr only tries the lock and never waits. Hooks cannot be added from
// Python. Every function needs the interpreter lock; nullptr means a Python
// exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "frame/frame.hpp"
#include "ovex/posture/posture_state_machine.hpp"
#include "tamrix/area_class.hpp"

namespace quorvel::python::tamrix_area {

struct PostureHandle {
  std::shared_ptr<ovex::posture::PostureStateMachine> machine;
};

QV_AREA_CLASS(PostureSystem, PostureHandle);

}  // namespace quorvel::python::tamrix_area

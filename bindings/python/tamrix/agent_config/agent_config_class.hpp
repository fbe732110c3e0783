// The Python class AgentConfig: one agent's configuration (model, system
// prompt, iteration limit, sampling), built once and never changed. Agents
// copy it, so a later use of the object reaches no agent built from it.
// The constructor stores what it is given without range checks (an
// iteration limit of 0, an empty model, a non-finite temperature): the
// agents that use it check.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "tamrix/agent/agent.hpp"

namespace quorvel::python::tamrix_area {

struct AgentConfigClass {
  using Value = tamrix::agent::AgentConfig;
  static constexpr const char* kName = "AgentConfig";
  static frame::ClassSpec spec();
};
using PyAgentConfig = frame::Class<AgentConfigClass>;

}  // namespace quorvel::python::tamrix_area

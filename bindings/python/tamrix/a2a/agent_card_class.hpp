// AgentCard: one agent card of the agent-to-agent protocol (the agent's id,
// name, description and the capabilities it declares). Its attributes are
// read-only and each read returns a new object; a card never changes once
// made, so it may be shared between threads. Made here by
// AgentManifest.to_agent_card. Every function needs the interpreter lock;
// nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "tamrix/a2a/agent_registry.hpp"
#include "tamrix/area_class.hpp"

namespace quorvel::python::tamrix_area {

QV_AREA_CLASS(AgentCard, tamrix::AgentCard);

}  // namespace quorvel::python::tamrix_area

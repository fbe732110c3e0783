// The Python holder of a layer-3 agent specification (tamrix/l3/
// agent_spec.hpp), the value LlmAgentBuilder.build reads. Its constructor
// and properties are not offered yet; the type exists so builders can
// take specs.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/l3/agent_spec.hpp"

namespace quorvel::python::tamrix_area {

QV_AREA_CLASS(AgentSpec, tamrix::l3::AgentSpec);

// An AgentSpec argument (subclasses too), borrowed shared until `holder`
// goes: TypeError naming `param` for another object, "Already mutably
// borrowed" when held exclusively.
const tamrix::l3::AgentSpec* extract_agent_spec_arg(PyObject* o, const char* param, frame::SharedBorrow& holder);

}  // namespace quorvel::python::tamrix_area

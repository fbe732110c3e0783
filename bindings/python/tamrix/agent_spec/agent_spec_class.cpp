/*
 * Turns a Python AgentSpec into a pointer to the native specification stored inside that object,
 * so the pointer is good only while the holder lives.
 */
#include "tamrix/agent_spec/agent_spec_class.hpp"

namespace quorvel::python::tamrix_area {

const tamrix::l3::AgentSpec* extract_agent_spec_arg(PyObject* o, const char* param, frame::SharedBorrow& holder) {
  auto* obj = PyAgentSpec::extract(o, param, holder);
  return obj != nullptr ? &obj->value : nullptr;
}

frame::ClassSpec AgentSpecClass::spec() {
  return {"builtins.AgentSpec", "A layer-3 agent specification: the blueprint an agent is built from."};
}

}  // namespace quorvel::python::tamrix_area

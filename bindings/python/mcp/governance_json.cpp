#include "mcp/governance_json.hpp"

#include "mcp/json_payload.hpp"

namespace quorvel::python::mcp_governance {

bool py_to_json(PyObject* obj, core::Value& out) {
  if (obj == nullptr || obj == Py_None) {
    out = core::Value();
    return true;
  }
  return mcp_area::payload_from_py(obj, "", out);
}

PyObject* json_to_py(const core::Value& value) { return mcp_area::payload_to_py(value); }

}  // namespace quorvel::python::mcp_governance

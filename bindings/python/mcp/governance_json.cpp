/*
 * Converts between Python objects and core JSON values for the governance classes, leaving most
 * work to the payload functions.
 */
#include "mcp/governance_json.hpp"

#include <optional>
#include <string>

#include "core/value/json.hpp"
#include "frame/frame.hpp"
#include "mcp/json_payload.hpp"

namespace quorvel::python::mcp_governance {

bool py_to_json(PyObject* obj, core::Value& out) {
  if (obj == nullptr || obj == Py_None) {
    out = core::Value();
    return true;
  }
  return mcp_area::payload_from_py(obj, "", out);
}

bool py_to_json_or_none(PyObject* obj, std::optional<core::Value>& out) {
  core::Value v;
  // Plain values need no text; others go through json.dumps, whose failure returns false.
  if (mcp_area::plain_from_py(obj, v)) {
    out = std::move(v);
    return true;
  }
  std::string text;
  if (!frame::json_dumps_text(obj, text)) return false;
  auto read = core::json::read(text);
  if (read) {
    out = std::move(*read);
  } else {
    // Clears any earlier value, so the caller sees refused text as no result.
    out.reset();
  }
  return true;
}

PyObject* json_to_py(const core::Value& value) { return mcp_area::payload_to_py(value); }

}  // namespace quorvel::python::mcp_governance

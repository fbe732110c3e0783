#include "mcp/json_payload.hpp"

#include <string>

#include "core/value/json.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::mcp_area {

bool payload_from_py(PyObject* obj, std::string_view refusal, core::Value& out) {
  std::string text;
  if (!frame::json_dumps_text(obj, text)) return false;
  auto read = core::json::read(text);
  if (!read) {
    frame::raise(PyExc_ValueError, std::string(refusal) + read.error().to_string());
    return false;
  }
  out = std::move(*read);
  return true;
}

PyObject* payload_to_py(const core::Value& value) {
  std::string text;
  // Most payloads fit, so the common case grows the buffer once.
  text.reserve(128);
  core::json::write(text, value);
  return frame::json_loads_text(text);
}

PyObject* raise_deserialization_failed(const core::json::Error& error) {
  frame::raise(PyExc_ValueError, "deserialization failed: " + error.to_string());
  return nullptr;
}

}  // namespace quorvel::python::mcp_area

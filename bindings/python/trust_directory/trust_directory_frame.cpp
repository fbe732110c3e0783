/*
 * Holds the non-template helpers the trust-directory bindings share. Some turn engine errors into
 * a pending Python exception and return nullptr, so a caller can return their result directly; the
 * others turn instants, enumerated words and envelopes into text.
 */
#include "trust_directory/trust_directory_frame.hpp"

#include <string>

#include "core/value/json_writer.hpp"
#include "ovex/records/record_fields.hpp"

namespace quorvel::python {

namespace trust_frame_detail {

void raise_type_failure(const char* class_name) noexcept {
  // The cause goes where Python reports errors nobody can catch; the call
  // itself stops as an internal fault, since the class table is fixed.
  if (PyErr_Occurred() != nullptr) PyErr_WriteUnraisable(nullptr);
  // Building the message can throw, and an exception leaving a noexcept function would end the
  // process; running out of memory becomes MemoryError instead.
  try {
    frame::detail::raise_panic((std::string("failed to create type object for `") + class_name + "`").c_str());
  } catch (...) {
    PyErr_NoMemory();
  }
}

}  // namespace trust_frame_detail

PyTrustProject::Obj* extract_trust_project(PyObject* o, frame::SharedBorrow& holder) {
  return PyTrustProject::extract(o, "project", holder);
}

PyObject* trust_error_to_pyerr(const zavov_odade::TrustDirectoryError& error) {
  frame::raise(PyExc_RuntimeError, error.message());
  return nullptr;
}

PyObject* json_error_to_value_error(const zavov_odade::TrustDirectoryError& error) {
  using Serialization = zavov_odade::TrustDirectoryError::Serialization;
  // Only this kind of error wraps the JSON reader's own error, whose text is used directly.
  if (const auto* s = std::get_if<Serialization>(&error.detail())) {
    frame::raise(PyExc_ValueError, s->error.to_string());
  } else {
    frame::raise(PyExc_ValueError, error.message());
  }
  return nullptr;
}

PyObject* instant_text(const common::time::UtcDateTime& at) { return frame::str(at.to_rfc3339_offset()); }

std::string enum_text(std::string_view word) {
  std::string quoted;
  core::json::write_string(quoted, word);
  // A view is trimmed, so nothing is copied until the return, which must copy because quoted ends
  // with the function.
  std::string_view text = quoted;
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

std::string severity_to_json_string(zavov_odade::IssueSeverity severity) {
  return enum_text(zavov_odade::severity_text(severity));
}

Result<std::string, zavov_odade::TrustDirectoryError> envelope_to_pretty_json(
    const zavov_odade::ConstraintEnvelope& envelope) {
  return zavov_odade::write_envelope_json(envelope, ovex::records::TextLayout::Indented);
}

}  // namespace quorvel::python

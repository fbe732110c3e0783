/*
 * Holds the conversions between the distiller's C++ records and Python: errors become exceptions,
 * dict fields become strings, and records become JSON text. The readers report failure by
 * returning false with an exception set, so callers return at once. The JSON writers touch no
 * Python state; their text is parsed into Python objects by the caller.
 */
#include "distill/distill_convert.hpp"

#include "core/value/json_writer.hpp"
#include "frame/frame.hpp"
#include "tamrix/l3/plan_gradient.hpp"

namespace quorvel::python::distill_area {

using tools::distill::DistillError;

void raise_distill_error(std::string_view context, const DistillError& error) {
  // RuntimeError is the starting value, so a kind not listed in the switch, including one added
  // later, ends up there without notice.
  PyObject* type = PyExc_RuntimeError;
  switch (error.kind()) {
    case DistillError::Kind::InvalidFallbackChunkerConfig:
    case DistillError::Kind::DescriptionIllegible:
    case DistillError::Kind::LedgerUnknownIngest: type = PyExc_ValueError; break;
    case DistillError::Kind::ReservoirAccessDenied:
    case DistillError::Kind::LedgerClearanceRefused:
    case DistillError::Kind::GovernanceVerificationFailed: type = PyExc_PermissionError; break;
    default: break;
  }
  std::string message(context);
  message += ": ";
  message += error.to_string();
  frame::raise(type, message);
}

bool dict_required_str(PyObject* dict, const char* key, std::string& out) {
  PyObject* v = PyDict_GetItemString(dict, key);  // borrowed
  if (v == nullptr) {
    if (PyErr_Occurred()) return false;
    frame::raise(PyExc_ValueError, "missing required field '" + std::string(key) + "'");
    return false;
  }
  if (!PyUnicode_Check(v)) {
    frame::raise(PyExc_ValueError, "field '" + std::string(key) + "' must be a string");
    return false;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(v, &size);
  // Text that cannot be encoded as UTF-8, such as a lone surrogate, fails here with Python's own
  // error, and out keeps its old value.
  if (text == nullptr) return false;
  // The explicit size keeps any NUL characters inside the text.
  out.assign(text, static_cast<std::size_t>(size));
  return true;
}

// Takes the pending error out first, since str() on it may run Python code. If that str() fails,
// its error is cleared and the message is the prefix alone. The constant false lets a caller write
// return reraise_as_value_error(...).
bool reraise_as_value_error(const std::string& prefix) {
  frame::Ref error = frame::take_error();
  std::string message = prefix;
  if (error) {
    frame::Ref text = frame::Ref::steal(PyObject_Str(error.get()));
    const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (utf8 != nullptr) message += utf8;
    PyErr_Clear();
  }
  frame::raise(PyExc_ValueError, message);
  return false;
}

// The values are all counts, so nothing needs JSON escaping.
std::string landing_report_json(const tools::distill::DurableLandingReport& r) {
  return "{\"index_entries\":" + std::to_string(r.index_entries) + ",\"chunks\":" + std::to_string(r.chunks) +
         ",\"anchors\":" + std::to_string(r.anchors) +
         ",\"description_embeddings\":" + std::to_string(r.description_embeddings) +
         ",\"chunk_embeddings\":" + std::to_string(r.chunk_embeddings) + "}";
}

std::string ledger_entry_json(const tools::distill::LedgerEntry& e) {
  using tools::distill::level_text;
  const auto level = [](std::string& out, tools::distill::ClassificationLevel l) {
    core::json::write_string(out, level_text(l));
  };
  std::string out = "{\"ingest_id\":";
  core::json::write_string(out, e.ingest_id);
  out += ",\"confirmed_by\":";
  core::json::write_string(out, e.confirmed_by);
  out += ",\"evaluated\":{\"who\":";
  level(out, e.evaluated.who);
  out += ",\"subtree_classification\":";
  level(out, e.evaluated.subtree_classification);
  out += ",\"sensitivity\":{\"level\":";
  level(out, e.evaluated.sensitivity.level);
  out += ",\"compartments\":[";
  bool first = true;
  // The comma goes before every item but the first: two compartments give ["a","b"] and none gives
  // [].
  for (const std::string& c : e.evaluated.sensitivity.compartments) {
    if (!first) out += ',';
    first = false;
    core::json::write_string(out, c);
  }
  // Closes the compartments array, then the sensitivity object, then evaluated.
  out += "]}},\"verdict_zone\":";
  core::json::write_string(out, tamrix::l3::gradient_zone_name(e.verdict_zone));
  out += ",\"disposition\":";
  core::json::write_string(out, tools::distill::disposition_text(e.disposition));
  out += '}';
  return out;
}

}  // namespace quorvel::python::distill_area

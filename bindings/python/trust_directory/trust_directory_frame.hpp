// What every trust-directory class shares: wrapping a native record into a
// new instance, field getters, lists of such instances, the `project`
// argument, how a TrustDirectoryError and a refused JSON text reach Python,
// and the text forms of instants, enumerations, severities and envelopes.
//
// Errors: a TrustDirectoryError is RuntimeError with its message; a JSON
// text a binding reads itself (an envelope, a verdict, an enumeration) is
// ValueError with the reader's message and position. A class whose type
// object cannot be made when a value is wrapped (never during
// registration) reports the cause to sys.unraisablehook and raises the
// panic exception "failed to create type object for `<Name>`".
//
// Everything here needs the interpreter lock; nullptr/false means a Python
// exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "frame/class_helpers.hpp"
#include "core/value/json_record.hpp"
#include "frame/frame.hpp"
#include "ovex/records/record_reader.hpp"
#include "trust_directory/trust_project_class.hpp"
#include "zavov_odade/envelope.hpp"
#include "zavov_odade/error.hpp"
#include "zavov_odade/project/verification_report.hpp"

namespace quorvel::python {

namespace trust_frame_detail {
// The pending error goes to the unraisable hook, then the panic is raised.
void raise_type_failure(const char* class_name) noexcept;
}  // namespace trust_frame_detail

// A new instance of Def's class holding `value`. Allocation failure drops
// the value and raises MemoryError.
template <class Def>
PyObject* wrap_value(typename Def::Value value) {
  PyTypeObject* tp = frame::Class<Def>::type();
  if (tp == nullptr) {
    trust_frame_detail::raise_type_failure(Def::kName);
    return nullptr;
  }
  return frame::Class<Def>::create_in(tp, std::move(value));
}

// A getter of Py's instances: `Out` applied to the value under a shared
// borrow (a new object, or nullptr with the error set).
template <class Py, auto Out>
PyObject* field(PyObject* self) {
  return frame::read_shared<Py>(self, [](const typename Py::Value& r) { return Out(r); });
}

// A new list with one new instance per record, in order, each moved in as
// wrap_value does. On a failure the list built so far and the records not
// yet moved are dropped.
template <class Def>
PyObject* records_to_pylist(std::vector<typename Def::Value> records) {
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(records.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < records.size(); ++i) {
    PyObject* item = wrap_value<Def>(std::move(records[i]));
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// The argument `project` as a TrustProject, borrowed shared until `holder`
// goes: TypeError "'<t>' object is not an instance of 'TrustProject'" ("'None'
// is not an instance of 'TrustProject'") or "Already mutably borrowed", each
// with the note "while processing 'project'".
PyTrustProject::Obj* extract_trust_project(PyObject* o, frame::SharedBorrow& holder);

// RuntimeError carrying error.message(); returns nullptr.
PyObject* trust_error_to_pyerr(const zavov_odade::TrustDirectoryError& error);
// ValueError with the reader's text ("<reason> at line L column C") of a
// Serialization error, otherwise with the message; returns nullptr.
PyObject* json_error_to_value_error(const zavov_odade::TrustDirectoryError& error);

// An enumerated text argument (a level, a competency): `text` put between
// two quotation marks as it is and read as the JSON spelling of E, exactly.
// ValueError with the reader's text otherwise ("unknown variant `x`,
// expected one of ... at line 1 column N"); returns false.
template <class E>
bool read_json_enum(std::string_view text, E& out) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.append(1, '"').append(text).append(1, '"');
  auto read = core::json::read_document<E>(
      quoted, [](core::json::Reader& r, E& e) { return ovex::records::read_member(r, e); });
  if (!read) {
    json_error_to_value_error(zavov_odade::TrustDirectoryError::json(std::move(read).error()));
    return false;
  }
  out = *read;
  return true;
}

// An instant as Python sees it: RFC 3339 with "+00:00" and a fraction of
// 0, 3, 6 or 9 digits (the fewest that are exact).
PyObject* instant_text(const common::time::UtcDateTime& at);

// An enumerated field's text: `word` written as a JSON string, then every
// quotation mark at either end removed ("process_change"; a custom a"b
// gives a\"b, and a trailing escaped quote loses its quotation mark).
std::string enum_text(std::string_view word);

// "critical", "high", "medium" or "low".
std::string severity_to_json_string(zavov_odade::IssueSeverity severity);

// The envelope's JSON document: two-space indentation, ": " after a key,
// one member per line, the record's member order and value forms, no
// trailing newline. Serialization only for a text that is not UTF-8.
Result<std::string, zavov_odade::TrustDirectoryError> envelope_to_pretty_json(
    const zavov_odade::ConstraintEnvelope& envelope);

}  // namespace quorvel::python

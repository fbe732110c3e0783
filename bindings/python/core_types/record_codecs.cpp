// Placeholder until the record classes exist: every conversion fails cleanly.
#include "core_types/record_codecs.hpp"

namespace quorvel::python {

namespace {
PyObject* unavailable() {
  PyErr_SetString(PyExc_NotImplementedError, "record classes are not available yet");
  return nullptr;
}
}  // namespace

PyObject* execution_record_to_py(core::ExecutionRecord) { return unavailable(); }
PyObject* execution_records_to_pylist(std::vector<core::ExecutionRecord>) { return unavailable(); }
std::optional<core::ExecutionRecord> extract_execution_record_arg(PyObject*, const char*) {
  unavailable();
  return std::nullopt;
}
std::optional<core::ExecutionQuery> extract_execution_query_arg(PyObject*, const char*) {
  unavailable();
  return std::nullopt;
}
PyObject* dead_letter_entry_to_py(core::DeadLetterEntry) { return unavailable(); }
std::optional<core::DeadLetterEntry> extract_dead_letter_entry_arg(PyObject*, const char*) {
  unavailable();
  return std::nullopt;
}

}  // namespace quorvel::python

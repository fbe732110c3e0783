#include "core_types/record_codecs.hpp"

#include <utility>

#include "core/checkpoint_classes.hpp"
#include "core_types/dead_letter.hpp"
#include "core_types/execution_types.hpp"
#include "frame/class_helpers.hpp"

namespace quorvel::python {

namespace {

// A new object of class C for a found value, None for none.
template <class C, class T>
PyObject* found_to_py(std::optional<T> value) {
  return value ? C::create(std::move(*value)) : frame::none();
}

// A copy of the value inside an argument of class C.
template <class C>
std::optional<typename C::Value> extract_copy(PyObject* obj, const char* param) {
  frame::SharedBorrow borrow;
  auto* o = C::extract(obj, param, borrow);
  if (o == nullptr) return std::nullopt;
  return o->value;
}

}  // namespace

PyObject* execution_record_to_py(core::ExecutionRecord record) { return PyExecutionRecord::create(std::move(record)); }

PyObject* found_execution_record_to_py(std::optional<core::ExecutionRecord> record) {
  return found_to_py<PyExecutionRecord>(std::move(record));
}

PyObject* execution_records_to_pylist(std::vector<core::ExecutionRecord> records) {
  return frame::list_of_new<PyExecutionRecord>(std::move(records));
}

std::optional<core::ExecutionRecord> extract_execution_record_arg(PyObject* obj, const char* param) {
  return extract_copy<PyExecutionRecord>(obj, param);
}

std::optional<core::ExecutionQuery> extract_execution_query_arg(PyObject* obj, const char* param) {
  return extract_copy<PyExecutionQuery>(obj, param);
}

PyObject* dead_letter_entry_to_py(core::DeadLetterEntry entry) { return PyDeadLetterEntry::create(std::move(entry)); }

PyObject* found_dead_letter_entry_to_py(std::optional<core::DeadLetterEntry> entry) {
  return found_to_py<PyDeadLetterEntry>(std::move(entry));
}

std::optional<core::DeadLetterEntry> extract_dead_letter_entry_arg(PyObject* obj, const char* param) {
  return extract_copy<PyDeadLetterEntry>(obj, param);
}

PyObject* dead_letter_entries_to_pylist(std::vector<core::DeadLetterEntry> entries) {
  return frame::list_of_new<PyDeadLetterEntry>(std::move(entries));
}

PyObject* workflow_checkpoint_to_py(core::WorkflowCheckpoint checkpoint) {
  return PyWorkflowCheckpoint::create(std::move(checkpoint));
}

PyObject* found_workflow_checkpoint_to_py(std::optional<core::WorkflowCheckpoint> checkpoint) {
  return found_to_py<PyWorkflowCheckpoint>(std::move(checkpoint));
}

PyObject* workflow_checkpoints_to_pylist(std::vector<core::WorkflowCheckpoint> checkpoints) {
  return frame::list_of_new<PyWorkflowCheckpoint>(std::move(checkpoints));
}

std::optional<core::WorkflowCheckpoint> extract_workflow_checkpoint_arg(PyObject* obj, const char* param) {
  return extract_copy<PyWorkflowCheckpoint>(obj, param);
}

}  // namespace quorvel::python

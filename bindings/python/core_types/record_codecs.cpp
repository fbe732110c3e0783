#include "core_types/record_codecs.hpp"

#include <utility>

#include "core/checkpoint_classes.hpp"
#include "core_types/dead_letter.hpp"
#include "core_types/execution_types.hpp"

namespace quorvel::python {

namespace {

// A new list of new objects of class C, one per value; the values not yet
// converted go with the vector when a step fails.
template <class C, class T>
PyObject* to_pylist(std::vector<T> values) {
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* item = C::create(std::move(values[i]));
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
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

PyObject* execution_records_to_pylist(std::vector<core::ExecutionRecord> records) {
  return to_pylist<PyExecutionRecord>(std::move(records));
}

std::optional<core::ExecutionRecord> extract_execution_record_arg(PyObject* obj, const char* param) {
  return extract_copy<PyExecutionRecord>(obj, param);
}

std::optional<core::ExecutionQuery> extract_execution_query_arg(PyObject* obj, const char* param) {
  return extract_copy<PyExecutionQuery>(obj, param);
}

PyObject* dead_letter_entry_to_py(core::DeadLetterEntry entry) { return PyDeadLetterEntry::create(std::move(entry)); }

std::optional<core::DeadLetterEntry> extract_dead_letter_entry_arg(PyObject* obj, const char* param) {
  return extract_copy<PyDeadLetterEntry>(obj, param);
}

PyObject* dead_letter_entries_to_pylist(std::vector<core::DeadLetterEntry> entries) {
  return to_pylist<PyDeadLetterEntry>(std::move(entries));
}

PyObject* workflow_checkpoint_to_py(core::WorkflowCheckpoint checkpoint) {
  return PyWorkflowCheckpoint::create(std::move(checkpoint));
}

PyObject* workflow_checkpoints_to_pylist(std::vector<core::WorkflowCheckpoint> checkpoints) {
  return to_pylist<PyWorkflowCheckpoint>(std::move(checkpoints));
}

std::optional<core::WorkflowCheckpoint> extract_workflow_checkpoint_arg(PyObject* obj, const char* param) {
  return extract_copy<PyWorkflowCheckpoint>(obj, param);
}

}  // namespace quorvel::python

// Conversions of the engine's execution, dead-letter and checkpoint records
// to and from their Python classes (ExecutionRecord, ExecutionQuery,
// DeadLetterEntry, WorkflowCheckpoint), shared by every store binding.
// Records cross the boundary as copies.
// Each function needs the interpreter lock; on failure it returns
// nullptr/nullopt with the Python error set.
#pragma once

#include <Python.h>

#include <optional>
#include <vector>

#include "core/store_api/checkpoint.hpp"
#include "core/store_api/dead_letter_queue.hpp"
#include "core/store_api/execution_store.hpp"

namespace quorvel::python {

// A new ExecutionRecord object holding `record`.
PyObject* execution_record_to_py(core::ExecutionRecord record);
// The same, or None when the store found no record.
PyObject* found_execution_record_to_py(std::optional<core::ExecutionRecord> record);
// A new list with one new ExecutionRecord object per record, in order.
PyObject* execution_records_to_pylist(std::vector<core::ExecutionRecord> records);
// A copy of the record inside an ExecutionRecord argument; any other object
// raises the frame's argument TypeError naming `param`.
std::optional<core::ExecutionRecord> extract_execution_record_arg(PyObject* obj, const char* param = "record");
// The same for an ExecutionQuery argument.
std::optional<core::ExecutionQuery> extract_execution_query_arg(PyObject* obj, const char* param = "query");

// A new DeadLetterEntry object holding `entry`.
PyObject* dead_letter_entry_to_py(core::DeadLetterEntry entry);
// The same, or None when the queue had no such entry.
PyObject* found_dead_letter_entry_to_py(std::optional<core::DeadLetterEntry> entry);
// A copy of the entry inside a DeadLetterEntry argument.
std::optional<core::DeadLetterEntry> extract_dead_letter_entry_arg(PyObject* obj, const char* param = "entry");
// A new list with one new DeadLetterEntry object per entry, in order.
PyObject* dead_letter_entries_to_pylist(std::vector<core::DeadLetterEntry> entries);

// A new WorkflowCheckpoint object holding `checkpoint`.
PyObject* workflow_checkpoint_to_py(core::WorkflowCheckpoint checkpoint);
// The same, or None when the store found no checkpoint.
PyObject* found_workflow_checkpoint_to_py(std::optional<core::WorkflowCheckpoint> checkpoint);
// A new list with one new WorkflowCheckpoint object per checkpoint, in order.
PyObject* workflow_checkpoints_to_pylist(std::vector<core::WorkflowCheckpoint> checkpoints);
// A deep copy of the checkpoint inside a WorkflowCheckpoint argument.
std::optional<core::WorkflowCheckpoint> extract_workflow_checkpoint_arg(PyObject* obj,
                                                                        const char* param = "checkpoint");

}  // namespace quorvel::python

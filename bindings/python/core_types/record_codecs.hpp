// Conversions of the engine's execution and dead-letter records to and from
// their Python classes (ExecutionRecord, ExecutionQuery, DeadLetterEntry),
// shared by every store binding. Records cross the boundary as copies.
// Each function needs the interpreter lock; on failure it returns
// nullptr/nullopt with the Python error set.
#pragma once

#include <Python.h>

#include <optional>
#include <vector>

#include "core/store_api/dead_letter_queue.hpp"
#include "core/store_api/execution_store.hpp"

namespace quorvel::python {

// A new ExecutionRecord object holding `record`.
PyObject* execution_record_to_py(core::ExecutionRecord record);
// A new list with one new ExecutionRecord object per record, in order.
PyObject* execution_records_to_pylist(std::vector<core::ExecutionRecord> records);
// A copy of the record inside an ExecutionRecord argument; any other object
// raises the frame's argument TypeError naming `param`.
std::optional<core::ExecutionRecord> extract_execution_record_arg(PyObject* obj, const char* param = "record");
// The same for an ExecutionQuery argument.
std::optional<core::ExecutionQuery> extract_execution_query_arg(PyObject* obj, const char* param = "query");

// A new DeadLetterEntry object holding `entry`.
PyObject* dead_letter_entry_to_py(core::DeadLetterEntry entry);
// A copy of the entry inside a DeadLetterEntry argument.
std::optional<core::DeadLetterEntry> extract_dead_letter_entry_arg(PyObject* obj, const char* param = "entry");

}  // namespace quorvel::python

// The task records as Python objects (WorkflowTask, TaskStatus, TaskInfo),
// for every task queue binding: each object owns one copy of the engine
// record, so a queue's later changes never show in objects handed out.
//
// All need the interpreter lock and never release it; nullptr / false means
// a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>

#include "core/store_api/task_queue.hpp"

namespace quorvel::python {

// New objects owning `value`; on failure the value is dropped.
PyObject* workflow_task_to_py(core::WorkflowTask task);
PyObject* task_status_to_py(core::TaskStatus status);
PyObject* task_info_to_py(core::TaskEntry info);

// The outcomes every task queue class turns into Python alike: the claimed
// task, the next attempt of a requeued task, a task's entry; None for none.
PyObject* claimed_task_to_py(std::optional<core::WorkflowTask> task);
PyObject* next_attempt_to_py(std::optional<std::uint32_t> next_attempt);
PyObject* found_task_info_to_py(std::optional<core::TaskEntry> info);

// A copy of the whole record of the WorkflowTask `o` (subclasses accepted),
// hidden fields (attempt, retry policy, time limits) included, read under a
// shared borrow. TypeError naming `param` for another object; RuntimeError
// "Already mutably borrowed" when the object is held exclusively.
bool extract_workflow_task_arg(PyObject* o, const char* param, core::WorkflowTask& out);

}  // namespace quorvel::python

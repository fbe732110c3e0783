// The Python classes A2ATask, A2ATaskStatus and A2ATaskState, and the
// module functions of the agent-to-agent data model (the three validators
// and a2a_protocol_version). A task comes only from from_dict, a status
// only from a task's `status`; A2ATaskState has no instances, only the
// nine spellings as class attributes and static tests on them.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "a2a/records.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

struct A2ATaskClass {
  using Value = a2a::Task;
  static constexpr const char* kName = "A2ATask";
  static frame::ClassSpec spec();
};
using PyA2ATask = frame::Class<A2ATaskClass>;

struct A2ATaskStatusClass {
  using Value = a2a::TaskStatus;
  static constexpr const char* kName = "A2ATaskStatus";
  static frame::ClassSpec spec();
};
using PyA2ATaskStatus = frame::Class<A2ATaskStatusClass>;

struct A2ATaskStateClass {
  struct Value {};
  static constexpr const char* kName = "A2ATaskState";
  static frame::ClassSpec spec();
};
using PyA2ATaskState = frame::Class<A2ATaskStateClass>;

// A2ATaskState with its nine class attributes set.
bool add_task_state_class(PyObject* module);
// The four module functions, in their order.
bool add_a2a_functions(PyObject* module);

}  // namespace quorvel::python

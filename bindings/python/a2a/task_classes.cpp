// A2ATask, A2ATaskStatus, A2ATaskState and the area's module functions.
#include "a2a/task_classes.hpp"

#include <string>
#include <utility>

#include "a2a/json_value.hpp"
#include "a2a/message_classes.hpp"
#include "a2a/validation.hpp"
#include "common/quote.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {
namespace {

using a2a::Task;
using a2a::TaskState;
using a2a::TaskStatus;

constexpr frame::Signature kTaskToDictSig{"A2ATask.to_dict()", {}, 0};

// ---------------------------------------------------------------------------
// A2ATask

constexpr frame::Signature kTaskFromDictSig{"A2ATask.from_dict()", kValueParams, 1};

// Works in two stages with different exceptions: a presence check on two keys, raised as
// A2AValidationError, then the full reader, whose failure becomes a ValueError. For an empty dict
// both keys are absent, so the error carries the violations task.id and task.status and the
// message "task is missing required field(s): id, status".
PyObject* task_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  core::Value v;
  if (!json_value_arg(kTaskFromDictSig, args, nargs, kwnames, v)) return nullptr;
  // The two members a task cannot be told apart without are reported as
  // violations; everything else is the reader's to refuse.
  std::vector<a2a::Violation> missing;
  std::string names;
  // Null when the value is not an object. The loop then counts both keys as missing, so a list or
  // a number ends in the A2AValidationError as well and never reaches the reader.
  const core::ValueMap* m = v.as_object();
  for (std::string_view key : {std::string_view("id"), std::string_view("status")}) {
    // Tests presence only. A key that is there with a null or wrongly typed value passes here and
    // is left to Task::from_json.
    if (m != nullptr && m->contains(key)) continue;
    if (!names.empty()) names += ", ";
    names += key;
    missing.push_back({"task." + std::string(key), "required field is missing"});
  }
  if (!missing.empty()) {
    // The violations keep the dotted paths, while the message built by the helper is replaced by
    // one listing the bare key names. The vector is moved from here, so it must not be read
    // afterwards.
    a2a::A2AError e = a2a::field_violations_error(std::move(missing));
    e.message = "task is missing required field(s): " + names;
    // The comma operator raises first and then yields nullptr, which keeps setting the exception
    // and returning the failure value in one statement.
    return raise_a2a_validation_error(e), nullptr;
  }
  auto task = Task::from_json(v);
  if (!task) {
    frame::raise(PyExc_ValueError, "task failed to parse: " + task.error());
    return nullptr;
  }
  // The parsed record is moved into the new instance, so its strings and lists are not copied a
  // second time.
  return PyA2ATask::create(std::move(task).value());
}

// begin() has to succeed before call.value() is read: it takes self together with the arguments
// and fails, with the exception set, if they do not fit the signature.
PyObject* task_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyA2ATask, 0> call;
  if (!call.begin(kTaskToDictSig, self, args, nargs, kwnames)) return nullptr;
  return json_value_to_py(Task::to_json(call.value()));
}

PyObject* task_id(PyObject* self) {
  return frame::read_shared<PyA2ATask>(self, [](const Task& t) { return frame::str(t.id); });
}
PyObject* task_context_id(PyObject* self) {
  return frame::read_shared<PyA2ATask>(self, [](const Task& t) { return frame::str(t.context_id); });
}
// Calls create on every read, so two reads of the property should be compared by their fields and
// not by identity.
PyObject* task_status(PyObject* self) {
  return frame::read_shared<PyA2ATask>(self, [](const Task& t) { return PyA2ATaskStatus::create(t.status); });
}
// An artifact list that is present but empty gives [], an absent one gives None. Collapsing the
// two would lose the distinction the property's documentation promises.
PyObject* task_artifacts(PyObject* self) {
  return frame::read_shared<PyA2ATask>(self, [](const Task& t) {
    return t.artifacts ? instance_list<PyA2AArtifact>(*t.artifacts) : frame::none();
  });
}
PyObject* task_history(PyObject* self) {
  return frame::read_shared<PyA2ATask>(self, [](const Task& t) {
    return t.history ? instance_list<PyA2AMessage>(*t.history) : frame::none();
  });
}
// Only the id passes through the quoting; the state is put into the suffix as bare text. An id of
// a"b therefore shows as A2ATask(id="a\"b", state=...).
PyObject* task_repr(PyObject* self) {
  return frame::read_shared<PyA2ATask>(self, [](const Task& t) {
    return quoted_repr("A2ATask(id=", t.id, ", state=" + std::string(a2a::display_name(t.status.state)) + ")");
  });
}

// Python's method objects keep pointers into this table, so it needs static storage, and the
// closing entry must stay last because the table is walked until that entry is met. from_dict is a
// static method, which is why its function ignores its first parameter.
PyMethodDef kTaskMethods[] = {
    frame::method<&task_to_dict>("to_dict", kTaskToDictSig,
                                 "The task as a wire-shaped dict.\n\nRaises:\n    ValueError: on a serialization "
                                 "failure."),
    frame::static_method<&task_from_dict>(
        "from_dict", kTaskFromDictSig,
        "Parse a task from a wire-shaped dict.\n\nThe messages and artifacts inside the task are read but not "
        "validated.\n\nRaises:\n    A2AValidationError: \"id\" or \"status\" is missing.\n    ValueError: \"task "
        "failed to parse: ...\" when the shape does not parse."),
    frame::end_of_methods(),
};

PyGetSetDef kTaskGetSets[] = {
    frame::getter<&task_id>("id", "The task id."),
    frame::getter<&task_context_id>("context_id", "The conversation this task belongs to."),
    frame::getter<&task_status>("status", "The current status."),
    frame::getter<&task_artifacts>("artifacts", "The artifacts produced so far.\n\nNone means the field was not "
                                                "included, not that there are none."),
    frame::getter<&task_history>("history", "The message history.\n\nNone means the field was not included."),
    frame::end_of_getsets(),
};

// The slot stores its function as void*, so the compiler cannot check the signature behind the
// cast. The zero entry ends the array.
PyType_Slot kTaskSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&task_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// A2ATaskStatus

PyObject* status_state(PyObject* self) {
  // Uses name(), the wire spelling, whereas the reprs use display_name(). The two are not
  // interchangeable: this value is the one to compare with the A2ATaskState constants.
  return frame::read_shared<PyA2ATaskStatus>(self, [](const TaskStatus& s) { return frame::str(a2a::name(s.state)); });
}
// Passes zero in place of the fraction, so a status stamped at 12:00:00.75 reads as 12:00:00Z
// here. Code that needs the full precision has to take it from the task's to_dict.
PyObject* status_timestamp(PyObject* self) {
  return frame::read_shared<PyA2ATaskStatus>(self, [](const TaskStatus& s) {
    if (!s.timestamp) return frame::none();
    return frame::str(common::time::UtcDateTime{s.timestamp->seconds, 0}.to_rfc3339());
  });
}
PyObject* status_message(PyObject* self) {
  return frame::read_shared<PyA2ATaskStatus>(self, [](const TaskStatus& s) {
    return s.message ? PyA2AMessage::create(*s.message) : frame::none();
  });
}
// Applies the predicate straight to the stored enum value, so unlike A2ATaskState.is_terminal it
// has no spelling to check and no ValueError to raise for one.
PyObject* status_is_terminal(PyObject* self) {
  return frame::read_shared<PyA2ATaskStatus>(self, [](const TaskStatus& s) { return frame::boolean(a2a::is_terminal(s.state)); });
}
PyObject* status_repr(PyObject* self) {
  return frame::read_shared<PyA2ATaskStatus>(self, [](const TaskStatus& s) {
    return frame::str("A2ATaskStatus(state=" + std::string(a2a::display_name(s.state)) + ")");
  });
}

PyGetSetDef kStatusGetSets[] = {
    frame::getter<&status_state>("state", "The ProtoJSON state spelling."),
    frame::getter<&status_timestamp>("timestamp", "The RFC 3339 UTC timestamp, when the status carries one.\n\nWhole "
                                                  "seconds with the suffix Z; to_dict keeps the fraction."),
    frame::getter<&status_message>("message", "The explanatory message, when the status carries one."),
    frame::getter<&status_is_terminal>("is_terminal", "Whether this status permits no further transitions."),
    frame::end_of_getsets(),
};

PyType_Slot kStatusSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&status_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// A2ATaskState

constexpr frame::Signature kAllSig{"A2ATaskState.all()", {}, 0};
// Shared by the three signatures below, so the argument is called `state` in each of them.
constexpr frame::Param kStateParams[] = {{"state"}};
constexpr frame::Signature kIsValidSig{"A2ATaskState.is_valid()", kStateParams, 1};
constexpr frame::Signature kIsTerminalSig{"A2ATaskState.is_terminal()", kStateParams, 1};
constexpr frame::Signature kIsInterruptedSig{"A2ATaskState.is_interrupted()", kStateParams, 1};

// Builds a new list on each call, so a caller may change the result without affecting later calls.
PyObject* state_all(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kAllSig, args, nargs, kwnames)) return nullptr;
  // The Ref owns the list until release(). If a string cannot be made halfway, the early return
  // drops the list with its remaining slots still null, which list deallocation tolerates.
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(a2a::kTaskStateValues.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < a2a::kTaskStateValues.size(); ++i) {
    PyObject* s = frame::str(a2a::kTaskStateValues[i]);
    if (s == nullptr) return nullptr;
    // Takes over the reference to s, so s is not released here. The macro checks no bounds and
    // drops no previous item, which is right only for a freshly made list of exactly this size.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
  }
  return list.release();
}

// Shared argument step of the three tests. The && matters: a[0] is read only after parse has
// succeeded. The result is a view and not a copy, so it must be used while the call's arguments
// are still alive.
bool state_arg(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               std::string_view& out) {
  frame::Args<1> a;
  return a.parse(sig, args, nargs, kwnames) && frame::arg_str(a[0], a.name(0), out);
}

// Compares the exact text, so "TASK_STATE_WORKING" is valid while "WORKING" and lower-case forms
// are not. An unknown spelling gives False here, where the other two tests raise; an argument that
// state_arg rejects still raises.
PyObject* state_is_valid(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view s;
  if (!state_arg(kIsValidSig, args, nargs, kwnames, s)) return nullptr;
  bool valid = false;
  for (std::string_view v : a2a::kTaskStateValues) valid = valid || v == s;
  return frame::boolean(valid);
}

// An unknown spelling is an error, never "not terminal": a typo must not
// read as a task still running.
template <bool (*Test)(TaskState) noexcept>
PyObject* state_test(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view s;
  if (!state_arg(sig, args, nargs, kwnames, s)) return nullptr;
  // Wraps the text as a JSON value to reuse the wire reader instead of keeping a second table of
  // spellings here.
  auto state = a2a::task_state_from_json(core::Value(s));
  if (!state) {
    // The reader's own error is dropped in favour of a message that quotes the input and lists the
    // accepted spellings, so a caller can spot the typo from the exception alone.
    std::string msg = "'" + std::string(s) + "' is not an A2A TaskState; expected one of ";
    common::append_quoted_list(msg, a2a::kTaskStateValues);
    frame::raise(PyExc_ValueError, msg);
    return nullptr;
  }
  // Test is a template argument, so each instantiation calls one fixed predicate, and only a
  // noexcept function taking a TaskState can be bound.
  return frame::boolean(Test(*state));
}

// A thin wrapper that supplies the predicate and signature, leaving a function with the plain
// argument list the method table takes.
PyObject* state_is_terminal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return state_test<&a2a::is_terminal>(kIsTerminalSig, args, nargs, kwnames);
}
PyObject* state_is_interrupted(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return state_test<&a2a::is_interrupted>(kIsInterruptedSig, args, nargs, kwnames);
}

PyMethodDef kStateMethods[] = {
    frame::static_method<&state_all>("all", kAllSig, "Every valid state, in protocol order."),
    frame::static_method<&state_is_valid>("is_valid", kIsValidSig, "Whether `state` is a valid spelling."),
    frame::static_method<&state_is_terminal>(
        "is_terminal", kIsTerminalSig,
        "Whether `state` permits no further transitions.\n\nRaises:\n    ValueError: a spelling outside the nine; an "
        "unknown state is not reported as non-terminal, since that would let a typo read as still running forever."),
    frame::static_method<&state_is_interrupted>(
        "is_interrupted", kIsInterruptedSig,
        "Whether `state` is interrupted — awaiting client input or authentication.\n\nINPUT_REQUIRED and "
        "AUTH_REQUIRED are live, not finished: a client that treats them as terminal cannot hold a multi-turn "
        "conversation.\n\nRaises:\n    ValueError: a spelling outside the nine."),
    frame::end_of_methods(),
};

// The attribute names, in their order, each "TASK_STATE_" + name.
constexpr std::string_view kStateAttributes[] = {"UNSPECIFIED", "SUBMITTED", "WORKING",  "INPUT_REQUIRED", "AUTH_REQUIRED",
                                                 "COMPLETED",   "FAILED",    "CANCELED", "REJECTED"};

// ---------------------------------------------------------------------------
// Module functions

constexpr frame::Signature kValidateMessageSig{"a2a_validate_message()", kValueParams, 1};
constexpr frame::Signature kValidatePartSig{"a2a_validate_part()", kValueParams, 1};
constexpr frame::Signature kValidateArtifactSig{"a2a_validate_artifact()", kValueParams, 1};
constexpr frame::Signature kVersionSig{"a2a_protocol_version()", {}, 0};

// Common body of the three validators: convert the argument, run the check, then turn a failed
// result into A2AValidationError or a success into None. If the conversion fails, its exception
// stands and the check does not run.
template <class Validate>
PyObject* validate(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   Validate&& check) {
  core::Value v;
  if (!json_value_arg(sig, args, nargs, kwnames, v)) return nullptr;
  auto ok = check(v);
  if (!ok) return raise_a2a_validation_error(ok.error()), nullptr;
  return frame::none();
}

PyObject* validate_message(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return validate(kValidateMessageSig, args, nargs, kwnames,
                  [](const core::Value& v) { return a2a::validate_a2a_message(v); });
}
PyObject* validate_part(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return validate(kValidatePartSig, args, nargs, kwnames,
                  [](const core::Value& v) { return a2a::validate_a2a_part(v, "part"); });
}
PyObject* validate_artifact(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return validate(kValidateArtifactSig, args, nargs, kwnames,
                  [](const core::Value& v) { return a2a::validate_a2a_artifact(v); });
}
// Takes no arguments but still parses them, so a call that passes some fails instead of having
// them silently ignored.
PyObject* protocol_version(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kVersionSig, args, nargs, kwnames)) return nullptr;
  return frame::str("1.0");
}

// Has no closing entry, unlike the method tables above, because add_a2a_functions loops over the
// array by its size. A terminator added here would be handed to add_function as if it were a
// function.
PyMethodDef kFunctions[] = {
    frame::function<&validate_message>(
        "a2a_validate_message", kValidateMessageSig,
        "Validate a wire-shaped message dict.\n\nReturns None on success and raises rather than returning a boolean, "
        "so that a caller cannot ignore the result by accident and the offending fields travel with the "
        "failure.\n\nRaises:\n    A2AValidationError: naming every offending field."),
    frame::function<&validate_part>(
        "a2a_validate_part", kValidatePartSig,
        "Validate a wire-shaped part dict, enforcing the rule of exactly one content member.\n\nRaises:\n    "
        "A2AValidationError: the part carries zero or more than one content member, or a field of the wrong type."),
    frame::function<&validate_artifact>("a2a_validate_artifact", kValidateArtifactSig,
                                        "Validate a wire-shaped artifact dict.\n\nRaises:\n    A2AValidationError: "
                                        "naming every offending field."),
    frame::function<&protocol_version>("a2a_protocol_version", kVersionSig,
                                       "The A2A protocol version this build speaks, Major.Minor (spec section 3.6)."),
};

}  // namespace

// The spec is returned by value but holds pointers to the tables above, which works because those
// have static storage.
frame::ClassSpec A2ATaskClass::spec() {
  return {"quorvel._quorvel.A2ATask", "The unit of work an A2A agent tracks (spec section 4.1.1).", kTaskMethods,
          kTaskGetSets, kTaskSlots};
}

// The null methods table means a status has only its properties and repr; it has no to_dict of its
// own, so its wire form is reached through the task.
frame::ClassSpec A2ATaskStatusClass::spec() {
  return {"quorvel._quorvel.A2ATaskStatus", "A task's status at a point in time (spec section 4.1.2).", nullptr,
          kStatusGetSets, kStatusSlots};
}

// The slots array holds nothing but its terminator. It is static because the returned spec points
// at it after this function has ended.
frame::ClassSpec A2ATaskStateClass::spec() {
  static PyType_Slot slots[] = {{0, nullptr}};
  return {"quorvel._quorvel.A2ATaskState",
          "The nine A2A task states (spec section 4.1.3) in their ProtoJSON wire spelling.\n\nExposed as strings "
          "rather than an opaque enumeration because they cross the wire verbatim: compare the state inside a task "
          "dict's status with one of the constants, which exist so that each spelling is written once.",
          kStateMethods, nullptr, slots};
}

// Creates the type, fills in the constants and only then adds the class to the module, so the
// class is not published there before its constants are set.
bool add_task_state_class(PyObject* module) {
  PyTypeObject* tp = PyA2ATaskState::type();
  if (tp == nullptr) return false;
  for (std::string_view attr : kStateAttributes) {
    const std::string name(attr);
    // Leaves a name alone if the type already has it, so running this again on the same type does
    // not replace existing constants. The lookup returns a borrowed reference, so there is nothing
    // to release.
    if (PyDict_GetItemString(tp->tp_dict, name.c_str()) != nullptr) continue;
    // The value is the attribute name with the wire prefix: WORKING becomes "TASK_STATE_WORKING".
    frame::Ref value = frame::Ref::steal(frame::str("TASK_STATE_" + name));
    // The null test comes first so that a failed string is never stored. The dict takes its own
    // reference, and the Ref releases the local one at the end of each pass.
    if (!value || PyDict_SetItemString(tp->tp_dict, name.c_str(), value.get()) < 0) return false;
  }
  // Writing to tp_dict directly bypasses the type's attribute cache. Without this call, a lookup
  // cached earlier could go on missing the new constants.
  PyType_Modified(tp);
  return frame::add_class<A2ATaskStateClass>(module);
}

// Stops at the first failure, leaving the functions added before it in the module. The loop
// variable must be a reference: Python's function objects keep the address of their definition,
// and a copy would be gone after each pass.
bool add_a2a_functions(PyObject* module) {
  for (PyMethodDef& def : kFunctions) {
    if (!frame::add_function(module, &def)) return false;
  }
  return true;
}

}  // namespace quorvel::python

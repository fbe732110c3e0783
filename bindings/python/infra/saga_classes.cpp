// The saga records (SagaStepDef, SagaDefinition, SagaStepStatus,
// SagaStepState, SagaStatus, SagaState) and InMemorySagaStore.
//
// The records are read-only copies of the store's own records; every getter
// that returns a record builds a new object holding its own copy. The store
// runs each method as one store operation on the shared "infra" runtime with
// the interpreter lock released.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "core/store_api/saga_store.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"
#include "infra/infra.hpp"
#include "stores/saga/in_memory_saga_store.hpp"

namespace quorvel::python {

// Binds core::SagaStepDef to Python. Objects come from the constructor or from
// SagaDefinition.steps, which wraps a copy of each stored step.
struct SagaStepDefClass {
  using Value = core::SagaStepDef;
  static constexpr const char* kName = "SagaStepDef";
  static frame::ClassSpec spec();
};
// Binds core::SagaDefinition, the input of InMemorySagaStore.create. It owns its steps by value,
// separate from the Python objects they were read from.
struct SagaDefinitionClass {
  using Value = core::SagaDefinition;
  static constexpr const char* kName = "SagaDefinition";
  static frame::ClassSpec spec();
};
// Binds a step's status, a kind that carries an error text when it is Failed. SagaStatus below is
// a different type with no text.
struct SagaStepStatusClass {
  using Value = core::SagaStepStatus;
  static constexpr const char* kName = "SagaStepStatus";
  static frame::ClassSpec spec();
};
// Has neither a constructor slot nor static factories here; objects are made from store results,
// through SagaState.steps and steps_to_compensate.
struct SagaStepStateClass {
  using Value = core::SagaStepState;
  static constexpr const char* kName = "SagaStepState";
  static frame::ClassSpec spec();
};
// Binds the plain enum for a whole saga. Its static methods mirror those of SagaStepStatus, with
// running() in place of pending() and a failed() that takes no argument.
struct SagaStatusClass {
  using Value = core::SagaStatus;
  static constexpr const char* kName = "SagaStatus";
  static frame::ClassSpec spec();
};
// Binds the store's full record of one saga. Objects are made by the store's get and list_active
// and hold a snapshot, which later store calls do not update.
struct SagaStateClass {
  using Value = core::SagaState;
  static constexpr const char* kName = "SagaState";
  static frame::ClassSpec spec();
};
// Binds the store itself. The held type is the core::SagaStore interface, so the methods below do
// not depend on the in-memory implementation; only store_new names it.
struct InMemorySagaStoreClass {
  // Shared with every call running on it, so the store outlives the object
  // while a call still uses it.
  using Value = std::shared_ptr<core::SagaStore>;
  static constexpr const char* kName = "InMemorySagaStore";
  static frame::ClassSpec spec();
};

using PySagaStepDef = frame::Class<SagaStepDefClass>;
using PySagaDefinition = frame::Class<SagaDefinitionClass>;
using PySagaStepStatus = frame::Class<SagaStepStatusClass>;
using PySagaStepState = frame::Class<SagaStepStateClass>;
using PySagaStatus = frame::Class<SagaStatusClass>;
using PySagaState = frame::Class<SagaStateClass>;
using PySagaStore = frame::Class<InMemorySagaStoreClass>;

// Every InMemorySagaStore method runs on the infra runtime, holding the
// store, so Ctrl-C may leave it to finish; a store error becomes the
// RuntimeError carrying its text (outcome_to_py).
constexpr bridge::Policy kStoreCalls{bridge::on(ProcessRuntime::Infra), bridge::Interrupted::leave};

namespace {

using frame::read_shared;
using frame::Ref;

// ---------------------------------------------------------------------------
// Shared pieces

std::string_view step_kind(const core::SagaStepStatus& s) noexcept {
  // There is no default case, so a compiler that checks enum switches can point at this spot when
  // a kind is added. These strings reach Python through kind, str and both step reprs.
  switch (s.kind()) {
    case core::SagaStepStatus::Kind::Pending: return "pending";
    case core::SagaStepStatus::Kind::Completed: return "completed";
    case core::SagaStepStatus::Kind::Failed: return "failed";
    case core::SagaStepStatus::Kind::Compensated: return "compensated";
  }
  // Reached only for a value outside the four kinds; the result is then an empty view.
  return {};
}

// A static constructor without arguments.
template <class Py, const frame::Signature& Sig, auto Make>
PyObject* make_without_args(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Make is a compile-time function that returns the value to wrap, so one body covers every
  // status factory without arguments. Only Py, Sig and Make differ between the instantiations.
  frame::Args<> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  return Py::create(Make());
}

constexpr frame::Signature kPendingSig{"pending()", {}, 0};
// Used by both SagaStepStatus and SagaStatus, as is the compensated() signature below. A change to
// either one affects two classes.
constexpr frame::Signature kCompletedStatusSig{"completed()", {}, 0};
constexpr frame::Signature kCompensatedStatusSig{"compensated()", {}, 0};
constexpr frame::Signature kRunningSig{"running()", {}, 0};
// The failed() of SagaStatus, which takes nothing. The failed(error) of SagaStepStatus has its own
// signature, kFailedSig, further down.
constexpr frame::Signature kFailedStatusSig{"failed()", {}, 0};

// ---------------------------------------------------------------------------
// SagaStepDef

constexpr frame::Param kStepDefParams[] = {{"step_name"}, {"compensation_action", false}};
// The 2 counts both parameters, although compensation_action is marked as not required; it has to
// agree with frame::Args<2> in step_def_new.
constexpr frame::Signature kStepDefSig{"SagaStepDef.__new__()", kStepDefParams, 2};

// Checks the arguments in order and builds the record last, so a failure at any point leaves no
// half-made object behind.
PyObject* step_def_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kStepDefSig, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(a[0], a.name(0), name)) return nullptr;
  std::optional<std::string> compensation;
  // When the second argument is not given, the optional stays empty and the step has no
  // compensation action.
  if (frame::given(a[1])) {
    std::string_view text;
    if (!frame::arg_str(a[1], a.name(1), text)) return nullptr;
    // Engages the optional even for an empty text, so a step with an empty action name remains
    // distinct from a step without one.
    compensation.emplace(text);
  }
  // Uses the type Python passed in and not a fixed one. The name is copied into a std::string, so
  // the record does not depend on the argument object after the call.
  return PySagaStepDef::create_in(type, core::SagaStepDef{std::string(name), std::move(compensation)});
}

PyObject* step_def_name(PyObject* self) {
  return read_shared<PySagaStepDef>(self, [](const core::SagaStepDef& d) { return frame::str(d.step_name); });
}
// An empty optional and a present text take different paths through optional_str, which keeps the
// difference made in step_def_new visible to Python.
PyObject* step_def_compensation(PyObject* self) {
  return read_shared<PySagaStepDef>(
      self, [](const core::SagaStepDef& d) { return frame::optional_str(d.compensation_action); });
}
// Shows both fields through debug_string, including the compensation action when it is absent, so
// the output has the same shape for every step.
PyObject* step_def_repr(PyObject* self) {
  return read_shared<PySagaStepDef>(self, [](const core::SagaStepDef& d) {
    return frame::str("SagaStepDef(step_name=" + frame::debug_string(d.step_name) +
                      ", compensation_action=" + frame::debug_string(d.compensation_action) + ")");
  });
}

PyGetSetDef kStepDefGetSets[] = {
    frame::getter<&step_def_name>("step_name", "The step name."),
    frame::getter<&step_def_compensation>("compensation_action", "The optional compensation action name."),
    frame::end_of_getsets(),
};
// str and repr share one function. The statuses below differ here, as their str is the bare kind.
PyType_Slot kStepDefSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&step_def_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&step_def_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&step_def_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// SagaDefinition

constexpr frame::Param kDefinitionParams[] = {{"saga_id"}, {"workflow_run_id"}, {"steps"}};
constexpr frame::Signature kDefinitionSig{"SagaDefinition.__new__()", kDefinitionParams, 3};

// The steps argument: a sequence (not a str) of SagaStepDef, copied in order.
bool extract_steps(PyObject* o, std::vector<core::SagaStepDef>& out) {
  // Comes first because a str is itself a Python sequence; without this check its characters would
  // be walked as if they were steps.
  if (!frame::arg_sequence(o, "steps")) return false;
  // Can run Python code for a user-defined sequence and so can raise. A negative result means the
  // error is set, and the note adds which parameter it concerns.
  const Py_ssize_t n = PySequence_Size(o);
  if (n < 0) {
    frame::add_param_note("steps");
    return false;
  }
  // Must follow the check for a negative size, since -1 cast to size_t would ask for an enormous
  // reservation.
  out.reserve(static_cast<std::size_t>(n));
  // The length is read once. A sequence that shrinks during the loop makes PySequence_GetItem
  // fail, and items added meanwhile are not read.
  for (Py_ssize_t i = 0; i < n; ++i) {
    // PySequence_GetItem returns a new reference, which Ref takes over and releases at the end of
    // each pass, on the early returns too.
    Ref item = Ref::steal(PySequence_GetItem(o, i));
    if (!item) {
      frame::add_param_note("steps");
      return false;
    }
    // A fresh borrow for each item, declared after the Ref so that it ends before the item is
    // released. The list may hold the same step object twice, since the first borrow is over by
    // then.
    frame::SharedBorrow holder;
    auto* step = PySagaStepDef::extract(item.get(), "steps", holder);
    // Stops at the first item that is not usable as a SagaStepDef. The vector may already hold
    // earlier steps, and definition_new discards it on failure.
    if (step == nullptr) return false;
    // Copies the step while it is still borrowed, so the definition shares nothing with the
    // caller's objects.
    out.push_back(step->value);
  }
  return true;
}

// Takes three required arguments and checks them from left to right. The steps are read after both
// ids have passed, so a bad id is reported before the sequence is touched.
PyObject* definition_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kDefinitionSig, args, nargs, kwnames)) return nullptr;
  std::string_view saga_id, run_id;
  // The || stops at the first bad id, so at most one error is set. The views are turned into owned
  // strings only when the definition is built at the end.
  if (!frame::arg_str(a[0], a.name(0), saga_id) || !frame::arg_str(a[1], a.name(1), run_id)) return nullptr;
  std::vector<core::SagaStepDef> steps;
  if (!extract_steps(a[2], steps)) return nullptr;
  // No check is made here for an empty step list or for repeated step names; the definition
  // carries whatever was passed.
  return PySagaDefinition::create_in(type,
                                     core::SagaDefinition{std::string(saga_id), std::string(run_id), std::move(steps)});
}

PyObject* definition_saga_id(PyObject* self) {
  return read_shared<PySagaDefinition>(self, [](const core::SagaDefinition& d) { return frame::str(d.saga_id); });
}
PyObject* definition_run_id(PyObject* self) {
  return read_shared<PySagaDefinition>(self,
                                       [](const core::SagaDefinition& d) { return frame::str(d.workflow_run_id); });
}
// Builds a new list of new SagaStepDef objects at every read. Appending to the returned list
// therefore leaves the definition unchanged, and a caller that loops should keep the list.
PyObject* definition_steps(PyObject* self) {
  return read_shared<PySagaDefinition>(
      self, [](const core::SagaDefinition& d) { return frame::list_of_new<PySagaStepDef>(d.steps); });
}
// Prints the number of steps and not the steps: a definition with two steps ends in steps=2.
PyObject* definition_repr(PyObject* self) {
  return read_shared<PySagaDefinition>(self, [](const core::SagaDefinition& d) {
    return frame::str("SagaDefinition(saga_id=" + frame::debug_string(d.saga_id) + ", workflow_run_id=" +
                      frame::debug_string(d.workflow_run_id) + ", steps=" + std::to_string(d.steps.size()) + ")");
  });
}

PyGetSetDef kDefinitionGetSets[] = {
    frame::getter<&definition_saga_id>("saga_id", "The saga ID."),
    frame::getter<&definition_run_id>("workflow_run_id", "The workflow run ID."),
    frame::getter<&definition_steps>("steps", "The ordered list of step definitions."),
    frame::end_of_getsets(),
};
PyType_Slot kDefinitionSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&definition_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&definition_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&definition_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// SagaStepStatus

constexpr frame::Param kFailedParams[] = {{"error"}};
// The only status factory with a parameter, which is why it has its own function below instead of
// make_without_args.
constexpr frame::Signature kFailedSig{"failed()", kFailedParams, 1};

// Makes the one kind of step status that carries a text. The message is required and is copied
// into the status.
PyObject* step_status_failed(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFailedSig, args, nargs, kwnames)) return nullptr;
  std::string_view error;
  if (!frame::arg_str(a[0], a.name(0), error)) return nullptr;
  return PySagaStepStatus::create(core::SagaStepStatus::failed(std::string(error)));
}

PyObject* step_status_kind(PyObject* self) {
  return read_shared<PySagaStepStatus>(self, [](const core::SagaStepStatus& s) { return frame::str(step_kind(s)); });
}
// The kind is tested before error() is called, so the text is read only for a Failed status; the
// other kinds give None.
PyObject* step_status_error(PyObject* self) {
  return read_shared<PySagaStepStatus>(self, [](const core::SagaStepStatus& s) {
    return s.kind() == core::SagaStepStatus::Kind::Failed ? frame::str(s.error()) : frame::none();
  });
}
// The text follows the factory call: a pending status prints SagaStepStatus.pending(), and a
// failed one has its quoted message between the parentheses.
PyObject* step_status_repr(PyObject* self) {
  return read_shared<PySagaStepStatus>(self, [](const core::SagaStepStatus& s) {
    // Stays empty for every kind but Failed, which yields the bare pair of parentheses.
    const std::string inner =
        s.kind() == core::SagaStepStatus::Kind::Failed ? frame::debug_string(s.error()) : std::string();
    return frame::str("SagaStepStatus." + std::string(step_kind(s)) + "(" + inner + ")");
  });
}

// Three entries wrap the static factories of core::SagaStepStatus directly. Each name here should
// equal the string step_kind gives for that kind, as the repr is built from the latter.
PyMethodDef kStepStatusMethods[] = {
    frame::static_method<&make_without_args<PySagaStepStatus, kPendingSig, &core::SagaStepStatus::pending>>(
        "pending", kPendingSig, "Creates a `Pending` status."),
    frame::static_method<&make_without_args<PySagaStepStatus, kCompletedStatusSig, &core::SagaStepStatus::completed>>(
        "completed", kCompletedStatusSig, "Creates a `Completed` status."),
    frame::static_method<&step_status_failed>("failed", kFailedSig,
                                              "Creates a `Failed` status with the given error message."),
    frame::static_method<
        &make_without_args<PySagaStepStatus, kCompensatedStatusSig, &core::SagaStepStatus::compensated>>(
        "compensated", kCompensatedStatusSig, "Creates a `Compensated` status."),
    frame::end_of_methods(),
};
PyGetSetDef kStepStatusGetSets[] = {
    frame::getter<&step_status_kind>("kind",
                                     "Returns the variant kind as a lowercase string.\n\nOne of: `\"pending\"`, "
                                     "`\"completed\"`, `\"failed\"`, `\"compensated\"`."),
    frame::getter<&step_status_error>("error", "For `\"failed\"` status, the error message. `None` otherwise."),
    frame::end_of_getsets(),
};
// str gives just the kind and drops the error text, while repr keeps it. Equality is by value, and
// hash() raises TypeError, so a status cannot serve as a dict key.
PyType_Slot kStepStatusSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&step_status_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&step_status_kind>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PySagaStepStatus>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// SagaStepState

PyObject* step_state_name(PyObject* self) {
  return read_shared<PySagaStepState>(self, [](const core::SagaStepState& s) { return frame::str(s.step_name); });
}
// The action name travels with the state, so code that compensates a step does not need the
// original definition.
PyObject* step_state_compensation(PyObject* self) {
  return read_shared<PySagaStepState>(
      self, [](const core::SagaStepState& s) { return frame::optional_str(s.compensation_action); });
}
// Wraps a copy of the status as it was when the store produced this state. To see later progress,
// fetch the saga again.
PyObject* step_state_status(PyObject* self) {
  return read_shared<PySagaStepState>(self,
                                      [](const core::SagaStepState& s) { return PySagaStepStatus::create(s.status); });
}
// The status appears as its kind alone, so the message of a failed step is not shown here; read
// status.error for it. The compensation action is left out as well.
PyObject* step_state_repr(PyObject* self) {
  return read_shared<PySagaStepState>(self, [](const core::SagaStepState& s) {
    return frame::str("SagaStepState(step_name=" + frame::debug_string(s.step_name) +
                      ", status=" + frame::debug_string(step_kind(s.status)) + ")");
  });
}

PyGetSetDef kStepStateGetSets[] = {
    frame::getter<&step_state_name>("step_name", "The step name."),
    frame::getter<&step_state_compensation>("compensation_action", "The optional compensation action name."),
    frame::getter<&step_state_status>("status", "The current status of this step."),
    frame::end_of_getsets(),
};
// No Py_tp_new entry is listed, in keeping with a type that is only handed out by the store.
PyType_Slot kStepStateSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&step_state_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&step_state_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// SagaStatus

template <core::SagaStatus S>
core::SagaStatus saga_status() noexcept {
  // Turns an enumerator into a function. make_without_args calls its Make argument, and a plain
  // enum has no factories of its own as SagaStepStatus does.
  return S;
}

// Relies on core::to_string for the name, where step statuses use step_kind in this file. The
// function also serves as str(status).
PyObject* saga_status_kind(PyObject* self) {
  return read_shared<PySagaStatus>(self, [](core::SagaStatus s) { return frame::str(core::to_string(s)); });
}
// Adds the class name and parentheses to the kind, so the Running status prints as the factory
// call when to_string gives "running".
PyObject* saga_status_repr(PyObject* self) {
  return read_shared<PySagaStatus>(
      self, [](core::SagaStatus s) { return frame::str("SagaStatus." + std::string(core::to_string(s)) + "()"); });
}

// Each entry pairs a signature with an enumerator through saga_status. When an enumerator is
// added, it needs an entry here to be constructible from Python.
PyMethodDef kSagaStatusMethods[] = {
    frame::static_method<&make_without_args<PySagaStatus, kRunningSig, &saga_status<core::SagaStatus::Running>>>(
        "running", kRunningSig, "Creates a `Running` status."),
    frame::static_method<
        &make_without_args<PySagaStatus, kCompletedStatusSig, &saga_status<core::SagaStatus::Completed>>>(
        "completed", kCompletedStatusSig, "Creates a `Completed` status."),
    frame::static_method<&make_without_args<PySagaStatus, kFailedStatusSig, &saga_status<core::SagaStatus::Failed>>>(
        "failed", kFailedStatusSig, "Creates a `Failed` status."),
    frame::static_method<
        &make_without_args<PySagaStatus, kCompensatedStatusSig, &saga_status<core::SagaStatus::Compensated>>>(
        "compensated", kCompensatedStatusSig, "Creates a `Compensated` status."),
    frame::end_of_methods(),
};
PyGetSetDef kSagaStatusGetSets[] = {
    frame::getter<&saga_status_kind>("kind", "Returns the variant kind as a lowercase string."),
    frame::end_of_getsets(),
};
// Value comparison lets callers write state.status == SagaStatus.running(), although every read of
// state.status makes a new object. Hashing is turned off alongside it.
PyType_Slot kSagaStatusSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&saga_status_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&saga_status_kind>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PySagaStatus>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// SagaState

PyObject* saga_step_state_to_py(core::SagaStepState step) { return PySagaStepState::create(std::move(step)); }

// The getters of this class read the stored snapshot under a shared borrow and never call the
// store, so they do not wait for the infra runtime.
PyObject* state_saga_id(PyObject* self) {
  return read_shared<PySagaState>(self, [](const core::SagaState& s) { return frame::str(s.saga_id); });
}
PyObject* state_run_id(PyObject* self) {
  return read_shared<PySagaState>(self, [](const core::SagaState& s) { return frame::str(s.workflow_run_id); });
}
// Returns a SagaStatus object, not a string; compare it with another status or read its kind.
PyObject* state_status(PyObject* self) {
  return read_shared<PySagaState>(self, [](const core::SagaState& s) { return PySagaStatus::create(s.status); });
}
// Each read copies every step state into new Python objects, in stored order. Hold on to the list
// when several steps are examined.
PyObject* state_steps(PyObject* self) {
  return read_shared<PySagaState>(
      self, [](const core::SagaState& s) { return frame::list_of_new<PySagaStepState>(s.steps); });
}
// The timestamp is passed on as the text the store recorded. Python receives a str, not a
// datetime.
PyObject* state_created_at(PyObject* self) {
  return read_shared<PySagaState>(self, [](const core::SagaState& s) { return frame::str(s.created_at); });
}
PyObject* state_updated_at(PyObject* self) {
  return read_shared<PySagaState>(self, [](const core::SagaState& s) { return frame::str(s.updated_at); });
}
// A short form: id, status and number of steps. The run id and both timestamps are left out, so
// two states of one saga taken at different times can print the same.
PyObject* state_repr(PyObject* self) {
  return read_shared<PySagaState>(self, [](const core::SagaState& s) {
    return frame::str("SagaState(saga_id=" + frame::debug_string(s.saga_id) +
                      ", status=" + frame::debug_string(core::to_string(s.status)) +
                      ", steps=" + std::to_string(s.steps.size()) + ")");
  });
}

PyGetSetDef kStateGetSets[] = {
    frame::getter<&state_saga_id>("saga_id", "The saga ID."),
    frame::getter<&state_run_id>("workflow_run_id", "The workflow run ID."),
    frame::getter<&state_status>("status", "The overall saga status."),
    frame::getter<&state_steps>("steps", "The list of step states."),
    frame::getter<&state_created_at>("created_at", "ISO 8601 timestamp of saga creation."),
    frame::getter<&state_updated_at>("updated_at", "ISO 8601 timestamp of last update."),
    frame::end_of_getsets(),
};
PyType_Slot kStateSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&state_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&state_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// InMemorySagaStore

constexpr frame::Signature kStoreNewSig{"InMemorySagaStore.__new__()", {}, 0};

// Every call makes a separate store, so sagas created through one object are not visible through
// another. The concrete type is named here once and is held as the SagaStore interface from then
// on.
PyObject* store_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kStoreNewSig, args, nargs, kwnames)) return nullptr;
  return PySagaStore::create_in(type, std::make_shared<stores::InMemorySagaStore>());
}

// Does not look at the object, so it needs no borrow and says nothing about the store's content.
PyObject* store_repr(PyObject*) { return frame::str("InMemorySagaStore()"); }

// In the store signatures self is not counted: create() has one parameter, matching the 1 in its
// MethodCall.
constexpr frame::Param kCreateParams[] = {{"definition"}};
constexpr frame::Signature kCreateSig{"InMemorySagaStore.create()", kCreateParams, 1};
// Shared by the three methods that take only a saga id: get, steps_to_compensate and
// mark_compensated.
constexpr frame::Param kIdParams[] = {{"saga_id"}};
constexpr frame::Signature kGetSig{"InMemorySagaStore.get()", kIdParams, 1};
constexpr frame::Signature kToCompensateSig{"InMemorySagaStore.steps_to_compensate()", kIdParams, 1};
constexpr frame::Signature kMarkCompensatedSig{"InMemorySagaStore.mark_compensated()", kIdParams, 1};
// Shared by step_completed and step_compensated. store_step repeats these two names as literals in
// its argument errors, so a rename has to be made in both places.
constexpr frame::Param kStepParams[] = {{"saga_id"}, {"step_index"}};
constexpr frame::Signature kCompletedSig{"InMemorySagaStore.step_completed()", kStepParams, 2};
constexpr frame::Signature kCompensatedSig{"InMemorySagaStore.step_compensated()", kStepParams, 2};
constexpr frame::Param kFailParams[] = {{"saga_id"}, {"step_index"}, {"error"}};
constexpr frame::Signature kStepFailedSig{"InMemorySagaStore.step_failed()", kFailParams, 3};
constexpr frame::Signature kListActiveSig{"InMemorySagaStore.list_active()", {}, 0};

// Copies the definition out of its Python object, then runs the store's create on the infra
// runtime. Python gets None on success, and the caller's SagaDefinition can be used again.
PyObject* store_create(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySagaStore, 1> call;
  if (!call.begin(kCreateSig, self, args, nargs, kwnames)) return nullptr;
  // Lives outside the block below so that the copy remains after the borrow has ended.
  core::SagaDefinition definition;
  {
    // The borrow covers only the copy. Once the block closes, the argument is free for other users
    // while the store operation runs.
    frame::SharedBorrow holder;
    auto* def = PySagaDefinition::extract(call[0], call.name(0), holder);
    if (def == nullptr) return nullptr;
    definition = def->value;
  }
  auto r = bridge::call_holding(kStoreCalls, call.value(),
                                [&definition](core::SagaStore& s) { return s.create(std::move(definition)); });
  // Passing frame::none as the converter means that a successful operation without a value becomes
  // None.
  return outcome_to_py(std::move(r), frame::none);
}

// Fetches a snapshot of one saga. An unknown id is an ordinary answer here and not an error.
PyObject* store_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySagaStore, 1> call;
  std::string_view id;
  if (!call.begin(kGetSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id)) return nullptr;
  // The id is copied into the closure because the view points at the argument's text, and an
  // interrupted call may be left running after this function has returned. The lambda is mutable
  // so that the copy can be moved on.
  auto r = bridge::call_holding(kStoreCalls, call.value(), [saga_id = std::string(id)](core::SagaStore& s) mutable {
    return s.get(std::move(saga_id));
  });
  // Separates three outcomes: a store error raises, an empty optional gives None, and a state is
  // moved into a new SagaState.
  return outcome_to_py(std::move(r), [](std::optional<core::SagaState> state) {
    return state ? PySagaState::create(std::move(*state)) : frame::none();
  });
}

// step_completed and step_compensated: one step index, nothing returned.
template <const frame::Signature& Sig, auto Op>
PyObject* store_step(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Op is a pointer to a core::SagaStore member, so the two methods differ only in signature and
  // operation. Another operation fits this template if it takes an id and an index and returns
  // nothing.
  frame::MethodCall<PySagaStore, 2> call;
  std::string_view id;
  std::uint64_t index = 0;
  // The order matters: begin has to succeed before call[0] and call[1] hold arguments, and ||
  // ensures that they are not read otherwise.
  if (!call.begin(Sig, self, args, nargs, kwnames) || !frame::arg_str(call[0], "saga_id", id) ||
      !frame::arg_u64(call[1], "step_index", index)) {
    return nullptr;
  }
  // index is captured by value and the id as an owned string, so the operation needs nothing from
  // this stack frame if Ctrl-C leaves it running.
  auto r = bridge::call_holding(
      kStoreCalls, call.value(),
      [saga_id = std::string(id), index](core::SagaStore& s) mutable { return (s.*Op)(std::move(saga_id), index); });
  return outcome_to_py(std::move(r), frame::none);
}

// Separate from store_step because of the extra error text. The text is stored with the step by
// the store and can then be read as status.error.
PyObject* store_step_failed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySagaStore, 3> call;
  std::string_view id, error;
  std::uint64_t index = 0;
  if (!call.begin(kStepFailedSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id) ||
      !frame::arg_u64(call[1], call.name(1), index) || !frame::arg_str(call[2], call.name(2), error)) {
    return nullptr;
  }
  // Both texts are copied into the closure for the same reason as in store_get: the operation may
  // outlast the call and the argument objects.
  auto r =
      bridge::call_holding(kStoreCalls, call.value(),
                           [saga_id = std::string(id), index, text = std::string(error)](core::SagaStore& s) mutable {
                             return s.step_failed(std::move(saga_id), index, std::move(text));
                           });
  return outcome_to_py(std::move(r), frame::none);
}

// Asks the store which steps to undo and returns (index, SagaStepState) pairs. The index is the
// value to hand back to step_compensated.
PyObject* store_steps_to_compensate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySagaStore, 1> call;
  std::string_view id;
  if (!call.begin(kToCompensateSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id)) {
    return nullptr;
  }
  auto r = bridge::call_holding(kStoreCalls, call.value(), [saga_id = std::string(id)](core::SagaStore& s) mutable {
    return s.steps_to_compensate(std::move(saga_id));
  });
  // The list keeps the order the store returned; nothing is sorted or filtered here. Callers rely
  // on that order to undo the latest step first.
  return outcome_to_py(std::move(r), [](std::vector<core::CompensationStep> steps) {
    return frame::list_of(steps, [](core::CompensationStep& step) -> PyObject* {
      // Wrapped in a Ref at once, so it is released if making the state fails.
      Ref index = Ref::steal(PyLong_FromSize_t(step.first));
      // The state is built only if the index was, which avoids creating objects while a Python
      // error is pending. Either failure leaves state empty, so the line below needs one test.
      Ref state = Ref::steal(index ? saga_step_state_to_py(std::move(step.second)) : nullptr);
      // PyTuple_Pack takes its own references, so the two Refs can release theirs when the lambda
      // ends.
      return state ? PyTuple_Pack(2, index.get(), state.get()) : nullptr;
    });
  });
}

// Acts on the saga as a whole and takes no step index; single steps are marked through
// step_compensated.
PyObject* store_mark_compensated(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySagaStore, 1> call;
  std::string_view id;
  if (!call.begin(kMarkCompensatedSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id)) {
    return nullptr;
  }
  auto r = bridge::call_holding(kStoreCalls, call.value(), [saga_id = std::string(id)](core::SagaStore& s) mutable {
    return s.mark_compensated(std::move(saga_id));
  });
  return outcome_to_py(std::move(r), frame::none);
}

// Takes no arguments, hence MethodCall without a count. Which sagas count as active is decided by
// the store.
PyObject* store_list_active(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySagaStore> call;
  if (!call.begin(kListActiveSig, self, args, nargs, kwnames)) return nullptr;
  auto r = bridge::call_holding(kStoreCalls, call.value(), [](core::SagaStore& s) { return s.list_active(); });
  // The states are moved into their Python objects, as nothing else needs the vector. With no
  // active saga the result is an empty list, not None.
  return outcome_to_py(std::move(r), [](std::vector<core::SagaState> states) {
    return frame::list_of_new<PySagaState>(std::move(states));
  });
}

// The two store_step entries must pair each signature with the matching operation: swapping the
// pointers would still compile, since both operations fit the same template.
PyMethodDef kStoreMethods[] = {
    frame::method<&store_create>(
        "create", kCreateSig, "Creates a new saga with the given definition.\n\nAll steps start in `Pending` status."),
    frame::method<&store_get>(
        "get", kGetSig, "Retrieves the current state of a saga by ID.\n\nReturns `None` if the saga does not exist."),
    frame::method<&store_step<kCompletedSig, &core::SagaStore::step_completed>>("step_completed", kCompletedSig,
                                                                                "Marks a step as completed."),
    frame::method<&store_step_failed>("step_failed", kStepFailedSig,
                                      "Marks a step as failed, transitioning the saga to `Failed` status."),
    frame::method<&store_steps_to_compensate>(
        "steps_to_compensate", kToCompensateSig,
        "Returns the list of steps that need compensation.\n\nReturns a list of `(step_index, SagaStepState)` tuples "
        "for completed\nsteps with compensation actions, in reverse order."),
    frame::method<&store_step<kCompensatedSig, &core::SagaStore::step_compensated>>("step_compensated", kCompensatedSig,
                                                                                    "Marks a step as compensated."),
    frame::method<&store_mark_compensated>("mark_compensated", kMarkCompensatedSig,
                                           "Marks the entire saga as compensated."),
    frame::method<&store_list_active>("list_active", kListActiveSig, "Lists all active (Running or Failed) sagas."),
    frame::end_of_methods(),
};
// No Py_tp_str is listed, so str(store) falls back to the repr, as Python does by default.
PyType_Slot kStoreSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&store_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&store_repr>)},
    {0, nullptr},
};

}  // namespace

// The constructor signature goes into the docstring through class_doc, as for the other classes
// with a Py_tp_new slot. The nullptr says there is no method table.
frame::ClassSpec SagaStepDefClass::spec() {
  return {"builtins.SagaStepDef",
          frame::class_doc("SagaStepDef", kStepDefSig,
                           "Definition of a single saga step.\n\nEach step has a name and an optional compensation "
                           "action that is executed\nif the saga needs to roll back."),
          nullptr, kStepDefGetSets, kStepDefSlots};
}

frame::ClassSpec SagaDefinitionClass::spec() {
  return {"builtins.SagaDefinition",
          frame::class_doc("SagaDefinition", kDefinitionSig,
                           "Initial definition of a saga, provided at creation time.\n\nContains the saga ID, the "
                           "owning workflow run ID, and the ordered list\nof steps."),
          nullptr, kDefinitionGetSets, kDefinitionSlots};
}

// Uses a plain docstring without class_doc, because objects are made by the static methods and
// there is no constructor signature to show.
frame::ClassSpec SagaStepStatusClass::spec() {
  return {"builtins.SagaStepStatus",
          "Status of an individual saga step.\n\nUse the `kind` property to check which variant is active, and "
          "the\n`error` property to get the error message for `\"failed\"` steps.",
          kStepStatusMethods, kStepStatusGetSets, kStepStatusSlots};
}

frame::ClassSpec SagaStepStateClass::spec() {
  return {"builtins.SagaStepState",
          "A saga step with its current status.\n\nCombines the step definition (name + compensation action) with "
          "the\ncurrent execution status.",
          nullptr, kStepStateGetSets, kStepStateSlots};
}

frame::ClassSpec SagaStatusClass::spec() {
  return {"builtins.SagaStatus",
          "Overall status of a saga.\n\nOne of: `\"running\"`, `\"completed\"`, `\"failed\"`, `\"compensated\"`.",
          kSagaStatusMethods, kSagaStatusGetSets, kSagaStatusSlots};
}

// Properties only, hence the nullptr for methods. Every change to a saga goes through the store.
frame::ClassSpec SagaStateClass::spec() {
  return {"builtins.SagaState",
          "Full state of a saga, including step-level status.\n\nThis is the primary read model returned by "
          "`InMemorySagaStore.get()`.",
          nullptr, kStateGetSets, kStateSlots};
}

// Here the nullptr is in the property position: the store offers methods only, and its content is
// reached through get and list_active.
frame::ClassSpec InMemorySagaStoreClass::spec() {
  return {"builtins.InMemorySagaStore",
          frame::class_doc("InMemorySagaStore", kStoreNewSig,
                           "In-memory saga store for managing saga state.\n\nSuitable for testing and single-process "
                           "deployments.\n\nExample:\n\n```python\nstore = "
                           "InMemorySagaStore()\nstore.create(SagaDefinition(\"saga-001\", \"run-001\", [\n    "
                           "SagaStepDef(\"charge\", \"refund\"),\n    SagaStepDef(\"ship\", \"cancel\"),\n]))\nstate = "
                           "store.get(\"saga-001\")\nassert state.status.kind == \"running\"\n```"),
          kStoreMethods, nullptr, kStoreSlots};
}

// Adds the classes from the step definition up to the store and stops at the first failure.
// Classes already added by then are not removed, so the caller has to treat the whole module as
// failed.
bool add_saga_classes(PyObject* module) {
  return frame::add_class<SagaStepDefClass>(module) && frame::add_class<SagaDefinitionClass>(module) &&
         frame::add_class<SagaStepStatusClass>(module) && frame::add_class<SagaStepStateClass>(module) &&
         frame::add_class<SagaStatusClass>(module) && frame::add_class<SagaStateClass>(module) &&
         frame::add_class<InMemorySagaStoreClass>(module);
}

}  // namespace quorvel::python

// Priority, EscalationSeverity and ResourceSnapshot: the small values a
// message envelope carries. The two enumerations compare only with their
// own class and have no order or hash from Python.
#include <cstdint>
#include <string>

#include "common/float_text.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "l3/agent_value_classes.hpp"

namespace quorvel::python {
namespace {

using tamrix::EscalationSeverity;
using tamrix::Priority;
using tamrix::ResourceSnapshot;

// One function per enumerator: the value and the signature are template arguments, so the table
// entries need no code of their own. Args<0> leaves no room for arguments, and a failed parse
// returns null, which in CPython means that an exception is set.
template <class Py, typename Py::Value V, const frame::Signature& Sig>
PyObject* member(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  return Py::create(V);
}

// ---------------------------------------------------------------------------
// Priority

constexpr frame::Signature kLowSig{"Priority.low()", {}, 0};
// The signatures are named constants because member takes them by reference as template arguments;
// the method table passes the same objects again, which keeps parsing and the table in step.
constexpr frame::Signature kNormalSig{"Priority.normal()", {}, 0};
constexpr frame::Signature kHighSig{"Priority.high()", {}, 0};
// The prefix keeps this apart from kSeverityCriticalSig, as both enumerations have a critical() in
// the same namespace.
constexpr frame::Signature kPriorityCriticalSig{"Priority.critical()", {}, 0};

// Exposes the enumerator's number itself, so renumbering tamrix::Priority would change what Python
// code sees.
PyObject* priority_value(PyObject* self) {
  return frame::read_shared<PyPriority>(self, [](Priority p) { return PyLong_FromLong(static_cast<long>(p)); });
}
// Uses the same priority_name as the JSON writer, so str() in Python and the text in a message
// agree.
PyObject* priority_str(PyObject* self) {
  return frame::read_shared<PyPriority>(self, [](Priority p) { return frame::str(tamrix::priority_name(p)); });
}
// Shows the variant name, as in Priority.High, and not the constructor call Priority.high().
PyObject* priority_repr(PyObject* self) {
  return frame::read_shared<PyPriority>(
      self, [](Priority p) { return frame::str("Priority." + std::string(tamrix::priority_name(p))); });
}

// Python walks this table until the closing entry, so new methods go before end_of_methods. The
// string is the Python name, and must fit the name inside the signature given next to it.
PyMethodDef kPriorityMethods[] = {
    frame::static_method<&member<PyPriority, Priority::Low, kLowSig>>("low", kLowSig, ""),
    frame::static_method<&member<PyPriority, Priority::Normal, kNormalSig>>("normal", kNormalSig, ""),
    frame::static_method<&member<PyPriority, Priority::High, kHighSig>>("high", kHighSig, ""),
    frame::static_method<&member<PyPriority, Priority::Critical, kPriorityCriticalSig>>("critical",
                                                                                        kPriorityCriticalSig, ""),
    frame::end_of_methods(),
};

PyGetSetDef kPriorityGetSets[] = {
    frame::getter<&priority_value>("value", "The numeric value (0-3)."),
    frame::end_of_getsets(),
};

// Defining equality while blocking the hash makes hash() raise a TypeError, so a Priority can't be
// a dictionary key or a set member. The zero entry ends the list.
PyType_Slot kPrioritySlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&priority_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&priority_str>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyPriority>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// EscalationSeverity

constexpr frame::Signature kBlockedSig{"EscalationSeverity.blocked()", {}, 0};
constexpr frame::Signature kWarningSig{"EscalationSeverity.warning()", {}, 0};
// The Python method is spelled budget_alert, while the variant and its JSON name are BudgetAlert.
constexpr frame::Signature kBudgetAlertSig{"EscalationSeverity.budget_alert()", {}, 0};
constexpr frame::Signature kSeverityCriticalSig{"EscalationSeverity.critical()", {}, 0};

// Returns the name that write_escalation puts into the message, for example "BudgetAlert".
PyObject* severity_str(PyObject* self) {
  return frame::read_shared<PyEscalationSeverity>(
      self, [](EscalationSeverity s) { return frame::str(tamrix::severity_name(s)); });
}
// The copy into std::string is there for the concatenation; the result reads
// EscalationSeverity.Warning, for instance.
PyObject* severity_repr(PyObject* self) {
  return frame::read_shared<PyEscalationSeverity>(self, [](EscalationSeverity s) {
    return frame::str("EscalationSeverity." + std::string(tamrix::severity_name(s)));
  });
}

using Severity = EscalationSeverity;
// Mirrors the priority table, one static constructor per variant; a variant added to the enum
// stays out of Python's reach until it gets a signature and an entry here.
PyMethodDef kSeverityMethods[] = {
    frame::static_method<&member<PyEscalationSeverity, Severity::Blocked, kBlockedSig>>("blocked", kBlockedSig, ""),
    frame::static_method<&member<PyEscalationSeverity, Severity::Warning, kWarningSig>>("warning", kWarningSig, ""),
    frame::static_method<&member<PyEscalationSeverity, Severity::BudgetAlert, kBudgetAlertSig>>("budget_alert",
                                                                                                kBudgetAlertSig, ""),
    frame::static_method<&member<PyEscalationSeverity, Severity::Critical, kSeverityCriticalSig>>(
        "critical", kSeverityCriticalSig, ""),
    frame::end_of_methods(),
};

// Same rules as for Priority: equality through value_richcompare, and a TypeError from hash().
PyType_Slot kSeveritySlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&severity_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&severity_str>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyEscalationSeverity>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ResourceSnapshot

constexpr frame::Param kSnapshotParams[] = {{"financial_spent", false, "0.0"},
                                            {"actions_executed", false, "0"},
                                            {"elapsed_seconds", false, "0.0"},
                                            {"messages_sent", false, "0"}};
// The 4 must equal the number of parameters and the size of Args in snapshot_new. The order of the
// parameters decides which a[i] belongs to which field.
constexpr frame::Signature kSnapshotSig{"ResourceSnapshot.__new__()", kSnapshotParams, 4};

// Starts from a default ResourceSnapshot and overwrites only what the caller gave. The defaults in
// kSnapshotParams are just text, so the real ones come from the struct, and the two have to be
// changed together.
PyObject* snapshot_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kSnapshotSig, args, nargs, kwnames)) return nullptr;
  ResourceSnapshot s;
  // A null entry means that the argument was not passed. ResourceSnapshot(actions_executed=3)
  // fills a[1] alone, and the other three fields keep their defaults. The chain stops at the first
  // failed conversion, so no further one runs while an exception is pending.
  if ((a[0] != nullptr && !frame::arg_f64(a[0], a.name(0), s.financial_spent)) ||
      (a[1] != nullptr && !frame::arg_u64(a[1], a.name(1), s.actions_executed)) ||
      (a[2] != nullptr && !frame::arg_f64(a[2], a.name(2), s.elapsed_seconds)) ||
      (a[3] != nullptr && !frame::arg_u64(a[3], a.name(3), s.messages_sent))) {
    return nullptr;
  }
  // Passes on the type Python asked for, which may be a subclass, rather than naming the class
  // here.
  return PyResourceSnapshot::create_in(type, s);
}

PyObject* financial_spent(PyObject* self) {
  return frame::read_shared<PyResourceSnapshot>(
      self, [](const ResourceSnapshot& s) { return PyFloat_FromDouble(s.financial_spent); });
}
// The count goes through the unsigned long long conversion, so values above the signed 64-bit
// range stay positive.
PyObject* actions_executed(PyObject* self) {
  return frame::read_shared<PyResourceSnapshot>(
      self, [](const ResourceSnapshot& s) { return PyLong_FromUnsignedLongLong(s.actions_executed); });
}
PyObject* elapsed_seconds(PyObject* self) {
  return frame::read_shared<PyResourceSnapshot>(
      self, [](const ResourceSnapshot& s) { return PyFloat_FromDouble(s.elapsed_seconds); });
}
PyObject* messages_sent(PyObject* self) {
  return frame::read_shared<PyResourceSnapshot>(
      self, [](const ResourceSnapshot& s) { return PyLong_FromUnsignedLongLong(s.messages_sent); });
}

// A short form for people: spent has two decimals, elapsed has one, and messages_sent is not
// shown. A snapshot may print as ResourceSnapshot(spent=12.50, actions=3, elapsed=4.0s), so two
// that differ only in messages sent look the same.
PyObject* snapshot_repr(PyObject* self) {
  return frame::read_shared<PyResourceSnapshot>(self, [](const ResourceSnapshot& s) {
    return frame::str("ResourceSnapshot(spent=" + common::fixed_float(s.financial_spent, 2) +
                      ", actions=" + std::to_string(s.actions_executed) +
                      ", elapsed=" + common::fixed_float(s.elapsed_seconds, 1) + "s)");
  });
}

// Getters alone, with no setters listed; the names are the same as the constructor's parameters.
PyGetSetDef kSnapshotGetSets[] = {
    frame::getter<&financial_spent>("financial_spent", nullptr),
    frame::getter<&actions_executed>("actions_executed", nullptr),
    frame::getter<&elapsed_seconds>("elapsed_seconds", nullptr),
    frame::getter<&messages_sent>("messages_sent", nullptr),
    frame::end_of_getsets(),
};

// Unlike the two enumerations, this table adds no comparison and no hash slot. It does have a
// constructor slot, as snapshots are made by calling the class.
PyType_Slot kSnapshotSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&snapshot_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&snapshot_repr>)},
    {0, nullptr},
};

}  // namespace

// The part of the name before the dot is what Python reports as the class's module. The numbers in
// the text repeat those of the enum and have to follow it.
frame::ClassSpec PriorityClass::spec() {
  return {"builtins.Priority",
          "Message execution priority.\n\nVariants: Low (0), Normal (1), High (2), Critical (3).\n"
          "Use static constructors:\n\n    p = Priority.normal()\n    p = Priority.critical()",
          kPriorityMethods, kPriorityGetSets, kPrioritySlots};
}

// The null stands where Priority passes its getters: a severity has no numeric value attribute in
// Python.
frame::ClassSpec EscalationSeverityClass::spec() {
  return {"builtins.EscalationSeverity",
          "Escalation severity levels.\n\nVariants: Blocked, Warning, BudgetAlert, Critical.\n"
          "Use static constructors:\n\n    s = EscalationSeverity.warning()\n    s = EscalationSeverity.critical()",
          kSeverityMethods, nullptr, kSeveritySlots};
}

// The help text is built from kSnapshotSig as well, so the parameters shown there come from the
// same table that parsing uses. The null means that the class has no methods.
frame::ClassSpec ResourceSnapshotClass::spec() {
  return {"builtins.ResourceSnapshot",
          frame::class_doc("ResourceSnapshot", kSnapshotSig,
                           "Cumulative resource consumption snapshot.\n\nArgs:\n    financial_spent: Cumulative "
                           "monetary spend.\n    actions_executed: Cumulative action count.\n    elapsed_seconds: "
                           "Wall-clock time since task start.\n    messages_sent: Total messages sent by this agent."),
          nullptr, kSnapshotGetSets, kSnapshotSlots};
}

}  // namespace quorvel::python

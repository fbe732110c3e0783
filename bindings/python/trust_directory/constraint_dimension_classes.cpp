/*
 * Exposes five plain constraint records to Python through one shared set of templates. Each
 * attribute row names a C++ field with its outgoing converter, incoming converter and note name,
 * and from these come a getter and a setter. Each class adds a signature without parameters and a
 * repr, which the slot template joins to a common constructor. The spec functions at the end tie
 * each record's table, slots and docstring together, so a new field normally needs just one more
 * row.
 */
#include "trust_directory/constraint_dimension_classes.hpp"

#include <string>
#include <type_traits>
#include <utility>

#include "common/float_text.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "trust_directory/envelope_values.hpp"

namespace quorvel::python {
namespace {

using tamrix::CommunicationConstraints;
using tamrix::DataAccessConstraints;
using tamrix::FinancialConstraints;
using tamrix::OperationalConstraints;
using tamrix::TemporalConstraints;

using PyOperational = frame::Class<OperationalConstraintsClass>;
using PyDataAccess = frame::Class<DataAccessConstraintsClass>;
using PyFinancial = frame::Class<FinancialConstraintsClass>;
using PyTemporal = frame::Class<TemporalConstraintsClass>;
using PyCommunication = frame::Class<CommunicationConstraintsClass>;

// The parameter names the notes of refused assignments carry.
constexpr char kV[] = "v";
constexpr char kActions[] = "actions";
constexpr char kPaths[] = "paths";
constexpr char kPatterns[] = "patterns";

// Member access on an lvalue yields a reference, which is stripped here so that a setter can
// declare a local of the field's own type. For budget_tracking the result is bool.
template <class Py, auto Member>
using FieldOf = std::remove_cvref_t<decltype(std::declval<typename Py::Value&>().*Member)>;

// One attribute: read as Out gives it, assigned through In into a fresh
// field, which replaces the stored one only once the conversion succeeded.
template <class Py, auto Member, auto Out>
PyObject* get_field(PyObject* self) {
  // The getter hands out a converted value, not a view: appending to the list read from
  // blocked_actions leaves the record as it was. To change it, assign a whole list back.
  return frame::read_shared<Py>(self, [](const typename Py::Value& v) { return Out(v.*Member); });
}

// Param must be one of the named arrays above, because a string literal cannot be a template
// argument. The result follows the Python setter protocol, where -1 means an error is set.
template <class Py, auto Member, auto In, const char* Param>
int set_field(PyObject* self, PyObject* value) {
  FieldOf<Py, Member> field{};
  // Runs before the exclusive borrow is taken, so any Python code the conversion triggers can
  // still read this same object.
  if (!In(value, Param, field)) return -1;
  return frame::write_exclusive<Py>(self, [&](typename Py::Value& v) {
    // The move replaces the old value as a whole; lists are not merged with what was there.
    v.*Member = std::move(field);
    return true;
  });
}

// The rows take converters by address, so these three wrappers supply single functions of exactly
// the shape that get_field and set_field call.
bool arg_text_list(PyObject* o, const char* param, tamrix::TextList& out) { return arg_str_list(o, param, out); }
bool arg_switch(PyObject* o, const char* param, bool& out) { return frame::arg_flag(o, param, out); }
PyObject* switch_value(const bool& b) { return frame::boolean(b); }

// #Field turns the C++ member name into the Python attribute name, so renaming a member in the
// record also renames the attribute that Python code uses.
#define QV_ATTR(Py, Field, Out, In, Param, doc) \
  frame::property<&get_field<Py, &Py::Value::Field, &Out>, &set_field<Py, &Py::Value::Field, &In, Param>>(#Field, doc)

// The five signatures are namespace-scope objects because the constructor and slot templates take
// them by reference as template arguments. None has parameters, so fields are set after
// construction.
constexpr frame::Signature kOperationalNew{"OperationalConstraints.__new__()", {}, 0};
constexpr frame::Signature kDataAccessNew{"DataAccessConstraints.__new__()", {}, 0};
constexpr frame::Signature kFinancialNew{"FinancialConstraints.__new__()", {}, 0};
constexpr frame::Signature kTemporalNew{"TemporalConstraints.__new__()", {}, 0};
constexpr frame::Signature kCommunicationNew{"CommunicationConstraints.__new__()", {}, 0};

template <class Py, const frame::Signature& Sig>
PyObject* empty_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  // Creates the object in the type that was actually called, so a Python subclass gets an instance
  // of itself. The record starts value-initialized, with whatever defaults its members declare.
  return Py::create_in(type, typename Py::Value{});
}

// "Some(<x>)" or "None"; floats in their debug form (100.0, 1e16, NaN).
std::string some_float(const std::optional<double>& v) {
  return v ? "Some(" + common::debug_float(*v) + ")" : std::string("None");
}
// A stored zero gives "Some(0)", which stays distinct from "None" for an unset count.
std::string some_count(const std::optional<std::uint64_t>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : std::string("None");
}
const char* truth(bool b) { return b ? "true" : "false"; }

PyObject* operational_repr(PyObject* self) {
  return frame::read_shared<PyOperational>(self, [](const OperationalConstraints& v) {
    // Shows the size of the allowed list, keeping an empty list, "Some(0)", apart from an unset
    // one, "None", which means unrestricted. Two blocked actions and no allowed list give
    // OperationalConstraints(blocked=2, allowed=None).
    const std::string allowed =
        v.allowed_actions ? "Some(" + std::to_string(v.allowed_actions->size()) + ")" : std::string("None");
    return frame::str("OperationalConstraints(blocked=" + std::to_string(v.blocked_actions.size()) +
                      ", allowed=" + allowed + ")");
  });
}
// Only the two blocked lists are counted; read_paths and write_paths do not appear, so equal text
// does not mean equal records.
PyObject* data_access_repr(PyObject* self) {
  return frame::read_shared<PyDataAccess>(self, [](const DataAccessConstraints& v) {
    return frame::str("DataAccessConstraints(blocked_paths=" + std::to_string(v.blocked_paths.size()) +
                      ", blocked_patterns=" + std::to_string(v.blocked_patterns.size()) + ")");
  });
}
// A session limit of 100 with the other limit unset and tracking off gives
// FinancialConstraints(session=Some(100.0), action=None, tracking=false).
PyObject* financial_repr(PyObject* self) {
  return frame::read_shared<PyFinancial>(self, [](const FinancialConstraints& v) {
    return frame::str("FinancialConstraints(session=" + some_float(v.max_cost_per_session) +
                      ", action=" + some_float(v.max_cost_per_action) + ", tracking=" + truth(v.budget_tracking) +
                      ")");
  });
}
// The allowed_hours windows are left out of this text.
PyObject* temporal_repr(PyObject* self) {
  return frame::read_shared<PyTemporal>(self, [](const TemporalConstraints& v) {
    return frame::str("TemporalConstraints(max_hours=" + some_float(v.max_session_hours) +
                      ", cooldown=" + some_count(v.cooldown_minutes) + ")");
  });
}
// Leaves out allowed_channels, so a restriction to certain channels cannot be seen here.
PyObject* communication_repr(PyObject* self) {
  return frame::read_shared<PyCommunication>(self, [](const CommunicationConstraints& v) {
    return frame::str("CommunicationConstraints(blocked=" + std::to_string(v.blocked_channels.size()) +
                      ", requires_review=" + truth(v.requires_review) + ")");
  });
}

// The converter pair must suit the member's type: optional_text_list with its arg_ partner for a
// field that may be None, text_list with arg_text_list for one that is always a list. Both rows
// put "actions" in their notes, so a note alone does not tell which attribute was refused.
PyGetSetDef kOperationalAttrs[] = {
    QV_ATTR(PyOperational, allowed_actions, optional_text_list, arg_optional_text_list, kActions,
            "Allowed actions; None means unrestricted."),
    QV_ATTR(PyOperational, blocked_actions, text_list, arg_text_list, kActions, "Blocked actions."),
    frame::end_of_getsets(),
};
PyGetSetDef kDataAccessAttrs[] = {
    QV_ATTR(PyDataAccess, read_paths, optional_text_list, arg_optional_text_list, kPaths, nullptr),
    QV_ATTR(PyDataAccess, write_paths, optional_text_list, arg_optional_text_list, kPaths, nullptr),
    QV_ATTR(PyDataAccess, blocked_paths, text_list, arg_text_list, kPaths, nullptr),
    QV_ATTR(PyDataAccess, blocked_patterns, text_list, arg_text_list, kPatterns, nullptr),
    frame::end_of_getsets(),
};
PyGetSetDef kFinancialAttrs[] = {
    QV_ATTR(PyFinancial, max_cost_per_session, optional_float, arg_optional_float, kV, nullptr),
    QV_ATTR(PyFinancial, max_cost_per_action, optional_float, arg_optional_float, kV, nullptr),
    QV_ATTR(PyFinancial, budget_tracking, switch_value, arg_switch, kV, nullptr),
    frame::end_of_getsets(),
};
// Three different converter pairs meet here: an optional float, a list of hour windows and an
// optional unsigned 64-bit count.
PyGetSetDef kTemporalAttrs[] = {
    QV_ATTR(PyTemporal, max_session_hours, optional_float, arg_optional_float, kV, nullptr),
    QV_ATTR(PyTemporal, allowed_hours, hour_windows, arg_hour_windows, kV,
            "Allowed time-of-day windows as a list of (start_hour, end_hour) tuples."),
    QV_ATTR(PyTemporal, cooldown_minutes, optional_u64, arg_optional_u64, kV, nullptr),
    frame::end_of_getsets(),
};
// Channel errors name "v", as the float and switch rows do, not the attribute.
PyGetSetDef kCommunicationAttrs[] = {
    QV_ATTR(PyCommunication, allowed_channels, optional_text_list, arg_optional_text_list, kV, nullptr),
    QV_ATTR(PyCommunication, blocked_channels, text_list, arg_text_list, kV, nullptr),
    QV_ATTR(PyCommunication, requires_review, switch_value, arg_switch, kV, nullptr),
    frame::end_of_getsets(),
};

#undef QV_ATTR

// Each combination of arguments gets its own static array, so the five classes never share slots
// and the pointer placed in a spec stays valid. Signature and repr are template arguments because
// the trampolines need them fixed at compile time.
template <class Py, const frame::Signature& Sig, frame::UnaryFn Repr>
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&empty_new<Py, Sig>>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<Repr>)},
    {0, nullptr},
};

}  // namespace

// The docstring and the constructor slot are given the same signature object, so the documented
// call and the arguments accepted cannot drift apart. The nullptr stands for the method table:
// these classes have attributes only.
frame::ClassSpec OperationalConstraintsClass::spec() {
  return {"builtins.OperationalConstraints",
          frame::class_doc("OperationalConstraints", kOperationalNew, "Operational action constraints."), nullptr,
          kOperationalAttrs, kSlots<PyOperational, kOperationalNew, &operational_repr>};
}
frame::ClassSpec DataAccessConstraintsClass::spec() {
  return {"builtins.DataAccessConstraints",
          frame::class_doc("DataAccessConstraints", kDataAccessNew, "Data access path constraints."), nullptr,
          kDataAccessAttrs, kSlots<PyDataAccess, kDataAccessNew, &data_access_repr>};
}
frame::ClassSpec FinancialConstraintsClass::spec() {
  return {"builtins.FinancialConstraints",
          frame::class_doc("FinancialConstraints", kFinancialNew, "Financial cost constraints."), nullptr,
          kFinancialAttrs, kSlots<PyFinancial, kFinancialNew, &financial_repr>};
}
frame::ClassSpec TemporalConstraintsClass::spec() {
  return {"builtins.TemporalConstraints", frame::class_doc("TemporalConstraints", kTemporalNew, "Temporal constraints."),
          nullptr, kTemporalAttrs, kSlots<PyTemporal, kTemporalNew, &temporal_repr>};
}
// As in the other specs, the record type, signature and repr passed to kSlots must belong to the
// same class; the signature's text is what names the class when arguments are refused.
frame::ClassSpec CommunicationConstraintsClass::spec() {
  return {"builtins.CommunicationConstraints",
          frame::class_doc("CommunicationConstraints", kCommunicationNew, "Communication channel constraints."),
          nullptr, kCommunicationAttrs, kSlots<PyCommunication, kCommunicationNew, &communication_repr>};
}

}  // namespace quorvel::python

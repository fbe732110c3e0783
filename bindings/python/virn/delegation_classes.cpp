// VirnDelegationRecord, VirnVacancyDesignation and VirnVacancyStatus: who
// may act for whom, and how many roles stand empty.
#include <array>
#include <cstdio>
#include <string>

#include "common/case_mapping.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "virn/value_args.hpp"
#include "virn/virn_classes.hpp"

namespace quorvel::python::virn {
namespace {

using frame::read_shared;
using frame::str;
using Dimension = ovex::records::ConstraintDimension;

// ---------------------------------------------------------------------------
// VirnDelegationRecord

// After Unicode lower-casing, exactly; "data-access" and "data access" are
// not spellings.
std::optional<Dimension> read_dimension(std::string_view text) {
  // Folding the case first lets "Financial" and "FINANCIAL" meet the same canonical word. The
  // comparison then covers the whole string, so a name with a space before or after it matches
  // nothing.
  const std::string folded = common::unicode_lower(text);
  // The candidates are written out by hand. A new dimension must be added here as well, or neither
  // the constructor nor allows_dimension can recognise it by name.
  for (const Dimension d : {Dimension::Financial, Dimension::Operational, Dimension::Temporal, Dimension::DataAccess,
                            Dimension::Communication}) {
    // The words compared here are the same ones the dimension_scope getter returns, so a list read
    // from one record can be passed to the constructor of another. A word with an upper-case
    // letter could never match, because the input has already been folded.
    if (folded == ovex::records::word(d)) return d;
  }
  // "DataAccess" folds to "dataaccess", without an underscore, so it needs this case of its own
  // besides the canonical word tried in the loop.
  if (folded == "dataaccess") return Dimension::DataAccess;
  // No Python exception is set here; an unknown name is for the caller to judge. delegation_new
  // skips it and delegation_allows answers False.
  return std::nullopt;
}

// Worked out from the clock at each call, so a record can turn inactive without being changed. The
// expiry instant itself still counts: with expires_at at 12:00:00 the record is active at exactly
// 12:00:00 and inactive just after. A record with no expires_at lapses only by being revoked.
bool is_active(const DelegationRecord& r) { return !r.revoked && (!r.expires_at || utc_now() <= *r.expires_at); }

// The order here fixes the indexes used in delegation_new, where a[1] is the delegator and a[3]
// the scope. Swapping two entries without changing those indexes would still compile, and since
// delegator and delegate are both parsed as addresses, the roles would be exchanged without an
// error.
constexpr frame::Param kDelegationNewParams[] = {
    {"delegation_id"}, {"delegator"}, {"delegate"}, {"dimension_scope", false}};
constexpr frame::Signature kDelegationNewSig{"VirnDelegationRecord.__new__()", kDelegationNewParams, 4};
constexpr frame::Param kDimensionParams[] = {{"dimension"}};
constexpr frame::Signature kAllowsSig{"VirnDelegationRecord.allows_dimension()", kDimensionParams, 1};

// Unknown dimension names are dropped, not refused: a scope naming only
// unknown ones allows nothing, which is not the same as no scope.
PyObject* delegation_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  std::string_view id, delegator, delegate;
  // Two kinds of emptiness must stay apart: no value means no restriction at all, while an empty
  // vector is a restriction that lets nothing through.
  std::optional<std::vector<std::string>> scope;
  // The chain stops at the first conversion that fails, so one error is reported, for the earliest
  // bad argument, and nothing has been built by then.
  if (!a.parse(kDelegationNewSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), id) ||
      !frame::arg_str(a[1], a.name(1), delegator) || !frame::arg_str(a[2], a.name(2), delegate) ||
      !arg_optional_str_list(a[3], a.name(3), scope)) {
    return nullptr;
  }
  DelegationRecord record;
  // The delegator is parsed first, so when both addresses are invalid the error is about the
  // delegator.
  if (!parse_address_value(delegator, record.delegator) || !parse_address_value(delegate, record.delegate)) {
    return nullptr;
  }
  if (scope) {
    // The set must exist before any name is looked at. For ["unknown"] the loop inserts nothing
    // and the scope stays present but empty, so allows_dimension("financial") is False; creating
    // the set only on the first insert would turn the same input into an unrestricted record.
    record.dimension_scope.emplace();
    for (const std::string& name : *scope) {
      // Repeated names and different spellings fall together in the set: ["Financial",
      // "financial", "budget"] leaves one entry.
      if (auto d = read_dimension(name)) record.dimension_scope->insert(*d);
    }
  }
  // The view does not own its text, so the record takes a copy that can outlive the call's
  // arguments.
  record.delegation_id = std::string(id);
  record.created_at = utc_now();
  // The type Python asked for is passed on instead of a fixed class, so the object is created as
  // that type.
  return PyVirnDelegationRecord::create_in(type, std::move(record));
}

// This answers the question of scope alone. A caller deciding whether the delegate may act now has
// to read is_active as well.
PyObject* delegation_allows(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnDelegationRecord, 1> call;
  std::string_view name;
  if (!call.begin(kAllowsSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), name)) {
    return nullptr;
  }
  const auto d = read_dimension(name);
  // This comes before the scope is looked at, so an unknown name is refused even by an
  // unrestricted record: allows_dimension("budget") is False when dimension_scope is None. With
  // the two tests swapped it would be True.
  if (!d) return frame::boolean(false);
  const auto& scope = call.value().dimension_scope;
  // The test for a missing scope must come first, since it guards the dereference after it. With a
  // scope of financial only, "FINANCIAL" gives True and "temporal" gives False; with no scope both
  // give True.
  return frame::boolean(!scope || scope->contains(*d));
}

// Fixes the class for the getters and the repr below, so each of them supplies only the step from
// a const record to a new Python object.
template <class F>
PyObject* read_delegation(PyObject* self, F f) {
  return read_shared<PyVirnDelegationRecord>(self, f);
}
PyObject* delegation_id(PyObject* self) {
  return read_delegation(self, [](const DelegationRecord& r) { return str(r.delegation_id); });
}
// The address is kept parsed and is rendered again on each read, so the text comes from the parsed
// form, not from the string the caller passed in.
PyObject* delegation_delegator(PyObject* self) {
  return read_delegation(self, [](const DelegationRecord& r) { return str(r.delegator.render()); });
}
PyObject* delegation_delegate(PyObject* self) {
  return read_delegation(self, [](const DelegationRecord& r) { return str(r.delegate.render()); });
}
PyObject* delegation_scope(PyObject* self) {
  return read_delegation(self, [](const DelegationRecord& r) {
    // None has to be handled before the dereference below, and it differs from an empty list: None
    // allows every known dimension, [] allows none.
    if (!r.dimension_scope) return frame::none();
    return frame::list_of(*r.dimension_scope, [](Dimension d) { return str(ovex::records::word(d)); });
  });
}
PyObject* delegation_revoked(PyObject* self) {
  return read_delegation(self, [](const DelegationRecord& r) { return frame::boolean(r.revoked); });
}
// Unlike revoked, which is a stored flag, this is computed on each read, so two reads around the
// expiry instant can differ.
PyObject* delegation_is_active(PyObject* self) {
  return read_delegation(self, [](const DelegationRecord& r) { return frame::boolean(is_active(r)); });
}
PyObject* delegation_repr(PyObject* self) {
  return read_delegation(self, [](const DelegationRecord& r) {
    return str("VirnDelegationRecord(id='" + r.delegation_id + "', " + r.delegator.render() + " -> " +
               r.delegate.render() + ", active=" + bool_word(is_active(r)) + ")");
  });
}

PyMethodDef kDelegationMethods[] = {
    frame::method<&delegation_allows>(
        "allows_dimension", kAllowsSig,
        "Check if a given dimension is within this delegation's scope.\n\nThe name is read in any case "
        "(\"financial\", \"operational\", \"temporal\", \"data_access\" or \"dataaccess\", \"communication\"); "
        "any other name gives False. Revocation and expiry are not looked at."),
    frame::end_of_methods(),
};
PyGetSetDef kDelegationGetSets[] = {
    frame::getter<&delegation_id>("delegation_id", "The unique delegation identifier."),
    frame::getter<&delegation_delegator>("delegator",
                                         "The D/T/R address of the role granting authority, e.g. \"D1-R1\"."),
    frame::getter<&delegation_delegate>("delegate", "The D/T/R address of the role receiving authority."),
    frame::getter<&delegation_scope>(
        "dimension_scope",
        "The optional dimension scope restriction: None for all dimensions, else the dimension names in "
        "canonical order."),
    frame::getter<&delegation_revoked>("revoked", "Whether the delegation has been revoked."),
    frame::getter<&delegation_is_active>("is_active",
                                         "Whether the delegation is currently active (not revoked, not expired)."),
    frame::end_of_getsets(),
};
// str() and repr() share one function, so the two texts cannot drift apart. The zero entry ends
// the list for CPython.
PyType_Slot kDelegationSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&delegation_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&delegation_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&delegation_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnVacancyDesignation

using Designation = gov::VacancyDesignation;

// The text "24" here and the integer 24 that designation_new starts from are separate values; a
// change to the default has to be made in both.
constexpr frame::Param kDesignationNewParams[] = {
    {"role_address"}, {"acting_occupant"}, {"designated_by"}, {"expiry_hours", false, "24"}};
constexpr frame::Signature kDesignationNewSig{"VirnVacancyDesignation.__new__()", kDesignationNewParams, 4};
constexpr frame::Signature kIsActiveSig{"VirnVacancyDesignation.is_active()", {}, 0};

PyObject* designation_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  std::string_view role, acting, by;
  // Stays 24 when expiry_hours is left out, because the null test on a[3] below then skips the
  // conversion.
  std::int64_t hours = 24;
  if (!a.parse(kDesignationNewSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), role) ||
      !frame::arg_str(a[1], a.name(1), acting) || !frame::arg_str(a[2], a.name(2), by) ||
      (a[3] && !frame::arg_i64(a[3], a.name(3), hours))) {
    return nullptr;
  }
  Designation d;
  if (!parse_address_value(role, d.role_address)) return nullptr;
  // Must be set before the next step, which counts the hours from it. One clock reading serves
  // both fields, so a designation made at 09:00 with 24 hours expires at 09:00 the next day, and
  // one made with -1 is stored with an expiry of 08:00, already past.
  d.designated_at = utc_now();
  if (!expiry_after_hours(hours, d.designated_at, d.expires_at)) return nullptr;
  // Only the role goes through the address parser. The acting occupant and the designator are kept
  // as the text given, with no check of their form.
  d.acting_occupant = std::string(acting);
  d.designated_by = std::string(by);
  return PyVirnVacancyDesignation::create_in(type, std::move(d));
}

// A method here, while is_active on VirnDelegationRecord is a property. Without the parentheses
// Python yields the bound method, which is truthy whatever the state of the designation.
PyObject* designation_is_active(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnVacancyDesignation> call;
  if (!call.begin(kIsActiveSig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(gov::is_active(call.value(), utc_now()));
}

template <class F>
PyObject* read_designation(PyObject* self, F f) {
  return read_shared<PyVirnVacancyDesignation>(self, f);
}
PyObject* designation_role(PyObject* self) {
  return read_designation(self, [](const Designation& d) { return str(d.role_address.render()); });
}
PyObject* designation_acting(PyObject* self) {
  return read_designation(self, [](const Designation& d) { return str(d.acting_occupant); });
}
PyObject* designation_by(PyObject* self) {
  return read_designation(self, [](const Designation& d) { return str(d.designated_by); });
}
PyObject* designation_at(PyObject* self) {
  return read_designation(self, [](const Designation& d) { return instant(d.designated_at); });
}
// There is no None case, unlike an expiry on a delegation record: designation_new returns an
// object only after expiry_after_hours has succeeded.
PyObject* designation_expires(PyObject* self) {
  return read_designation(self, [](const Designation& d) { return instant(d.expires_at); });
}
// The active word is computed when the text is made, so the same object can print differently
// later on.
PyObject* designation_repr(PyObject* self) {
  return read_designation(self, [](const Designation& d) {
    return str("VirnVacancyDesignation(role='" + d.role_address.render() + "', acting='" + d.acting_occupant +
               "', active=" + bool_word(gov::is_active(d, utc_now())) + ")");
  });
}

PyMethodDef kDesignationMethods[] = {
    frame::method<&designation_is_active>("is_active", kIsActiveSig,
                                          "Whether this designation is currently active (not expired)."),
    frame::end_of_methods(),
};
PyGetSetDef kDesignationGetSets[] = {
    frame::getter<&designation_role>("role_address", "The D/T/R address of the vacant role being covered."),
    frame::getter<&designation_acting>("acting_occupant", "The role ID of the person acting in the vacant role."),
    frame::getter<&designation_by>("designated_by", "The role ID of the person who created the designation."),
    frame::getter<&designation_at>("designated_at", "ISO 8601 time when the designation was created."),
    frame::getter<&designation_expires>("expires_at", "ISO 8601 time when the designation expires."),
    frame::end_of_getsets(),
};
// With no Py_tp_str entry, str() falls back to the repr, as it does for any Python object.
PyType_Slot kDesignationSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&designation_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&designation_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnVacancyStatus

using Status = gov::VacancyStatus;

template <class F>
PyObject* read_status(PyObject* self, F f) {
  return read_shared<PyVirnVacancyStatus>(self, f);
}
PyObject* status_total(PyObject* self) {
  return read_status(self, [](const Status& s) { return PyLong_FromUnsignedLongLong(s.total_roles); });
}
PyObject* status_vacant(PyObject* self) {
  return read_status(self, [](const Status& s) { return PyLong_FromUnsignedLongLong(s.vacant_roles); });
}
// The stored value is handed out unscaled, whereas the repr multiplies it by 100: 0.25 here reads
// as 25.0% there.
PyObject* status_rate(PyObject* self) {
  return read_status(self, [](const Status& s) { return PyFloat_FromDouble(s.vacancy_rate); });
}
// The list is built anew on each read, so changing it in Python leaves the status as it was.
PyObject* status_ids(PyObject* self) {
  return read_status(self, [](const Status& s) {
    return frame::list_of(s.vacant_role_ids, [](const std::string& id) { return str(id); });
  });
}
PyObject* status_repr(PyObject* self) {
  return read_status(self, [](const Status& s) {
    std::array<char, 64> rate{};
    // snprintf is given the buffer's size, so it cuts an overlong number short and still ends it
    // with a null, which the use of rate.data() as a C string below relies on. A vacancy_rate of
    // 0.125 becomes "12.5".
    std::snprintf(rate.data(), rate.size(), "%.1f", s.vacancy_rate * 100.0);
    return str("VirnVacancyStatus(total=" + std::to_string(s.total_roles) +
               ", vacant=" + std::to_string(s.vacant_roles) + ", rate=" + rate.data() + "%)");
  });
}

PyGetSetDef kStatusGetSets[] = {
    frame::getter<&status_total>("total_roles", nullptr),
    frame::getter<&status_vacant>("vacant_roles", nullptr),
    frame::getter<&status_rate>("vacancy_rate", nullptr),
    frame::getter<&status_ids>("vacant_role_ids", nullptr),
    frame::end_of_getsets(),
};
// No Py_tp_new entry, unlike the two slot tables above: this class defines no constructor of its
// own.
PyType_Slot kStatusSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&status_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec VirnDelegationRecordClass::spec() {
  // Being static, the text is built on the first call only, and the same pointer is returned from
  // then on.
  static const char* const doc = frame::class_doc(
      "VirnDelegationRecord", kDelegationNewSig,
      "Governance-level delegation record scoping authority by constraint dimensions.\n\nTransfers governance "
      "authority from one role to another within the D/T/R hierarchy, optionally restricted to specific "
      "constraint dimensions. Unknown dimension names are dropped from the scope.\n\nExample:\n    rec = "
      "VirnDelegationRecord(\"del-001\", \"D1-R1\", \"D1-R2\")\n    assert rec.is_active\n\nRaises:\n    "
      "ValueError: the delegator or delegate address is invalid.");
  // CPython takes the part of the name before the last dot as the type's __module__, so the prefix
  // is visible from Python and not just decoration.
  return {"builtins.VirnDelegationRecord", doc, kDelegationMethods, kDelegationGetSets, kDelegationSlots};
}

frame::ClassSpec VirnVacancyDesignationClass::spec() {
  static const char* const doc = frame::class_doc(
      "VirnVacancyDesignation", kDesignationNewSig,
      "A temporary designation allowing an acting occupant to operate on behalf of a vacant role.\n\n"
      "Designations are time-bounded and expire after a configurable duration (a negative expiry_hours gives "
      "one that is never active).\n\nExample:\n    d = VirnVacancyDesignation(\"D1-R1\", \"head1\", \"admin\")\n"
      "    assert d.is_active()\n\nRaises:\n    ValueError: the address is invalid, or expiry_hours puts the "
      "expiry beyond the representable time range.");
  return {"builtins.VirnVacancyDesignation", doc, kDesignationMethods, kDesignationGetSets, kDesignationSlots};
}

frame::ClassSpec VirnVacancyStatusClass::spec() {
  // The null stands where the other classes pass a method table: a status offers getters only.
  return {"builtins.VirnVacancyStatus", "Vacancy status summary for a compiled org.", nullptr, kStatusGetSets,
          kStatusSlots};
}

}  // namespace quorvel::python::virn

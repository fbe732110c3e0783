// RetentionPolicy, RetentionAction, DataRetentionEnforcer and
// ModelRetentionPolicy.
#include "zantoria/classification/retention_classes.hpp"

#include <string>
#include <string_view>

#include "frame/debug_render.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/variant_class.hpp"

namespace quorvel::python::zantoria_area {

namespace {

using Policy = zantoria::RetentionPolicy;
using Action = zantoria::RetentionAction;

// ---------------------------------------------------------------------------
// RetentionPolicy

constexpr frame::Signature kIndefiniteSig{"RetentionPolicy.indefinite()", {}, 0};
constexpr frame::Signature kConsentSig{"RetentionPolicy.until_consent_revoked()", {}, 0};
// Shared by days and years, so renaming `n` changes the keyword of both constructors. The last
// number in each signature is its parameter count: 1 here, 0 for the constructors that take
// nothing.
constexpr frame::Param kCountParams[] = {{"n"}};
constexpr frame::Signature kDaysSig{"RetentionPolicy.days()", kCountParams, 1};
constexpr frame::Signature kYearsSig{"RetentionPolicy.years()", kCountParams, 1};

PyObject* policy_max_days(PyObject* self) {
  return frame::read_shared<PyRetentionPolicy>(self, [](const Policy& p) -> PyObject* {
    const auto days = p.max_days();
    // The test is on the optional, not on the number, so a limit of 0 comes back as the int 0 and
    // only an absent limit becomes None. `unsigned long` has at least 32 bits on every platform.
    return days ? PyLong_FromUnsignedLong(*days) : frame::none();
  });
}

// Serves both text slots: with `repr` set it gives the static constructor call that builds the
// value, otherwise a short label. For years(7) that is "RetentionPolicy.years(7)" against "7
// years"; the count is printed as it was given, not converted to days.
std::string policy_text(const Policy& p, bool repr) {
  using Kind = Policy::Kind;
  // There is no default label, so a compiler can warn when a new Kind has no case here.
  switch (p.kind) {
    case Kind::Indefinite: return repr ? "RetentionPolicy.indefinite()" : "Indefinite";
    case Kind::UntilConsentRevoked: return repr ? "RetentionPolicy.until_consent_revoked()" : "UntilConsentRevoked";
    case Kind::Days:
      return repr ? "RetentionPolicy.days(" + std::to_string(p.n) + ")" : std::to_string(p.n) + " days";
    case Kind::Years:
      return repr ? "RetentionPolicy.years(" + std::to_string(p.n) + ")" : std::to_string(p.n) + " years";
  }
  // Reached only if `kind` holds none of the four values above; the text is then empty.
  return {};
}

PyObject* policy_repr(PyObject* self) {
  return frame::read_shared<PyRetentionPolicy>(self, [](const Policy& p) { return frame::str(policy_text(p, true)); });
}
PyObject* policy_str(PyObject* self) {
  return frame::read_shared<PyRetentionPolicy>(self,
                                               [](const Policy& p) { return frame::str(policy_text(p, false)); });
}

// Both constants are passed to variant_constructor as template arguments, so they must be constant
// expressions. Their count is fixed at 0 because these two kinds have no number, and policy_text
// does not read `n` for them.
constexpr Policy kIndefinite = {Policy::Kind::Indefinite, 0};
constexpr Policy kUntilConsentRevoked = {Policy::Kind::UntilConsentRevoked, 0};

// In each doc string, the part up to the "--" line is the signature Python shows as
// __text_signature__, so it must begin with the method's own name. The limit quoted for years is
// the largest unsigned 32-bit number: 11767033 years make 4294967045 days and fit, while 11767034
// years would make 4294967410 and do not.
PyMethodDef kPolicyMethods[] = {
    frame::static_method<&variant_constructor<PyRetentionPolicy, kIndefinite, kIndefiniteSig>>(
        "indefinite", "indefinite()\n--\n\nData is kept forever. No automatic expiry."),
    frame::static_method<&counted_constructor<PyRetentionPolicy, &Policy::days, kDaysSig>>(
        "days", "days(n)\n--\n\nData expires after the specified number of days."),
    frame::static_method<&counted_constructor<PyRetentionPolicy, &Policy::years, kYearsSig>>(
        "years", "years(n)\n--\n\nData expires after the specified number of years.\n\nA year is 365 days; "
                 "a count whose window exceeds 4294967295 days never expires data."),
    frame::static_method<&variant_constructor<PyRetentionPolicy, kUntilConsentRevoked, kConsentSig>>(
        "until_consent_revoked",
        "until_consent_revoked()\n--\n\nData retained until consent is revoked (GDPR right-to-erasure)."),
    frame::end_of_methods(),
};

// CPython keeps pointers into method and getset tables instead of copying them, so they need
// static storage and must end with their sentinel entry.
PyGetSetDef kPolicyGetSets[] = {
    frame::getter<&policy_max_days>("max_days", "Maximum retention period in days, or None for open-ended policies."),
    frame::end_of_getsets(),
};

// There is no Py_tp_new entry, since values come from the static constructors in kPolicyMethods.
// Equality is by value, so the hash slot is set to raise TypeError: an identity hash would give
// two equal policies different hashes and break lookups in dicts and sets.
PyType_Slot kPolicySlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&policy_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&policy_str>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyRetentionPolicy>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// RetentionAction

constexpr char kActionPrefix[] = "RetentionAction.";
// A string literal cannot be a template argument, so both prefixes are named arrays with static
// storage, which variant_text can take as parameters.
constexpr char kNoPrefix[] = "";

constexpr frame::Signature kRetainSig{"RetentionAction.retain()", {}, 0};
constexpr frame::Signature kArchiveSig{"RetentionAction.archive()", {}, 0};
constexpr frame::Signature kDeleteSig{"RetentionAction.delete()", {}, 0};
constexpr frame::Signature kRequiresConsentSig{"RetentionAction.requires_consent()", {}, 0};

// Each entry binds one enumerator at compile time, so these constructors take no arguments and a
// new Action needs both a signature above and an entry here.
PyMethodDef kActionMethods[] = {
    frame::static_method<&variant_constructor<PyRetentionAction, Action::Retain, kRetainSig>>(
        "retain", "retain()\n--\n\nData is within retention window."),
    frame::static_method<&variant_constructor<PyRetentionAction, Action::Archive, kArchiveSig>>(
        "archive", "archive()\n--\n\nData should be archived.\n\nNo retention policy yields this action; it exists "
                   "for callers that decide archiving themselves."),
    frame::static_method<&variant_constructor<PyRetentionAction, Action::Delete, kDeleteSig>>(
        "delete", "delete()\n--\n\nData should be deleted."),
    frame::static_method<&variant_constructor<PyRetentionAction, Action::RequiresConsent, kRequiresConsentSig>>(
        "requires_consent", "requires_consent()\n--\n\nRetention requires consent verification."),
    frame::end_of_methods(),
};

// repr and str are the same variant_text template over retention_action_name and differ only in
// the prefix, so a renamed action changes in both. Hashing is refused for the same reason as in
// kPolicySlots.
PyType_Slot kActionSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(
                     &frame::unary_trampoline<
                         &variant_text<PyRetentionAction, &zantoria::retention_action_name, kActionPrefix>>)},
    {Py_tp_str, reinterpret_cast<void*>(
                    &frame::unary_trampoline<
                        &variant_text<PyRetentionAction, &zantoria::retention_action_name, kNoPrefix>>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyRetentionAction>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// DataRetentionEnforcer

constexpr frame::Signature kEnforcerNewSig{"DataRetentionEnforcer.__new__()", {}, 0};

// The signature has no parameters, so parsing is there to reject whatever arguments are passed.
// `type` is the class being instantiated and is handed on to create_in instead of being assumed to
// be the base class.
PyObject* enforcer_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kEnforcerNewSig, args, nargs, kwnames)) return nullptr;
  return PyDataRetentionEnforcer::create_in(type, zantoria::DataRetentionEnforcer{});
}

// The text is fixed, so the value is not read and the result stays the same however many policies
// have been added.
PyObject* enforcer_repr(PyObject*) { return frame::str("DataRetentionEnforcer()"); }

constexpr frame::Param kAddParams[] = {{"field_pattern"}, {"policy"}};
constexpr frame::Signature kAddSig{"DataRetentionEnforcer.add_policy()", kAddParams, 2};

// Changes the table, so it goes through MutatingCall, while the two query methods below use
// MethodCall. The 2 in the template argument matches the parameter count in kAddSig; a new
// parameter has to change both.
PyObject* enforcer_add_policy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyDataRetentionEnforcer, 2> call;
  if (!call.begin(kAddSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view pattern;
  Policy policy;
  // Both arguments are converted before the table is touched, so a bad pattern or policy leaves
  // the enforcer as it was. The pattern is checked first, and its error is the one raised when
  // both are wrong.
  if (!frame::arg_str(call[0], "field_pattern", pattern) ||
      !arg_value<PyRetentionPolicy>(call[1], "policy", policy)) {
    return nullptr;
  }
  // `pattern` is only a view of the argument's text; the table gets its own string because the
  // entry outlives this call. The order of these calls matters, since the first policy added for a
  // name decides in check_retention.
  call.value().add_policy(std::string(pattern), policy);
  return frame::none();
}

constexpr frame::Param kCheckParams[] = {{"field_name"}, {"age_days"}};
constexpr frame::Signature kCheckSig{"DataRetentionEnforcer.check_retention()", kCheckParams, 2};

PyObject* enforcer_check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDataRetentionEnforcer, 2> call;
  if (!call.begin(kCheckSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view field;
  std::uint32_t age = 0;
  // The age is an unsigned 32-bit number of days. The name stays a view here, as it is needed only
  // until check_retention returns.
  if (!frame::arg_str(call[0], "field_name", field) || !frame::arg_u32(call[1], "age_days", age)) return nullptr;
  return PyRetentionAction::create(call.value().check_retention(field, age));
}

constexpr frame::Param kActionParams[] = {{"age_days"}};
constexpr frame::Signature kFieldsSig{"DataRetentionEnforcer.fields_requiring_action()", kActionParams, 1};

// Can differ from check_retention when a name was added twice. With "email" added as days(365) and
// then days(30), at age 100 check_retention follows the first policy and gives Retain, while this
// list still holds ("email", Delete) from the second.
PyObject* enforcer_fields(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDataRetentionEnforcer, 1> call;
  if (!call.begin(kFieldsSig, self, args, nargs, kwnames)) return nullptr;
  std::uint32_t age = 0;
  if (!frame::arg_u32(call[0], "age_days", age)) return nullptr;
  // Turns one (name, action) pair into a Python tuple, returning a new reference, or nullptr with
  // the exception set. Each object is checked before the next is made, because Python calls should
  // not go on while an exception is pending.
  return frame::list_of(call.value().fields_requiring_action(age), [](auto& entry) -> PyObject* {
    frame::Ref name = frame::Ref::steal(frame::str(entry.first));
    if (!name) return nullptr;
    frame::Ref action = frame::Ref::steal(PyRetentionAction::create(entry.second));
    if (!action) return nullptr;
    // PyTuple_Pack takes its own references to both items, so the two Ref holders still release
    // theirs on return. Passing released pointers here would leak a reference to each.
    return PyTuple_Pack(2, name.get(), action.get());
  });
}

PyMethodDef kEnforcerMethods[] = {
    frame::method<&enforcer_add_policy>(
        "add_policy", "add_policy($self, field_pattern, policy)\n--\n\nAdd a retention policy for a field "
                      "pattern.\n\nPatterns are matched exactly against field names. First match wins."),
    frame::method<&enforcer_check>(
        "check_retention",
        "check_retention($self, field_name, age_days)\n--\n\nCheck the retention action for a field at the given "
        "data age.\n\nThe first policy added for exactly this name decides; a field without one is retained."),
    frame::method<&enforcer_fields>(
        "fields_requiring_action",
        "fields_requiring_action($self, age_days)\n--\n\nReturns all fields requiring action at the given data "
        "age.\n\nOnly returns fields where the action is NOT ``Retain``. Every policy added is evaluated on its "
        "own, so a pattern added twice may be listed twice.\n\nReturns:\n    list[tuple[str, RetentionAction]]"),
    frame::end_of_methods(),
};

// With no compare or hash slot, the class inherits the identity versions from object, so an
// enforcer used as a dict key can still be found after add_policy has changed its contents.
PyType_Slot kEnforcerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&enforcer_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&enforcer_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ModelRetentionPolicy

constexpr frame::Param kModelParams[] = {{"max_age_days", false}, {"max_rows", false}, {"archive_to", false}};
// The `false` flags make all three parameters optional, so ModelRetentionPolicy() with no
// arguments is valid and leaves each setting unset.
constexpr frame::Signature kModelNewSig{"ModelRetentionPolicy.__new__()", kModelParams, 3};

// Every setting starts unset and is filled only if its argument was given. Each value is converted
// into a local first, so a failed conversion returns before any Python object has been created.
PyObject* model_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kModelNewSig, args, nargs, kwnames)) return nullptr;
  ModelRetention r;
  if (frame::given(a[0])) {
    std::uint32_t v = 0;
    if (!frame::arg_u32(a[0], "max_age_days", v)) return nullptr;
    r.max_age_days = v;
  }
  if (frame::given(a[1])) {
    // Row counts are 64-bit, unlike the 32-bit age above, so tables of more than 4294967295 rows
    // can be given a limit.
    std::uint64_t v = 0;
    if (!frame::arg_u64(a[1], "max_rows", v)) return nullptr;
    r.max_rows = v;
  }
  if (frame::given(a[2])) {
    std::string_view v;
    if (!frame::arg_str(a[2], "archive_to", v)) return nullptr;
    // Copies the viewed text into an owned string, because the new object lives longer than the
    // argument.
    r.archive_to.emplace(v);
  }
  return PyModelRetentionPolicy::create_in(type, std::move(r));
}

PyObject* model_max_age_days(PyObject* self) {
  return frame::read_shared<PyModelRetentionPolicy>(self, [](const ModelRetention& r) {
    return r.max_age_days ? PyLong_FromUnsignedLong(*r.max_age_days) : frame::none();
  });
}
PyObject* model_max_rows(PyObject* self) {
  return frame::read_shared<PyModelRetentionPolicy>(self, [](const ModelRetention& r) {
    // Needs the `long long` call: `unsigned long` is 32 bits wide on Windows and would cut off
    // larger row counts. As with the age, a stored 0 reads as 0 and not as None.
    return r.max_rows ? PyLong_FromUnsignedLongLong(*r.max_rows) : frame::none();
  });
}
PyObject* model_archive_to(PyObject* self) {
  return frame::read_shared<PyModelRetentionPolicy>(self,
                                                    [](const ModelRetention& r) { return frame::optional_str(r.archive_to); });
}

// Lists the settings in the order and under the names of the constructor's parameters, so a new
// field has to be added here as well as in kModelParams, model_new and kModelGetSets.
PyObject* model_repr(PyObject* self) {
  return frame::read_shared<PyModelRetentionPolicy>(self, [](const ModelRetention& r) {
    std::string text = "ModelRetentionPolicy(max_age_days=";
    frame::DebugWriter w(text);
    w.value(r.max_age_days);
    w.write(", max_rows=");
    w.value(r.max_rows);
    w.write(", archive_to=");
    w.value(r.archive_to);
    w.write(")");
    return frame::str(text);
  });
}

// The attributes have no doc strings of their own; the class text in
// ModelRetentionPolicyClass::spec describes them as arguments.
PyGetSetDef kModelGetSets[] = {
    frame::getter<&model_max_age_days>("max_age_days", nullptr),
    frame::getter<&model_max_rows>("max_rows", nullptr),
    frame::getter<&model_archive_to>("archive_to", nullptr),
    frame::end_of_getsets(),
};

PyType_Slot kModelSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&model_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&model_repr>)},
    {0, nullptr},
};

}  // namespace

// In a type name the part before the last dot becomes __module__ and the rest __name__, so Python
// shows this class as belonging to builtins. The example in the text follows from the 365-day
// year: 7 * 365 = 2555.
frame::ClassSpec RetentionPolicyClass::spec() {
  return {"builtins.RetentionPolicy",
          "How long data in a field should be retained before requiring action.\n\nBuild one with a static "
          "constructor: ``indefinite()``, ``days(n)``, ``years(n)`` (365 days a year) or "
          "``until_consent_revoked()``.\n\n    >>> RetentionPolicy.years(7).max_days\n    2555",
          kPolicyMethods, kPolicyGetSets, kPolicySlots};
}

frame::ClassSpec RetentionActionClass::spec() {
  return {"builtins.RetentionAction",
          "The action recommended by ``DataRetentionEnforcer`` for data that has reached a certain age.\n\n"
          "``Retain`` (within the window), ``Archive``, ``Delete`` (past the window) or ``RequiresConsent``. No "
          "policy yields ``Archive``: the enforcer never returns it.",
          kActionMethods, nullptr, kActionSlots};
}

// The class text opens with a signature because this class is built by calling it, unlike the two
// above. In its example, 100 days lies inside the 365-day window of "email" and gives Retain,
// while 400 lies past it and gives Delete.
frame::ClassSpec DataRetentionEnforcerClass::spec() {
  return {"builtins.DataRetentionEnforcer",
          "DataRetentionEnforcer()\n--\n\nEvaluates field data age against configured retention policies.\n\n"
          "    >>> e = DataRetentionEnforcer()\n    >>> e.add_policy(\"email\", RetentionPolicy.days(365))\n"
          "    >>> e.add_policy(\"ssn\", RetentionPolicy.years(7))\n    >>> e.check_retention(\"email\", 100)\n"
          "    RetentionAction.Retain\n    >>> e.check_retention(\"email\", 400)\n    RetentionAction.Delete",
          kEnforcerMethods, nullptr, kEnforcerSlots};
}

// The nullptr stands in the method table's place: this class offers attributes only and does not
// apply the limits it holds.
frame::ClassSpec ModelRetentionPolicyClass::spec() {
  return {"builtins.ModelRetentionPolicy",
          "ModelRetentionPolicy(max_age_days=None, max_rows=None, archive_to=None)\n--\n\nRetention policy of a "
          "database model: how long its data is kept and where it goes when expired.\n\nArgs:\n    max_age_days: "
          "maximum age in days before data is purged.\n    max_rows: maximum number of rows to retain.\n    "
          "archive_to: name of the table expired rows are archived to.",
          nullptr, kModelGetSets, kModelSlots};
}

}  // namespace quorvel::python::zantoria_area

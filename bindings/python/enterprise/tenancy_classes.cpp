// TenantStatus, TenantInfo, EnterpriseTenantContext and TenantRegistry.
#include "enterprise/tenancy_classes.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "convert/convert.hpp"
#include "enterprise/enterprise_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::enterprise_bindings {
namespace {

using tenancy::TenantInfo;
using tenancy::TenantRegistry;
using tenancy::TenantStatus;

// Every registry operation waits on the registry's lock and nothing else.
constexpr bridge::Policy kRegistryCalls{bridge::on(ProcessRuntime::Enterprise), bridge::Interrupted::leave};

// ---------------------------------------------------------------------------
// TenantStatus

constexpr frame::Signature kActiveSig{"TenantStatus.active()", {}, 0};
// The signatures are objects at namespace scope because status_factory takes them by reference as
// template arguments, which requires static storage.
constexpr frame::Signature kSuspendedSig{"TenantStatus.suspended()", {}, 0};
constexpr frame::Signature kPendingDeletionSig{"TenantStatus.pending_deletion()", {}, 0};

// One body serves the three static methods. Signature and status are template parameters, so each
// instantiation is a plain function with the C call shape that a method table needs, and nothing
// has to be looked up at run time. Parsing against the empty parameter list is what turns away
// stray arguments.
template <const frame::Signature& Sig, TenantStatus S>
PyObject* status_factory(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  return PyTenantStatus::create(S);
}

// str() gives the status name alone; repr() below puts "TenantStatus." in front of the same name,
// so a new status needs its text in tenant_status_name only.
PyObject* status_str(PyObject* self) {
  return frame::read_shared<PyTenantStatus>(self, [](TenantStatus s) { return frame::str(tenancy::tenant_status_name(s)); });
}

PyObject* status_repr(PyObject* self) {
  return frame::read_shared<PyTenantStatus>(self, [](TenantStatus s) {
    return frame::str("TenantStatus." + std::string(tenancy::tenant_status_name(s)));
  });
}

// CPython walks a method table until it meets the closing entry, so new methods must go before
// end_of_methods().
PyMethodDef kStatusMethods[] = {
    frame::static_method<&status_factory<kActiveSig, TenantStatus::Active>>("active", kActiveSig,
                                                                             "Creates an active tenant status."),
    frame::static_method<&status_factory<kSuspendedSig, TenantStatus::Suspended>>(
        "suspended", kSuspendedSig, "Creates a suspended tenant status."),
    frame::static_method<&status_factory<kPendingDeletionSig, TenantStatus::PendingDeletion>>(
        "pending_deletion", kPendingDeletionSig, "Creates a pending deletion tenant status."),
    frame::end_of_methods(),
};

// Equality goes by value: the results of two separate active() calls are equal though they are
// different objects. The hash slot makes hash() raise TypeError, so a status cannot be a dict key
// or a set member.
PyType_Slot kStatusSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&status_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&status_str>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyTenantStatus>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// TenantInfo

constexpr frame::Param kInfoNewParams[] = {{"tenant_id"}, {"name"}};
constexpr frame::Signature kInfoNewSig{"TenantInfo.__new__()", kInfoNewParams, 2};
constexpr frame::Param kStatusParams[] = {{"status"}};
constexpr frame::Signature kWithStatusSig{"TenantInfo.with_status()", kStatusParams, 1};
constexpr frame::Param kPlanParams[] = {{"plan"}};
constexpr frame::Signature kWithPlanSig{"TenantInfo.with_plan()", kPlanParams, 1};
constexpr frame::Param kMetadataParams[] = {{"key"}, {"value"}};
constexpr frame::Signature kInfoWithMetadataSig{"TenantInfo.with_metadata()", kMetadataParams, 2};

// The views point into the str arguments and are copied into the record's own strings. create_in
// gets `type`, so a Python subclass is built as that subclass; the with_* methods pass no type and
// return a plain TenantInfo.
PyObject* info_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kInfoNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view id, name;
  if (!frame::arg_str(a[0], a.name(0), id) || !frame::arg_str(a[1], a.name(1), name)) return nullptr;
  return PyTenantInfo::create_in(type, TenantInfo(std::string(id), std::string(name)));
}

PyObject* info_with_status(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTenantInfo, 1> call;
  if (!call.begin(kWithStatusSig, self, args, nargs, kwnames)) return nullptr;
  // `status` below points into the argument object, so this borrow must be declared outside the
  // extract call and live until the value has been read.
  frame::SharedBorrow held;
  const auto* status = PyTenantStatus::extract(call[0], call.name(0), held);
  if (status == nullptr) return nullptr;
  // The change is made on a copy of the record held by self, which is then wrapped in a new
  // object. This is how each with_* method here leaves its own object unchanged.
  return PyTenantInfo::create(TenantInfo(call.value()).with_status(status->value));
}

PyObject* info_with_plan(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTenantInfo, 1> call;
  if (!call.begin(kWithPlanSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view plan;
  // The argument must be a str, so None is refused rather than read as "no plan". That is why a
  // plan cannot be cleared through this method.
  if (!frame::arg_str(call[0], call.name(0), plan)) return nullptr;
  return PyTenantInfo::create(TenantInfo(call.value()).with_plan(std::string(plan)));
}

// Works like the other with_* methods. The key is checked before the value is converted, so when
// both are wrong the error is about the key.
PyObject* info_with_metadata(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTenantInfo, 2> call;
  if (!call.begin(kInfoWithMetadataSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view key;
  core::Value value;
  // The value's conversion error is raised as it comes, without a note.
  if (!frame::arg_str(call[0], call.name(0), key) || !py_to_value(call[1], value)) return nullptr;
  return PyTenantInfo::create(TenantInfo(call.value()).with_metadata(key, std::move(value)));
}

PyObject* info_tenant_id(PyObject* self) {
  return frame::read_shared<PyTenantInfo>(self, [](const TenantInfo& t) { return frame::str(t.tenant_id); });
}
PyObject* info_name(PyObject* self) {
  return frame::read_shared<PyTenantInfo>(self, [](const TenantInfo& t) { return frame::str(t.name); });
}
// A plan that was never set reads as None, while a plan set to an empty str reads as that empty
// str.
PyObject* info_plan(PyObject* self) {
  return frame::read_shared<PyTenantInfo>(self, [](const TenantInfo& t) { return frame::optional_str(t.plan); });
}
// Each read makes a new TenantStatus, so compare the results with ==; an `is` test between two
// reads is false.
PyObject* info_status(PyObject* self) {
  return frame::read_shared<PyTenantInfo>(self, [](const TenantInfo& t) { return PyTenantStatus::create(t.status); });
}
// The dict is built anew on each read, so adding or removing its keys does not alter the record;
// with_metadata is the way to add an entry.
PyObject* info_metadata(PyObject* self) {
  return frame::read_shared<PyTenantInfo>(self, [](const TenantInfo& t) { return value_map_to_py_dict(t.metadata); });
}

// Plan and metadata are left out, so records that differ only in those show the same text.
PyObject* info_repr(PyObject* self) {
  return frame::read_shared<PyTenantInfo>(self, [](const TenantInfo& t) {
    return frame::str("TenantInfo(" + quoted(t.tenant_id) + ", " + quoted(t.name) +
                      ", status=" + std::string(tenancy::tenant_status_name(t.status)) + ")");
  });
}

PyMethodDef kInfoMethods[] = {
    frame::method<&info_with_status>("with_status", kWithStatusSig,
                                     "Set the tenant status.\n\nReturns a new record; this one is unchanged."),
    frame::method<&info_with_plan>("with_plan", kWithPlanSig,
                                   "Set the subscription plan.\n\nReturns a new record; this one is unchanged. A "
                                   "plan, once set, can be replaced but not cleared."),
    frame::method<&info_with_metadata>(
        "with_metadata", kInfoWithMetadataSig,
        "Add metadata to the tenant.\n\nReturns a new record with `key` set to `value` (replacing an earlier "
        "value of that key); this one is unchanged.\n\nRaises:\n    TypeError: `key` is not a str, or `value` has "
        "no engine-value form (a tuple, a set, another object)."),
    frame::end_of_methods(),
};

// These attributes have getters and no setters, so assigning to one from Python fails. The
// immutability promised in the class text rests on this.
PyGetSetDef kInfoGetSets[] = {
    frame::getter<&info_tenant_id>("tenant_id", "Unique tenant identifier."),
    frame::getter<&info_name>("name", "Display name."),
    frame::getter<&info_plan>("plan", "Subscription plan, or None."),
    frame::getter<&info_status>("status", "Operational status (a new TenantStatus)."),
    frame::getter<&info_metadata>("metadata", "A new dict of the metadata, in ascending key order."),
    frame::end_of_getsets(),
};

// No comparison slot is set here, unlike in the TenantStatus table, so == between two records
// falls back to Python's identity test even when their fields agree.
PyType_Slot kInfoSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&info_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&info_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// EnterpriseTenantContext

constexpr frame::Param kContextNewParams[] = {
    {"tenant_id"}, {"name", false}, {"bypass", false, "False"}, {"bypass_reason", false}};
// Only tenant_id is required. The "False" in the parameter list is text and sets nothing: when
// bypass is omitted, context_new leaves the record's own initial value in place.
constexpr frame::Signature kContextNewSig{"EnterpriseTenantContext.__new__()", kContextNewParams, 4};
constexpr frame::Signature kContextWithMetadataSig{"EnterpriseTenantContext.with_metadata()", kMetadataParams, 2};
constexpr frame::Signature kIsBypassSig{"EnterpriseTenantContext.is_bypass()", {}, 0};

// An optional str argument: omitted or None is absent.
bool optional_text(PyObject* o, const char* param, std::optional<std::string>& out) {
  // `out` is left untouched for an absent argument, so callers must pass an empty optional. An
  // empty str counts as given: name="" is stored as "" and does not read back as None.
  if (!frame::given(o)) return true;
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  out = std::string(text);
  return true;
}

// Parses the arguments into a local record and settles the bypass reason last, since that depends
// on the bypass flag.
PyObject* context_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kContextNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view id;
  TenantContextRecord record;
  std::optional<std::string> reason;
  // The checks run in parameter order, so the first wrong argument is the one reported. bypass is
  // tested against nullptr and not with given(): an explicit None goes on to arg_bool as a value,
  // while None for name or bypass_reason means absent.
  if (!frame::arg_str(a[0], a.name(0), id) || !optional_text(a[1], a.name(1), record.name) ||
      (a[2] != nullptr && !frame::arg_bool(a[2], a.name(2), record.bypass)) ||
      !optional_text(a[3], a.name(3), reason)) {
    return nullptr;
  }
  record.tenant_id = std::string(id);
  // Keeps the rule that a reason is stored only together with bypass, which is why it waits in a
  // local until here. With bypass=True, "audit" is stored as "audit", an empty str stays empty,
  // and no reason becomes "bypass enabled". With bypass=False, "audit" is dropped and the getter
  // gives None.
  if (record.bypass) record.bypass_reason = reason ? std::move(*reason) : std::string("bypass enabled");
  return PyEnterpriseTenantContext::create_in(type, std::move(record));
}

PyObject* context_with_metadata(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEnterpriseTenantContext, 2> call;
  if (!call.begin(kContextWithMetadataSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view key;
  core::Value value;
  if (!frame::arg_str(call[0], call.name(0), key) || !py_to_value(call[1], value)) return nullptr;
  // The copy is made only after both arguments have converted, so a failed call costs no copy. It
  // carries the name, the bypass flag and the reason along, so adding metadata does not change
  // whether isolation is bypassed.
  TenantContextRecord copy = call.value();
  copy.metadata.insert(key, std::move(value));  // replaces an earlier value of the key
  return PyEnterpriseTenantContext::create(std::move(copy));
}

// This is a method and not an attribute: in Python, `ctx.is_bypass` without parentheses is a bound
// method and counts as true whatever the flag says.
PyObject* context_is_bypass(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEnterpriseTenantContext> call;
  if (!call.begin(kIsBypassSig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(call.value().bypass);
}

PyObject* context_tenant_id(PyObject* self) {
  return frame::read_shared<PyEnterpriseTenantContext>(
      self, [](const TenantContextRecord& c) { return frame::str(c.tenant_id); });
}
PyObject* context_name(PyObject* self) {
  return frame::read_shared<PyEnterpriseTenantContext>(
      self, [](const TenantContextRecord& c) { return frame::optional_str(c.name); });
}
// Relies on context_new for its meaning: None here goes with bypass off, and a text with bypass
// on.
PyObject* context_bypass_reason(PyObject* self) {
  return frame::read_shared<PyEnterpriseTenantContext>(
      self, [](const TenantContextRecord& c) { return frame::optional_str(c.bypass_reason); });
}

// The flag is printed in lower case, as true or false, and not in Python's spelling. Name, reason
// and metadata are left out.
PyObject* context_repr(PyObject* self) {
  return frame::read_shared<PyEnterpriseTenantContext>(self, [](const TenantContextRecord& c) {
    return frame::str("EnterpriseTenantContext(" + quoted(c.tenant_id) + ", bypass=" + (c.bypass ? "true" : "false") +
                      ")");
  });
}

PyMethodDef kContextMethods[] = {
    frame::method<&context_with_metadata>(
        "with_metadata", kContextWithMetadataSig,
        "Add metadata to the tenant context.\n\nReturns a new context with `key` set to `value`; this one is "
        "unchanged.\n\nRaises:\n    TypeError: `key` is not a str, or `value` has no engine-value form."),
    frame::method<&context_is_bypass>("is_bypass", kIsBypassSig, "Whether tenant isolation is bypassed."),
    frame::end_of_methods(),
};

PyGetSetDef kContextGetSets[] = {
    frame::getter<&context_tenant_id>("tenant_id", "The tenant identifier."),
    frame::getter<&context_name>("name", "Display name, or None."),
    frame::getter<&context_bypass_reason>("bypass_reason",
                                          "Why isolation is bypassed (for the audit trail), or None without bypass."),
    frame::end_of_getsets(),
};

PyType_Slot kContextSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&context_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&context_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// TenantRegistry

constexpr frame::Signature kRegistryNewSig{"TenantRegistry.__new__()", {}, 0};
constexpr frame::Param kTenantInfoParams[] = {{"tenant_info"}};
constexpr frame::Signature kRegisterSig{"TenantRegistry.register()", kTenantInfoParams, 1};
// One parameter list serves the three lookups by id; each signature adds only the method's own
// name.
constexpr frame::Param kTenantIdParams[] = {{"tenant_id"}};
constexpr frame::Signature kGetSig{"TenantRegistry.get()", kTenantIdParams, 1};
constexpr frame::Signature kIsActiveSig{"TenantRegistry.is_active()", kTenantIdParams, 1};
constexpr frame::Signature kDeactivateSig{"TenantRegistry.deactivate()", kTenantIdParams, 1};
constexpr frame::Signature kListAllSig{"TenantRegistry.list_all()", {}, 0};
constexpr frame::Signature kCountSig{"TenantRegistry.count()", {}, 0};

using RegistryCall = frame::MethodCall<PyTenantRegistry, 1>;

// Each Python object gets a new registry of its own, so tenants registered in one are unknown to
// another. The value is a shared_ptr, which the methods below pass to bridge::call_holding with
// the work to run.
PyObject* registry_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kRegistryNewSig, args, nargs, kwnames)) return nullptr;
  return PyTenantRegistry::create_in(type, std::make_shared<TenantRegistry>());
}

// The tenant id argument, copied for the operation.
bool tenant_id_arg(const RegistryCall& call, std::string& out) {
  // The view points into the Python str. The operations move from their id, so they need a string
  // of their own.
  std::string_view id;
  if (!frame::arg_str(call[0], call.name(0), id)) return false;
  out = std::string(id);
  return true;
}

// Returns nullptr so that it can end a binding function directly; the two callers here ignore the
// result, since their error callbacks return nothing. The prefix names the operation, as in
// "tenant deactivation failed: " followed by the error's own text.
PyObject* raise_with(const char* prefix, const quorvel::enterprise::EnterpriseError& error) {
  frame::raise(PyExc_RuntimeError, std::string(prefix) + error.to_string());
  return nullptr;
}

PyObject* registry_register(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  RegistryCall call;
  if (!call.begin(kRegisterSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow held;
  const auto* info = PyTenantInfo::extract(call[0], call.name(0), held);
  if (info == nullptr) return nullptr;
  // The record is copied because the operation moves from it. Moving from `info` instead would
  // empty the caller's TenantInfo, which is meant to be immutable.
  TenantInfo record = info->value;
  // The last two functions cover the two outcomes of the operation itself: success becomes None,
  // and a refusal such as a duplicate id becomes a RuntimeError. The work moves from `record`, so
  // it must run no more than once.
  return outcome_to_py(
      bridge::call_holding(kRegistryCalls, call.value(),
                           [&record](TenantRegistry& r) { return r.register_tenant(std::move(record)); }),
      [] { return frame::none(); },
      [](const quorvel::enterprise::EnterpriseError& e) { raise_with("tenant registration failed: ", e); });
}

// An unknown id is an ordinary answer here and gives None, whereas deactivate raises for it.
PyObject* registry_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  RegistryCall call;
  if (!call.begin(kGetSig, self, args, nargs, kwnames)) return nullptr;
  std::string id;
  if (!tenant_id_arg(call, id)) return nullptr;
  auto found = bridge::call_holding(kRegistryCalls, call.value(),
                                    [&id](TenantRegistry& r) { return r.get(std::move(id)); });
  // The result has two layers, tested from the outside in. An empty outer one means the call
  // itself failed and a Python exception is set; an empty inner one means that no tenant has this
  // id. Swapping the tests would read through an empty result.
  if (!found) return nullptr;
  if (!*found) return frame::none();
  // Python gets a record apart from the registry's own: calling with_status on it gives a new
  // record and does not change what is_active answers.
  return PyTenantInfo::create(std::move(**found));
}

PyObject* registry_is_active(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  RegistryCall call;
  if (!call.begin(kIsActiveSig, self, args, nargs, kwnames)) return nullptr;
  std::string id;
  if (!tenant_id_arg(call, id)) return nullptr;
  auto active = bridge::call_holding(kRegistryCalls, call.value(),
                                     [&id](TenantRegistry& r) { return r.is_active(std::move(id)); });
  // This tests whether there is an answer, not what it is. Only after it may *active be read,
  // where false is a normal result.
  if (!active) return nullptr;
  return frame::boolean(*active);
}

PyObject* registry_deactivate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  RegistryCall call;
  if (!call.begin(kDeactivateSig, self, args, nargs, kwnames)) return nullptr;
  std::string id;
  if (!tenant_id_arg(call, id)) return nullptr;
  // Success hands back the removed record, which is dropped in favour of True. An unknown id
  // arrives as an error and so raises, unlike in get and is_active.
  return outcome_to_py(
      bridge::call_holding(kRegistryCalls, call.value(),
                           [&id](TenantRegistry& r) { return r.deactivate(std::move(id)); }),
      [](const TenantInfo&) { return frame::boolean(true); },
      [](const quorvel::enterprise::EnterpriseError& e) { raise_with("tenant deactivation failed: ", e); });
}

PyObject* registry_list_all(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTenantRegistry> call;
  if (!call.begin(kListAllSig, self, args, nargs, kwnames)) return nullptr;
  auto ids = bridge::call_holding(kRegistryCalls, call.value(), [](TenantRegistry& r) { return r.list_all(); });
  if (!ids) return nullptr;
  // One lookup per id, each a wait of its own: a tenant removed since the
  // listing is skipped.
  std::vector<TenantInfo> records;
  // The number of ids is an upper bound: with ids a, b and c listed and b removed before its
  // lookup, two records are returned from room for three.
  records.reserve(ids->size());
  // The loop takes each id by non-const reference because the lookup moves from it; the strings in
  // `ids` must not be used afterwards.
  for (std::string& id : *ids) {
    auto found = bridge::call_holding(kRegistryCalls, call.value(),
                                      [&id](TenantRegistry& r) { return r.get(std::move(id)); });
    // A failed lookup ends the whole call with its exception, and the records gathered so far are
    // dropped. A missing tenant, tested next, only shortens the list.
    if (!found) return nullptr;
    if (*found) records.push_back(std::move(**found));
  }
  return frame::list_of_new<PyTenantInfo>(std::move(records));
}

PyObject* registry_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTenantRegistry> call;
  if (!call.begin(kCountSig, self, args, nargs, kwnames)) return nullptr;
  auto n = bridge::call_holding(kRegistryCalls, call.value(), [](TenantRegistry& r) { return r.tenant_count(); });
  if (!n) return nullptr;
  // The count is taken in one operation of its own, so it may differ from the length of a
  // list_all() result when other threads change the registry in between.
  return PyLong_FromUnsignedLongLong(*n);
}

// The text is fixed: self is not read and the registry is not waited for, so printing a registry
// cannot block on its lock.
PyObject* registry_repr(PyObject*) { return frame::str("TenantRegistry()"); }

PyMethodDef kRegistryMethods[] = {
    frame::method<&registry_register>(
        "register", kRegisterSig,
        "Register a new tenant.\n\nRaises RuntimeError if a tenant with the same ID already exists.\n\nThe "
        "registry keeps a copy of the record; the first record of an id stays when a second is refused."),
    frame::method<&registry_get>("get", kGetSig,
                                 "Look up a tenant by ID. Returns None if not found.\n\nIds compare byte for "
                                 "byte; the record returned is a copy."),
    frame::method<&registry_is_active>(
        "is_active", kIsActiveSig,
        "Check if a tenant is active.\n\nFalse for an unknown id and for a tenant registered suspended or "
        "pending deletion."),
    frame::method<&registry_deactivate>(
        "deactivate", kDeactivateSig,
        "Deactivate (remove) a tenant. Returns True if removed, raises on error.\n\nThe tenant is removed, not "
        "given another status, so its id may be registered again; False is never returned.\n\nRaises:\n    "
        "RuntimeError: \"tenant deactivation failed: Tenant not found: <id>\"."),
    frame::method<&registry_list_all>(
        "list_all", kListAllSig,
        "List all registered tenants.\n\nThe order is not defined, and the list is no snapshot: the ids are "
        "listed first and then looked up one by one, so a tenant removed meanwhile is left out."),
    frame::method<&registry_count>("count", kCountSig, "The number of registered tenants."),
    frame::end_of_methods(),
};

// Creation and repr are the only slots; everything that touches the tenants goes through the
// method table.
PyType_Slot kRegistrySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&registry_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&registry_repr>)},
    {0, nullptr},
};

}  // namespace

// The nullptr stands where the other classes pass their getter table, as a status has no
// attributes. The text is given without class_doc because there is no constructor signature to
// show.
frame::ClassSpec TenantStatusClass::spec() {
  return {"builtins.TenantStatus",
          "Tenant operational status.\n\nOne of active, suspended and pending_deletion, made by the static methods "
          "of those names. Compares with == and != only and is not hashable.",
          kStatusMethods, nullptr, kStatusSlots};
}

// class_doc gets the same signature object that info_new parses with, so the documented parameters
// and the accepted ones change together.
frame::ClassSpec TenantInfoClass::spec() {
  return {"builtins.TenantInfo",
          frame::class_doc("TenantInfo", kInfoNewSig,
                           "Tenant metadata.\n\nAn immutable value: status active, no plan and no metadata when "
                           "made; each with_* method returns a new record.\n\nExample:\n    info = "
                           "TenantInfo(\"acme\", \"Acme\")\n    info = info.with_plan(\"pro\")"),
          kInfoMethods, kInfoGetSets, kInfoSlots};
}

// The default reason quoted in this text is a literal in context_new, so the two must be changed
// together.
frame::ClassSpec EnterpriseTenantContextClass::spec() {
  return {"builtins.EnterpriseTenantContext",
          frame::class_doc("EnterpriseTenantContext", kContextNewSig,
                           "Enterprise tenant context for multi-tenancy.\n\nWith bypass=True tenant isolation is "
                           "bypassed for administrative work, and bypass_reason is kept (\"bypass enabled\" when "
                           "none is given); without it a given reason is dropped."),
          kContextMethods, kContextGetSets, kContextSlots};
}

// There is no getter table here either: reading the registry means waiting for it, so each reading
// is a method call and not an attribute.
frame::ClassSpec TenantRegistryClass::spec() {
  return {"builtins.TenantRegistry",
          frame::class_doc("TenantRegistry", kRegistryNewSig,
                           "In-memory tenant registry.\n\nThread-safe registry for managing tenant metadata and "
                           "status. Every call gives up the interpreter lock while it waits for the registry."),
          kRegistryMethods, nullptr, kRegistrySlots};
}

}  // namespace quorvel::python::enterprise_bindings

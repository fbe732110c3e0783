/*
 * Exposes a tenant boundary, a cascade bound to it and the approval of an accepted edge as three
 * Python classes, each described by a spec() that hands its tables to the frame layer. A scope
 * comes from one of two static methods, a cascade is constructed from a scope, and cascade_child
 * turns one edge into either an approval or a raised error. Calls follow one pattern: parse
 * against a signature, borrow the wrapped C++ values, run the native operation, wrap the result. A
 * nullptr return means that a Python exception is set.
 */
#include "delegate/tenant_classes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/quote.hpp"
#include "delegate/delegate_errors.hpp"
#include "delegate/spine_classes.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {
namespace {

using delegate::TenantScope;

// None, or Some("<id>") in debug quoting: how the error texts name a tenant.
std::string option_text(const std::optional<std::string>& id) {
  // The quoted form keeps the empty id apart from the global scope: an empty id gives Some(""), no
  // id gives None.
  return id ? "Some(" + common::quoted(*id) + ")" : std::string("None");
}

// "<Class>(global)" or "<Class>(tenant="<id>")".
PyObject* boundary_repr(std::string_view cls, const TenantScope& scope) {
  std::string out(cls);
  // The dereference relies on tenant_id() holding a value whenever is_global() is false. An empty
  // id still prints as (tenant=""), so it cannot be mistaken for (global). The closing parenthesis
  // is added once for both forms.
  out += scope.is_global() ? "(global" : "(tenant=" + common::quoted(*scope.tenant_id());
  out += ')';
  return frame::str(out);
}

// ---------------------------------------------------------------------------
// DelegateTenantScope

constexpr frame::Param kTenantIdParams[] = {{"tenant_id"}};
// The last number is the parameter count. It has to agree with the array beside it and fit the
// Args or MethodCall size that parses the call, here Args<1> in scope_tenant.
constexpr frame::Signature kTenantSig{"DelegateTenantScope.tenant()", kTenantIdParams, 1};
constexpr frame::Signature kGlobalSig{"DelegateTenantScope.global_()", {}, 0};
constexpr frame::Signature kIsGlobalSig{"DelegateTenantScope.is_global()", {}, 0};
constexpr frame::Signature kTenantIdSig{"DelegateTenantScope.tenant_id()", {}, 0};

// A static method, so the first argument is unused and no instance is borrowed. The text is copied
// into a std::string before the scope is built, because the view points at memory owned by the
// Python argument.
PyObject* scope_tenant(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view id;
  // The || matters: a[0] is read after a successful parse and not otherwise.
  if (!a.parse(kTenantSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), id)) return nullptr;
  return DelegateTenantScopeClass::create(TenantScope::tenant(std::string(id)));
}

// The parse runs even though there are no parameters, so a call that does not fit the empty
// signature fails before a scope is made.
PyObject* scope_global(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kGlobalSig, args, nargs, kwnames)) return nullptr;
  return DelegateTenantScopeClass::create(TenantScope::global_());
}

PyObject* scope_is_global(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<DelegateTenantScopeClass> call;
  // begin matches the arguments and gives access to the wrapped value in one step, so value() may
  // be used once it has returned true.
  if (!call.begin(kIsGlobalSig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(call.value().is_global());
}

PyObject* scope_tenant_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<DelegateTenantScopeClass> call;
  if (!call.begin(kTenantIdSig, self, args, nargs, kwnames)) return nullptr;
  return frame::optional_str(call.value().tenant_id());
}

// The repr slot receives self alone, with no arguments to match, so the value is read through
// read_shared instead of a MethodCall.
PyObject* scope_repr(PyObject* self) {
  return frame::read_shared<DelegateTenantScopeClass>(
      self, [](const TenantScope& s) { return boundary_repr("DelegateTenantScope", s); });
}

// Each entry carries the same signature object its function parses with, so the two cannot drift
// apart. CPython keeps pointers into this table and walks it up to the end marker, so the table
// must have static storage and the marker must stay last.
PyMethodDef kScopeMethods[] = {
    frame::static_method<&scope_tenant>(
        "tenant", kTenantSig,
        "A concrete tenant boundary for `tenant_id`.\n\nA cascade bound to one tenant rejects a child that claims "
        "another tenant or the global scope, fail-closed. Every text is a tenant id as given, with no trimming "
        "or case folding: tenant(\"\") is a concrete tenant with the empty id, not the global scope.\n\nRaises:\n"
        "    TypeError: `tenant_id` is not a str."),
    frame::static_method<&scope_global>(
        "global_", kGlobalSig,
        "The explicit unscoped / global scope — NO tenant boundary.\n\nA named choice, never an implicit "
        "default: no other call gives the global scope. A cascade bound to it accepts only global children, "
        "and a tenant-bound cascade rejects a global child."),
    frame::method<&scope_is_global>("is_global", kIsGlobalSig,
                                    "True for the global scope, False for a tenant (the empty id included)."),
    frame::method<&scope_tenant_id>("tenant_id", kTenantIdSig,
                                    "The tenant id as a str, or None for the global scope."),
    frame::end_of_methods(),
};
// The list ends at the zero slot. It holds no Py_tp_new: scopes come from tenant(), global_() and
// the cascade's tenant().
PyType_Slot kScopeSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&scope_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// DelegateTenantScopedCascade

constexpr frame::Param kCascadeNewParams[] = {{"tenant"}};
constexpr frame::Signature kCascadeNewSig{"DelegateTenantScopedCascade.__new__()", kCascadeNewParams, 1};
constexpr frame::Signature kCascadeTenantSig{"DelegateTenantScopedCascade.tenant()", {}, 0};
constexpr frame::Param kCascadeChildParams[] = {
    {"parent"}, {"child"}, {"parent_env"}, {"child_env"}, {"child_tenant"}};
// cascade_child reads its arguments by index, 0 to 4 in this order, so a reordered parameter list
// needs the same change there.
constexpr frame::Signature kCascadeChildSig{"DelegateTenantScopedCascade.cascade_child()", kCascadeChildParams, 5};

// Builds the cascade from one scope. tenant points into the Python object that a[0] refers to, so
// the borrow in held has to last until the constructor has taken the value. The value is passed
// without a move, which leaves the caller's scope object intact. create_in receives the type
// Python asked for, not a fixed class.
PyObject* cascade_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kCascadeNewSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow held;
  auto* tenant = DelegateTenantScopeClass::extract(a[0], a.name(0), held);
  if (tenant == nullptr) return nullptr;
  return DelegateTenantScopedCascadeClass::create_in(type, delegate::TenantScopedCascade(tenant->value));
}

PyObject* cascade_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<DelegateTenantScopedCascadeClass> call;
  if (!call.begin(kCascadeTenantSig, self, args, nargs, kwnames)) return nullptr;
  return DelegateTenantScopeClass::create(call.value().tenant());
}

// Converts all five arguments before any check runs, so a wrong class is reported ahead of a
// rejected edge: with a foreign child_tenant and a child_env of the wrong class, the caller sees
// the TypeError for child_env.
PyObject* cascade_child(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<DelegateTenantScopedCascadeClass, 5> call;
  if (!call.begin(kCascadeChildSig, self, args, nargs, kwnames)) return nullptr;
  // Taken in the signature's order, so the first wrong argument is named.
  frame::SharedBorrow held[5];
  // Each extracted pointer is backed by its own slot in held. The slots live until the function
  // returns, so all five pointers stay usable during the check below.
  auto* parent = DelegateDelegationScopeClass::extract(call[0], call.name(0), held[0]);
  if (parent == nullptr) return nullptr;
  auto* child = DelegateDelegationScopeClass::extract(call[1], call.name(1), held[1]);
  if (child == nullptr) return nullptr;
  auto* parent_env = DelegateVirnConstraintEnvelopeClass::extract(call[2], call.name(2), held[2]);
  if (parent_env == nullptr) return nullptr;
  auto* child_env = DelegateVirnConstraintEnvelopeClass::extract(call[3], call.name(3), held[3]);
  if (child_env == nullptr) return nullptr;
  auto* child_tenant = DelegateTenantScopeClass::extract(call[4], call.name(4), held[4]);
  if (child_tenant == nullptr) return nullptr;
  // child_tenant is passed last although its check comes first; the order of the checks belongs to
  // the native cascade, not to this argument list.
  auto approval = call.value().cascade_child(parent->value, child->value, parent_env->value, child_env->value,
                                             child_tenant->value);
  // A rejected edge leaves here as a Python exception, so no approval object is made for it. On
  // acceptance the result is moved into the new object, because nothing reads it afterwards.
  if (!approval) return delegate_operation_error_to_pyerr(std::move(approval).error());
  return DelegateCascadeApprovalClass::create(std::move(*approval));
}

PyObject* cascade_repr(PyObject* self) {
  // Prints the bound scope under the cascade's own name, for example
  // DelegateTenantScopedCascade(tenant="acme").
  return frame::read_shared<DelegateTenantScopedCascadeClass>(self, [](const delegate::TenantScopedCascade& c) {
    return boundary_repr("DelegateTenantScopedCascade", c.tenant());
  });
}

PyMethodDef kCascadeMethods[] = {
    frame::method<&cascade_tenant>("tenant", kCascadeTenantSig,
                                   "A new DelegateTenantScope equal to the boundary this cascade is bound to."),
    frame::method<&cascade_child>(
        "cascade_child", kCascadeChildSig,
        "Validate one downward cascade edge, fail-closed, in a fixed order: tenant boundary, then scope subset, "
        "then envelope tightening.\n\nReturns a truthy DelegateCascadeApproval on acceptance and raises a "
        "DelegateCascadeError subclass on rejection, never a falsy None. The first failing check decides:\n\n"
        "1. `child_tenant` must equal the cascade's boundary (two global scopes, or two tenants with the same "
        "id; a tenant never equals the global scope). This is decided before the scopes or envelopes are looked "
        "at.\n2. `child` must lie within `parent`: the same domain, operations among the parent's, and a "
        "financial cap no higher than the parent's (an uncapped child only under an uncapped parent).\n3. "
        "`child_env` must widen none of the five dimensions of `parent_env`.\n\nRaises:\n    TypeError: an "
        "argument of the wrong class, the first one named.\n    DelegateTenantIsolationError: 'tenant "
        "isolation violated: parent tenant Some(\"acme\") != child tenant None'.\n    "
        "DelegateCascadeWideningError: \"cascade widening: child scope is not a subset of parent "
        "(domain=<child domain>)\".\n    DelegateTighteningError: \"monotonic tightening violated: <the "
        "widened dimension>\", e.g. \"max_transaction_cents: child 101 > parent 100\"."),
    frame::end_of_methods(),
};
// Of the three slot tables this is the one with Py_tp_new, which is what lets Python code
// construct a cascade by calling its class.
PyType_Slot kCascadeSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&cascade_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&cascade_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// DelegateCascadeApproval

template <class F>
PyObject* read_approval(PyObject* self, F f) {
  // Shared by the two getters and the repr: it borrows the approval for the length of f and passes
  // on what f returns, so f must build a new Python object and not keep the reference.
  return frame::read_shared<DelegateCascadeApprovalClass>(self, f);
}
PyObject* approval_tenant(PyObject* self) {
  return read_approval(self, [](const delegate::CascadeApproval& a) { return frame::optional_str(a.tenant); });
}
PyObject* approval_child_domain(PyObject* self) {
  return read_approval(self, [](const delegate::CascadeApproval& a) { return frame::str(a.child_domain); });
}
// An edge accepted for tenant acme prints as DelegateCascadeApproval(tenant=Some("acme"),
// child_domain="finance"); a global one has tenant=None. This is the Some/None style of the error
// texts, not the style of boundary_repr.
PyObject* approval_repr(PyObject* self) {
  return read_approval(self, [](const delegate::CascadeApproval& a) {
    return frame::str("DelegateCascadeApproval(tenant=" + option_text(a.tenant) +
                      ", child_domain=" + common::quoted(a.child_domain) + ")");
  });
}
// An approval exists only for an accepted edge.
int approval_bool(PyObject*) noexcept { return 1; }

// The entries supply getters and no setters, which keeps an approval unchanged from Python once it
// is made.
PyGetSetDef kApprovalGetSets[] = {
    frame::getter<&approval_tenant>("tenant", "The tenant boundary this edge was validated under (`None` = global)."),
    frame::getter<&approval_child_domain>("child_domain", "The child delegation-scope domain that was accepted."),
    frame::end_of_getsets(),
};
// approval_bool is installed directly, without a trampoline: it is noexcept and does not look at
// the object.
PyType_Slot kApprovalSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&approval_repr>)},
    {Py_nb_bool, reinterpret_cast<void*>(&approval_bool)},
    {0, nullptr},
};

}  // namespace

// The spec's fields are name, doc, methods, getsets and slots, in that order. The nullptr stands
// in the getset place, as this class offers methods alone.
frame::ClassSpec DelegateTenantScopeDef::spec() {
  return {"builtins.DelegateTenantScope",
          "The cascade's tenant scope key (Option A; the M-1 typed-enum guard).\n\nEither a concrete tenant "
          "(DelegateTenantScope.tenant(id), any text, the empty one included) or the global scope "
          "(DelegateTenantScope.global_(), the explicit unscoped choice). There is no constructor and no JSON "
          "form: the global scope only ever comes from the explicit global_() call.",
          kScopeMethods, nullptr, kScopeSlots};
}

// The doc text is assembled from the constructor's signature at run time. Being static, the
// pointer is computed on the first call and kept for later ones.
frame::ClassSpec DelegateTenantScopedCascadeDef::spec() {
  static const char* const doc = frame::class_doc(
      "DelegateTenantScopedCascade", kCascadeNewSig,
      "A delegation cascade scoped to a single tenant (OPAQUE authority anchor).\n\n`tenant` must be a "
      "DelegateTenantScope; it is copied, and the boundary never changes. There is no from_dict / from_json: "
      "the tenant anchor can only be set here. The cascade keeps no record of the edges it judged.\n\n"
      "Example:\n    cascade = DelegateTenantScopedCascade(DelegateTenantScope.tenant(\"acme\"))\n    approval = "
      "cascade.cascade_child(parent, child, parent_env, child_env, DelegateTenantScope.tenant(\"acme\"))\n\n"
      "Raises:\n    TypeError: `tenant` is not a DelegateTenantScope.");
  return {"builtins.DelegateTenantScopedCascade", doc, kCascadeMethods, nullptr, kCascadeSlots};
}

// Here the nullptr stands in the methods place: an approval has two attributes and no methods.
frame::ClassSpec DelegateCascadeApprovalDef::spec() {
  return {"builtins.DelegateCascadeApproval",
          "Proof that a cascade edge was accepted, in the proof-object pattern of DelegateRehydrationProof: only "
          "an accepted DelegateTenantScopedCascade.cascade_child makes one, so holding it means the edge passed "
          "the tenant, scope and tightening checks.\n\nAlways truthy, so it can never be confused with a falsy "
          "None; a rejected edge raises instead.",
          nullptr, kApprovalGetSets, kApprovalSlots};
}

}  // namespace quorvel::python

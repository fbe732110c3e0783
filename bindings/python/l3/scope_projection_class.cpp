// ScopeProjection: allow and deny glob lists compiled once; deny wins.
// Matching never backtracks (common/glob_pattern.hpp), so a hostile pattern
// costs at most key length times pattern length per test.
#include <string>
#include <utility>
#include <vector>

#include "common/quote.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "l3/scope_classes.hpp"

namespace quorvel::python {
namespace {

using tamrix::l3::ScopeProjection;

constexpr frame::Param kNewParams[] = {{"allow_patterns"}, {"deny_patterns", false}};
constexpr frame::Signature kNewSig{"ScopeProjection.__new__()", kNewParams, 2};

PyObject* projection_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::vector<std::string> allow, deny;
  if (!a.parse(kNewSig, args, nargs, kwnames) || !arg_str_list(a[0], a.name(0), allow) ||
      (a[1] != nullptr && a[1] != Py_None && !arg_str_list(a[1], a.name(1), deny))) {
    return nullptr;
  }
  auto made = ScopeProjection::create(std::move(allow), std::move(deny));
  if (!made) {
    frame::raise(PyExc_ValueError, made.error().to_string());
    return nullptr;
  }
  return PyScopeProjection::create_in(type, std::move(*made));
}

constexpr frame::Signature kUnrestrictedSig{"ScopeProjection.unrestricted()", {}, 0};

PyObject* unrestricted(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kUnrestrictedSig, args, nargs, kwnames)) return nullptr;
  return PyScopeProjection::create(ScopeProjection::unrestricted());
}

constexpr frame::Param kKeyParams[] = {{"key"}};
constexpr frame::Signature kPermitsSig{"ScopeProjection.permits()", kKeyParams, 1};

PyObject* permits(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyScopeProjection, 1> call;
  std::string_view key;
  if (!call.begin(kPermitsSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), key)) {
    return nullptr;
  }
  return frame::boolean(call.value().permits(key));
}

constexpr frame::Param kParentParams[] = {{"parent"}};
constexpr frame::Signature kSubsetSig{"ScopeProjection.is_subset_of()", kParentParams, 1};

PyObject* is_subset_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyScopeProjection, 1> call;
  if (!call.begin(kSubsetSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow held;
  auto* parent = PyScopeProjection::extract(call[0], call.name(0), held);
  if (parent == nullptr) return nullptr;
  return frame::boolean(call.value().is_subset_of(parent->value));
}

PyObject* strings(const std::vector<std::string>& items) {
  return frame::list_of(items, [](const std::string& s) { return frame::str(s); });
}
PyObject* allow_patterns(PyObject* self) {
  return frame::read_shared<PyScopeProjection>(self,
                                               [](const ScopeProjection& p) { return strings(p.allow_patterns()); });
}
PyObject* deny_patterns(PyObject* self) {
  return frame::read_shared<PyScopeProjection>(self,
                                               [](const ScopeProjection& p) { return strings(p.deny_patterns()); });
}

PyObject* projection_repr(PyObject* self) {
  return frame::read_shared<PyScopeProjection>(self, [](const ScopeProjection& p) {
    std::string out = "ScopeProjection(allow=";
    common::append_quoted_list(out, p.allow_patterns());
    out += ", deny=";
    common::append_quoted_list(out, p.deny_patterns());
    out += ')';
    return frame::str(out);
  });
}

PyMethodDef kMethods[] = {
    frame::static_method<&unrestricted>("unrestricted", kUnrestrictedSig,
                                        "Creates an unrestricted projection that permits all keys."),
    frame::method<&permits>("permits", kPermitsSig, "Returns True if the given key is permitted by this projection."),
    frame::method<&is_subset_of>("is_subset_of", kSubsetSig,
                                 "Returns True if this projection is a (conservative) subset of `parent`."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&allow_patterns>("allow_patterns", "Returns the allow patterns."),
    frame::getter<&deny_patterns>("deny_patterns", "Returns the deny patterns."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&projection_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&projection_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec ScopeProjectionClass::spec() {
  return {"builtins.ScopeProjection",
          frame::class_doc("ScopeProjection", kNewSig,
                           "Glob-based projection filter for context key visibility.\n\n"
                           "A key is permitted if it matches at least one allow pattern AND matches\n"
                           "zero deny patterns. Deny always takes precedence.\n\n"
                           "Args:\n"
                           "    allow_patterns: List of glob patterns for allowed keys (e.g. [\"user.*\", "
                           "\"config.*\"]).\n"
                           "    deny_patterns: List of glob patterns for denied keys (e.g. [\"secret.*\"]).\n\n"
                           "Example:\n"
                           "    proj = ScopeProjection([\"user.*\", \"config.*\"], [\"user.password\"])\n"
                           "    assert proj.permits(\"user.name\")\n"
                           "    assert not proj.permits(\"user.password\")"),
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python

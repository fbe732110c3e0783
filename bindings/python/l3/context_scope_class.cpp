// ContextScope and MergeResult. Every scope made here keeps the root's
// settings: clearance TopSecret, and every value set from Python is
// classified Restricted (set passes no classification), so the clearance
// checks of the core still run but never refuse a value of ours.
#include <string>
#include <utility>

#include "convert/convert.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "l3/scope_classes.hpp"

namespace quorvel::python {
namespace {

using tamrix::l3::ContextScope;
using tamrix::l3::ContextScopeError;
using tamrix::l3::MergeResult;
using tamrix::l3::ScopeProjection;

// Turns a core error into a ValueError carrying its message. It always returns nullptr, so a
// binding can raise and leave in one statement with return scope_error(...).
PyObject* scope_error(const ContextScopeError& e) {
  frame::raise(PyExc_ValueError, e.to_string());
  return nullptr;
}

// Makes a new Python list of new strings, so callers own the result and can change it without
// touching the scope or merge result it came from.
PyObject* strings(const std::vector<std::string>& items) {
  return frame::list_of(items, [](const std::string& s) { return frame::str(s); });
}

constexpr frame::Param kOwnerParams[] = {{"owner_id"}};
constexpr frame::Signature kRootSig{"ContextScope.root()", kOwnerParams, 1};

// A static method: the first parameter is unused and there is no instance to borrow, which is why
// this parses with plain Args where the instance methods use a call object. The UUID is parsed
// last, so a wrong argument count or a non-string owner_id is reported before a malformed UUID.
PyObject* root(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  std::string owner;
  if (!a.parse(kRootSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text) ||
      !parse_uuid_text(text, owner)) {
    return nullptr;
  }
  return PyContextScope::create(ContextScope::root(std::move(owner)));
}

// Only write_projection may be left out. The positions matter, as create_child reads these as
// call[0], call[1] and call[2].
constexpr frame::Param kChildParams[] = {{"owner_id"}, {"read_projection"}, {"write_projection", false}};
constexpr frame::Signature kChildSig{"ContextScope.create_child()", kChildParams, 3};

// The write projection is taken as given: one wider than the read one lets
// the child write keys it cannot read back, which callers may rely on.
PyObject* create_child(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The operations that create a child, set, remove or merge go through MutatingCall; get,
  // visible_keys and snapshot use MethodCall. A new method should follow the same split.
  frame::MutatingCall<PyContextScope, 3> call;
  std::string_view text;
  if (!call.begin(kChildSig, self, args, nargs, kwnames, frame::Order::borrow_first) ||
      !frame::arg_str(call[0], call.name(0), text)) {
    return nullptr;
  }
  // Both holders are declared at function level because read and write point into the Python
  // objects' own records. The borrows must last until the core's create_child has returned;
  // narrowing write_held to the if block below would end its borrow while write is still in use.
  frame::SharedBorrow read_held, write_held;
  auto* read = PyScopeProjection::extract(call[1], call.name(1), read_held);
  if (read == nullptr) return nullptr;
  // Starts as the read projection and is replaced only when a third argument other than None is
  // given. So create_child(owner, p) and create_child(owner, p, None) both make a child that reads
  // and writes under p.
  const ScopeProjection* write = &read->value;
  if (call[2] != nullptr && call[2] != Py_None) {
    auto* given = PyScopeProjection::extract(call[2], call.name(2), write_held);
    if (given == nullptr) return nullptr;
    write = &given->value;
  }
  // Parsed after both projections, so when the UUID text and a projection are both wrong, the
  // projection error is the one raised.
  std::string owner;
  if (!parse_uuid_text(text, owner)) return nullptr;
  auto child = call.value().create_child(std::move(owner), read->value, *write);
  // A refusal by the core, such as a read projection that is not a subset of the parent's, becomes
  // a ValueError and no child object is made.
  if (!child) return scope_error(child.error());
  return PyContextScope::create(std::move(*child));
}

constexpr frame::Param kKeyParams[] = {{"key"}};
constexpr frame::Signature kGetSig{"ContextScope.get()", kKeyParams, 1};

PyObject* get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyContextScope, 1> call;
  std::string_view key;
  if (!call.begin(kGetSig, self, args, nargs, kwnames, frame::Order::borrow_first) ||
      !frame::arg_str(call[0], call.name(0), key)) {
    return nullptr;
  }
  // A null entry covers a key that is denied, above clearance or not found, so the None returned
  // does not tell the caller which it was. The value is converted while call is still in scope,
  // since entry is only a pointer to something the core owns.
  const auto* entry = call.value().get(key);
  return entry == nullptr ? frame::none() : value_to_py(entry->value);
}

constexpr frame::Param kSetParams[] = {{"key"}, {"value"}};
constexpr frame::Signature kSetSig{"ContextScope.set()", kSetParams, 2};

// The Python value is converted in full before the scope is touched, so an unconvertible object
// raises and leaves any earlier value under the key as it was.
PyObject* set(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyContextScope, 2> call;
  std::string_view key;
  core::Value value;
  if (!call.begin(kSetSig, self, args, nargs, kwnames, frame::Order::borrow_first) ||
      !frame::arg_str(call[0], call.name(0), key) || !l3_py_to_json(call[1], value)) {
    return nullptr;
  }
  // The key is a view and is copied into a string the scope can keep; the converted value is
  // moved, as nothing here uses it again.
  auto stored = call.value().set(std::string(key), std::move(value));
  // The core may refuse the write, so the result has to be checked; ignoring it would report
  // success for a value that was not stored.
  if (!stored) return scope_error(stored.error());
  return frame::none();
}

// Shares kKeyParams with get, so renaming the keyword there changes both methods for Python
// callers.
constexpr frame::Signature kRemoveSig{"ContextScope.remove()", kKeyParams, 1};

PyObject* remove(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyContextScope, 1> call;
  std::string_view key;
  if (!call.begin(kRemoveSig, self, args, nargs, kwnames, frame::Order::borrow_first) ||
      !frame::arg_str(call[0], call.name(0), key)) {
    return nullptr;
  }
  // The core hands back what it removed, but only whether there was something is reported. If the
  // parent holds "a" = 1 and the child "a" = 2, removing "a" from the child returns True, and a
  // later get on the child can then give 1.
  return frame::boolean(call.value().remove(key).has_value());
}

// No parameters, yet the signature still goes through begin, so calls to this method are parsed in
// the same way as the others.
constexpr frame::Signature kKeysSig{"ContextScope.visible_keys()", {}, 0};

PyObject* visible_keys(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyContextScope> call;
  if (!call.begin(kKeysSig, self, args, nargs, kwnames, frame::Order::borrow_first)) return nullptr;
  return strings(call.value().visible_keys());
}

constexpr frame::Signature kSnapshotSig{"ContextScope.snapshot()", {}, 0};

// Copies the visible pairs into a new dict, so later writes to the scope do not show up in a dict
// already returned.
PyObject* snapshot(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyContextScope> call;
  if (!call.begin(kSnapshotSig, self, args, nargs, kwnames, frame::Order::borrow_first)) return nullptr;
  frame::Ref out = frame::Ref::steal(PyDict_New());
  if (!out) return nullptr;
  // The range-for keeps the result of snapshot() alive for the whole loop, so the key and value
  // references stay valid in every pass.
  for (const auto& [key, value] : call.value().snapshot()) {
    frame::Ref k = frame::Ref::steal(frame::str(key));
    frame::Ref v = frame::Ref::steal(value_to_py(value));
    // The dict takes its own references to both objects, so k and v release theirs at the end of
    // each pass. On any failure out drops the partial dict.
    if (!k || !v || PyDict_SetItem(out.get(), k.get(), v.get()) != 0) return nullptr;
  }
  return out.release();
}

constexpr frame::Param kMergeParams[] = {{"child"}};
constexpr frame::Signature kMergeSig{"ContextScope.merge_child_results()", kMergeParams, 1};

// A second merge of the same child copies its entries again: the core keeps
// no record of what it merged, and a caller may merge after further writes.
PyObject* merge_child_results(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyContextScope, 1> call;
  if (!call.begin(kMergeSig, self, args, nargs, kwnames, frame::Order::borrow_first)) return nullptr;
  // Keeps the child borrowed until the function returns, since the merge reads child->value in
  // place rather than from a copy.
  frame::SharedBorrow held;
  auto* child = PyContextScope::extract(call[0], call.name(0), held);
  if (child == nullptr) return nullptr;
  auto merged = call.value().merge_child_results(child->value);
  // On failure the core's message is raised and no MergeResult is made; on success the result is
  // moved into its own Python object, separate from both scopes.
  if (!merged) return scope_error(merged.error());
  return PyMergeResult::create(std::move(*merged));
}

PyObject* scope_id(PyObject* self) {
  return frame::read_shared<PyContextScope>(self, [](const ContextScope& s) { return frame::str(s.scope_id()); });
}
PyObject* owner_id(PyObject* self) {
  return frame::read_shared<PyContextScope>(self, [](const ContextScope& s) { return frame::str(s.owner_id()); });
}

// The count is taken from visible_keys, so it includes keys seen through the parent chain and not
// just local ones. Each repr builds that list only to measure it.
PyObject* scope_repr(PyObject* self) {
  return frame::read_shared<PyContextScope>(self, [](const ContextScope& s) {
    return frame::str("ContextScope(id=" + s.scope_id() + ", keys=" + std::to_string(s.visible_keys().size()) + ")");
  });
}

// Each entry uses the same signature constant that its function parses with, so the signature
// shown and the one enforced stay in step. Only root is registered as static, matching its unused
// first parameter.
PyMethodDef kScopeMethods[] = {
    frame::static_method<&root>("root", kRootSig,
                                "Creates a root scope with unrestricted projections.\n\nArgs:\n    owner_id: UUID "
                                "string of the scope owner."),
    frame::method<&create_child>("create_child", kChildSig,
                                 "Creates a child scope with the given read and write projections.\n\nArgs:\n    "
                                 "owner_id: UUID string for the child scope's owner.\n    read_projection: Read "
                                 "projection (must be subset of parent's).\n    write_projection: Optional write "
                                 "projection (defaults to same as read)."),
    frame::method<&get>("get", kGetSig,
                        "Gets a value by key, traversing the parent chain if needed.\n\nReturns None if the key is "
                        "denied by projection, above clearance, or not found."),
    frame::method<&set>("set", kSetSig,
                        "Sets a value by key.\n\nArgs:\n    key: The key to set.\n    value: The value (any "
                        "JSON-serializable Python object)."),
    frame::method<&remove>("remove", kRemoveSig,
                           "Removes a local value by key.\n\nOnly removes from local data. After removal, get() will "
                           "traverse to parent.\nReturns True if a value was removed, False otherwise."),
    frame::method<&visible_keys>("visible_keys", kKeysSig, "Returns a sorted list of all keys visible to this scope."),
    frame::method<&snapshot>("snapshot", kSnapshotSig, "Returns a snapshot of all visible key-value pairs as a dict."),
    frame::method<&merge_child_results>("merge_child_results", kMergeSig,
                                        "Merges a child scope's writes back into this scope.\n\nReturns a "
                                        "MergeResult describing what was merged, skipped, and conflicted."),
    frame::end_of_methods(),
};

PyGetSetDef kScopeGetSets[] = {
    frame::getter<&scope_id>("scope_id", "Returns the scope ID as a UUID string."),
    frame::getter<&owner_id>("owner_id", "Returns the owner ID as a UUID string."),
    frame::end_of_getsets(),
};

// There is no Py_tp_new entry: the scopes made in this code come from root and create_child.
PyType_Slot kScopeSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&scope_repr>)},
    {0, nullptr},
};

// Returns a fresh list at each access, as skipped_keys does, so repeated reads in a loop repeat
// the copying.
PyObject* merged_keys(PyObject* self) {
  return frame::read_shared<PyMergeResult>(self, [](const MergeResult& r) { return strings(r.merged_keys); });
}
PyObject* skipped_keys(PyObject* self) {
  return frame::read_shared<PyMergeResult>(self, [](const MergeResult& r) { return strings(r.skipped_keys); });
}
// Python gets only the number of conflicts, not the conflicts themselves.
PyObject* conflict_count(PyObject* self) {
  return frame::read_shared<PyMergeResult>(
      self, [](const MergeResult& r) { return PyLong_FromSize_t(r.conflicts.size()); });
}

// Gives sizes rather than key names: two merged keys, one skipped and no conflicts print as
// MergeResult(merged=2, skipped=1, conflicts=0).
PyObject* merge_repr(PyObject* self) {
  return frame::read_shared<PyMergeResult>(self, [](const MergeResult& r) {
    return frame::str("MergeResult(merged=" + std::to_string(r.merged_keys.size()) +
                      ", skipped=" + std::to_string(r.skipped_keys.size()) +
                      ", conflicts=" + std::to_string(r.conflicts.size()) + ")");
  });
}

PyGetSetDef kMergeGetSets[] = {
    frame::getter<&merged_keys>("merged_keys", "Keys successfully merged into the parent."),
    frame::getter<&skipped_keys>("skipped_keys", "Keys the child wrote but that were outside its write_projection."),
    frame::getter<&conflict_count>("conflict_count", "Number of conflicts resolved during the merge."),
    frame::end_of_getsets(),
};

PyType_Slot kMergeSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&merge_repr>)},
    {0, nullptr},
};

}  // namespace

// Unlike MergeResult below, this class fills all three table positions: methods, getters, slots.
frame::ClassSpec ContextScopeClass::spec() {
  return {"builtins.ContextScope",
          "Hierarchical key-value scope with projection and classification-based access control.\n\n"
          "Scopes form a parent-child tree. Reads traverse the parent chain; writes are local.\n\n"
          "Every value set from Python is classified Restricted. A write projection wider than\n"
          "the read projection lets a scope write keys it cannot read back, and merging the\n"
          "same child twice copies its entries again.\n\n"
          "Example:\n"
          "    root = ContextScope.root(str(uuid.uuid4()))\n"
          "    root.set(\"user.name\", \"Alice\")\n"
          "    assert root.get(\"user.name\") == \"Alice\"\n"
          "    child = root.create_child(str(uuid.uuid4()), ScopeProjection([\"user.*\"]))\n"
          "    assert child.get(\"user.name\") == \"Alice\"",
          kScopeMethods, kScopeGetSets, kScopeSlots};
}

frame::ClassSpec MergeResultClass::spec() {
  return {"builtins.MergeResult", "Result of merging a child scope's writes into its parent.", nullptr,
          kMergeGetSets, kMergeSlots};
}

}  // namespace quorvel::python

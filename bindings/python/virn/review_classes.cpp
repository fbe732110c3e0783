// VirnHeldAction, VirnMemoryHeldActionStore, VirnGradientZone and
// VirnEnforcementMode: the human-review side of governance and its two small
// enumerations.
#include <memory>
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

// ---------------------------------------------------------------------------
// VirnHeldAction

using Held = gov::HeldAction;

// Fixes the class argument of read_shared for the getters below, so that each gives only a
// function from the held action to a new Python object. A nullptr result is handed on unchanged,
// with the exception already set.
template <class F>
PyObject* read_held(PyObject* self, F f) {
  return read_shared<PyVirnHeldAction>(self, f);
}
// Converted as unsigned, so an ID above 2^63 - 1 stays positive in Python and can be passed back
// to VirnMemoryHeldActionStore.get(), which reads its argument as an unsigned 64-bit number too.
PyObject* held_id(PyObject* self) {
  return read_held(self, [](const Held& h) { return PyLong_FromUnsignedLongLong(h.action_id); });
}
PyObject* held_role(PyObject* self) {
  return read_held(self, [](const Held& h) { return str(h.role_address); });
}
PyObject* held_action(PyObject* self) {
  return read_held(self, [](const Held& h) { return str(h.action); });
}
PyObject* held_context(PyObject* self) {
  return read_held(self, [](const Held& h) { return context_dict(h.context); });
}
// The verdict is stored as a C++ value and wrapped when it is read, so the held action itself
// keeps no reference to a Python object.
PyObject* held_verdict(PyObject* self) {
  return read_held(self, [](const Held& h) { return PyVirnGovernanceVerdict::create(h.original_verdict); });
}
// Wrapped on reading, like the verdict. VirnApprovalState defines no comparison, so callers should
// test `state.is_pending` or `state.name` rather than compare two states with ==.
PyObject* held_state(PyObject* self) {
  return read_held(self, [](const Held& h) { return PyVirnApprovalState::create(h.state); });
}
PyObject* held_created_at(PyObject* self) {
  return read_held(self, [](const Held& h) { return instant(h.created_at); });
}
// An absent source becomes None, which keeps it apart from a source that was declared as empty
// text.
PyObject* held_data_source(PyObject* self) {
  return read_held(self, [](const Held& h) { return frame::optional_str(h.data_source); });
}
// Gives, for example, VirnHeldAction(id=7, action='read', role='D1-R1', state='pending'). Action
// and role are copied in as they are, so the text is for people to read and not for parsing.
PyObject* held_repr(PyObject* self) {
  return read_held(self, [](const Held& h) {
    return str("VirnHeldAction(id=" + std::to_string(h.action_id) + ", action='" + h.action + "', role='" +
               h.role_address + "', state='" + approval_state_name(h.state) + "')");
  });
}

// The descriptors Python makes from this table point into it, so it must live as long as the type
// does; the closing entry marks where reading stops.
PyGetSetDef kHeldGetSets[] = {
    frame::getter<&held_id>("action_id", nullptr),
    frame::getter<&held_role>("role_address", nullptr),
    frame::getter<&held_action>("action", nullptr),
    frame::getter<&held_context>("context", nullptr),
    frame::getter<&held_verdict>("original_verdict", nullptr),
    frame::getter<&held_state>("state", nullptr),
    frame::getter<&held_created_at>("created_at", nullptr),
    frame::getter<&held_data_source>(
        "data_source",
        "The data source the action declared when it was held, or None.\n\nShown because an approver must see "
        "which resource they are approving access to, including one on the envelope's deny-list, exactly when "
        "they most need to refuse; the engine binds it on the held path under its data-access resource detail "
        "key. None means no source was declared, which is not \"no restriction\" (see verify_action's note on "
        "the deny-list asymmetry)."),
    frame::end_of_getsets(),
};
// There is no Py_tp_new slot, unlike the store below: instances come from C++ through create(), as
// in store_get and store_list. The {0, nullptr} entry ends the slot list.
PyType_Slot kHeldSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&held_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnMemoryHeldActionStore

constexpr frame::Signature kStoreNewSig{"VirnMemoryHeldActionStore.__new__()", {}, 0};
// The parameter name is also the keyword callers may use, get(action_id=7), and the name that
// conversion errors receive through call.name(0).
constexpr frame::Param kActionIdParams[] = {{"action_id"}};
constexpr frame::Signature kStoreGetSig{"VirnMemoryHeldActionStore.get()", kActionIdParams, 1};
constexpr frame::Signature kStoreListPendingSig{"VirnMemoryHeldActionStore.list_pending()", {}, 0};
constexpr frame::Signature kStoreListAllSig{"VirnMemoryHeldActionStore.list_all()", {}, 0};

using StoreCall = frame::MethodCall<PyVirnMemoryHeldActionStore, 1>;

// Returns nullptr so that a caller can raise and leave in one return statement. Store failures
// thus surface as RuntimeError, apart from the argument errors raised before the store is asked.
PyObject* raise_store_error(const gov::StoreError& error) {
  frame::raise(PyExc_RuntimeError, error.message());
  return nullptr;
}

// Parsing against an empty signature is what refuses stray arguments. Each call makes a separate
// store behind a shared_ptr, and create_in is given the type that was called rather than a fixed
// one.
PyObject* store_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kStoreNewSig, args, nargs, kwnames)) return nullptr;
  return PyVirnMemoryHeldActionStore::create_in(type, std::make_shared<gov::MemoryHeldActionStore>());
}

// The lookup has two layers: the outer result says whether the store could answer, the inner one
// whether the ID is known. A failed lookup raises RuntimeError, while an unknown ID is an ordinary
// answer and gives None.
PyObject* store_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  StoreCall call;
  std::uint64_t id = 0;
  // begin() has to succeed before call[0] is read, and || keeps that order. An ID of -1 stops here
  // with OverflowError, so the store never sees it.
  if (!call.begin(kStoreGetSig, self, args, nargs, kwnames) || !frame::arg_u64(call[0], call.name(0), id)) {
    return nullptr;
  }
  auto found = call.value()->get_held_action(id);
  if (!found) return raise_store_error(found.error());
  // The first * opens the result and the second the optional inside it. `found` is local to this
  // call, so its action can be moved into the new Python object.
  return *found ? PyVirnHeldAction::create(std::move(**found)) : frame::none();
}

// Common body of list_pending and list_all. The signature comes in as an argument so that a wrong
// call is reported under the name the caller used; the filtering is left to the store, and the
// order it returns is kept.
PyObject* store_list(PyObject* self, const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, bool pending_only) {
  StoreCall call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  auto listed = call.value()->list_held_actions(pending_only);
  if (!listed) return raise_store_error(listed.error());
  return frame::list_of_new<PyVirnHeldAction>(std::move(*listed));
}
PyObject* store_list_pending(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return store_list(self, kStoreListPendingSig, args, nargs, kwnames, true);
}
PyObject* store_list_all(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return store_list(self, kStoreListAllSig, args, nargs, kwnames, false);
}

// Counts by listing with pending_only false, so resolved actions are included: two pending and one
// approved give actions=3. A listing that fails is shown as 0 and raises nothing from the store.
// The cost grows with the number of actions held.
PyObject* store_repr(PyObject* self) {
  return read_shared<PyVirnMemoryHeldActionStore>(self, [](const std::shared_ptr<gov::MemoryHeldActionStore>& s) {
    auto listed = s->list_held_actions(false);
    return str("VirnMemoryHeldActionStore(actions=" + std::to_string(listed ? listed->size() : 0) + ")");
  });
}

PyMethodDef kStoreMethods[] = {
    frame::method<&store_get>("get", kStoreGetSig,
                              "The held action with this ID, as a copy, or None.\n\nRaises:\n    OverflowError: "
                              "action_id is negative or beyond 64 bits.\n    TypeError: action_id is not an integer."),
    frame::method<&store_list_pending>("list_pending", kStoreListPendingSig,
                                       "Copies of the pending held actions, in ascending ID order."),
    frame::method<&store_list_all>("list_all", kStoreListAllSig,
                                   "Copies of all held actions, pending and resolved, in ascending ID order."),
    frame::end_of_methods(),
};
PyType_Slot kStoreSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&store_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&store_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnGradientZone

using Zone = gov::GradientZone;

// Shared by the constructors of VirnGradientZone and VirnEnforcementMode; renaming the parameter
// changes the keyword of both.
constexpr frame::Param kNameParams[] = {{"name"}};
constexpr frame::Signature kZoneNewSig{"VirnGradientZone.__new__()", kNameParams, 1};

// Lowers the text and compares it with each zone's own word, so "HELD" becomes "held" and gives
// Zone::Held. Since zone_name returns that same word, VirnGradientZone(z.name) gives back the same
// zone.
PyObject* zone_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view name;
  if (!a.parse(kZoneNewSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), name)) return nullptr;
  // The lowered text is a separate string; `name` keeps the caller's spelling for the error
  // message.
  const std::string folded = common::unicode_lower(name);
  for (const Zone z : {Zone::AutoApproved, Zone::Flagged, Zone::Held, Zone::Blocked}) {
    if (folded == gov::zone_text(z)) return PyVirnGradientZone::create_in(type, z);
  }
  // "AutoApproved" lowers to "autoapproved", which lacks the underscore of "auto_approved" and so
  // misses in the loop. This is the one extra spelling; the other zones are single words and need
  // none.
  if (folded == "autoapproved") return PyVirnGradientZone::create_in(type, Zone::AutoApproved);
  frame::raise(PyExc_ValueError,
               "unknown gradient zone: '" + std::string(name) + "' (expected: auto_approved, flagged, held, blocked)");
  return nullptr;
}
PyObject* zone_name(PyObject* self) {
  return read_shared<PyVirnGradientZone>(self, [](Zone z) { return str(gov::zone_text(z)); });
}
// Severity is the enumerator's numeric value, so Held reads as 2. Reordering gov::GradientZone
// would change the numbers Python programs compare.
PyObject* zone_severity(PyObject* self) {
  return read_shared<PyVirnGradientZone>(self, [](Zone z) { return PyLong_FromLong(static_cast<long>(z)); });
}
// Asks gov::zone_allows instead of comparing severities here, which leaves the rule on what may
// proceed in one place.
PyObject* zone_is_allowed(PyObject* self) {
  return read_shared<PyVirnGradientZone>(self, [](Zone z) { return frame::boolean(gov::zone_allows(z)); });
}
// Zone::Held gives VirnGradientZone('held', severity=2).
PyObject* zone_repr(PyObject* self) {
  return read_shared<PyVirnGradientZone>(self, [](Zone z) {
    return str("VirnGradientZone('" + std::string(gov::zone_text(z)) +
               "', severity=" + std::to_string(static_cast<int>(z)) + ")");
  });
}

PyGetSetDef kZoneGetSets[] = {
    frame::getter<&zone_name>("name", nullptr),
    frame::getter<&zone_severity>("severity", nullptr),
    frame::getter<&zone_is_allowed>("is_allowed", nullptr),
    frame::end_of_getsets(),
};
// str() reuses the `name` getter, so the two cannot drift apart. With no comparison slot, two
// zones built from the same name are not equal.
PyType_Slot kZoneSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&zone_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&zone_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&zone_name>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnEnforcementMode

using Mode = gov::EnforcementMode;

constexpr frame::Signature kModeNewSig{"VirnEnforcementMode.__new__()", kNameParams, 1};

// The one source of the mode words: parsing, `name` and repr all use it. The switch has no
// default, which lets a compiler warn about an enumerator left out; Disabled falls to the last
// return so that the function ends with a value on each path.
const char* mode_text(Mode m) noexcept {
  switch (m) {
    case Mode::Enforce: return "enforce";
    case Mode::Audit: return "audit";
    case Mode::Disabled: break;
  }
  return "disabled";
}

// Follows zone_new but has no second spellings: "Audit" lowers to "audit" and gives Mode::Audit,
// while "off" matches nothing and raises ValueError quoting "off".
PyObject* mode_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view name;
  if (!a.parse(kModeNewSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), name)) return nullptr;
  const std::string folded = common::unicode_lower(name);
  // Written out by hand, so a new mode must be added here, in mode_text and in the message below;
  // otherwise it could not be built from its name.
  for (const Mode m : {Mode::Enforce, Mode::Audit, Mode::Disabled}) {
    if (folded == mode_text(m)) return PyVirnEnforcementMode::create_in(type, m);
  }
  frame::raise(PyExc_ValueError,
               "enforcement mode must be 'enforce', 'audit', or 'disabled', got '" + std::string(name) + "'");
  return nullptr;
}
PyObject* mode_name(PyObject* self) {
  return read_shared<PyVirnEnforcementMode>(self, [](Mode m) { return str(mode_text(m)); });
}
// Audit and Disabled both answer False, so this alone does not tell them apart; `name` does.
PyObject* mode_is_binding(PyObject* self) {
  return read_shared<PyVirnEnforcementMode>(self, [](Mode m) { return frame::boolean(m == Mode::Enforce); });
}
PyObject* mode_repr(PyObject* self) {
  return read_shared<PyVirnEnforcementMode>(
      self, [](Mode m) { return str("VirnEnforcementMode('" + std::string(mode_text(m)) + "')"); });
}

PyGetSetDef kModeGetSets[] = {
    frame::getter<&mode_name>("name", nullptr),
    frame::getter<&mode_is_binding>("is_binding", "Whether verdicts are binding (only in enforce mode)."),
    frame::end_of_getsets(),
};
PyType_Slot kModeSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&mode_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&mode_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&mode_name>)},
    {0, nullptr},
};

}  // namespace

// The part before the last dot becomes the class's __module__. The two tables are methods, then
// getters; this class has only getters, hence the nullptr. Its text is a plain literal because
// there is no constructor signature to put into it.
frame::ClassSpec VirnHeldActionClass::spec() {
  return {"builtins.VirnHeldAction",
          "A governance held action awaiting or past human review.\n\nA snapshot: its state does not follow "
          "later approvals or rejections, and its context dict has no key order.",
          nullptr, kHeldGetSets, kHeldSlots};
}

// The text is composed from the constructor's signature on the first call and kept in a static, so
// the returned pointer stays valid after spec() ends. This class has methods and no getters, the
// reverse of VirnHeldAction.
frame::ClassSpec VirnMemoryHeldActionStoreClass::spec() {
  static const char* const doc = frame::class_doc(
      "VirnMemoryHeldActionStore", kStoreNewSig,
      "A thread-safe in-memory store of held actions, keyed by action ID.\n\nIts record map is guarded by a "
      "reader-writer lock. It offers lookups and listings only: the engine keeps and resolves its own held "
      "actions, so a store made here stays empty.");
  return {"builtins.VirnMemoryHeldActionStore", doc, kStoreMethods, nullptr, kStoreSlots};
}

frame::ClassSpec VirnGradientZoneClass::spec() {
  static const char* const doc = frame::class_doc(
      "VirnGradientZone", kZoneNewSig,
      "Four-zone governance verification gradient: ``auto_approved`` (0), ``flagged`` (1), ``held`` (2), "
      "``blocked`` (3).\n\nThe name is read in any case (\"AutoApproved\" too); zones compare by identity, so "
      "compare their name or severity.");
  return {"builtins.VirnGradientZone", doc, nullptr, kZoneGetSets, kZoneSlots};
}

frame::ClassSpec VirnEnforcementModeClass::spec() {
  static const char* const doc =
      frame::class_doc("VirnEnforcementMode", kModeNewSig,
                       "Governance enforcement mode: \"enforce\", \"audit\" or \"disabled\" (in any case).");
  return {"builtins.VirnEnforcementMode", doc, nullptr, kModeGetSets, kModeSlots};
}

}  // namespace quorvel::python::virn

// AuditEventType, AuditEntry and ChainVerificationResult: read-only values
// handed out by AuditLog.
#include <array>
#include <string>

#include "audit/audit_classes.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {
namespace {

using frame::read_shared;
using frame::Ref;
using EventKind = stores::AuditEventType::Kind;
using StatusKind = stores::ChainVerificationStatus::Kind;

// ---------------------------------------------------------------------------
// AuditEventType

constexpr std::array kNamedKinds = {
    EventKind::WorkflowStarted, EventKind::WorkflowCompleted, EventKind::WorkflowFailed, EventKind::NodeStarted,
    EventKind::NodeCompleted,   EventKind::NodeFailed,        EventKind::AccessGranted,  EventKind::AccessDenied,
    EventKind::ConfigChanged,   EventKind::ResourceCreated,   EventKind::ResourceDeleted,
};

// Both signatures below share this list, so renaming the parameter changes the keyword accepted by
// the constructor and by custom() alike.
constexpr frame::Param kNameParams[] = {{"name"}};
constexpr frame::Signature kEventTypeNewSig{"AuditEventType.__new__()", kNameParams, 1};
constexpr frame::Signature kCustomSig{"custom()", kNameParams, 1};

// Turns a name into a built-in type when it matches exactly, case included, and into a custom type
// otherwise. "AccessDenied" gives the built-in kind, while "accessdenied" matches nothing and
// becomes a custom type carrying that text. A misspelt name therefore raises no error.
PyObject* event_type_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view name;
  if (!a.parse(kEventTypeNewSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), name)) {
    return nullptr;
  }
  // A linear scan over kNamedKinds, so a kind left out of that array cannot be reached from Python
  // by name: its own name would fall through to the custom case.
  for (EventKind kind : kNamedKinds) {
    // Creation goes through `type`, the class Python is asked to instantiate, which custom() below
    // has no counterpart for.
    if (stores::kind_name(kind) == name) return PyAuditEventType::create_in(type, stores::AuditEventType(kind));
  }
  // The view is turned into an owned string because the custom type must keep its text after the
  // arguments are gone.
  return PyAuditEventType::create_in(type, stores::AuditEventType::custom(std::string(name)));
}

// Skips the kNamedKinds lookup that the constructor makes. This is how a caller gets a custom type
// whose text is "AccessDenied", since the constructor would return the built-in type for it.
PyObject* event_type_custom(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view name;
  if (!a.parse(kCustomSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), name)) return nullptr;
  return PyAuditEventType::create(stores::AuditEventType::custom(std::string(name)));
}

// Serves both the `name` attribute and str(), so the two give the same text.
PyObject* event_type_name(PyObject* self) {
  return read_shared<PyAuditEventType>(self, [](const stores::AuditEventType& t) { return frame::str(t.to_string()); });
}

// Wraps the display text, so a custom type nests its parentheses: my_event prints as
// AuditEventType(Custom(my_event)).
PyObject* event_type_repr(PyObject* self) {
  return read_shared<PyAuditEventType>(
      self, [](const stores::AuditEventType& t) { return frame::str("AuditEventType(" + t.to_string() + ")"); });
}

PyMethodDef kEventTypeMethods[] = {
    frame::static_method<&event_type_custom>(
        "custom", kCustomSig, "A custom event type carrying `name`, even when `name` is a built-in type's name."),
    frame::end_of_methods(),
};
PyGetSetDef kEventTypeGetSets[] = {
    frame::getter<&event_type_name>("name", "The display text, such as \"AccessDenied\" or \"Custom(my_event)\"."),
    frame::end_of_getsets(),
};
// Objects compare by value but hash() raises TypeError, so they cannot be dict keys or set
// members. Code that groups by type has to use the `name` text as its key.
PyType_Slot kEventTypeSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&event_type_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&event_type_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&event_type_name>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyAuditEventType>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// AuditEntry

template <class F>
PyObject* entry_read(PyObject* self, F f) {
  // Names the wrapped class once, so a getter supplies only the conversion of its field. As for
  // any Python getter, f must return a new reference, or null with an exception set.
  return read_shared<PyAuditEntry>(self, f);
}

PyObject* entry_seq(PyObject* self) {
  // The unsigned conversion keeps sequence numbers of 2^63 and above from turning negative.
  return entry_read(self, [](const stores::AuditEntry& e) { return PyLong_FromUnsignedLongLong(e.seq); });
}
PyObject* entry_prev_hash(PyObject* self) {
  return entry_read(self, [](const stores::AuditEntry& e) { return frame::str(e.prev_hash); });
}
PyObject* entry_timestamp(PyObject* self) {
  return entry_read(self, [](const stores::AuditEntry& e) { return frame::str(e.timestamp.to_rfc3339_offset()); });
}
PyObject* entry_event_type(PyObject* self) {
  // The type is wrapped on reading, and the entry holds no Python object for it. Callers should
  // compare with == and not rely on identity.
  return entry_read(self, [](const stores::AuditEntry& e) { return PyAuditEventType::create(e.event_type); });
}
PyObject* entry_actor(PyObject* self) {
  return entry_read(self, [](const stores::AuditEntry& e) { return frame::str(e.actor); });
}
PyObject* entry_action(PyObject* self) {
  return entry_read(self, [](const stores::AuditEntry& e) { return frame::str(e.action); });
}
PyObject* entry_resource(PyObject* self) {
  return entry_read(self, [](const stores::AuditEntry& e) { return frame::str(e.resource); });
}
PyObject* entry_outcome(PyObject* self) {
  return entry_read(self, [](const stores::AuditEntry& e) { return frame::str(e.outcome); });
}
// Builds the dict from the stored pairs on each read, so changes a caller makes to it do not reach
// the entry.
PyObject* entry_metadata(PyObject* self) {
  return entry_read(self, [](const stores::AuditEntry& e) -> PyObject* {
    // Ref owns the dict while it is being filled, so an early return also frees a half-built one.
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [key, value] : e.metadata) {
      Ref k = Ref::steal(frame::str(key));
      // The value is converted only if the key was, so no Python call is made with an exception
      // already pending. It also means that testing v alone below covers a failure of either.
      Ref v = Ref::steal(k ? frame::str(value) : nullptr);
      // PyDict_SetItem takes its own references to key and value, unlike the list and tuple
      // setters that steal them, so k and v must still drop theirs at the end of each turn.
      if (!v || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return nullptr;
    }
    // Hands the reference to the caller; returning get() instead would let the destructor free the
    // dict being returned.
    return dict.release();
  });
}
PyObject* entry_hash(PyObject* self) {
  return entry_read(self, [](const stores::AuditEntry& e) { return frame::str(e.hash); });
}
// Gives, for example, AuditEntry(seq=3, type=AccessDenied, actor=alice, resource=db). Actor and
// resource go in unquoted and unescaped, so the text is for reading and not for parsing.
PyObject* entry_repr(PyObject* self) {
  return entry_read(self, [](const stores::AuditEntry& e) {
    return frame::str("AuditEntry(seq=" + std::to_string(e.seq) + ", type=" + e.event_type.to_string() +
                      ", actor=" + e.actor + ", resource=" + e.resource + ")");
  });
}

PyGetSetDef kEntryGetSets[] = {
    frame::getter<&entry_seq>("sequence_number", "Position in the chain when appended: 0, 1, 2, ..."),
    frame::getter<&entry_prev_hash>("prev_hash", "Hash of the entry appended before this one (\"\" for the first)."),
    frame::getter<&entry_timestamp>("timestamp", "When the entry was appended, RFC 3339 in UTC (\"+00:00\")."),
    frame::getter<&entry_event_type>("event_type", "The event type."),
    frame::getter<&entry_actor>("actor", "Who caused the event (user, service, agent)."),
    frame::getter<&entry_action>("action", "Human-readable description of the action."),
    frame::getter<&entry_resource>("resource", "Identifier of the affected resource."),
    frame::getter<&entry_outcome>("outcome", "Outcome of the action, e.g. \"success\", \"failure\", \"denied\"."),
    frame::getter<&entry_metadata>("metadata", "Additional key-value pairs, as a new dict in key order."),
    frame::getter<&entry_hash>("hash", "SHA-256 of the entry's fields and prev_hash, 64 lowercase hex digits."),
    frame::end_of_getsets(),
};
PyType_Slot kEntrySlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&entry_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ChainVerificationResult

template <class F>
PyObject* result_read(PyObject* self, F f) {
  // Plays the part of entry_read for verdicts; result_bool cannot use it because it has to return
  // an int.
  return read_shared<PyChainVerificationResult>(self, f);
}

// Derived from the kind and not from is_valid(), so a failed walk and an empty log stay
// distinguishable.
PyObject* result_status(PyObject* self) {
  return result_read(self,
                     [](const stores::ChainVerificationStatus& s) { return frame::str(stores::status_name(s.kind())); });
}
// False covers two cases, a failed walk and no walk at all; is_not_determined separates them.
PyObject* result_is_verified(PyObject* self) {
  return result_read(self, [](const stores::ChainVerificationStatus& s) { return frame::boolean(s.is_valid()); });
}
PyObject* result_is_not_determined(PyObject* self) {
  return result_read(self, [](const stores::ChainVerificationStatus& s) {
    return frame::boolean(s.kind() == StatusKind::NotDetermined);
  });
}
// None and 0 mean different things: a walk that fails at the very first entry has checked 0
// entries, whereas an empty log gives None. The kind is tested first, so the count is read only
// after a walk.
PyObject* result_entries_checked(PyObject* self) {
  return result_read(self, [](const stores::ChainVerificationStatus& s) {
    return s.kind() == StatusKind::NotDetermined ? frame::none() : PyLong_FromUnsignedLongLong(s.entries_checked());
  });
}
// Position 0 is a real answer, the first entry of the chain. Callers must therefore test for None
// and not for truth, because 0 is false in Python.
PyObject* result_first_invalid(PyObject* self) {
  return result_read(self, [](const stores::ChainVerificationStatus& s) {
    return s.kind() == StatusKind::Failed ? PyLong_FromUnsignedLongLong(s.first_invalid_sequence()) : frame::none();
  });
}
PyObject* result_error_message(PyObject* self) {
  return result_read(self, [](const stores::ChainVerificationStatus& s) {
    return s.kind() == StatusKind::Failed ? frame::str(s.error_message()) : frame::none();
  });
}
// The count appears only when there was a walk: ChainVerificationResult(status=verified,
// entries_checked=5), but ChainVerificationResult(status=not_determined).
PyObject* result_repr(PyObject* self) {
  return result_read(self, [](const stores::ChainVerificationStatus& s) {
    std::string out = "ChainVerificationResult(status=" + std::string(stores::status_name(s.kind()));
    if (s.kind() != StatusKind::NotDetermined) out += ", entries_checked=" + std::to_string(s.entries_checked());
    out += ')';
    return frame::str(out);
  });
}

// Backs bool(result). The slot returns 1, 0 or, with an exception set, -1, so an empty log is
// falsy just like a broken chain.
int result_bool(PyObject* self) noexcept {
  // Python calls this slot from C and the function is noexcept, so a C++ exception must not get
  // out of it. The -1 passed here is the slot's error value.
  return frame::guarded<int>(-1, [&]() -> int {
    frame::SharedBorrow b;
    // The borrow is taken before the value is read and lasts until the lambda returns. When it is
    // refused the call fails and does not answer False.
    if (!b.take(PyChainVerificationResult::of(self)->borrow)) return -1;
    return PyChainVerificationResult::of(self)->value.is_valid() ? 1 : 0;
  });
}

PyGetSetDef kResultGetSets[] = {
    frame::getter<&result_status>("status", "\"verified\", \"failed\" or \"not_determined\"."),
    frame::getter<&result_is_verified>("is_verified", "True only when every entry of the walk held."),
    frame::getter<&result_is_not_determined>("is_not_determined",
                                             "True when nothing was walked (the log was empty)."),
    frame::getter<&result_entries_checked>(
        "entries_checked", "Entries that held (before the failing one, when failed); None when not determined."),
    frame::getter<&result_first_invalid>("first_invalid_sequence",
                                         "Position at which the walk failed; None unless failed."),
    frame::getter<&result_error_message>("error_message", "What failed; None unless failed."),
    frame::end_of_getsets(),
};
PyType_Slot kResultSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&result_repr>)},
    {Py_nb_bool, reinterpret_cast<void*>(&result_bool)},
    {0, nullptr},
};

}  // namespace

// Python splits the name at its last dot, so __module__ reads "builtins". The type keeps pointing
// at the method and getter tables after it is created, so they must remain static arrays and never
// become locals.
frame::ClassSpec AuditEventTypeClass::spec() {
  return {"builtins.AuditEventType",
          frame::class_doc(
              "AuditEventType", kEventTypeNewSig,
              "Classification of an audit entry.\n\nA built-in type when `name` is exactly one of WorkflowStarted, "
              "WorkflowCompleted,\nWorkflowFailed, NodeStarted, NodeCompleted, NodeFailed, "
              "AccessGranted,\nAccessDenied, ConfigChanged, ResourceCreated or ResourceDeleted; any other\nname gives "
              "a custom type, shown as Custom(name). A custom type never\nequals a built-in one."),
          kEventTypeMethods, kEventTypeGetSets, kEventTypeSlots};
}

// The null stands where the AuditEventType spec has its method table: an entry offers attributes
// only.
frame::ClassSpec AuditEntryClass::spec() {
  return {"builtins.AuditEntry",
          "One entry of an AuditLog.\n\nThis class is read-only -- entries are created by ``AuditLog.append()``.",
          nullptr, kEntryGetSets, kEntrySlots};
}

frame::ClassSpec ChainVerificationResultClass::spec() {
  return {"builtins.ChainVerificationResult",
          "Verdict of a walk over the audit log's hash chain.\n\nThere is no `valid` attribute: an empty log yields "
          "the status\n\"not_determined\", which a Boolean cannot tell apart from a chain that was\nwalked and held. "
          "Use `is_verified`, and handle `is_not_determined` explicitly.\nThe truth value equals `is_verified`.",
          nullptr, kResultGetSets, kResultSlots};
}

}  // namespace quorvel::python

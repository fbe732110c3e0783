// OrchAuditTrail, OrchAuditRecord and OrchAuditEventType: the append-only
// trail of governance events.
#include <array>
#include <string>

#include "core/value/json_parser.hpp"
#include "core/value/json_writer.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "orchestration/orch_frame.hpp"
#include "orchestration/orchestration_classes.hpp"

namespace quorvel::python::orchestration {
namespace {

using frame::read_shared;
using frame::str;
using gov::GovernanceAuditEventType;
using gov::GovernanceAuditRecord;

// ---------------------------------------------------------------------------
// OrchAuditEventType

constexpr std::array<std::string_view, 12> kEventNames{
    "agent_spawned",       "agent_terminated",     "plan_created",    "plan_modified",
    "cascade_triggered",   "bypass_approved",      "bypass_rejected", "escalation_raised",
    "clearance_violation", "dereliction_detected", "budget_warning",  "governance_decision"};

constexpr frame::Param kTypeParams[] = {{"variant"}};
// type_new parses its arguments against this signature and spec() hands the same one to class_doc,
// so a parameter change is made here once for both.
constexpr frame::Signature kTypeSig{"OrchAuditEventType.__new__()", kTypeParams, 1};

// The variant text becomes an enum value by its position in kEventNames: "plan_created" stands at
// index 2 and so becomes the enumerator whose value is 2. The names must therefore stay in the
// order of the enumerators; a name inserted in the middle would shift the ones after it.
PyObject* type_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view variant;
  // a[0] may be read once parse has succeeded, which the short-circuit order ensures. A nullptr
  // result tells CPython that an exception is pending.
  if (!a.parse(kTypeSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), variant)) return nullptr;
  const auto index = parse_variant(OrchEnum::AuditEventType, variant, kEventNames);
  if (!index) return nullptr;
  return PyOrchAuditEventType::create_in(type, static_cast<GovernanceAuditEventType>(*index));
}

// The way back from value to text goes through gov::audit_event_name, not through kEventNames, so
// renaming a variant means changing both.
PyObject* type_name(PyObject* self) {
  return read_shared<PyOrchAuditEventType>(self,
                                           [](GovernanceAuditEventType t) { return str(gov::audit_event_name(t)); });
}
PyObject* type_repr(PyObject* self) {
  return read_shared<PyOrchAuditEventType>(self, [](GovernanceAuditEventType t) {
    return str("OrchAuditEventType('" + std::string(gov::audit_event_name(t)) + "')");
  });
}

// CPython walks this array until it meets the closing entry, so new getters go above it.
PyGetSetDef kTypeGetSets[] = {
    frame::getter<&type_name>("name", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kTypeSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&type_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&type_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchAuditRecord

PyObject* record_id(PyObject* self) {
  return read_shared<PyOrchAuditRecord>(self, [](const GovernanceAuditRecord& r) { return str(r.id); });
}
// Formatted by instant_text, the helper that the budget snapshot and event timestamps also use, so
// timestamps read alike across these classes.
PyObject* record_timestamp(PyObject* self) {
  return read_shared<PyOrchAuditRecord>(self, [](const GovernanceAuditRecord& r) { return instant_text(r.timestamp); });
}
// A record need not belong to an agent, hence optional_str where id and action use plain str.
PyObject* record_agent_id(PyObject* self) {
  return read_shared<PyOrchAuditRecord>(self,
                                        [](const GovernanceAuditRecord& r) { return frame::optional_str(r.agent_id); });
}
PyObject* record_action(PyObject* self) {
  return read_shared<PyOrchAuditRecord>(self, [](const GovernanceAuditRecord& r) { return str(r.action); });
}
PyObject* record_trace_id(PyObject* self) {
  return read_shared<PyOrchAuditRecord>(
      self, [](const GovernanceAuditRecord& r) { return frame::optional_str(r.reasoning_trace_id); });
}
// The record holds a parsed JSON value, not the text that was given to record(). Each read writes
// it out again, so spacing need not match what the caller passed in.
PyObject* record_context(PyObject* self) {
  return read_shared<PyOrchAuditRecord>(
      self, [](const GovernanceAuditRecord& r) { return str(core::json::write(r.context)); });
}
// The id is printed bare and the action in single quotes. Quotes inside the action are not
// escaped, so the result is for reading and not for parsing back.
PyObject* record_repr(PyObject* self) {
  return read_shared<PyOrchAuditRecord>(self, [](const GovernanceAuditRecord& r) {
    return str("OrchAuditRecord(id=" + r.id + ", action='" + r.action + "')");
  });
}

PyGetSetDef kRecordGetSets[] = {
    frame::getter<&record_id>("id", nullptr),
    frame::getter<&record_timestamp>("timestamp", nullptr),
    frame::getter<&record_agent_id>("agent_id", nullptr),
    frame::getter<&record_action>("action", nullptr),
    frame::getter<&record_trace_id>("reasoning_trace_id", nullptr),
    frame::getter<&record_context>("context", nullptr),
    frame::end_of_getsets(),
};
// There is no Py_tp_new entry here: record objects come from trail_record and from the lists built
// by trail_records and trail_for_agent.
PyType_Slot kRecordSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&record_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchAuditTrail

using Trail = PyOrchAuditTrail;

constexpr frame::Signature kTrailSig{"OrchAuditTrail.__new__()", {}, 0};

constexpr frame::Param kRecordParams[] = {
    {"event_type"}, {"action"}, {"context_json", false, "\"{}\""}, {"agent_id", false}};
// The count must agree with the entries of kRecordParams and with the 4 in trail_record's
// MethodCall. The default text for context_json in that table is what the signature shows; the
// value really used is the initial context_text in trail_record, so the two change together.
constexpr frame::Signature kRecordSig{"OrchAuditTrail.record()", kRecordParams, 4};

// The arguments are checked in stages and the trail is touched in the last statement alone. A
// wrong event type, a malformed UUID or invalid JSON therefore raises and leaves the trail as it
// was.
PyObject* trail_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Trail, 4> call;
  if (!call.begin(kRecordSig, self, args, nargs, kwnames)) return nullptr;
  // Declared outside the extract call so that it lives until the function returns: type points
  // into the Python object and is read again in the final statement.
  frame::SharedBorrow type_borrow;
  auto* type = PyOrchAuditEventType::extract(call[0], call.name(0), type_borrow);
  if (type == nullptr) return nullptr;
  std::string_view action;
  // This initial value stands when the argument is omitted, since arg_str is then skipped. The
  // view owns no characters; it relies on the argument object staying alive for the length of the
  // call.
  std::string_view context_text = "{}";
  std::optional<std::string> agent_text;
  // An explicit None for the context is no text and is refused as such.
  if (!frame::arg_str(call[1], call.name(1), action) ||
      (call[2] != nullptr && !frame::arg_str(call[2], call.name(2), context_text)) ||
      !frame::arg_optional_str(call[3], call.name(3), agent_text)) {
    return nullptr;
  }
  std::optional<std::string> agent;
  if (agent_text) {
    // parse_uuid_text writes through a reference to an existing string, so the optional has to be
    // filled before it is dereferenced. Without an agent_id it stays empty and no parsing takes
    // place.
    agent.emplace();
    if (!parse_uuid_text(*agent_text, *agent)) return nullptr;
  }
  // An omitted context takes the same path as a given one: the text {} is parsed into an empty
  // object.
  auto context = core::json::read(context_text);
  if (!context.ok()) {
    frame::raise(PyExc_ValueError, "invalid JSON: " + context.error().to_string());
    return nullptr;
  }
  // The context is moved out, which is allowed because ok() was checked above. The record that the
  // trail returns is wrapped for Python, so the caller need not look it up afterwards.
  return PyOrchAuditRecord::create(
      call.value()->record(type->value, std::move(agent), action, std::nullopt, std::move(context.value())));
}

constexpr frame::Signature kRecordsSig{"OrchAuditTrail.records()", {}, 0};
constexpr frame::Param kAgentParams[] = {{"agent_id"}};
constexpr frame::Signature kForAgentSig{"OrchAuditTrail.records_for_agent()", kAgentParams, 1};
constexpr frame::Signature kLenSig{"OrchAuditTrail.len()", {}, 0};
constexpr frame::Signature kIsEmptySig{"OrchAuditTrail.is_empty()", {}, 0};

// Each call builds a new Python list, so changing that list in Python does not add to or remove
// from the trail.
PyObject* trail_records(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Trail> call;
  if (!call.begin(kRecordsSig, self, args, nargs, kwnames)) return nullptr;
  return frame::list_of_new<PyOrchAuditRecord>(call.value()->records());
}

// The search uses the parsed id, produced by the same parse_uuid_text that record() applies before
// storing. Text that does not parse raises instead of giving an empty list.
PyObject* trail_for_agent(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Trail, 1> call;
  if (!call.begin(kForAgentSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  std::string id;
  if (!frame::arg_str(call[0], call.name(0), text) || !parse_uuid_text(text, id)) return nullptr;
  return frame::list_of_new<PyOrchAuditRecord>(call.value()->records_for_agent(id));
}

PyObject* trail_is_empty(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Trail> call;
  if (!call.begin(kIsEmptySig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(call.value()->empty());
}

// The wrapped value is a shared_ptr to the trail, unlike the records and event types above, which
// are read as plain values.
PyObject* trail_repr(PyObject* self) {
  return read_shared<Trail>(self, [](const std::shared_ptr<gov::GovernanceAuditTrail>& t) {
    return str("OrchAuditTrail(records=" + std::to_string(t->size()) + ")");
  });
}

// Each row must carry the same signature that its function parses with. The len row has no
// function of its own here: count_method is instantiated with the signature and the size() member
// to call.
PyMethodDef kTrailMethods[] = {
    frame::method<&trail_record>("record", kRecordSig, "Record an audit event. Returns the created record."),
    frame::method<&trail_records>("records", kRecordsSig, "All records."),
    frame::method<&trail_for_agent>("records_for_agent", kForAgentSig, "Records for a specific agent."),
    frame::method<&count_method<Trail, kLenSig, &gov::GovernanceAuditTrail::size>>("len", kLenSig, ""),
    frame::method<&trail_is_empty>("is_empty", kIsEmptySig, ""),
    frame::end_of_methods(),
};
// No length or truth slot: len() is a method, and every trail is true.
PyType_Slot kTrailSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&new_component<Trail, kTrailSig>>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&trail_repr>)},
    {0, nullptr},
};

}  // namespace

// The doc text lists the variants a second time, so a change to kEventNames has to be repeated
// here. The first nullptr fills the place of the method table, which this class does not have.
frame::ClassSpec OrchAuditEventTypeClass::spec() {
  return {"builtins.OrchAuditEventType",
          frame::class_doc("OrchAuditEventType", kTypeSig,
                           "Classification of audit events.\n\nVariants: \"agent_spawned\", \"agent_terminated\", "
                           "\"plan_created\", \"plan_modified\", \"cascade_triggered\", \"bypass_approved\", "
                           "\"bypass_rejected\", \"escalation_raised\", \"clearance_violation\", "
                           "\"dereliction_detected\", \"budget_warning\", \"governance_decision\"."),
          nullptr, kTypeGetSets, kTypeSlots};
}

frame::ClassSpec OrchAuditRecordClass::spec() {
  return {"builtins.OrchAuditRecord", "An immutable audit record.", nullptr, kRecordGetSets, kRecordSlots};
}

// Here the method table is filled and the getter table is nullptr, so Python reaches the trail's
// contents through method calls and not through attributes.
frame::ClassSpec OrchAuditTrailClass::spec() {
  return {"builtins.OrchAuditTrail",
          frame::class_doc("OrchAuditTrail", kTrailSig,
                           "Append-only, thread-safe audit trail for orchestration governance."),
          kTrailMethods, nullptr, kTrailSlots};
}

}  // namespace quorvel::python::orchestration

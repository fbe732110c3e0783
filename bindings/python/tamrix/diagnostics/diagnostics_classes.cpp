/*
 * Exposes tamrix trace events and their per-run collector to Python as TraceEvent and
 * AgentDiagnostics. Constructor arguments go through the frame parser into typed locals and then
 * into a C++ value held by the Python object, which the getters, repr and serializers read back.
 * record_event() hands an event's value to the collector, and events() wraps copies of the
 * collected values in fresh Python objects. Each fallible step returns null or false with a Python
 * exception set, and callers pass that straight up. The method, getter and slot tables tie the
 * functions to their Python names, and the two spec() functions publish them.
 */
#include "tamrix/diagnostics/diagnostics_classes.hpp"

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/quote.hpp"
#include "common/uuid.hpp"
#include "convert/convert.hpp"
#include "core/value/json.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::tamrix_area {

namespace {

using tamrix::TraceEvent;

// ---------------------------------------------------------------------------
// TraceEvent

constexpr frame::Param kEventParams[] = {
    {"event_type"},
    {"run_id"},
    {"agent_id"},
    {"event_id", false},
    {"timestamp", false},
    {"cost_microdollars", false, "0"},
    {"parent_event_id", false},
    {"trace_id", false},
    {"span_id", false},
    {"tenant_id", false},
    {"envelope_id", false},
    {"tool_name", false},
    {"llm_model", false},
    {"prompt_tokens", false},
    {"completion_tokens", false},
    {"duration_ms", false},
    {"status", false},
    {"payload_hash", false},
    {"payload", false},
};
// The 3 covers event_type, run_id and agent_id, the entries of the table without a `false`. The
// other sixteen parameters may be left out.
constexpr frame::Signature kEventSig{"TraceEvent.__new__()", kEventParams, 3};

// Index of each argument in the parsed array, so the order must match kEventParams entry for
// entry: kCost is 5 because "cost_microdollars" is the sixth row. A parameter added to one list
// and not at the same place in the other would make fields read each other's arguments. kSlotCount
// comes out as 19, the number of rows, and sizes the array in event_new().
enum Slot : std::size_t {
  kEventType,
  kRunId,
  kAgentId,
  kEventId,
  kTimestamp,
  kCost,
  kParent,
  kTrace,
  kSpan,
  kTenant,
  kEnvelope,
  kTool,
  kModel,
  kPromptTokens,
  kCompletionTokens,
  kDuration,
  kStatus,
  kPayloadHash,
  kPayload,
  kSlotCount,
};

// Returns false only on a failed conversion, with the exception already set. An argument that was
// not given is a success that leaves `out` as it was, so callers must pass an empty optional to
// tell the two apart.
bool opt_text(PyObject* o, const char* param, std::optional<std::string>& out) {
  if (!frame::given(o)) return true;
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  // The view points into the Python string, so the text is copied into a std::string that can
  // outlive the call.
  out.emplace(text);
  return true;
}

// The integer twin of opt_text(), with the same contract. The count is read into a local first, so
// `out` stays untouched when the conversion fails.
bool opt_count(PyObject* o, const char* param, std::optional<std::uint64_t>& out) {
  if (!frame::given(o)) return true;
  std::uint64_t n = 0;
  if (!frame::arg_u64(o, param, n)) return false;
  out = n;
  return true;
}

// The payload read through the object's `str`: its JSON value when the
// text is JSON, else the text as a JSON string.
bool payload_of(PyObject* o, core::Value& out) {
  // For a str argument this is the text itself, so '{"a": 1}' is stored as an object. A dict goes
  // through Python's own formatting: {"a": 1} becomes {'a': 1}, whose single quotes are not JSON,
  // and is stored as one string. Callers wanting structure have to pass json.dumps() output.
  frame::Ref text = frame::Ref::steal(PyObject_Str(o));
  if (!text) return false;
  Py_ssize_t size = 0;
  // The buffer belongs to the str object, so `text` has to stay alive for as long as `view` is
  // used. A str with a lone surrogate has no UTF-8 form and fails here with Python's encoding
  // error.
  const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (data == nullptr) return false;
  const std::string_view view(data, static_cast<std::size_t>(size));
  auto parsed = core::json::read(view);
  // A parse failure is not an error for the caller. The fallback copies the view, because the
  // stored value outlives `text`.
  out = parsed ? std::move(*parsed) : core::Value(std::string(view));
  return true;
}

// Works in two passes: first every argument except the payload is converted to its C++ type in
// slot order, then contents are checked and the event is filled in. With several bad arguments, a
// type error therefore wins over a bad value: a status that is not text is reported before an
// unknown event type. The Python object is created last, so a refusal leaves no half-built event
// behind.
PyObject* event_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<kSlotCount> a;
  if (!a.parse(kEventSig, args, nargs, kwnames)) return nullptr;
  std::string_view event_type;
  std::string_view run_id;
  std::string_view agent_id;
  std::optional<std::string> event_id;
  std::optional<std::string> timestamp;
  std::optional<std::string> status;
  // Filled in place as the arguments are read. Fields whose argument is omitted keep the value
  // TraceEvent starts with, which is also where the default cost comes from.
  TraceEvent e;
  // The `||` chain stops at the first failing conversion, so the exception that conversion set is
  // the one Python sees.
  if (!frame::arg_str(a[kEventType], a.name(kEventType), event_type) ||
      !frame::arg_str(a[kRunId], a.name(kRunId), run_id) ||
      !frame::arg_str(a[kAgentId], a.name(kAgentId), agent_id) ||
      !opt_text(a[kEventId], a.name(kEventId), event_id) ||
      !opt_text(a[kTimestamp], a.name(kTimestamp), timestamp)) {
    return nullptr;
  }
  // An explicit None is no count: only an omitted cost takes the default.
  if (a[kCost] != nullptr && !frame::arg_u64(a[kCost], a.name(kCost), e.cost_microdollars)) return nullptr;
  if (!opt_text(a[kParent], a.name(kParent), e.parent_event_id) ||
      !opt_text(a[kTrace], a.name(kTrace), e.trace_id) || !opt_text(a[kSpan], a.name(kSpan), e.span_id) ||
      !opt_text(a[kTenant], a.name(kTenant), e.tenant_id) ||
      !opt_text(a[kEnvelope], a.name(kEnvelope), e.envelope_id) ||
      !opt_text(a[kTool], a.name(kTool), e.tool_name) || !opt_text(a[kModel], a.name(kModel), e.llm_model) ||
      !opt_count(a[kPromptTokens], a.name(kPromptTokens), e.prompt_tokens) ||
      !opt_count(a[kCompletionTokens], a.name(kCompletionTokens), e.completion_tokens)) {
    return nullptr;
  }
  // Read into a plain double and assigned only on success, since arg_f64() fills a double and the
  // field is an optional.
  if (frame::given(a[kDuration])) {
    double d = 0;
    if (!frame::arg_f64(a[kDuration], a.name(kDuration), d)) return nullptr;
    e.duration_ms = d;
  }
  if (!opt_text(a[kStatus], a.name(kStatus), status) ||
      !opt_text(a[kPayloadHash], a.name(kPayloadHash), e.payload_hash)) {
    return nullptr;
  }

  // The parser's error text becomes the ValueError message unchanged. The timestamp error further
  // down gets a prefix instead, to say which argument was at fault.
  auto kind = tamrix::parse_trace_event_type(event_type);
  if (!kind) {
    frame::raise(PyExc_ValueError, kind.error());
    return nullptr;
  }
  e.event_type = *kind;
  // The views taken from the arguments are copied here, before payload_of() calls the payload's
  // `__str__`, which can run arbitrary Python code.
  e.run_id = std::string(run_id);
  e.agent_id = std::string(agent_id);
  // Only a missing identifier is generated. A supplied one is kept as it stands, with no check
  // that it is a UUID or unique.
  e.event_id = event_id ? std::move(*event_id) : common::uuid_v4();
  if (!timestamp) {
    // The default is the moment of construction, not the moment the event is recorded in a
    // collector.
    e.timestamp = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  } else {
    auto at = common::time::UtcDateTime::parse_rfc3339(*timestamp);
    if (!at) {
      frame::raise(PyExc_ValueError, "invalid RFC 3339 timestamp: " + at.error());
      return nullptr;
    }
    // Only the parsed instant is kept, not the caller's text or offset:
    // "2024-01-01T02:00:00+02:00" reads back as midnight UTC with a "+00:00" offset.
    e.timestamp = *at;
  }
  if (status) {
    auto s = tamrix::parse_trace_event_status(*status);
    if (!s) {
      frame::raise(PyExc_ValueError, s.error());
      return nullptr;
    }
    e.status = *s;
  }
  // The payload comes last because its conversion may run Python code and build a large value,
  // work that is spared when a cheaper check has already refused the event. The JSON text "null"
  // still counts as a payload: payload_json then gives "null" rather than None.
  if (frame::given(a[kPayload])) {
    core::Value payload;
    if (!payload_of(a[kPayload], payload)) return nullptr;
    e.payload = std::move(payload);
  }
  // Creates the object in the type Python passed to `__new__`, while events() below uses create(),
  // which takes no type.
  return PyTraceEvent::create_in(type, std::move(e));
}

// Returns a reference into the Python object, not a copy, so it may be used only while `self` is
// alive. That holds throughout a getter or method call.
const TraceEvent& event(PyObject* self) { return PyTraceEvent::of(self)->value; }

// Both branches must return a reference the caller owns, because to_dict() steals the results of
// these helpers as well as returning them to Python through the getters.
PyObject* opt_str(const std::optional<std::string>& s) { return s ? frame::str(*s) : frame::none(); }
PyObject* opt_int(const std::optional<std::uint64_t>& n) {
  return n ? PyLong_FromUnsignedLongLong(*n) : frame::none();
}

PyObject* get_event_id(PyObject* self) { return frame::str(event(self).event_id); }
PyObject* get_event_type(PyObject* self) {
  return frame::str(tamrix::trace_event_type_wire_name(event(self).event_type));
}
PyObject* get_timestamp(PyObject* self) { return frame::str(event(self).timestamp.to_rfc3339_micros_offset()); }
PyObject* get_run_id(PyObject* self) { return frame::str(event(self).run_id); }
PyObject* get_agent_id(PyObject* self) { return frame::str(event(self).agent_id); }
PyObject* get_cost(PyObject* self) { return PyLong_FromUnsignedLongLong(event(self).cost_microdollars); }
PyObject* get_parent(PyObject* self) { return opt_str(event(self).parent_event_id); }
PyObject* get_trace(PyObject* self) { return opt_str(event(self).trace_id); }
PyObject* get_span(PyObject* self) { return opt_str(event(self).span_id); }
PyObject* get_tenant(PyObject* self) { return opt_str(event(self).tenant_id); }
PyObject* get_envelope(PyObject* self) { return opt_str(event(self).envelope_id); }
PyObject* get_tool(PyObject* self) { return opt_str(event(self).tool_name); }
PyObject* get_model(PyObject* self) { return opt_str(event(self).llm_model); }
PyObject* get_prompt_tokens(PyObject* self) { return opt_int(event(self).prompt_tokens); }
PyObject* get_completion_tokens(PyObject* self) { return opt_int(event(self).completion_tokens); }
// Returns the stored double as it is, whereas to_dict() turns a NaN or infinite duration into
// None.
PyObject* get_duration(PyObject* self) {
  const auto& d = event(self).duration_ms;
  return d ? PyFloat_FromDouble(*d) : frame::none();
}
PyObject* get_status(PyObject* self) {
  const auto& s = event(self).status;
  return s ? frame::str(tamrix::trace_event_status_name(*s)) : frame::none();
}
PyObject* get_payload_hash(PyObject* self) { return opt_str(event(self).payload_hash); }
// Written afresh from the parsed value, so the caller's spacing and member order are gone: '{"b":
// 1, "a": 2}' comes back as '{"a":2,"b":1}'. A payload that was not JSON comes back as a quoted
// JSON string.
PyObject* get_payload_json(PyObject* self) {
  const auto& p = event(self).payload;
  return p ? frame::str(core::json::write(*p)) : frame::none();
}

constexpr frame::Signature kCanonicalSig{"TraceEvent.serialize_canonical_json()", {}, 0};
constexpr frame::Signature kToDictSig{"TraceEvent.to_dict()", {}, 0};

// The canonical text is pure ASCII: copied into the str as it stands, with
// no UTF-8 decoding.
PyObject* ascii_str(const std::string& text) {
  // A maximum character of 127 gives the compact ASCII layout with one byte per character, which
  // is what makes a plain copy of size() bytes correct. A byte above 127 in the text would break
  // the str's internal invariant, so any new caller must guarantee ASCII. PyUnicode_New() writes
  // the terminating zero itself.
  PyObject* out = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
  if (out != nullptr) std::memcpy(PyUnicode_DATA(out), text.data(), text.size());
  return out;
}

PyObject* serialize_canonical_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Nothing is read from the parse result. Parsing against the empty signature serves to refuse
  // stray arguments.
  frame::Args<0> a;
  if (!a.parse(kCanonicalSig, args, nargs, kwnames)) return nullptr;
  return ascii_str(event(self).serialize_canonical_json());
}

PyObject* to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kToDictSig, args, nargs, kwnames)) return nullptr;
  const TraceEvent& e = event(self);
  // JSON has no spelling for NaN or infinity, so a duration that is not finite is shown as None,
  // as if it were absent.
  const auto duration = e.duration_ms && std::isfinite(*e.duration_ms) ? e.duration_ms : std::nullopt;
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  // The canonical key order.
  const std::pair<const char*, PyObject*> rows[] = {
      {"agent_id", get_agent_id(self)},
      {"completion_tokens", opt_int(e.completion_tokens)},
      {"cost_microdollars", get_cost(self)},
      {"duration_ms", duration ? PyFloat_FromDouble(*duration) : frame::none()},
      {"envelope_id", opt_str(e.envelope_id)},
      {"event_id", get_event_id(self)},
      {"event_type", get_event_type(self)},
      {"llm_model", opt_str(e.llm_model)},
      {"parent_event_id", opt_str(e.parent_event_id)},
      {"payload", e.payload ? value_to_py(*e.payload) : frame::none()},
      {"payload_hash", opt_str(e.payload_hash)},
      {"prompt_tokens", opt_int(e.prompt_tokens)},
      {"run_id", get_run_id(self)},
      {"span_id", opt_str(e.span_id)},
      {"status", get_status(self)},
      {"tenant_id", opt_str(e.tenant_id)},
      {"timestamp", get_timestamp(self)},
      {"tool_name", opt_str(e.tool_name)},
      {"trace_id", opt_str(e.trace_id)},
  };
  // Every value in `rows` is a new reference, or null if its creation failed. The loop runs on
  // after a failure because each remaining reference still has to be taken over and released;
  // returning early would leak them.
  bool ok = true;
  for (const auto& [key, value] : rows) {
    frame::Ref owned = frame::Ref::steal(value);
    // PyDict_SetItemString() takes its own reference instead of stealing one, so `owned` drops the
    // original at the end of each pass. Python dicts keep insertion order, which carries the
    // sorted order of `rows` into the result. All 19 keys are present, with None for fields that
    // are not set.
    if (ok && (!owned || PyDict_SetItemString(dict.get(), key, owned.get()) != 0)) ok = false;
  }
  return ok ? dict.release() : nullptr;
}

// Shows only the identifying fields. Cost, status and payload are left out, so the text stays
// short but cannot be used to rebuild the event.
PyObject* event_repr(PyObject* self) {
  const TraceEvent& e = event(self);
  std::string text = "TraceEvent(event_type=";
  common::append_quoted(text, tamrix::trace_event_type_wire_name(e.event_type));
  text += ", run_id=";
  common::append_quoted(text, e.run_id);
  text += ", agent_id=";
  common::append_quoted(text, e.agent_id);
  text += ", event_id=";
  common::append_quoted(text, e.event_id);
  text += ')';
  return frame::str(text);
}

// The "name($self)\n--\n\n" opening of each doc is the form CPython splits off as
// `__text_signature__`; altering it puts the signature into the visible doc. The tables have
// static storage because the type and its descriptors keep pointing into them.
PyMethodDef kEventMethods[] = {
    frame::method<&serialize_canonical_json>(
        "serialize_canonical_json",
        "serialize_canonical_json($self)\n--\n\n"
        "Serializes this event to canonical JSON for cross-SDK byte-match.\n\n"
        "The output has:\n"
        "- Sorted alphabetical keys\n"
        "- No whitespace: separators \",\" and \":\" without blanks\n"
        "- RFC 3339 timestamp with explicit ``+00:00`` offset\n\n"
        "See the canonicalization section of schemas/trace-event.v1.json; the sibling SDKs that consume the same "
        "schema produce these bytes exactly."),
    frame::method<&to_dict>("to_dict",
                            "to_dict($self)\n--\n\nReturns this event as a Python dict (canonical sorted-key map)."),
    frame::end_of_methods(),
};

// Only getters are listed, so Python code cannot assign to these fields once the event exists.
PyGetSetDef kEventGetSets[] = {
    frame::getter<&get_event_id>("event_id", "The event identifier (UUID v4 by default)."),
    frame::getter<&get_event_type>("event_type", "The wire-form event type string (e.g. \"agent.run.start\")."),
    frame::getter<&get_timestamp>("timestamp", "The RFC 3339 timestamp string, always with the \"+00:00\" offset."),
    frame::getter<&get_run_id>("run_id", "The correlation identifier for the enclosing run."),
    frame::getter<&get_agent_id>("agent_id", "The emitting agent's identifier."),
    frame::getter<&get_cost>("cost_microdollars", "Integer microdollar cost recorded for this event."),
    frame::getter<&get_parent>("parent_event_id", nullptr),
    frame::getter<&get_trace>("trace_id", nullptr),
    frame::getter<&get_span>("span_id", nullptr),
    frame::getter<&get_tenant>("tenant_id", nullptr),
    frame::getter<&get_envelope>("envelope_id", nullptr),
    frame::getter<&get_tool>("tool_name", nullptr),
    frame::getter<&get_model>("llm_model", nullptr),
    frame::getter<&get_prompt_tokens>("prompt_tokens", nullptr),
    frame::getter<&get_completion_tokens>("completion_tokens", nullptr),
    frame::getter<&get_duration>("duration_ms", nullptr),
    frame::getter<&get_status>("status",
                               "Optional terminal status of \"*.end\" events: \"ok\", \"error\", \"cancelled\" or "
                               "None."),
    frame::getter<&get_payload_hash>("payload_hash", nullptr),
    frame::getter<&get_payload_json>("payload_json",
                                     "The payload as JSON text with no whitespace between tokens (object members "
                                     "sorted by key), or None; `json.loads` recovers the structure."),
    frame::end_of_getsets(),
};

// Construction is wholly in `__new__`, with no `__init__` slot, so an event is complete as soon as
// it exists. The trampolines adapt CPython's slot signatures to the functions above: tp_new
// receives a tuple and a dict, while event_new() takes an argument array with keyword names.
PyType_Slot kEventSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&event_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&event_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// AgentDiagnostics

constexpr frame::Param kDiagParams[] = {{"agent_id"}, {"run_id"}};
// The order here is agent_id, then run_id, the reverse of TraceEvent, which takes run_id first.
// Both are plain text, so swapped positional arguments raise no error.
constexpr frame::Signature kDiagSig{"AgentDiagnostics.__new__()", kDiagParams, 2};
constexpr frame::Param kRecordParams[] = {{"event"}};
constexpr frame::Signature kRecordSig{"AgentDiagnostics.record_event()", kRecordParams, 1};
constexpr frame::Signature kEventsSig{"AgentDiagnostics.events()", {}, 0};
constexpr frame::Signature kIsEmptySig{"AgentDiagnostics.is_empty()", {}, 0};
constexpr frame::Signature kSerializeSig{"AgentDiagnostics.serialize_json()", {}, 0};

// The Python object holds a shared pointer to the collector, and this gives the collector itself.
// It is not const because record_event() changes it in place.
tamrix::AgentDiagnostics& diagnostics(PyObject* self) { return *PyAgentDiagnostics::of(self)->value; }

PyObject* diagnostics_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kDiagSig, args, nargs, kwnames)) return nullptr;
  std::string_view agent_id;
  std::string_view run_id;
  if (!frame::arg_str(a[0], a.name(0), agent_id) || !frame::arg_str(a[1], a.name(1), run_id)) return nullptr;
  return PyAgentDiagnostics::create_in(
      type, std::make_shared<tamrix::AgentDiagnostics>(std::string(agent_id), std::string(run_id)));
}

PyObject* record_event(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kRecordSig, args, nargs, kwnames)) return nullptr;
  // Declared before extract(), which ties it to the event object, and kept in scope until the
  // value has been handed to the collector. `e` points into that Python object and is not owned
  // here.
  frame::SharedBorrow borrow;
  auto* e = PyTraceEvent::extract(a[0], a.name(0), borrow);
  if (e == nullptr) return nullptr;
  // The value is passed on without being moved from, so the caller's event stays usable and can be
  // recorded again; no duplicate check is made here.
  diagnostics(self).record_event(e->value);
  return frame::none();
}

PyObject* events(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kEventsSig, args, nargs, kwnames)) return nullptr;
  // A local vector of its own, so the loop can move events out of it without touching the
  // collector, and events recorded later do not show up in the returned list.
  std::vector<TraceEvent> copy = diagnostics(self).events();
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(copy.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < copy.size(); ++i) {
    // Each call wraps the values in new objects: diag.events()[0] is equal in content to the event
    // that was recorded but is not the same object, and two calls share no items.
    PyObject* item = PyTraceEvent::create(std::move(copy[i]));
    // On failure the Ref releases the list together with the items already stored. Slots not yet
    // filled are null, which list deallocation accepts.
    if (item == nullptr) return nullptr;
    // Steals the reference to `item`, so there is nothing to release afterwards. The macro does
    // not check bounds or free an old entry, which is fine for a new list of exactly copy.size()
    // slots.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

PyObject* is_empty(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kIsEmptySig, args, nargs, kwnames)) return nullptr;
  return frame::boolean(diagnostics(self).is_empty());
}

PyObject* serialize_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kSerializeSig, args, nargs, kwnames)) return nullptr;
  // Relies on the whole array being ASCII, as ascii_str() requires, and not just each event in it.
  return ascii_str(diagnostics(self).serialize_json());
}

// Besides len(), this decides truthiness, since the class defines no boolean slot: `if diag:` is
// false for a collector with no events. Code testing for a missing collector should compare with
// None.
Py_ssize_t diagnostics_len(PyObject* self) { return static_cast<Py_ssize_t>(diagnostics(self).event_count()); }

PyObject* get_bound_agent_id(PyObject* self) { return frame::str(diagnostics(self).agent_id()); }
PyObject* get_bound_run_id(PyObject* self) { return frame::str(diagnostics(self).run_id()); }

// Gives the number of events rather than their contents, so its length does not grow with the
// trace.
PyObject* diagnostics_repr(PyObject* self) {
  const tamrix::AgentDiagnostics& d = diagnostics(self);
  std::string text = "AgentDiagnostics(agent_id=";
  common::append_quoted(text, d.agent_id());
  text += ", run_id=";
  common::append_quoted(text, d.run_id());
  text += ", events=" + std::to_string(d.event_count()) + ")";
  return frame::str(text);
}

// These entries pass the same Signature objects that the functions parse with, so a parameter
// renamed in kRecordParams changes both together. The TraceEvent methods spell their signature out
// in the doc text instead.
PyMethodDef kDiagMethods[] = {
    frame::method<&record_event>("record_event", kRecordSig,
                                 "Records a new trace event.\n\nArgs:\n    event: The event to record. Its ``run_id`` "
                                 "and ``agent_id`` are NOT validated against the buffer's bound identifiers; callers "
                                 "are responsible for routing events to the correct buffer."),
    frame::method<&events>("events", kEventsSig,
                           "Returns a snapshot of all recorded events in insertion order.\n\nReturns:\n    "
                           "list[TraceEvent]: A cloned list of events."),
    frame::method<&is_empty>("is_empty", kIsEmptySig, "Returns ``True`` iff no events have been recorded."),
    frame::method<&serialize_json>("serialize_json", kSerializeSig,
                                   "Serializes every recorded event as a JSON array of canonical objects.\n\n"
                                   "Returns:\n    str: A JSON string ``[<canonical-event>, ...]`` with each event in "
                                   "canonical sorted-key form per the schema."),
    frame::end_of_methods(),
};

PyGetSetDef kDiagGetSets[] = {
    frame::getter<&get_bound_agent_id>("agent_id", "The bound agent identifier."),
    frame::getter<&get_bound_run_id>("run_id", "The bound run identifier."),
    frame::end_of_getsets(),
};

PyType_Slot kDiagSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&diagnostics_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&diagnostics_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&diagnostics_len>)},
    {0, nullptr},
};

}  // namespace

// CPython splits the dotted name at its last dot: `__module__` becomes "quorvel._quorvel" and
// `__name__` becomes "TraceEvent". The doc is built from kEventSig, the signature event_new()
// parses with, so the parameter list is kept in one place.
frame::ClassSpec TraceEventClass::spec() {
  return {"quorvel._quorvel.TraceEvent",
          frame::class_doc(
              "TraceEvent", kEventSig,
              "Canonical, serializable event in an agent execution trace.\n\n"
              "Mirrors the agent framework's trace event and consumes schemas/trace-event.v1.json byte-identically "
              "with the sibling SDKs: field ordering, null handling and the timestamp form are load-bearing for "
              "cross-SDK byte-level parity. See `serialize_canonical_json`.\n\n"
              "# Construction\n\n"
              "`event_type`, `run_id` and `agent_id` are positional; every other field defaults to `None` (or 0 for "
              "`cost_microdollars`) and may be supplied as a keyword argument.\n\n"
              "```python\n"
              "ev = TraceEvent(\"llm.call.end\", \"run-1\", \"agent-1\", event_id=\"evt-1\",\n"
              "                cost_microdollars=1250, llm_model=\"gpt-4o\", prompt_tokens=812,\n"
              "                completion_tokens=164, duration_ms=2145.0, status=\"ok\")\n"
              "text = ev.serialize_canonical_json()\n"
              "```\n\n"
              "Raises:\n"
              "    ValueError: the event type is not one of the schema's, the status is not a recognized terminal "
              "status, or the timestamp fails RFC 3339 parsing.\n\n"
              "The constructor's errors are restated here because only the class doc is shown by `help()`."),
          kEventMethods, kEventGetSets, kEventSlots};
}

// Put together like TraceEventClass::spec(), with kDiagSig shared between the class doc and
// diagnostics_new(). The length slot travels in kDiagSlots along with the constructor and repr.
frame::ClassSpec AgentDiagnosticsClass::spec() {
  return {"quorvel._quorvel.AgentDiagnostics",
          frame::class_doc("AgentDiagnostics", kDiagSig,
                           "Per-agent-run [`TraceEvent`] collector.\n\n"
                           "Records events in insertion order and exposes them as a snapshot for\n"
                           "downstream forensic analysis, alerting pipelines, and cross-SDK byte-level\n"
                           "comparison.\n\n"
                           "Mirrors the agent framework's collector.\n\n"
                           "```python\n"
                           "diag = AgentDiagnostics(\"agent-1\", \"run-1\")\n"
                           "diag.record_event(TraceEvent(\"agent.run.start\", \"run-1\", \"agent-1\"))\n"
                           "assert len(diag.events()) == 1\n"
                           "```"),
          kDiagMethods, kDiagGetSets, kDiagSlots};
}

}  // namespace quorvel::python::tamrix_area

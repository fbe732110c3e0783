// DomainEvent: an immutable event record; the with_* methods return new
// objects around changed copies, keeping the id and timestamp.
#include <string>
#include <utility>

#include "common/time/utc_date_time.hpp"
#include "frame/binding_helpers.hpp"
#include "convert/convert.hpp"
#include "events/events.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {

// Turns the C++ event record into Python values, both as the dict passed to handlers and as the
// attributes of a DomainEvent object. The two forms share the same converters, so a field reads
// alike in each. Getters and repr go through read, which holds a shared borrow while a lambda
// converts one part of the record; the with_ methods go through derive, which edits a copy and
// wraps it in a new object. A null result passes a Python error up, but event_to_handler_dict
// instead leaves out a field it cannot convert.
std::string event_timestamp_text(std::chrono::system_clock::time_point t) {
  return common::time::UtcDateTime::from_system(t).to_rfc3339_offset();
}

// Two checks in turn: the argument must be text, then the text must parse as a UUID. The result
// goes into an owned string, so it does not depend on the argument staying alive. Callers use
// `out` only when this returns true.
bool arg_uuid(PyObject* o, const char* param, std::string& out) {
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  return parse_uuid_text(text, out);
}

namespace {

using frame::Ref;

// Returns a new reference. An empty map gives an empty dict, not None. If any entry fails, the Ref
// frees the half-built dict and the caller gets null, so a partial result is never seen.
PyObject* metadata_dict(const core::StringMap& metadata) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, value] : metadata) {  // a std::map: keys already sorted
    Ref k = Ref::steal(frame::str(key));
    Ref v = Ref::steal(frame::str(value));
    // PyDict_SetItem takes its own references to key and value, so `k` and `v` drop theirs at the
    // end of each pass.
    if (!k || !v || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return nullptr;
  }
  // Gives the reference to the caller; otherwise the Ref would free the dict on return.
  return dict.release();
}

// The test is for presence, not for length: an absent value becomes None, while a present empty
// string stays an empty string.
PyObject* optional_text(const std::optional<std::string>& text) {
  return text ? frame::str(*text) : frame::none();
}

}  // namespace

// Called by call_handler with the interpreter lock held. Null comes back only when the dict itself
// cannot be made, and the Python error is then left set for the caller to log. Each call builds a
// new dict, so a handler that adds or removes keys changes only its own.
PyObject* event_to_handler_dict(const core::DomainEvent& event) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  // Takes ownership of `made`, which may be null when the conversion failed. The dict holds its
  // own reference after the insert, so the Ref can drop this one in either case.
  auto put = [&](const char* key, PyObject* made) {
    Ref value = Ref::steal(made);
    // The error must be cleared because more Python calls follow, among them the handler itself,
    // and they must not start with an exception pending. If the payload fails to convert, for
    // instance, the handler still runs, with the other nine keys and no "payload".
    if (!value || PyDict_SetItemString(dict.get(), key, value.get()) < 0) PyErr_Clear();
  };
  put("id", frame::str(event.id));
  put("event_type", frame::str(event.event_type));
  put("topic", frame::str(event.topic));
  put("actor", frame::str(event.actor));
  put("schema_version", PyLong_FromUnsignedLong(event.schema_version));
  put("correlation_id", frame::str(event.correlation_id));
  // With no causation the key is still there and holds None; a missing key means that its
  // conversion failed.
  put("causation_id", optional_text(event.causation_id));
  put("timestamp", frame::str(event_timestamp_text(event.timestamp)));
  put("payload", value_to_py(event.payload));
  put("metadata", metadata_dict(event.metadata));
  return dict.release();
}

namespace {

// The order here fixes the indices a[0] to a[3] in event_new. Only payload may be left out.
constexpr frame::Param kNewParams[] = {{"event_type"}, {"topic"}, {"actor"}, {"payload", false}};
constexpr frame::Signature kNewSig{"DomainEvent.__new__()", kNewParams, 4};

PyObject* event_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  // These views point into the argument strings, so they are copied into std::string before the
  // event takes them.
  std::string_view event_type, topic, actor;
  if (!frame::arg_str(a[0], a.name(0), event_type) || !frame::arg_str(a[1], a.name(1), topic) ||
      !frame::arg_str(a[2], a.name(2), actor)) {
    return nullptr;
  }
  // Stays an empty map when no payload is given, so the record then holds an empty map as its
  // payload.
  core::ValueMap payload;
  if (frame::given(a[3])) {
    if (!frame::arg_dict(a[3], a.name(3)) || !py_dict_to_json_payload(a[3], payload)) return nullptr;
  }
  // Only these four values come from the caller; the other fields are left to new_record.
  return PyDomainEvent::create_in(
      type, core::DomainEvent::new_record(std::string(event_type), std::string(topic), std::string(actor),
                                          core::Value(std::move(payload))));
}

template <class F>
PyObject* read(PyObject* self, F f) {
  // The borrow must last until `f` has built its Python result, since `f` gets a reference
  // straight into the object. So `f` has to return a finished object and keep nothing that points
  // at the event.
  frame::SharedBorrow b;
  if (!b.take(PyDomainEvent::of(self)->borrow)) return nullptr;
  return f(PyDomainEvent::of(self)->value);
}

// A new event: a copy of `event`, changed by `change` (which may raise).
template <class F>
PyObject* derive(const core::DomainEvent& event, F change) {
  // The whole record is copied before `change` runs, so the source event stays as it was even when
  // the change fails. A `change` that returns false must have set a Python error, because null is
  // returned without raising one here.
  core::DomainEvent copy = event;
  if (!change(copy)) return nullptr;
  return PyDomainEvent::create(std::move(copy));
}

constexpr frame::Param kCorrelationParams[] = {{"correlation_id"}};
constexpr frame::Signature kCorrelationSig{"DomainEvent.with_correlation()", kCorrelationParams, 1};

// The UUID is checked before derive runs, so bad text is refused without copying the event.
PyObject* with_correlation(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDomainEvent, 1> call;
  if (!call.begin(kCorrelationSig, self, args, nargs, kwnames)) return nullptr;
  std::string id;
  if (!arg_uuid(call[0], call.name(0), id)) return nullptr;
  // Capturing by reference and moving `id` out is fine because derive calls the lambda once,
  // before this function returns.
  return derive(call.value(), [&](core::DomainEvent& e) {
    e.correlation_id = std::move(id);
    return true;
  });
}

constexpr frame::Param kCausationParams[] = {{"causation_id"}};
constexpr frame::Signature kCausationSig{"DomainEvent.with_causation()", kCausationParams, 1};

// Only the form of the UUID is checked, not whether an event with that id exists. Storing it fills
// the optional, so the getter changes from None to the text.
PyObject* with_causation(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDomainEvent, 1> call;
  if (!call.begin(kCausationSig, self, args, nargs, kwnames)) return nullptr;
  std::string id;
  if (!arg_uuid(call[0], call.name(0), id)) return nullptr;
  return derive(call.value(), [&](core::DomainEvent& e) {
    e.causation_id = std::move(id);
    return true;
  });
}

constexpr frame::Param kMetadataParams[] = {{"key"}, {"value"}};
constexpr frame::Signature kMetadataSig{"DomainEvent.with_metadata()", kMetadataParams, 2};

PyObject* with_metadata(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDomainEvent, 2> call;
  if (!call.begin(kMetadataSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view key, value;
  if (!frame::arg_str(call[0], call.name(0), key) || !frame::arg_str(call[1], call.name(1), value)) return nullptr;
  return derive(call.value(), [&](core::DomainEvent& e) {
    // A key already present gets the new value: {"env": "dev"} with ("env", "prod") becomes
    // {"env": "prod"}. A plain insert would keep "dev".
    e.metadata.insert_or_assign(std::string(key), std::string(value));
    return true;
  });
}

constexpr frame::Param kTenantTopicParams[] = {{"tenant_id"}, {"event_type"}};
constexpr frame::Signature kTenantTopicSig{"DomainEvent.tenant_topic()", kTenantTopicParams, 2};

// A static method: it reads no event, so it takes no borrow and parses with Args instead of
// MethodCall.
PyObject* tenant_topic(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kTenantTopicSig, args, nargs, kwnames)) return nullptr;
  std::string_view tenant_id, event_type;
  if (!frame::arg_str(a[0], a.name(0), tenant_id) || !frame::arg_str(a[1], a.name(1), event_type)) {
    return nullptr;
  }
  return frame::str(core::DomainEvent::tenant_topic(tenant_id, event_type));
}

PyObject* get_id(PyObject* self) {
  return read(self, [](const core::DomainEvent& e) { return frame::str(e.id); });
}
PyObject* get_event_type(PyObject* self) {
  return read(self, [](const core::DomainEvent& e) { return frame::str(e.event_type); });
}
PyObject* get_topic(PyObject* self) {
  return read(self, [](const core::DomainEvent& e) { return frame::str(e.topic); });
}
PyObject* get_actor(PyObject* self) {
  return read(self, [](const core::DomainEvent& e) { return frame::str(e.actor); });
}
// Converted again from the C++ value on each read, so editing the returned dict does not change
// the event.
PyObject* get_payload(PyObject* self) {
  return read(self, [](const core::DomainEvent& e) { return value_to_py(e.payload); });
}
// Each read gives a new dict. Writing to it, as in event.metadata["env"] = "x", is lost;
// with_metadata is the way to add an entry.
PyObject* get_metadata(PyObject* self) {
  return read(self, [](const core::DomainEvent& e) { return metadata_dict(e.metadata); });
}
PyObject* get_timestamp(PyObject* self) {
  return read(self, [](const core::DomainEvent& e) { return frame::str(event_timestamp_text(e.timestamp)); });
}
PyObject* get_correlation_id(PyObject* self) {
  return read(self, [](const core::DomainEvent& e) { return frame::str(e.correlation_id); });
}
PyObject* get_causation_id(PyObject* self) {
  return read(self, [](const core::DomainEvent& e) { return optional_text(e.causation_id); });
}
PyObject* get_schema_version(PyObject* self) {
  return read(self, [](const core::DomainEvent& e) { return PyLong_FromUnsignedLong(e.schema_version); });
}

// Serves both repr() and str(). Values are joined in as they are, without quotes or escaping, and
// payload and metadata are left out.
PyObject* event_repr(PyObject* self) {
  return read(self, [](const core::DomainEvent& e) {
    return frame::str("DomainEvent(id=" + e.id + ", type=" + e.event_type + ", topic=" + e.topic +
                      ", actor=" + e.actor + ")");
  });
}

// CPython keeps pointers into this table for the life of the type, so it must have static storage.
// It is read up to the end marker, so new entries go before that.
PyMethodDef kMethods[] = {
    frame::method<&with_correlation>("with_correlation", kCorrelationSig,
                                     "Set the correlation ID (overrides the default, which equals the event ID)."),
    frame::method<&with_causation>("with_causation", kCausationSig,
                                   "Set the causation ID (which event caused this one)."),
    frame::method<&with_metadata>("with_metadata", kMetadataSig,
                                  "Add a metadata key-value pair. Returns a new event (immutable pattern)."),
    frame::static_method<&tenant_topic>(
        "tenant_topic", kTenantTopicSig,
        "Build the canonical tenant-scoped topic for a `(tenant_id, event_type)` pair.\n\nUse this mapping for "
        "per-tenant isolation on the exact-match `InMemoryEventBus`: subscribe and publish on the same tenant-prefixed "
        "topic, so that a publish fans out only to subscribers within that tenant. Keep `event_type` the bare type and "
        "set the event's `topic` to this value.\n\nThe canonical form is \"{tenant_id}:{event_type}\". The mapping is "
        "fail-closed against cross-tenant collision: '%' and the ':' delimiter inside `tenant_id` are percent-escaped "
        "(to %25 and %3A), so the mapping is injective and a tenant id holding ':' cannot alias another tenant's "
        "topic. A conventional tenant id (a UUID, or a slug without ':' and '%') is unchanged, which keeps the "
        "canonical form and byte-parity with the core `DomainEvent::tenant_topic`.\n\nExample:\n\n```python\nbus = "
        "InMemoryEventBus()\nreceived = []\ntopic = DomainEvent.tenant_topic(\"acme\", "
        "\"order.created\")\nbus.subscribe(topic, received.append)\nfor tenant in (\"acme\", \"globex\"):\n    "
        "bus.publish(DomainEvent(\"order.created\", DomainEvent.tenant_topic(tenant, \"order.created\"), \"api\"))\n# "
        "only the acme event reaches the acme subscriber\n```"),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&get_id>("id", "Unique event ID (UUID string)."),
    frame::getter<&get_event_type>("event_type", "Event type name."),
    frame::getter<&get_topic>("topic", "Topic for routing."),
    frame::getter<&get_actor>("actor", "Who/what triggered the event."),
    frame::getter<&get_payload>("payload", "Event payload as a Python dict."),
    frame::getter<&get_metadata>("metadata", "Additional metadata as a Python dict."),
    frame::getter<&get_timestamp>("timestamp", "ISO 8601 timestamp of when the event occurred."),
    frame::getter<&get_correlation_id>("correlation_id", "Correlation ID linking related events (UUID string)."),
    frame::getter<&get_causation_id>("causation_id", "Causation ID (UUID string or None)."),
    frame::getter<&get_schema_version>("schema_version", "Schema version for evolution."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&event_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&event_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&event_repr>)},
    {0, nullptr},
};

}  // namespace

// kNewSig also feeds the class doc, so the signature shown to users and the one event_new parses
// with come from one place.
frame::ClassSpec DomainEventClass::spec() {
  return {"builtins.DomainEvent",
          frame::class_doc(
              "DomainEvent", kNewSig,
              "A structured domain event that flows through the event bus.\n\nEach event has a unique ID, "
              "correlation/causation tracking for distributed tracing, a schema version for evolution, and an "
              "arbitrary JSON payload.\n\nArgs:\n    event_type: The event type name (e.g. \"order.created\").\n    "
              "topic: The topic for routing.\n    actor: Who or what triggered the event.\n    payload: The event "
              "payload as a dict.\n\nExample:\n\n```python\nevent = DomainEvent(\"order.created\", \"orders\", "
              "\"api-gateway\", {\"order_id\": 42})\nevent = event.with_metadata(\"env\", \"production\")\n```"),
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python

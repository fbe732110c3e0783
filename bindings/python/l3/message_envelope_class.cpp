// MessageEnvelope: one layer-3 message, made by the static constructors of
// the payload kinds a caller may send or read from JSON; only the
// correlation id and the time-to-live change afterwards.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/uuid.hpp"
#include "convert/convert.hpp"
#include "convert/sequence_args.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "l3/agent_value_classes.hpp"
#include "l3/message_envelope_json.hpp"

namespace quorvel::python {
namespace {

using tamrix::MessageEnvelope;
using tamrix::ResourceSnapshot;

// A new envelope object from `from` to `to` holding `payload`, sent now
// under a fresh id; the ids are parsed here, after every argument has been
// converted.
PyObject* make_envelope(std::string_view from, std::string_view to, tamrix::MessagePayload payload) {
  // The envelope is built in a local and becomes a Python object on the last line, so a bad id
  // leaves nothing behind, and from is reported before to. The message id and sending time are
  // generated after both ids have passed.
  MessageEnvelope e;
  if (!parse_uuid_text(from, e.from) || !parse_uuid_text(to, e.to)) return nullptr;
  e.payload = std::move(payload);
  e.message_id = common::uuid_v4();
  e.sent_at = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  return PyMessageEnvelope::create(std::move(e));
}

// The snapshot argument copied, or the zero snapshot when omitted or None.
bool arg_snapshot(PyObject* o, const char* param, ResourceSnapshot& out) {
  // Omitted and None both succeed without touching out, so the snapshot the caller's payload
  // started with stands.
  if (!frame::given(o)) return true;
  return frame::copy_instance<PyResourceSnapshot>(o, param, out);
}

// Positions in this array are the indexes used in delegation: a[3] is priority. The count in the
// signature and the size of frame::Args must change along with it, as for the other signatures
// below.
constexpr frame::Param kDelegationParams[] = {{"from_id"}, {"to_id"}, {"task_description"}, {"priority", false}};
constexpr frame::Signature kDelegationSig{"MessageEnvelope.delegation()", kDelegationParams, 4};

// The payload is allocated up front because the message variant holds a delegation through a
// unique_ptr, as the priority getter shows. The arguments are converted straight into it, and on
// failure the unique_ptr frees it. An omitted or None priority leaves the payload's initial value.
PyObject* delegation(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  std::string_view from, to;
  auto d = std::make_unique<tamrix::DelegationPayload>();
  if (!a.parse(kDelegationSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), from) ||
      !frame::arg_str(a[1], a.name(1), to) || !frame::arg_text(a[2], a.name(2), d->task_description) ||
      (frame::given(a[3]) && !frame::copy_instance<PyPriority>(a[3], a.name(3), d->priority))) {
    return nullptr;
  }
  return make_envelope(from, to, std::move(d));
}

constexpr frame::Param kStatusParams[] = {
    {"from_id"}, {"to_id"}, {"phase"}, {"progress_pct", false}, {"resource_usage", false}};
constexpr frame::Signature kStatusSig{"MessageEnvelope.status()", kStatusParams, 5};

// The optional arguments are converted after the three required ones, in signature order.
// progress_pct is assigned only when a value was given, so leaving it out keeps the payload's
// initial value instead of writing 0.0.
PyObject* status(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  std::string_view from, to;
  tamrix::StatusPayload s;
  if (!a.parse(kStatusSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), from) ||
      !frame::arg_str(a[1], a.name(1), to) || !frame::arg_text(a[2], a.name(2), s.phase)) {
    return nullptr;
  }
  if (frame::given(a[3])) {
    double pct = 0;
    if (!frame::arg_f64(a[3], a.name(3), pct)) return nullptr;
    s.progress_pct = pct;
  }
  if (!arg_snapshot(a[4], a.name(4), s.resource_usage)) return nullptr;
  return make_envelope(from, to, std::move(s));
}

constexpr frame::Param kClarificationParams[] = {
    {"from_id"},       {"to_id"}, {"question"}, {"blocking", false, "True"}, {"is_response", false, "False"},
    {"options", false}};
constexpr frame::Signature kClarificationSig{"MessageEnvelope.clarification()", kClarificationParams, 6};

// The flags and options treat None differently. blocking and is_response are tested against
// nullptr, so leaving them out skips the conversion while an explicit None goes to arg_bool;
// options uses given, which counts None as omitted. The True and False texts in the signature
// assign nothing here: omitted flags keep the values ClarificationPayload starts with, and the two
// must agree.
PyObject* clarification(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<6> a;
  std::string_view from, to;
  tamrix::ClarificationPayload c;
  if (!a.parse(kClarificationSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), from) ||
      !frame::arg_str(a[1], a.name(1), to) || !frame::arg_text(a[2], a.name(2), c.question) ||
      (a[3] != nullptr && !frame::arg_bool(a[3], a.name(3), c.blocking)) ||
      (a[4] != nullptr && !frame::arg_bool(a[4], a.name(4), c.is_response))) {
    return nullptr;
  }
  if (frame::given(a[5])) {
    std::vector<std::string> options;
    if (!arg_str_list(a[5], a.name(5), options)) return nullptr;
    c.options = std::move(options);
  }
  return make_envelope(from, to, std::move(c));
}

constexpr frame::Param kCompletionParams[] = {
    {"from_id"}, {"to_id"}, {"result"}, {"success"}, {"resource_consumed", false}, {"error_detail", false}};
constexpr frame::Signature kCompletionSig{"MessageEnvelope.completion()", kCompletionParams, 6};

// Does the work of make_envelope itself, because that helper parses the ids after the payload is
// complete, and here the ids must come before the result. A call with a malformed to_id and an
// unconvertible result therefore reports to_id.
PyObject* completion(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<6> a;
  std::string_view from, to;
  tamrix::CompletionPayload c;
  // a[2], the result, is left out of this chain and converted further down, so an error in
  // success, resource_consumed or error_detail is reported ahead of one in result.
  if (!a.parse(kCompletionSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), from) ||
      !frame::arg_str(a[1], a.name(1), to) || !frame::arg_bool(a[3], a.name(3), c.success) ||
      !arg_snapshot(a[4], a.name(4), c.resource_consumed) ||
      !frame::arg_optional_str(a[5], a.name(5), c.error_detail)) {
    return nullptr;
  }
  // The ids are checked before the result is converted, as no envelope
  // could be made with a bad one.
  MessageEnvelope e;
  if (!parse_uuid_text(from, e.from) || !parse_uuid_text(to, e.to)) return nullptr;
  if (!l3_py_to_json(a[2], c.result)) return nullptr;
  // From here on the steps mirror make_envelope; a change to how messages are stamped has to be
  // made in both places.
  e.payload = std::move(c);
  e.message_id = common::uuid_v4();
  e.sent_at = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  return PyMessageEnvelope::create(std::move(e));
}

constexpr frame::Param kEscalationParams[] = {
    {"from_id"}, {"to_id"}, {"severity"}, {"problem_description"}, {"suggested_action", false}};
constexpr frame::Signature kEscalationSig{"MessageEnvelope.escalation()", kEscalationParams, 5};

PyObject* escalation(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  std::string_view from, to;
  tamrix::EscalationPayload e;
  if (!a.parse(kEscalationSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), from) ||
      !frame::arg_str(a[1], a.name(1), to) ||
      !frame::copy_instance<PyEscalationSeverity>(a[2], a.name(2), e.severity) ||
      !frame::arg_text(a[3], a.name(3), e.problem_description) ||
      !frame::arg_optional_str(a[4], a.name(4), e.suggested_action)) {
    return nullptr;
  }
  return make_envelope(from, to, std::move(e));
}

constexpr frame::Param kNoticeParams[] = {{"from_id"}, {"to_id"}, {"reason"}};
constexpr frame::Signature kNoticeSig{"MessageEnvelope.termination_notice()", kNoticeParams, 3};

PyObject* termination_notice(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  std::string_view from, to;
  tamrix::SystemPayload s;
  // Set before the arguments are parsed, which does no harm on failure since s is then discarded.
  // Python callers supply the reason, not the kind.
  s.kind = tamrix::SystemPayload::Kind::TerminationNotice;
  if (!a.parse(kNoticeSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), from) ||
      !frame::arg_str(a[1], a.name(1), to) || !frame::arg_text(a[2], a.name(2), s.reason)) {
    return nullptr;
  }
  return make_envelope(from, to, std::move(s));
}

constexpr frame::Param kJsonParams[] = {{"s"}};
constexpr frame::Signature kFromJsonSig{"MessageEnvelope.from_json()", kJsonParams, 1};

// The envelope is wrapped as it was read: this path bypasses make_envelope, so no fresh message id
// or sending time is assigned here, and a message written by to_json can keep its identity when
// read back.
PyObject* from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(kFromJsonSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto read = l3::read_message_envelope(text);
  if (!read) {
    frame::raise(PyExc_ValueError, read.error().to_string());
    return nullptr;
  }
  return PyMessageEnvelope::create(std::move(*read));
}

constexpr frame::Param kCorrelationParams[] = {{"correlation_id"}};
constexpr frame::Signature kCorrelationSig{"MessageEnvelope.with_correlation_id()", kCorrelationParams, 1};

// Changes the object in place and returns None, despite a name that suggests a modified copy, so
// calls cannot be chained. MutatingCall is used in place of MethodCall because value() is written
// to. The text is parsed into a local first, so a malformed UUID leaves the earlier correlation id
// as it was.
PyObject* with_correlation_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyMessageEnvelope, 1> call;
  std::string_view text;
  std::string id;
  if (!call.begin(kCorrelationSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), text) ||
      !parse_uuid_text(text, id)) {
    return nullptr;
  }
  call.value().correlation_id = std::move(id);
  return frame::none();
}

constexpr frame::Param kTtlParams[] = {{"secs"}};
constexpr frame::Signature kTtlSig{"MessageEnvelope.with_ttl_secs()", kTtlParams, 1};

// Follows the same pattern as with_correlation_id: the old ttl stays in force unless the new one
// is accepted.
PyObject* with_ttl_secs(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyMessageEnvelope, 1> call;
  double secs = 0;
  if (!call.begin(kTtlSig, self, args, nargs, kwnames) || !frame::arg_f64(call[0], call.name(0), secs)) return nullptr;
  std::string error;
  auto ttl = tamrix::ttl_from_secs(secs, error);
  if (!ttl) {
    frame::raise(PyExc_ValueError, error);
    return nullptr;
  }
  call.value().ttl = *ttl;
  return frame::none();
}

constexpr frame::Signature kExpiredSig{"MessageEnvelope.is_expired()", {}, 0};

PyObject* is_expired(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMessageEnvelope> call;
  if (!call.begin(kExpiredSig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(call.value().is_expired());
}

constexpr frame::Signature kToJsonSig{"MessageEnvelope.to_json()", {}, 0};

PyObject* to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMessageEnvelope> call;
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  std::string out;
  // A starting capacity that spares reallocations for short messages, not a limit; longer output
  // grows the string.
  out.reserve(384);
  // On failure out may already hold part of the message; it is dropped with the local and the
  // caller gets just the ValueError.
  auto written = l3::write_message_envelope(out, call.value());
  if (!written) {
    frame::raise(PyExc_ValueError, written.error());
    return nullptr;
  }
  return frame::str(out);
}

PyObject* message_id(PyObject* self) {
  return frame::read_shared<PyMessageEnvelope>(self, [](const MessageEnvelope& e) { return frame::str(e.message_id); });
}
PyObject* from_id(PyObject* self) {
  return frame::read_shared<PyMessageEnvelope>(self, [](const MessageEnvelope& e) { return frame::str(e.from); });
}
PyObject* to_id(PyObject* self) {
  return frame::read_shared<PyMessageEnvelope>(self, [](const MessageEnvelope& e) { return frame::str(e.to); });
}
PyObject* correlation_id(PyObject* self) {
  return frame::read_shared<PyMessageEnvelope>(
      self, [](const MessageEnvelope& e) { return frame::optional_str(e.correlation_id); });
}
PyObject* payload_type(PyObject* self) {
  return frame::read_shared<PyMessageEnvelope>(
      self, [](const MessageEnvelope& e) { return frame::str(tamrix::payload_label(e.payload)); });
}
// Of the payload kinds, the delegation is the one whose priority is read; for the others the
// getter answers Normal, so a message made by status, which accepts no priority, still reports
// Normal.
PyObject* priority(PyObject* self) {
  return frame::read_shared<PyMessageEnvelope>(self, [](const MessageEnvelope& e) {
    // get_if yields a pointer to the unique_ptr, hence the double dereference. It relies on the
    // unique_ptr being non-null, which delegation ensures with make_unique; other code that builds
    // a delegation must do the same.
    const auto* d = std::get_if<std::unique_ptr<tamrix::DelegationPayload>>(&e.payload);
    return PyPriority::create(d != nullptr ? (*d)->priority : tamrix::Priority::Normal);
  });
}

// Leaves out the correlation id, the ttl and the payload's content; the type shown is the label
// payload_type returns.
PyObject* envelope_repr(PyObject* self) {
  return frame::read_shared<PyMessageEnvelope>(self, [](const MessageEnvelope& e) {
    return frame::str("MessageEnvelope(id=" + e.message_id + ", type=" + std::string(tamrix::payload_label(e.payload)) +
                      ", from=" + e.from + ", to=" + e.to + ")");
  });
}

// The constructors and from_json are static methods, which is why their first parameter is unnamed
// and unused; the remaining four act on an existing object.
PyMethodDef kMethods[] = {
    frame::static_method<&delegation>("delegation", kDelegationSig, "Creates a Delegation message."),
    frame::static_method<&status>("status", kStatusSig, "Creates a Status message."),
    frame::static_method<&clarification>("clarification", kClarificationSig,
                                         "Creates a Clarification message (question or response)."),
    frame::static_method<&completion>("completion", kCompletionSig, "Creates a Completion message."),
    frame::static_method<&escalation>("escalation", kEscalationSig, "Creates an Escalation message."),
    frame::static_method<&termination_notice>("termination_notice", kNoticeSig,
                                              "Creates a System TerminationNotice message."),
    frame::method<&with_correlation_id>("with_correlation_id", kCorrelationSig, "Sets the correlation ID."),
    frame::method<&with_ttl_secs>("with_ttl_secs", kTtlSig, "Sets the TTL in seconds."),
    frame::method<&is_expired>("is_expired", kExpiredSig,
                               "Returns True if the message has expired based on current time."),
    frame::method<&to_json>("to_json", kToJsonSig, "Serializes to a JSON string."),
    frame::static_method<&from_json>("from_json", kFromJsonSig, "Deserializes from a JSON string."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&message_id>("message_id", "The globally unique message ID."),
    frame::getter<&from_id>("from_id", "The sender's instance ID."),
    frame::getter<&to_id>("to_id", "The recipient's instance ID."),
    frame::getter<&correlation_id>("correlation_id", "The correlation ID, if any."),
    frame::getter<&payload_type>("payload_type",
                                 "The payload type label: \"Delegation\", \"Status\", \"Clarification\", etc."),
    frame::getter<&priority>("priority", "The message priority."),
    frame::end_of_getsets(),
};

// There is no Py_tp_new entry, unlike in EnvelopeTracker; objects come from the static methods
// above, which go through PyMessageEnvelope::create.
PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&envelope_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec MessageEnvelopeClass::spec() {
  return {"builtins.MessageEnvelope",
          "Transport wrapper for L3 inter-agent messages.\n\n"
          "Carries routing metadata (sender, recipient, correlation) and a typed payload.\n\n"
          "Create payloads using static constructors:\n\n"
          "    msg = MessageEnvelope.status(from_id, to_id, \"analyzing\", 0.5, ResourceSnapshot())\n"
          "    msg = MessageEnvelope.completion(from_id, to_id, {\"answer\": 42}, True, ResourceSnapshot())",
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python

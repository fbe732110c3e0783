// A2APart, A2AMessage and A2AArtifact. A constructor converts every
// argument before it looks at any value, so a wrong type is reported ahead
// of a wrong role; the record it builds is written and validated exactly as
// a received dict would be, so a constructed value is never one from_dict
// would refuse.
#include "a2a/message_classes.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "a2a/json_value.hpp"
#include "a2a/validation.hpp"
#include "common/quote.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {
namespace {

using a2a::Artifact;
using a2a::Message;
using a2a::Part;

// Keeps absent and empty apart: an absent optional reads as None, while a present empty string
// reads as an empty str.
PyObject* opt_str(const std::optional<std::string>& s) { return s ? frame::str(*s) : frame::none(); }

// A str, or absent for None or an omitted argument.
bool arg_opt_str(PyObject* o, const char* param, std::optional<std::string>& out) {
  // `out` is left as it was on this path, so the caller must pass a field that is still absent.
  // The constructors do, since they fill a record they have just declared.
  if (o == nullptr || o == Py_None) return true;
  std::string_view s;
  if (!frame::arg_str(o, param, s)) return false;
  out = std::string(s);
  return true;
}

// ---------------------------------------------------------------------------
// A2APart

constexpr frame::Param kTextParams[] = {{"text"}};
// The number that ends a signature is the length of its parameter array, and it has to agree with
// the size of the frame::Args or MethodCall that binds the call. Adding a parameter means changing
// all three.
constexpr frame::Signature kTextSig{"A2APart.text()", kTextParams, 1};
constexpr frame::Param kUrlParams[] = {{"url"}};
constexpr frame::Signature kUrlSig{"A2APart.url()", kUrlParams, 1};
constexpr frame::Param kRawParams[] = {{"data"}};
constexpr frame::Signature kRawSig{"A2APart.raw()", kRawParams, 1};
constexpr frame::Param kDataParams[] = {{"value"}};
constexpr frame::Signature kDataSig{"A2APart.data()", kDataParams, 1};
// Uses the shared one-parameter array because json_value_arg binds exactly one argument for every
// from_dict.
constexpr frame::Signature kPartFromDictSig{"A2APart.from_dict()", kValueParams, 1};
constexpr frame::Signature kPartToDictSig{"A2APart.to_dict()", {}, 0};
constexpr frame::Signature kMessageToDictSig{"A2AMessage.to_dict()", {}, 0};
constexpr frame::Signature kArtifactToDictSig{"A2AArtifact.to_dict()", {}, 0};

// The template argument decides the part's kind, since it is the alternative stored in `content`.
// The text is copied into a string of its own because the view owns nothing. Only `content` is
// named when the part is built, so its other fields keep their defaults.
template <class Content>
PyObject* string_part(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(sig, args, nargs, kwnames)) return nullptr;
  std::string_view s;
  if (!frame::arg_str(a[0], a.name(0), s)) return nullptr;
  return PyA2APart::create(Part{.content = Content{std::string(s)}});
}

PyObject* part_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return string_part<a2a::Text>(kTextSig, args, nargs, kwnames);
}
PyObject* part_url(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return string_part<a2a::Url>(kUrlSig, args, nargs, kwnames);
}
// Bytes are copied by length and stored as given, without base64, so NUL bytes and bytes that are
// not UTF-8 are kept. The copy is made while `bytes` is still in scope, because the view may
// depend on it.
PyObject* part_raw(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kRawSig, args, nargs, kwnames)) return nullptr;
  BytesArg bytes;
  if (!arg_bytes(a[0], a.name(0), bytes)) return nullptr;
  return PyA2APart::create(Part{.content = a2a::Raw{std::string(bytes.view())}});
}
// Any value json.dumps accepts can be the content, and None becomes a data part holding JSON null.
// The part keeps the JSON form, not the object passed in: {1: (2, 3)} is dumped as {"1": [2, 3]},
// so to_dict later shows a str key and a list.
PyObject* part_data(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kDataSig, args, nargs, kwnames)) return nullptr;
  core::Value v;
  if (!json_value_from_py(a[0], v)) return nullptr;
  return PyA2APart::create(Part{.content = a2a::Data{std::move(v)}});
}

// Two kinds of failure meet here. A bad call or a value that is not JSON already has its exception
// set by json_value_arg, while a well-formed value that is not a valid part is raised as
// A2AValidationError.
PyObject* part_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  core::Value v;
  if (!json_value_arg(kPartFromDictSig, args, nargs, kwnames, v)) return nullptr;
  auto part = a2a::parse_part(v);
  // The helper returns a bool, so the comma operator drops it and yields the nullptr that tells
  // the interpreter an exception is set. The other parse and validation failures below use the
  // same form.
  if (!part) return raise_a2a_validation_error(part.error()), nullptr;
  return PyA2APart::create(std::move(part).value());
}

// The record is written out afresh on each call, so changing the returned dict leaves the part as
// it was. call.value() may be used only after begin has succeeded.
PyObject* part_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyA2APart, 0> call;
  if (!call.begin(kPartToDictSig, self, args, nargs, kwnames)) return nullptr;
  return json_value_to_py(Part::to_json(call.value()));
}

// read_shared gives the lambda the record behind `self`, and the lambda makes a new Python object
// from it. Python therefore never holds a pointer into the record; the other getters follow the
// same pattern.
PyObject* part_kind(PyObject* self) {
  return frame::read_shared<PyA2APart>(self, [](const Part& p) { return frame::str(p.kind()); });
}
// get_if gives a null pointer for a url, raw or data part, which becomes None; std::get would
// throw instead. A text part with empty text still gives an empty str.
PyObject* part_text_value(PyObject* self) {
  return frame::read_shared<PyA2APart>(self, [](const Part& p) {
    const auto* t = std::get_if<a2a::Text>(&p.content);
    return t != nullptr ? frame::str(t->text) : frame::none();
  });
}
// The four named constructors set only the content, so of the ways to make a part in this class,
// from_dict is the one that can bring in a media type.
PyObject* part_media_type(PyObject* self) {
  return frame::read_shared<PyA2APart>(self, [](const Part& p) { return opt_str(p.media_type); });
}
// The content is left out, so the repr of a part with large bytes or data stays short.
PyObject* part_repr(PyObject* self) {
  return frame::read_shared<PyA2APart>(self, [](const Part& p) { return quoted_repr("A2APart(kind=", p.kind(), ")"); });
}

// Each entry names the same signature its function parses with, so the two must change together.
// CPython reads the table up to the end entry, so new methods go above it. The table is static
// because the type keeps using it for as long as it lives.
PyMethodDef kPartMethods[] = {
    frame::static_method<&part_text>("text", kTextSig, "A text part."),
    frame::static_method<&part_data>("data", kDataSig,
                                     "A structured-data part.\n\nRaises:\n    ValueError: the value is not "
                                     "JSON-serializable (json.dumps's own TypeError for a set, bytes, ...)."),
    frame::static_method<&part_url>("url", kUrlSig, "A part referencing content by URL."),
    frame::static_method<&part_raw>("raw", kRawSig, "A part carrying inline bytes (base64-encoded on the wire)."),
    frame::method<&part_to_dict>("to_dict", kPartToDictSig,
                                 "The part as a wire-shaped dict.\n\nRaises:\n    ValueError: on a serialization "
                                 "failure."),
    frame::static_method<&part_from_dict>(
        "from_dict", kPartFromDictSig,
        "Parse a part from a wire-shaped dict, ENFORCING the oneof.\n\nValidation runs before reading, because the "
        "record reader resolves a multi-content part by priority instead of refusing it.\n\nRaises:\n    "
        "A2AValidationError: the dict carries zero or more than one of `text`, `raw`, `url`, `data`, or a field of "
        "the wrong JSON type; a read failure is \"part failed to deserialize: ...\" with no violations."),
    frame::end_of_methods(),
};

// Only text content has a getter of its own. The content of a url, raw or data part is reached
// through to_dict.
PyGetSetDef kPartGetSets[] = {
    frame::getter<&part_kind>("kind", "Which content field this part carries: `\"text\"`, `\"raw\"`, `\"url\"` or "
                                      "`\"data\"`."),
    frame::getter<&part_text_value>("text_value", "The text, or `None` when this is not a text part."),
    frame::getter<&part_media_type>("media_type", "The media type, when the part declares one."),
    frame::end_of_getsets(),
};

// No Py_tp_new is listed, unlike for messages and artifacts, in keeping with the class doc's
// promise that there is no general constructor. The zero entry ends the array.
PyType_Slot kPartSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&part_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// A2AMessage

constexpr frame::Param kMessageNewParams[] = {
    {"message_id"}, {"role"}, {"parts"}, {"context_id", false}, {"task_id", false}};
// The `false` marks context_id and task_id as optional. Their slots can then be null after
// parsing, which arg_opt_str accepts.
constexpr frame::Signature kMessageNewSig{"A2AMessage.__new__()", kMessageNewParams, 5};
constexpr frame::Signature kMessageFromDictSig{"A2AMessage.from_dict()", kValueParams, 1};

// Works in a fixed order: bind and convert the arguments, resolve the role, fill in the record,
// validate it as a whole, and only then create the Python object. A failure at any step leaves no
// half-built instance behind.
PyObject* message_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kMessageNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view id;
  std::string_view role;
  Message msg;
  // The chain stops at the first failure, so the leftmost bad argument is the one reported:
  // A2AMessage(1, "ROLE_USER", 5) complains about message_id, not parts. Going on would call
  // Python functions with an exception already set.
  if (!frame::arg_str(a[0], a.name(0), id) || !frame::arg_str(a[1], a.name(1), role) ||
      !arg_record_list<PyA2APart>(a[2], a.name(2), msg.parts) || !arg_opt_str(a[3], a.name(3), msg.context_id) ||
      !arg_opt_str(a[4], a.name(4), msg.task_id)) {
    return nullptr;
  }
  // The reader works on JSON values, hence the wrapping. Matching is by the full spelling, so
  // "user" is refused, while an empty string gives ROLE_UNSPECIFIED.
  auto r = a2a::role_from_json(core::Value(role));
  if (!r) {
    // A bad role ends the call before validation, so it hides violations elsewhere:
    // A2AMessage("m1", "boss", []) raises this ValueError and says nothing about the empty parts.
    frame::raise(PyExc_ValueError, "'" + std::string(role) +
                                       "' is not an A2A Role; expected ROLE_UNSPECIFIED, ROLE_USER or ROLE_AGENT");
    return nullptr;
  }
  msg.role = *r;
  msg.message_id = std::string(id);
  // The validator reads the JSON form, so the record is written out just for this check. It has to
  // come after the last assignment to `msg`, since a field filled in later would go unchecked.
  // Empty `parts` are refused here.
  if (auto ok = a2a::validate_a2a_message(Message::to_json(msg)); !ok) {
    return raise_a2a_validation_error(ok.error()), nullptr;
  }
  // create_in receives the type that __new__ was called with. from_dict is static and has no type
  // to pass, so it uses create.
  return PyA2AMessage::create_in(type, std::move(msg));
}

// The dict goes through JSON text before anything is validated, so one holding NaN raises
// ValueError from the conversion, not A2AValidationError.
PyObject* message_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  core::Value v;
  if (!json_value_arg(kMessageFromDictSig, args, nargs, kwnames, v)) return nullptr;
  auto msg = a2a::parse_message(v);
  if (!msg) return raise_a2a_validation_error(msg.error()), nullptr;
  return PyA2AMessage::create(std::move(msg).value());
}

// Uses the same Message::to_json whose output the constructor validates, so the dict has the form
// that was checked.
PyObject* message_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyA2AMessage, 0> call;
  if (!call.begin(kMessageToDictSig, self, args, nargs, kwnames)) return nullptr;
  return json_value_to_py(Message::to_json(call.value()));
}

PyObject* message_id(PyObject* self) {
  return frame::read_shared<PyA2AMessage>(self, [](const Message& m) { return frame::str(m.message_id); });
}
// The spelling comes from the stored enum, not from the text the caller gave. A message
// constructed with an empty role therefore reads back as ROLE_UNSPECIFIED.
PyObject* message_role(PyObject* self) {
  return frame::read_shared<PyA2AMessage>(self, [](const Message& m) { return frame::str(a2a::name(m.role)); });
}
PyObject* message_context_id(PyObject* self) {
  return frame::read_shared<PyA2AMessage>(self, [](const Message& m) { return opt_str(m.context_id); });
}
PyObject* message_task_id(PyObject* self) {
  return frame::read_shared<PyA2AMessage>(self, [](const Message& m) { return opt_str(m.task_id); });
}
// A list is built from the record on each read, so appending to it does not change the message.
// Code that reads the parts in a loop should keep the list.
PyObject* message_parts(PyObject* self) {
  return frame::read_shared<PyA2AMessage>(self, [](const Message& m) { return part_list(m.parts); });
}
// Shows the number of parts instead of the parts: two of them appear as parts=2. The joined suffix
// is a temporary, which is fine as a view because it lives until quoted_repr has returned.
PyObject* message_repr(PyObject* self) {
  return frame::read_shared<PyA2AMessage>(self, [](const Message& m) {
    return quoted_repr("A2AMessage(message_id=", m.message_id, ", parts=" + std::to_string(m.parts.size()) + ")");
  });
}

PyMethodDef kMessageMethods[] = {
    frame::method<&message_to_dict>("to_dict", kMessageToDictSig,
                                    "The message as a wire-shaped dict.\n\nRaises:\n    ValueError: on a "
                                    "serialization failure."),
    frame::static_method<&message_from_dict>(
        "from_dict", kMessageFromDictSig,
        "Parse and strictly validate a message from a wire-shaped dict.\n\nA part's `media_type` is read as "
        "`mediaType`.\n\nRaises:\n    A2AValidationError: naming every offending field; a read failure after "
        "validation is \"message failed to deserialize: ...\" with no violations."),
    frame::end_of_methods(),
};

PyGetSetDef kMessageGetSets[] = {
    frame::getter<&message_id>("message_id", "The message id."),
    frame::getter<&message_role>("role", "The ProtoJSON role spelling."),
    frame::getter<&message_context_id>("context_id", "The conversation this message belongs to, when it names one."),
    frame::getter<&message_task_id>("task_id", "The task this message belongs to, when it names one."),
    frame::getter<&message_parts>("parts", "The content parts."),
    frame::end_of_getsets(),
};

// tp_new receives a tuple and a dict, while message_new takes an argument array, so the trampoline
// adapts one to the other. No Py_tp_init is listed: a message is complete once __new__ returns.
PyType_Slot kMessageSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&message_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&message_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// A2AArtifact

constexpr frame::Param kArtifactNewParams[] = {{"artifact_id"}, {"parts"}, {"name", false}};
// Only `name` can be left out. `parts` is at index 1 here but at index 2 for a message, so the two
// constructors' argument indexes are not interchangeable.
constexpr frame::Signature kArtifactNewSig{"A2AArtifact.__new__()", kArtifactNewParams, 3};
constexpr frame::Signature kArtifactFromDictSig{"A2AArtifact.from_dict()", kValueParams, 1};

// Follows the message constructor without the role step, so its failures come either from
// converting an argument or from validating the finished record.
PyObject* artifact_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kArtifactNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view id;
  Artifact art;
  if (!frame::arg_str(a[0], a.name(0), id) || !arg_record_list<PyA2APart>(a[1], a.name(1), art.parts) ||
      !arg_opt_str(a[2], a.name(2), art.name)) {
    return nullptr;
  }
  art.artifact_id = std::string(id);
  // Looser than the message check: A2AArtifact("a1", []) passes, while a message with no parts is
  // refused. As there, every field must be set before this line.
  if (auto ok = a2a::validate_a2a_artifact(Artifact::to_json(art)); !ok) {
    return raise_a2a_validation_error(ok.error()), nullptr;
  }
  return PyA2AArtifact::create_in(type, std::move(art));
}

PyObject* artifact_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  core::Value v;
  if (!json_value_arg(kArtifactFromDictSig, args, nargs, kwnames, v)) return nullptr;
  auto parsed = a2a::parse_artifact(v);
  if (!parsed) return raise_a2a_validation_error(parsed.error()), nullptr;
  auto art = std::move(parsed).value();
  // parse_artifact gives a result inside a result. The outer one fails on validation and carries
  // violations; the inner one fails when a validated dict still cannot be read, and carries only
  // text, so it becomes a ValueError. Both have to be checked before the artifact is taken. For a
  // message, either failure arrives as one A2AError.
  if (!art) {
    frame::raise(PyExc_ValueError, "artifact failed to parse: " + art.error());
    return nullptr;
  }
  return PyA2AArtifact::create(std::move(art).value());
}

PyObject* artifact_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyA2AArtifact, 0> call;
  if (!call.begin(kArtifactToDictSig, self, args, nargs, kwnames)) return nullptr;
  return json_value_to_py(Artifact::to_json(call.value()));
}

PyObject* artifact_id(PyObject* self) {
  return frame::read_shared<PyA2AArtifact>(self, [](const Artifact& a) { return frame::str(a.artifact_id); });
}
PyObject* artifact_name(PyObject* self) {
  return frame::read_shared<PyA2AArtifact>(self, [](const Artifact& a) { return opt_str(a.name); });
}
PyObject* artifact_parts(PyObject* self) {
  return frame::read_shared<PyA2AArtifact>(self, [](const Artifact& a) { return part_list(a.parts); });
}
// Neither the name nor the parts are shown, so two artifacts with the same id have the same repr.
PyObject* artifact_repr(PyObject* self) {
  return frame::read_shared<PyA2AArtifact>(self,
                             [](const Artifact& a) { return quoted_repr("A2AArtifact(artifact_id=", a.artifact_id, ")"); });
}

PyMethodDef kArtifactMethods[] = {
    frame::method<&artifact_to_dict>("to_dict", kArtifactToDictSig,
                                     "The artifact as a wire-shaped dict.\n\nRaises:\n    ValueError: on a "
                                     "serialization failure."),
    frame::static_method<&artifact_from_dict>(
        "from_dict", kArtifactFromDictSig,
        "Parse and strictly validate an artifact from a wire-shaped dict.\n\nA part's `media_type` is read as "
        "`mediaType`, as for a message. The validation does not report an empty or non-array `parts`.\n\nRaises:\n"
        "    A2AValidationError: naming every offending field.\n    ValueError: \"artifact failed to parse: ...\" "
        "when a validated dict cannot be read."),
    frame::end_of_methods(),
};

PyGetSetDef kArtifactGetSets[] = {
    frame::getter<&artifact_id>("artifact_id", "The artifact id."),
    frame::getter<&artifact_name>("name", "The artifact's name, when it has one."),
    frame::getter<&artifact_parts>("parts", "The content parts."),
    frame::end_of_getsets(),
};

// As for messages, construction happens wholly in Py_tp_new, and the zero entry ends the array.
PyType_Slot kArtifactSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&artifact_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&artifact_repr>)},
    {0, nullptr},
};

}  // namespace

// Sits outside the unnamed namespace, so other files can link to it. The message and artifact
// getters both use it, which keeps their lists of parts alike.
PyObject* part_list(const std::vector<Part>& parts) { return instance_list<PyA2APart>(parts); }

// Only `text` is quoted; `prefix` and `suffix` are copied as they are, so callers pass fixed words
// or numbers there and put a value from the record in the middle. append_quoted adds to the end of
// `out`, so the three calls must stay in this order.
PyObject* quoted_repr(std::string_view prefix, std::string_view text, std::string_view suffix) {
  std::string out(prefix);
  common::append_quoted(out, text);
  out += suffix;
  return frame::str(out);
}

// The doc is a plain string because class_doc takes a constructor's signature, and a part has no
// constructor.
frame::ClassSpec A2APartClass::spec() {
  return {"quorvel._quorvel.A2APart",
          "One content part of a message or artifact (spec section 4.1.6).\n\nA part carries exactly one of `text`, "
          "`raw`, `url`, `data`. There is no general constructor, only the four named ones (`text`, `data`, `url`, "
          "`raw`), because a constructor with four optional arguments would make the zero-content and two-content "
          "cases representable.",
          kPartMethods, kPartGetSets, kPartSlots};
}

// The doc is built from the signature that message_new parses with, so a change to the parameters
// reaches both.
frame::ClassSpec A2AMessageClass::spec() {
  return {"quorvel._quorvel.A2AMessage",
          frame::class_doc("A2AMessage", kMessageNewSig,
                           "A message between a client and an agent (spec section 4.1.4).\n\nConstructing one "
                           "validates it.\n\nRaises:\n    A2AValidationError: `parts` is empty or a part carries zero "
                           "or more than one of text/raw/url/data; `violations` names every offending field.\n    "
                           "ValueError: `role` is not one of ROLE_UNSPECIFIED / ROLE_USER / ROLE_AGENT (the empty "
                           "string reads as ROLE_UNSPECIFIED)."),
          kMessageMethods, kMessageGetSets, kMessageSlots};
}

frame::ClassSpec A2AArtifactClass::spec() {
  return {"quorvel._quorvel.A2AArtifact",
          frame::class_doc("A2AArtifact", kArtifactNewSig,
                           "A resource an agent produced during a task (spec section 4.1.7).\n\nRaises:\n    "
                           "A2AValidationError: a part violates the oneof. An empty `parts` is not reported: the "
                           "artifact validation checks only the parts it is given."),
          kArtifactMethods, kArtifactGetSets, kArtifactSlots};
}

}  // namespace quorvel::python

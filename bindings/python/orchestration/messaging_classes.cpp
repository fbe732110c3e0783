// OrchTransportPayload, OrchTransportEnvelope and OrchMessageTransport: the
// protocol messages between agents and the outbox they wait in; and
// OrchTurnRole, OrchHistoryConfig, OrchConversationHistory and
// OrchConversationTurn: one agent's conversation with its deterministic
// folding into a summary.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/case_mapping.hpp"
#include "convert/sequence_args.hpp"
#include "core/value/json_parser.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "orchestration/governance_classes.hpp"
#include "orchestration/orch_frame.hpp"
#include "orchestration/orchestration_classes.hpp"

namespace quorvel::python::orchestration {
namespace {

using frame::read_shared;
using frame::str;
namespace planning = tamrix::planning;
using planning::TransportEnvelope;
using planning::TransportPayload;

// ---------------------------------------------------------------------------
// OrchTransportPayload

// One JSON document (surrounding white space allowed) or ValueError
// "<prefix><reader's fault with line and column>".
bool json_argument(std::string_view text, const char* prefix, core::Value& out) {
  // Trailing text after the document counts as a fault, and the reader's message is appended to
  // the caller's prefix, so the Python error says which argument held the bad JSON.
  auto parsed = core::json::read(text);
  if (!parsed.ok()) {
    frame::raise(PyExc_ValueError, prefix + parsed.error().to_string());
    return false;
  }
  // The output is assigned only once parsing has succeeded, so after a failure the caller's value
  // is unchanged and the pending ValueError is all it has to pass on.
  out = std::move(parsed.value());
  return true;
}

constexpr frame::Param kClarificationParams[] = {{"question"}, {"blocking"}, {"is_response"}};
// The 3 equals the number of entries in the parameter table and the size of frame::Args<3> in the
// function. The three must change together, and a[0], a[1] and a[2] follow the table's order.
constexpr frame::Signature kClarificationSig{"OrchTransportPayload.clarification()", kClarificationParams, 3};

// The factory pattern shared by the payload functions below: parse the call, convert each argument
// into a local payload, and wrap it only when everything has succeeded. On an early nullptr the
// half-filled local is simply dropped.
PyObject* payload_clarification(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  std::string_view question;
  planning::PayloadClarification p;
  // The || chain runs left to right and stops at the first failure. parse() has to come first
  // because it fills the slots that the later calls read, and the first bad argument decides which
  // error Python sees.
  if (!a.parse(kClarificationSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), question) ||
      !frame::arg_flag(a[1], a.name(1), p.blocking) || !frame::arg_flag(a[2], a.name(2), p.is_response)) {
    return nullptr;
  }
  // A string_view does not own its characters, while the payload lives on after the call, so the
  // text is copied into a std::string.
  p.question = std::string(question);
  return PyOrchTransportPayload::create(std::move(p));
}

constexpr frame::Param kDelegationParams[] = {{"task"}, {"context"}, {"priority"}};
constexpr frame::Signature kDelegationSig{"OrchTransportPayload.delegation()", kDelegationParams, 3};

PyObject* payload_delegation(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  std::string_view task, context, priority;
  if (!a.parse(kDelegationSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), task) ||
      !frame::arg_str(a[1], a.name(1), context) || !frame::arg_str(a[2], a.name(2), priority)) {
    return nullptr;
  }
  // The context member starts empty because its argument is JSON text that still has to be parsed;
  // the next step fills it in place.
  planning::PayloadDelegation p{std::string(task), {}, std::string(priority)};
  // Parsing comes after the three string conversions, so a priority of the wrong type is reported
  // before malformed context text.
  if (!json_argument(context, "invalid JSON context: ", p.context)) return nullptr;
  return PyOrchTransportPayload::create(std::move(p));
}

constexpr frame::Param kCompletionParams[] = {{"result_json"}, {"success"}};
constexpr frame::Signature kCompletionSig{"OrchTransportPayload.completion()", kCompletionParams, 2};

PyObject* payload_completion(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::string_view result;
  planning::PayloadCompletion p;
  // The success flag is converted before the result text is parsed, so a bad flag is reported even
  // when the JSON is malformed too.
  if (!a.parse(kCompletionSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), result) ||
      !frame::arg_flag(a[1], a.name(1), p.success)) {
    return nullptr;
  }
  // result_json arrives as text and is stored as a parsed value, so malformed text is refused here
  // and not when the message is later written out.
  if (!json_argument(result, "invalid JSON result: ", p.result)) return nullptr;
  return PyOrchTransportPayload::create(std::move(p));
}

constexpr frame::Param kStatusParams[] = {{"progress_pct"}, {"phase"}};
constexpr frame::Signature kStatusSig{"OrchTransportPayload.status()", kStatusParams, 2};

PyObject* payload_status(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::string_view phase;
  planning::PayloadStatus p;
  if (!a.parse(kStatusSig, args, nargs, kwnames)) return nullptr;
  // None is a legal value here and leaves progress_pct as PayloadStatus initialises it. The
  // argument itself may not be left out, because its table entry is not marked optional.
  if (a[0] != Py_None) {
    double pct = 0.0;
    // The number is read into a local first, so the payload's field is set only after the
    // conversion has succeeded.
    if (!frame::arg_f64(a[0], a.name(0), pct)) return nullptr;
    p.progress_pct = pct;
  }
  // The phase is converted after the percentage, so when both are wrong the error names
  // progress_pct.
  if (!frame::arg_str(a[1], a.name(1), phase)) return nullptr;
  p.phase = std::string(phase);
  return PyOrchTransportPayload::create(std::move(p));
}

constexpr frame::Param kEscalationParams[] = {{"severity"}, {"problem"}, {"mitigations"}, {"suggested_action"}};
constexpr frame::Signature kEscalationSig{"OrchTransportPayload.escalation()", kEscalationParams, 4};

PyObject* payload_escalation(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  std::string_view severity, problem;
  planning::PayloadEscalation p;
  // mitigations and suggested_action are written straight into the payload, while severity and
  // problem go through views that are copied below. A failure in the last argument therefore
  // leaves a partly filled payload, which is local and never reaches Python.
  if (!a.parse(kEscalationSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), severity) ||
      !frame::arg_str(a[1], a.name(1), problem) || !arg_str_list(a[2], a.name(2), p.mitigations) ||
      !frame::arg_optional_str(a[3], a.name(3), p.suggested_action)) {
    return nullptr;
  }
  p.severity = std::string(severity);
  p.problem = std::string(problem);
  return PyOrchTransportPayload::create(std::move(p));
}

PyObject* payload_repr(PyObject* self) {
  // read_shared hands the wrapped payload to the lambda as a const reference, so producing the
  // text cannot change it. The variant's own rendering comes from payload_debug, which keeps this
  // function the same for all payload kinds.
  return read_shared<PyOrchTransportPayload>(self, [](const TransportPayload& p) {
    return str("OrchTransportPayload(" + planning::payload_debug(p) + ")");
  });
}

// These are static methods, so they are called on the class and their first C argument is unused.
// Each entry's signature must be the one its function parses with, or the described and accepted
// parameters would differ.
PyMethodDef kPayloadMethods[] = {
    frame::static_method<&payload_clarification>("clarification", kClarificationSig, ""),
    frame::static_method<&payload_escalation>("escalation", kEscalationSig, ""),
    frame::static_method<&payload_delegation>("delegation", kDelegationSig, ""),
    frame::static_method<&payload_completion>("completion", kCompletionSig, ""),
    frame::static_method<&payload_status>("status", kStatusSig, ""),
    frame::end_of_methods(),
};
// There is no constructor slot in this table; payloads are built by the static factories above.
// The {0, nullptr} entry ends the table and has to stay last.
PyType_Slot kPayloadSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&payload_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchTransportEnvelope

PyObject* envelope_message_id(PyObject* self) {
  return read_shared<PyOrchTransportEnvelope>(self, [](const TransportEnvelope& e) { return str(e.message_id); });
}
PyObject* envelope_sender(PyObject* self) {
  return read_shared<PyOrchTransportEnvelope>(self, [](const TransportEnvelope& e) { return str(e.sender); });
}
PyObject* envelope_receiver(PyObject* self) {
  return read_shared<PyOrchTransportEnvelope>(self, [](const TransportEnvelope& e) { return str(e.receiver); });
}
PyObject* envelope_correlation(PyObject* self) {
  // The correlation id may be absent, so it goes through optional_str, where the ids above use
  // plain str.
  return read_shared<PyOrchTransportEnvelope>(
      self, [](const TransportEnvelope& e) { return frame::optional_str(e.correlation_id); });
}
PyObject* envelope_sent_at(PyObject* self) {
  // The instant is handed to Python as text made by instant_text, the same helper that turn
  // timestamps use, so both classes show times in one form.
  return read_shared<PyOrchTransportEnvelope>(self, [](const TransportEnvelope& e) { return instant_text(e.sent_at); });
}
PyObject* envelope_repr(PyObject* self) {
  return read_shared<PyOrchTransportEnvelope>(self, [](const TransportEnvelope& e) {
    // Only the two endpoints are shown; the message id, correlation id and payload are left out.
    // An envelope from a to b prints as OrchTransportEnvelope(sender=a, receiver=b), without
    // quotes.
    return str("OrchTransportEnvelope(sender=" + e.sender + ", receiver=" + e.receiver + ")");
  });
}

constexpr frame::Signature kToJsonSig{"OrchTransportEnvelope.to_json()", {}, 0};

PyObject* envelope_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOrchTransportEnvelope> call;
  // begin() checks the call against the signature and gives access to the object, so call.value()
  // may be used only after it has returned true.
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return str(planning::envelope_json(call.value()));
}

PyMethodDef kEnvelopeMethods[] = {
    frame::method<&envelope_to_json>("to_json", kToJsonSig, ""),
    frame::end_of_methods(),
};
PyGetSetDef kEnvelopeGetSets[] = {
    frame::getter<&envelope_message_id>("message_id", nullptr),
    frame::getter<&envelope_sender>("sender", nullptr),
    frame::getter<&envelope_receiver>("receiver", nullptr),
    frame::getter<&envelope_correlation>("correlation_id", nullptr),
    frame::getter<&envelope_sent_at>("sent_at", nullptr),
    frame::end_of_getsets(),
};
// No constructor slot is set. Envelopes reach Python through pending_for() and drain_all(), which
// wrap them in a list.
PyType_Slot kEnvelopeSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&envelope_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchMessageTransport

using Transport = PyOrchMessageTransport;

// This empty signature serves both the constructor slot and the class documentation, so a
// parameter added here affects both.
constexpr frame::Signature kTransportSig{"OrchMessageTransport.__new__()", {}, 0};
constexpr frame::Param kAgentParams[] = {{"agent_id"}};
constexpr frame::Signature kPendingSig{"OrchMessageTransport.pending_for()", kAgentParams, 1};
constexpr frame::Signature kDrainSig{"OrchMessageTransport.drain_all()", {}, 0};

PyObject* transport_pending(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Transport, 1> call;
  if (!call.begin(kPendingSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  std::string id;
  // The lookup uses the id that parse_uuid_text writes, not the caller's raw text. Text it rejects
  // fails the call and does not look like an agent with no messages.
  if (!frame::arg_str(call[0], call.name(0), text) || !parse_uuid_text(text, id)) return nullptr;
  // The wrapped transport is reached through ->, so it is a handle to the outbox and not the
  // outbox itself. Each envelope in the result becomes its own Python object in a new list.
  return frame::list_of_new<PyOrchTransportEnvelope>(call.value()->pending_for(id));
}

PyObject* transport_drain(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Transport> call;
  if (!call.begin(kDrainSig, self, args, nargs, kwnames)) return nullptr;
  // The default borrow is enough for the wrapper because the call goes through the handle; the
  // history's changing methods hold their value directly and ask for an ExclusiveBorrow.
  return frame::list_of_new<PyOrchTransportEnvelope>(call.value()->drain_all());
}

// The text is constant, so the object is not borrowed and the number of waiting envelopes is not
// shown.
PyObject* transport_repr(PyObject*) { return str("OrchMessageTransport()"); }

PyMethodDef kTransportMethods[] = {
    frame::method<&transport_pending>("pending_for", kPendingSig, "Get pending envelopes for a specific agent."),
    frame::method<&transport_drain>("drain_all", kDrainSig, "Drain all pending envelopes."),
    frame::end_of_methods(),
};
PyType_Slot kTransportSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&new_component<Transport, kTransportSig>>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&transport_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchTurnRole

constexpr std::array<std::string_view, 4> kRoleNames{"system", "user", "assistant", "tool"};

// The parameter is a role name as text, matched against kRoleNames above. The position in that
// array becomes the enum value, so its order must stay that of tamrix::TurnRole.
constexpr frame::Param kRoleParams[] = {{"variant"}};
constexpr frame::Signature kRoleSig{"OrchTurnRole.__new__()", kRoleParams, 1};

PyObject* role_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(kRoleSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  // An unmatched name gives an empty result, which ends the call with nullptr; the index is
  // dereferenced only after that check.
  const auto index = parse_variant(OrchEnum::TurnRole, text, kRoleNames);
  if (!index) return nullptr;
  // The index is cast directly: "assistant" is at position 2 and becomes TurnRole value 2.
  // Inserting a name in the middle of the array without the same change in the enum would shift
  // the roles after it.
  return PyOrchTurnRole::create_in(type, static_cast<tamrix::TurnRole>(*index));
}
// This serves both the name property and the str slot, so str(role) and role.name give the same
// text.
PyObject* role_name(PyObject* self) {
  return read_shared<PyOrchTurnRole>(self, [](tamrix::TurnRole r) { return str(tamrix::turn_role_name(r)); });
}
// The form mirrors the constructor call: a role named tool prints as OrchTurnRole('tool').
PyObject* role_repr(PyObject* self) {
  return read_shared<PyOrchTurnRole>(self, [](tamrix::TurnRole r) {
    return str("OrchTurnRole('" + std::string(tamrix::turn_role_name(r)) + "')");
  });
}
PyGetSetDef kRoleGetSets[] = {
    frame::getter<&role_name>("name", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kRoleSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&role_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&role_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&role_name>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchHistoryConfig

using tamrix::ConversationHistory;
using tamrix::HistoryConfig;
using tamrix::HistoryTurn;

// The false marks a parameter as optional. config_new does not convert the default texts: an
// omitted argument keeps the value HistoryConfig starts with, so these texts must be kept in step
// with that struct.
constexpr frame::Param kConfigParams[] = {{"max_verbatim_turns", false, "50"},
                                          {"max_context_tokens", false, "100000"},
                                          {"max_tool_result_chars", false, "10000"},
                                          {"summary_target_tokens", false, "2000"}};
constexpr frame::Signature kConfigSig{"OrchHistoryConfig.__new__()", kConfigParams, 4};

PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kConfigSig, args, nargs, kwnames)) return nullptr;
  HistoryConfig c;
  // The order must match kConfigParams, because one index picks the argument, its name for errors
  // and the field to fill. For example, i = 2 reads max_tool_result_chars and writes
  // c.max_tool_result_chars.
  std::size_t* fields[] = {&c.max_verbatim_turns, &c.max_context_tokens, &c.max_tool_result_chars,
                           &c.summary_target_tokens};
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint64_t v = 0;
    // None is refused as any other non-integer; only an omitted one defaults.
    if (a[i] == nullptr) continue;
    // The value goes into a 64-bit local before it is stored, so a refused argument does not touch
    // its field. Fields set in earlier rounds are dropped with the local config.
    if (!frame::arg_u64(a[i], a.name(i), v)) return nullptr;
    *fields[i] = static_cast<std::size_t>(v);
  }
  // type is the class Python asked to instantiate and is passed on to create_in. The payload
  // factories receive no such type and call create() instead.
  return PyOrchHistoryConfig::create_in(type, c);
}
PyObject* config_turns(PyObject* self) {
  return read_shared<PyOrchHistoryConfig>(self,
                                          [](const HistoryConfig& c) { return PyLong_FromSize_t(c.max_verbatim_turns); });
}
PyObject* config_tokens(PyObject* self) {
  return read_shared<PyOrchHistoryConfig>(self,
                                          [](const HistoryConfig& c) { return PyLong_FromSize_t(c.max_context_tokens); });
}
PyObject* config_repr(PyObject* self) {
  return read_shared<PyOrchHistoryConfig>(self, [](const HistoryConfig& c) {
    return str("OrchHistoryConfig(max_verbatim_turns=" + std::to_string(c.max_verbatim_turns) +
               ", max_context_tokens=" + std::to_string(c.max_context_tokens) + ")");
  });
}
// The table offers getters and no setters, so the settings are fixed by the constructor as far as
// these properties go.
PyGetSetDef kConfigGetSets[] = {
    frame::getter<&config_turns>("max_verbatim_turns", nullptr),
    frame::getter<&config_tokens>("max_context_tokens", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchConversationTurn

PyObject* turn_role(PyObject* self) {
  // The role is given as plain text such as "user", not as an OrchTurnRole object, and add_turn()
  // likewise takes it as text.
  return read_shared<PyOrchConversationTurn>(self,
                                             [](const HistoryTurn& t) { return str(tamrix::turn_role_name(t.role)); });
}
PyObject* turn_content(PyObject* self) {
  return read_shared<PyOrchConversationTurn>(self, [](const HistoryTurn& t) { return str(t.content); });
}
PyObject* turn_tokens(PyObject* self) {
  return read_shared<PyOrchConversationTurn>(self,
                                             [](const HistoryTurn& t) { return PyLong_FromSize_t(t.token_estimate); });
}
PyObject* turn_truncated(PyObject* self) {
  return read_shared<PyOrchConversationTurn>(self, [](const HistoryTurn& t) { return frame::boolean(t.truncated); });
}
PyObject* turn_timestamp(PyObject* self) {
  return read_shared<PyOrchConversationTurn>(self, [](const HistoryTurn& t) { return instant_text(t.timestamp); });
}
PyObject* turn_repr(PyObject* self) {
  // The content is left out, so a long turn still prints briefly, for example as
  // OrchConversationTurn(role='user', tokens=12).
  return read_shared<PyOrchConversationTurn>(self, [](const HistoryTurn& t) {
    return str("OrchConversationTurn(role='" + std::string(tamrix::turn_role_name(t.role)) +
               "', tokens=" + std::to_string(t.token_estimate) + ")");
  });
}
PyGetSetDef kTurnGetSets[] = {
    frame::getter<&turn_role>("role", nullptr),
    frame::getter<&turn_content>("content", nullptr),
    frame::getter<&turn_tokens>("token_estimate", nullptr),
    frame::getter<&turn_truncated>("truncated", nullptr),
    frame::getter<&turn_timestamp>("timestamp", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kTurnSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&turn_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchConversationHistory

using History = PyOrchConversationHistory;

constexpr frame::Param kHistoryParams[] = {{"config", false}};
constexpr frame::Signature kHistorySig{"OrchConversationHistory.__new__()", kHistoryParams, 1};

// Builds a history from a copy of the given config, or from a default HistoryConfig when there is
// none.
PyObject* history_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kHistorySig, args, nargs, kwnames)) return nullptr;
  HistoryConfig config;
  if (frame::given(a[0])) {
    // The borrow must outlive the read through the extracted pointer. Its block ends after the
    // copy, so the config object is released before the history is created.
    frame::SharedBorrow borrow;
    auto* given = PyOrchHistoryConfig::extract(a[0], a.name(0), borrow);
    // extract() checks that the argument is an OrchHistoryConfig and gets the parameter name for
    // its error; a null result means the call has already failed.
    if (given == nullptr) return nullptr;
    // The settings are copied by value, so the history keeps no link to the Python config object.
    config = given->value;
  }
  return History::create_in(type, ConversationHistory(config));
}

constexpr frame::Param kAddTurnParams[] = {{"role"}, {"content"}};
constexpr frame::Signature kAddTurnSig{"OrchConversationHistory.add_turn()", kAddTurnParams, 2};

// Appends one turn after turning the role name into its enum value. The checks all come before the
// append, so a failed call leaves the history as it was.
PyObject* history_add_turn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The append changes the wrapped history, so the call takes an exclusive borrow; the counting
  // methods below make do with the default one.
  frame::MethodCall<History, 2, frame::ExclusiveBorrow> call;
  if (!call.begin(kAddTurnSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view role, content;
  if (!frame::arg_str(call[0], call.name(0), role) || !frame::arg_str(call[1], call.name(1), content)) return nullptr;
  // Exact names need no folding; any other text is lower-cased first.
  std::size_t index = 0;
  while (index < kRoleNames.size() && kRoleNames[index] != role) ++index;
  // An index equal to the array size means that no name matched. "User" misses in the first pass
  // and ends at 4, is folded to "user", and the second pass stops at 1.
  if (index == kRoleNames.size()) {
    // Only letter case is evened out. Surrounding spaces are kept, so " user" is still refused.
    const std::string folded = common::unicode_lower(role);
    index = 0;
    while (index < kRoleNames.size() && kRoleNames[index] != folded) ++index;
    if (index == kRoleNames.size()) {
      // The message quotes the text as the caller wrote it, not the folded form: "Bot" is reported
      // as 'Bot'.
      frame::raise(PyExc_ValueError, "unknown role: '" + std::string(role) + "'");
      return nullptr;
    }
  }
  // Here index is below 4, since a miss has returned above. As in role_new, the cast relies on the
  // array having the enum's order.
  call.value().add_turn(static_cast<tamrix::TurnRole>(index), content);
  return frame::none();
}

constexpr frame::Signature kCompactSig{"OrchConversationHistory.compact()", {}, 0};

PyObject* history_compact(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<History, 0, frame::ExclusiveBorrow> call;
  if (!call.begin(kCompactSig, self, args, nargs, kwnames)) return nullptr;
  // The wrapper does not ask needs_compaction() first; a caller who wants to fold only when it is
  // due has to check that itself. The result is None, so the effect is read through the counting
  // methods.
  call.value().compact();
  return frame::none();
}

constexpr frame::Signature kNeedsSig{"OrchConversationHistory.needs_compaction()", {}, 0};
constexpr frame::Signature kLenSig{"OrchConversationHistory.len()", {}, 0};
constexpr frame::Signature kTotalSig{"OrchConversationHistory.total_token_estimate()", {}, 0};

PyObject* history_needs(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<History> call;
  if (!call.begin(kNeedsSig, self, args, nargs, kwnames)) return nullptr;
  // This only reports the condition and changes nothing, so it can be polled after each added
  // turn.
  return frame::boolean(call.value().needs_compaction());
}
PyObject* history_len(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<History> call;
  if (!call.begin(kLenSig, self, args, nargs, kwnames)) return nullptr;
  // The count is the size of turns(), the same figure that the repr shows. It is an ordinary
  // method named len; the slot table below sets no length slot for Python's built-in len().
  return PyLong_FromSize_t(call.value().turns().size());
}
PyObject* history_total(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<History> call;
  if (!call.begin(kTotalSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value().total_token_estimate());
}

PyObject* history_repr(PyObject* self) {
  // Both figures are read within one borrow, so they describe the same state. Three turns with an
  // estimate of 120 print as OrchConversationHistory(turns=3, tokens=120).
  return read_shared<History>(self, [](const ConversationHistory& h) {
    return str("OrchConversationHistory(turns=" + std::to_string(h.turns().size()) +
               ", tokens=" + std::to_string(h.total_token_estimate()) + ")");
  });
}

PyMethodDef kHistoryMethods[] = {
    frame::method<&history_add_turn>("add_turn", kAddTurnSig, "Add a turn to the history."),
    frame::method<&history_total>("total_token_estimate", kTotalSig, "Total approximate token count."),
    frame::method<&history_needs>("needs_compaction", kNeedsSig, "Whether compaction is needed."),
    frame::method<&history_compact>("compact", kCompactSig, "Deterministic compaction (no LLM needed)."),
    frame::method<&history_len>("len", kLenSig, "Number of verbatim turns."),
    frame::end_of_methods(),
};
PyType_Slot kHistorySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&history_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&history_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec OrchTransportPayloadClass::spec() {
  // The fields are name, documentation, methods, properties and slots, with nullptr for a table
  // the class lacks. CPython takes the part of a type name before the last dot as the module, so
  // the class reports builtins.
  return {"builtins.OrchTransportPayload",
          "Payload variants for transport envelopes.\n\nUse static factory methods to create:\n\n```python\n"
          "p = OrchTransportPayload.clarification(\"What schema?\", True, False)\n"
          "p = OrchTransportPayload.completion({\"status\": \"ok\"}, True)\n```",
          kPayloadMethods, nullptr, kPayloadSlots};
}
frame::ClassSpec OrchTransportEnvelopeClass::spec() {
  // A class without a constructor slot gives its documentation as a plain literal; those with one
  // use class_doc, which also takes the constructor's signature.
  return {"builtins.OrchTransportEnvelope", "An L3-compatible message envelope for transport.", kEnvelopeMethods,
          kEnvelopeGetSets, kEnvelopeSlots};
}
frame::ClassSpec OrchMessageTransportClass::spec() {
  return {"builtins.OrchMessageTransport",
          frame::class_doc("OrchMessageTransport", kTransportSig, "In-memory message outbox for protocol messages."),
          kTransportMethods, nullptr, kTransportSlots};
}
frame::ClassSpec OrchTurnRoleClass::spec() {
  // nullptr stands in the method position because the role has only a property. Swapping the two
  // tables would put a PyGetSetDef where methods are expected.
  return {"builtins.OrchTurnRole",
          frame::class_doc("OrchTurnRole", kRoleSig,
                           "The role of a participant in a conversation turn.\n\nVariants: \"system\", \"user\", "
                           "\"assistant\", \"tool\"."),
          nullptr, kRoleGetSets, kRoleSlots};
}
frame::ClassSpec OrchHistoryConfigClass::spec() {
  // The defaults named in this text repeat those in kConfigParams. A changed default has to be
  // edited in both places and in HistoryConfig, which supplies the value actually used.
  return {"builtins.OrchHistoryConfig",
          frame::class_doc("OrchHistoryConfig", kConfigSig,
                           "Configuration for conversation history.\n\nArgs:\n"
                           "    max_verbatim_turns: Max recent turns kept verbatim (default 50).\n"
                           "    max_context_tokens: Max total token estimate (default 100000).\n"
                           "    max_tool_result_chars: Max tool result length (default 10000).\n"
                           "    summary_target_tokens: Target summary token count (default 2000)."),
          nullptr, kConfigGetSets, kConfigSlots};
}
frame::ClassSpec OrchConversationTurnClass::spec() {
  return {"builtins.OrchConversationTurn", "A single turn in the conversation history.", nullptr, kTurnGetSets,
          kTurnSlots};
}
frame::ClassSpec OrchConversationHistoryClass::spec() {
  return {"builtins.OrchConversationHistory",
          frame::class_doc("OrchConversationHistory", kHistorySig,
                           "Bounded conversation history with sliding-window compaction."),
          kHistoryMethods, nullptr, kHistorySlots};
}

}  // namespace quorvel::python::orchestration

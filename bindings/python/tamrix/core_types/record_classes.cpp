/*
 * Wraps each native record of an agent run in a Python type, using the same parts for each class:
 * functions that take the interpreter's raw arguments, static tables that name them, and a spec()
 * at the end that hands the tables over. A constructor parses its arguments into a plain record
 * and moves it into a new object. Getters and reprs go the other way, reading the record inside
 * read_shared and building a Python value from it. The words for steps and roles come from the
 * vocabulary classes, so the two sets of types agree on spelling.
 */
#include "tamrix/core_types/record_classes.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "nodes/support/text_support.hpp"
#include "tamrix/core_types/vocabulary_classes.hpp"
#include "tamrix/tool_calls/tool_call_classes.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::AgentResult;
using tamrix::Decision;
using tamrix::Observation;
using tamrix::llm::ConversationTurn;
using tamrix::llm::LlmResponse;
using tamrix::llm::TokenUsage;

// In UTF-8 the bytes after the first one of a character have the form 10xxxxxx. For the pair C3
// A9, C3 masks to C0 and starts a character, while A9 masks to 80 and continues it.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The longest prefix of at most `limit` bytes that ends on a character.
std::string_view byte_preview(std::string_view text, std::size_t limit, bool& cut) {
  // The comparison is strict, so text of exactly `limit` bytes comes back whole with cut false.
  // The result is a view into `text` and must not outlive it.
  cut = text.size() > limit;
  return cut ? nodes::cut_at_char_boundary(text, limit) : text;
}

// The first `limit` characters, with "..." when there were more.
std::string char_preview(std::string_view text, std::size_t limit) {
  // Counts characters by their first bytes, so the limit means the same for any script, unlike the
  // byte limit of byte_preview.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
    // The test comes before the count, so it fires only when one more character begins, and i is
    // then that character's first byte. With limit 3, "abcd" stops at i = 3 and gives "abc...",
    // while "abc" runs out of bytes and is returned unchanged.
    if (chars == limit) return std::string(text.substr(0, i)) + "...";
    ++chars;
  }
  return std::string(text);
}

// Returns a new reference, or nullptr with the Python error set when the integer cannot be
// allocated.
PyObject* u64(std::uint64_t v) { return PyLong_FromUnsignedLongLong(v); }

// ---------------------------------------------------------------------------
// TokenUsage

constexpr frame::Param kUsageParams[] = {
    {"prompt_tokens", false, "0"}, {"completion_tokens", false, "0"}, {"total_tokens", false, "None"}};
// The same signature drives the parsing in usage_new and the class documentation in
// TokenUsageClass::spec(), so a changed parameter has to be changed here and in the indices that
// usage_new reads.
constexpr frame::Signature kUsageSig{"TokenUsage.__new__()", kUsageParams, 3};

PyObject* usage_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kUsageSig, args, nargs, kwnames)) return nullptr;
  TokenUsage u;
  // A null entry means the argument was left out, and the field then keeps the value TokenUsage
  // starts with. An explicit None is not null, so for the two counts it goes to arg_u64 like any
  // other object.
  if (a[0] != nullptr && !frame::arg_u64(a[0], a.name(0), u.prompt_tokens)) return nullptr;
  if (a[1] != nullptr && !frame::arg_u64(a[1], a.name(1), u.completion_tokens)) return nullptr;
  if (frame::given(a[2])) {
    // A total passed by the caller is stored as it is, so it may differ from the sum:
    // TokenUsage(10, 5, 3) keeps 3.
    if (!frame::arg_u64(a[2], a.name(2), u.total_tokens)) return nullptr;
  } else {
    // Counts past 2^64 together cannot be told apart from smaller ones, so
    // the sum saturates rather than wrapping.
    const std::uint64_t sum = u.prompt_tokens + u.completion_tokens;
    // Unsigned addition wraps, and a wrapped sum is smaller than either operand, so one comparison
    // detects it. With 2^64 - 1 and 2 the sum wraps to 1, which is below the first count, and
    // UINT64_MAX is stored; 100 and 50 give 150.
    u.total_tokens = sum < u.prompt_tokens ? UINT64_MAX : sum;
  }
  // The type Python passed in is used rather than a fixed one, because a constructor called
  // through another type has to build an instance of that type.
  return PyTokenUsage::create_in(type, u);
}

// One getter body serves the three counts. The member pointer is a template argument, so each
// instantiation is a separate function with the plain getter signature and needs no closure data.
template <std::uint64_t TokenUsage::*Field>
PyObject* usage_field(PyObject* self) {
  return frame::read_shared<PyTokenUsage>(self, [](const TokenUsage& u) { return u64(u.*Field); });
}

PyObject* usage_repr(PyObject* self) {
  return frame::read_shared<PyTokenUsage>(self, [](const TokenUsage& u) {
    return frame::str("TokenUsage(prompt=" + std::to_string(u.prompt_tokens) + ", completion=" +
                      std::to_string(u.completion_tokens) + ", total=" + std::to_string(u.total_tokens) + ")");
  });
}

// Uses the same wrap test as the constructor, so adding usages stops at UINT64_MAX instead of
// starting again from zero.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

// Python calls the add slot for either side of the operator, so `a` is not sure to be a TokenUsage
// and both operands are checked. NotImplemented lets Python try the other operand's type and raise
// TypeError if that fails too.
PyObject* usage_add(PyObject* a, PyObject* b) noexcept {
  return frame::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    if (!PyTokenUsage::check(a) || !PyTokenUsage::check(b)) Py_RETURN_NOTIMPLEMENTED;
    // Both borrows last until the lambda returns, which keeps the references x and y valid while
    // the sums are formed. They are shared, so adding an object to itself can take two on the same
    // record.
    frame::SharedBorrow ba, bb;
    if (!ba.take(PyTokenUsage::of(a)->borrow) || !bb.take(PyTokenUsage::of(b)->borrow)) return nullptr;
    const TokenUsage& x = PyTokenUsage::of(a)->value;
    const TokenUsage& y = PyTokenUsage::of(b)->value;
    // The totals are added as stored and not rebuilt from the parts, so a total set by hand
    // carries through: totals 3 and 150 give 153. The result is a plain TokenUsage whatever types
    // the operands have.
    return PyTokenUsage::create({saturating_add(x.prompt_tokens, y.prompt_tokens),
                                 saturating_add(x.completion_tokens, y.completion_tokens),
                                 saturating_add(x.total_tokens, y.total_tokens)});
  });
}

// The type's attribute descriptors point into this table, so it needs static storage, and the end
// marker is what stops the scan over it.
PyGetSetDef kUsageGetSets[] = {
    frame::getter<&usage_field<&TokenUsage::prompt_tokens>>("prompt_tokens", "Number of tokens in the prompt."),
    frame::getter<&usage_field<&TokenUsage::completion_tokens>>("completion_tokens",
                                                                "Number of tokens in the completion."),
    frame::getter<&usage_field<&TokenUsage::total_tokens>>("total_tokens", "Total tokens used."),
    frame::end_of_getsets(),
};

// usage_add goes in without a trampoline because it is noexcept and does its own guarding; the
// constructor and the repr rely on theirs for that.
PyType_Slot kUsageSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&usage_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&usage_repr>)},
    {Py_nb_add, reinterpret_cast<void*>(&usage_add)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// LlmResponse

PyObject* response_content(PyObject* self) {
  return frame::read_shared<PyLlmResponse>(self, [](const LlmResponse& r) { return frame::str(r.content); });
}
// Hands out a FinishReason object, not a str. That object compares equal to its word, so a test
// against "stop" works on it directly.
PyObject* response_finish(PyObject* self) {
  return frame::read_shared<PyLlmResponse>(
      self, [](const LlmResponse& r) { return PyFinishReason::create(r.finish_reason); });
}
// Each read builds a new list of new ToolCallRequest objects. Changing that list leaves the
// response untouched, and code that loops over the calls does better to read the attribute once.
PyObject* response_calls(PyObject* self) {
  return frame::read_shared<PyLlmResponse>(
      self, [](const LlmResponse& r) { return frame::list_of_new<PyToolCallRequest>(r.tool_calls); });
}
PyObject* response_usage(PyObject* self) {
  return frame::read_shared<PyLlmResponse>(self, [](const LlmResponse& r) { return PyTokenUsage::create(r.usage); });
}
// Looks at the list of calls itself and not at the finish reason, so the answer agrees with what
// tool_calls returns.
PyObject* response_has_calls(PyObject* self) {
  return frame::read_shared<PyLlmResponse>(self,
                                           [](const LlmResponse& r) { return frame::boolean(!r.tool_calls.empty()); });
}
// The content is limited to 40 characters and placed between the quotes without escaping, so the
// text is for reading and not for parsing back. char_preview adds its own dots when it cuts.
PyObject* response_repr(PyObject* self) {
  return frame::read_shared<PyLlmResponse>(self, [](const LlmResponse& r) {
    return frame::str("LlmResponse(content='" + char_preview(r.content, 40) + "', finish_reason='" +
                      std::string(tamrix::llm::finish_reason_text(r.finish_reason)) +
                      "', tool_calls=" + std::to_string(r.tool_calls.size()) + ")");
  });
}

PyGetSetDef kResponseGetSets[] = {
    frame::getter<&response_content>("content", "The generated text content."),
    frame::getter<&response_finish>("finish_reason", "Why the LLM stopped generating."),
    frame::getter<&response_calls>("tool_calls", "Tool calls requested by the model."),
    frame::getter<&response_usage>("usage", "Token usage statistics."),
    frame::getter<&response_has_calls>("has_tool_calls", "Whether the response has tool calls."),
    frame::end_of_getsets(),
};

PyType_Slot kResponseSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&response_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// AgentResult

PyObject* result_response(PyObject* self) {
  return frame::read_shared<PyAgentResult>(self, [](const AgentResult& r) { return frame::str(r.response); });
}
PyObject* result_session(PyObject* self) {
  return frame::read_shared<PyAgentResult>(self, [](const AgentResult& r) { return frame::str(r.session_id); });
}
// `auto` accepts a pointer to a member of any type, so counters of different integer widths can
// share this getter; u64 converts each to 64 bits.
template <auto Field>
PyObject* result_count(PyObject* self) {
  return frame::read_shared<PyAgentResult>(self, [](const AgentResult& r) { return u64(r.*Field); });
}

// The limit of 30 counts bytes. When a character straddles it the whole character is dropped: 29
// ASCII letters followed by a two-byte character make 31 bytes, and the preview ends after the 29
// letters.
PyObject* result_repr(PyObject* self) {
  return frame::read_shared<PyAgentResult>(self, [](const AgentResult& r) {
    bool cut = false;
    return frame::str("AgentResult(response='" + std::string(byte_preview(r.response, 30, cut)) + "...', iterations=" +
                      std::to_string(r.iterations) + ", tokens=" + std::to_string(r.total_tokens) + ")");
  });
}

constexpr frame::Signature kToDictSig{"AgentResult.to_dict()", {}, 0};

// begin() checks that no arguments came and gives access to the record. `call` has to stay alive
// until the dictionary is built, because `r` refers into the object it holds.
PyObject* result_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgentResult> call;
  if (!call.begin(kToDictSig, self, args, nargs, kwnames)) return nullptr;
  const AgentResult& r = call.value();
  // Each value is a new reference, or null if its creation failed. Nothing is checked or released
  // in this function, so dict_of has to take over both the references and the failures. A new
  // counter needs a row here as well as a getter.
  const std::pair<const char*, PyObject*> items[] = {
      {"response", frame::str(r.response)},
      {"session_id", frame::str(r.session_id)},
      {"iterations", u64(r.iterations)},
      {"tool_calls_made", u64(r.tool_calls_made)},
      {"total_tokens", u64(r.total_tokens)},
      {"prompt_tokens", u64(r.prompt_tokens)},
      {"completion_tokens", u64(r.completion_tokens)},
      {"duration_ms", u64(r.duration_ms)},
  };
  return frame::dict_of(items);
}

PyGetSetDef kResultGetSets[] = {
    frame::getter<&result_response>("response", "The final response text."),
    frame::getter<&result_session>("session_id", "UUID of the execution session."),
    frame::getter<&result_count<&AgentResult::iterations>>("iterations", "Number of TAOD loop iterations executed."),
    frame::getter<&result_count<&AgentResult::tool_calls_made>>("tool_calls_made",
                                                                "Total tool calls made across all iterations."),
    frame::getter<&result_count<&AgentResult::total_tokens>>("total_tokens", "Total tokens used across all LLM calls."),
    frame::getter<&result_count<&AgentResult::prompt_tokens>>("prompt_tokens", "Total prompt (input) tokens used."),
    frame::getter<&result_count<&AgentResult::completion_tokens>>("completion_tokens",
                                                                  "Total completion (output) tokens used."),
    frame::getter<&result_count<&AgentResult::duration_ms>>("duration_ms", "Execution duration in milliseconds."),
    frame::end_of_getsets(),
};

PyMethodDef kResultMethods[] = {
    frame::method<&result_to_dict>("to_dict", kToDictSig, "Convert to a Python dict."),
    frame::end_of_methods(),
};

PyType_Slot kResultSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&result_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// Observation

constexpr frame::Param kObservationParams[] = {{"summary"}};
constexpr frame::Signature kObservationSig{"Observation.__new__()", kObservationParams, 1};

// Only the summary can be given from Python. context_updates keeps its default, and it is filled
// only where native code builds the Observation.
PyObject* observation_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kObservationSig, args, nargs, kwnames)) return nullptr;
  Observation o;
  if (!frame::arg_text(a[0], a.name(0), o.summary)) return nullptr;
  return PyObservation::create_in(type, std::move(o));
}
PyObject* observation_summary(PyObject* self) {
  return frame::read_shared<PyObservation>(self, [](const Observation& o) { return frame::str(o.summary); });
}
// Tests whether an update is present and not what it holds, so a present but empty one still
// counts.
PyObject* observation_has_update(PyObject* self) {
  return frame::read_shared<PyObservation>(
      self, [](const Observation& o) { return frame::boolean(o.context_updates.has_value()); });
}
PyObject* observation_repr(PyObject* self) {
  return frame::read_shared<PyObservation>(self, [](const Observation& o) {
    bool cut = false;
    // The preview gets a statement of its own because it sets `cut`, which the next line reads;
    // within one expression the order of the two would not be fixed. A summary of 50 bytes is
    // shown whole without dots, and one of 60 ASCII bytes shows 50 and the dots.
    std::string shown(byte_preview(o.summary, 50, cut));
    return frame::str("Observation(summary='" + shown + (cut ? "..." : "") + "')");
  });
}

PyGetSetDef kObservationGetSets[] = {
    frame::getter<&observation_summary>("summary", "Synthesized summary of the action results."),
    frame::getter<&observation_has_update>("has_context_update", "Whether there are context updates."),
    frame::end_of_getsets(),
};

PyType_Slot kObservationSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&observation_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&observation_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// Decision

constexpr frame::Param kDecisionParams[] = {{"next_step"}, {"response", false, "None"}};
constexpr frame::Signature kDecisionSig{"Decision.__new__()", kDecisionParams, 2};

// Turns the step word back into its enumerator and stores the optional response with it. The
// response is accepted with any of the steps, so "continue" may carry one too.
PyObject* decision_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kDecisionSig, args, nargs, kwnames)) return nullptr;
  std::string_view step;
  Decision d;
  // The conversions run from left to right and stop at the first failure, so a bad next_step is
  // reported before a bad response.
  if (!frame::arg_str(a[0], a.name(0), step) || !frame::arg_optional_str(a[1], a.name(1), d.response)) return nullptr;
  constexpr tamrix::AgentNextStep kSteps[] = {tamrix::AgentNextStep::Continue, tamrix::AgentNextStep::Done,
                                              tamrix::AgentNextStep::Escalate};
  // Compares against next_step_word instead of a second word list, so the accepted spellings are
  // those that AgentNextStep uses. The match is exact: "done" is found on the second pass, while
  // "Done" ends in the ValueError. A new step must be added to kSteps as well as to the words.
  for (auto s : kSteps) {
    if (next_step_word(s) == step) {
      d.next_step = s;
      return PyDecision::create_in(type, std::move(d));
    }
  }
  std::string message = "unknown step: ";
  message += frame::debug_quoted(step);
  frame::raise(PyExc_ValueError, message);
  return nullptr;
}
// Returns the word as a str, where LlmResponse.finish_reason returns an object of its vocabulary
// class.
PyObject* decision_step(PyObject* self) {
  return frame::read_shared<PyDecision>(self,
                                        [](const Decision& d) { return frame::str(next_step_word(d.next_step)); });
}
PyObject* decision_response(PyObject* self) {
  return frame::read_shared<PyDecision>(self, [](const Decision& d) { return frame::optional_str(d.response); });
}
// Shows whether a response is held and not its text, with the lower-case words true and false
// instead of Python's own spelling.
PyObject* decision_repr(PyObject* self) {
  return frame::read_shared<PyDecision>(self, [](const Decision& d) {
    return frame::str("Decision(next_step='" + std::string(next_step_word(d.next_step)) +
                      "', has_response=" + (d.response ? "true" : "false") + ")");
  });
}

PyGetSetDef kDecisionGetSets[] = {
    frame::getter<&decision_step>("next_step", "What the agent should do next."),
    frame::getter<&decision_response>("response", "The final response text, if done."),
    frame::end_of_getsets(),
};

PyType_Slot kDecisionSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&decision_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&decision_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ConversationTurn

constexpr frame::Param kTurnParams[] = {{"content"}};
// The three makers differ only in role and in this name, which goes with the parse. They are
// namespace constants because turn_make takes its signature by reference as a template argument,
// which requires static storage.
constexpr frame::Signature kTurnUserSig{"ConversationTurn.user()", kTurnParams, 1};
constexpr frame::Signature kTurnAssistantSig{"ConversationTurn.assistant()", kTurnParams, 1};
constexpr frame::Signature kTurnSystemSig{"ConversationTurn.system()", kTurnParams, 1};

// Python passes no object to a static method, so the first parameter is unnamed, and the role has
// to be fixed at compile time through the template.
template <tamrix::llm::MessageRole Role, const frame::Signature& Sig>
PyObject* turn_make(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  ConversationTurn t;
  t.role = Role;
  if (!frame::arg_text(a[0], a.name(0), t.content)) return nullptr;
  // Read after the argument has been accepted, from the wall clock. That clock can be set back, so
  // timestamps alone do not prove the order of two turns.
  t.timestamp = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  // A static method is not told which class it was called through, so the result is a plain
  // ConversationTurn even when called on a subclass.
  return PyConversationTurn::create(std::move(t));
}

PyObject* turn_role(PyObject* self) {
  return frame::read_shared<PyConversationTurn>(
      self, [](const ConversationTurn& t) { return frame::str(role_word(t.role)); });
}
PyObject* turn_content(PyObject* self) {
  return frame::read_shared<PyConversationTurn>(self, [](const ConversationTurn& t) { return frame::str(t.content); });
}
PyObject* turn_timestamp(PyObject* self) {
  return frame::read_shared<PyConversationTurn>(
      self, [](const ConversationTurn& t) { return frame::str(t.timestamp.to_rfc3339_offset()); });
}
// The list is optional, and presence is tested before the list is read. An absent list and an
// empty one both give False, which is what a turn from turn_make reports, since it sets no calls.
PyObject* turn_has_calls(PyObject* self) {
  return frame::read_shared<PyConversationTurn>(
      self, [](const ConversationTurn& t) { return frame::boolean(t.tool_calls && !t.tool_calls->empty()); });
}
PyObject* turn_has_results(PyObject* self) {
  return frame::read_shared<PyConversationTurn>(
      self, [](const ConversationTurn& t) { return frame::boolean(t.tool_results && !t.tool_results->empty()); });
}
PyObject* turn_repr(PyObject* self) {
  return frame::read_shared<PyConversationTurn>(self, [](const ConversationTurn& t) {
    return frame::str("ConversationTurn(role='" + std::string(role_word(t.role)) + "', content='" +
                      char_preview(t.content, 40) + "')");
  });
}

// Makers exist for three of the four roles. A turn with the role "tool" can be read through this
// class but has no maker in this table.
PyMethodDef kTurnMethods[] = {
    frame::static_method<&turn_make<tamrix::llm::MessageRole::User, kTurnUserSig>>("user", kTurnUserSig,
                                                                                   "Create a user turn."),
    frame::static_method<&turn_make<tamrix::llm::MessageRole::Assistant, kTurnAssistantSig>>(
        "assistant", kTurnAssistantSig, "Create an assistant turn."),
    frame::static_method<&turn_make<tamrix::llm::MessageRole::System, kTurnSystemSig>>("system", kTurnSystemSig,
                                                                                       "Create a system turn."),
    frame::end_of_methods(),
};

PyGetSetDef kTurnGetSets[] = {
    frame::getter<&turn_role>("role", "The message role."),
    frame::getter<&turn_content>("content", "The text content of the message."),
    frame::getter<&turn_timestamp>("timestamp", "ISO 8601 timestamp."),
    frame::getter<&turn_has_calls>("has_tool_calls", "Whether this turn has tool calls."),
    frame::getter<&turn_has_results>("has_tool_results", "Whether this turn has tool results."),
    frame::end_of_getsets(),
};

PyType_Slot kTurnSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&turn_repr>)},
    {0, nullptr},
};

}  // namespace

// The part before the dot becomes the type's __module__, so Python reports the class as belonging
// to builtins. The null entry stands for the method table, which this class does not have.
frame::ClassSpec TokenUsageClass::spec() {
  return {"builtins.TokenUsage",
          frame::class_doc("TokenUsage", kUsageSig,
                           "Token usage information from an LLM completion.\n\nExample:\n    >>> u = "
                           "TokenUsage(prompt_tokens=100, completion_tokens=50)\n    >>> u.total_tokens\n    150"),
          nullptr, kUsageGetSets, kUsageSlots};
}

// Uses a plain documentation string because there is no constructor signature to render; the
// objects come from native code.
frame::ClassSpec LlmResponseClass::spec() {
  return {"builtins.LlmResponse", "A response from an LLM provider.", nullptr, kResponseGetSets, kResponseSlots};
}

frame::ClassSpec AgentResultClass::spec() {
  return {"builtins.AgentResult", "The result of an agent run.", kResultMethods, kResultGetSets, kResultSlots};
}

frame::ClassSpec ObservationClass::spec() {
  return {"builtins.Observation",
          frame::class_doc("Observation", kObservationSig,
                           "The output of the observe phase: synthesized observation from action results."),
          nullptr, kObservationGetSets, kObservationSlots};
}

frame::ClassSpec DecisionClass::spec() {
  return {"builtins.Decision",
          frame::class_doc("Decision", kDecisionSig, "The output of the decide phase: what to do next."), nullptr,
          kDecisionGetSets, kDecisionSlots};
}

// The class itself takes no constructor signature; the three static methods in kTurnMethods are
// the way to make a turn from Python.
frame::ClassSpec ConversationTurnClass::spec() {
  return {"builtins.ConversationTurn", "A single turn in a conversation between user, assistant, and tools.",
          kTurnMethods, kTurnGetSets, kTurnSlots};
}

}  // namespace quorvel::python::tamrix_area

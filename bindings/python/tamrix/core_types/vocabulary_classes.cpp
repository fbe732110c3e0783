/*
 * Gives Python small value classes for the fixed words of the agent and model layers. Static
 * tables hold the words, and the canonical() overloads turn a stored value into its word, on which
 * the shared repr, value and equality templates are built. Constructors run the tables backwards:
 * five classes match a word exactly through exact_new, posture and provider fold case and accept
 * aliases, and tool access takes a word or a list of names. Since table positions are converted to
 * enumerators and back, the order of the tables must follow the enums.
 */
#include "tamrix/core_types/vocabulary_classes.hpp"

#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "common/case_mapping.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using ovex::records::PostureLevel;
using tamrix::ToolAccess;
using tamrix::llm::LlmProvider;

// ---------------------------------------------------------------------------
// Words

// The canonical word of each value, in declaration order.
constexpr std::array<std::string_view, 2> kModeWords = {"autonomous", "single_shot"};
// The position is the enum value in both directions: canonical() uses the value as index, and
// exact_new casts the index back. "session" at index 1 stands for the value 1, so a word inserted
// out of order would rename the values after it without a compile error.
constexpr std::array<std::string_view, 2> kMemoryWords = {"none", "session"};
// Also read by Decision through next_step_word, so a change of spelling here alters what that
// constructor accepts and what its next_step returns.
constexpr std::array<std::string_view, 3> kStepWords = {"continue", "done", "escalate"};
constexpr std::array<std::string_view, 4> kReasonWords = {"continue", "stop", "tool_call", "max_iterations"};
// Also supplies the role text of ConversationTurn, through role_word.
constexpr std::array<std::string_view, 4> kRoleWords = {"system", "user", "assistant", "tool"};
// Index level - 1.
constexpr std::array<std::string_view, 5> kPostureWords = {"pseudo_agent", "supervised", "shared_planning",
                                                           "continuous_insight", "delegated"};
// The words the ProviderCapability constructor accepts. The provider rows below spell their
// capabilities separately and are not checked against this list, so a new word has to be added in
// both places.
constexpr std::array<std::string_view, 9> kCapabilityWords = {
    "chat", "streaming", "tool_calling", "json_mode", "vision", "audio", "embeddings", "reasoning", "byok"};

// One provider's fixed facts. The views and the span own nothing; they point at literals and at
// the constant arrays below, which live as long as the program.
struct ProviderRow {
  std::string_view word;
  std::string_view alias;                    // empty: none
  std::array<std::string_view, 2> key_vars;  // the second may be empty
  std::span<const std::string_view> capabilities;
};

// Python sees the capabilities in the order written here.
constexpr std::string_view kOpenAiCaps[] = {"chat",       "streaming", "tool_calling", "json_mode",
                                            "embeddings", "reasoning", "byok"};
// Two provider rows share this array, so an edit changes both; a provider that starts to differ
// needs an array of its own.
constexpr std::string_view kVisionChatCaps[] = {"chat", "streaming", "tool_calling", "json_mode", "vision", "byok"};
constexpr std::string_view kOllamaCaps[] = {"chat", "streaming", "embeddings", "byok"};
constexpr std::string_view kEmbeddingsCaps[] = {"embeddings"};
// Shared by two rows as well.
constexpr std::string_view kChatCaps[] = {"chat", "streaming", "byok"};
constexpr std::string_view kDeepSeekCaps[] = {"chat", "streaming", "tool_calling", "json_mode", "byok"};

// Declaration order of tamrix::llm::LlmProvider.
constexpr std::array<ProviderRow, tamrix::llm::kLlmProviderCount> kProviders = {{
    {"openai", "", {"OPENAI_API_KEY", ""}, kOpenAiCaps},
    {"anthropic", "", {"ANTHROPIC_API_KEY", ""}, kVisionChatCaps},
    {"google", "gemini", {"GOOGLE_API_KEY", "GEMINI_API_KEY"}, kVisionChatCaps},
    {"mistral", "", {"MISTRAL_API_KEY", ""}, {}},
    {"cohere", "", {"COHERE_API_KEY", ""}, {}},
    {"ollama", "", {"OLLAMA_API_KEY", ""}, kOllamaCaps},
    {"huggingface", "hf", {"HUGGINGFACE_API_KEY", ""}, kEmbeddingsCaps},
    {"perplexity", "pplx", {"PERPLEXITY_API_KEY", ""}, kChatCaps},
    {"docker", "", {"DOCKER_MODEL_RUNNER_KEY", ""}, kChatCaps},
    {"deepseek", "", {"DEEPSEEK_API_KEY", ""}, kDeepSeekCaps},
}};

// Indexes without a range check, so p must be a declared provider. The array size comes from
// kLlmProviderCount: a row too many fails to compile, but a missing one compiles and leaves a
// blank row at the end, so a new enumerator needs its row in the same change.
const ProviderRow& row_of(LlmProvider p) { return kProviders[static_cast<std::size_t>(p)]; }

// One overload for each stored type, which lets the word templates below call canonical(v) without
// knowing the class. There is no range check; the value must be one of the enumerators.
std::string_view canonical(tamrix::ExecutionMode v) { return kModeWords[static_cast<std::size_t>(v)]; }
std::string_view canonical(tamrix::MemoryConfigKind v) { return kMemoryWords[static_cast<std::size_t>(v)]; }
std::string_view canonical(tamrix::AgentNextStep v) { return kStepWords[static_cast<std::size_t>(v)]; }
std::string_view canonical(tamrix::llm::FinishReason v) { return kReasonWords[static_cast<std::size_t>(v)]; }
std::string_view canonical(tamrix::llm::MessageRole v) { return kRoleWords[static_cast<std::size_t>(v)]; }
// Levels start at 1 and the array at 0, hence the subtraction: level 1 reads index 0 and level 5
// reads index 4. A level of 0 would wrap to a huge index.
std::string_view canonical(PostureLevel v) { return kPostureWords[static_cast<std::size_t>(v) - 1]; }
std::string_view canonical(LlmProvider v) { return row_of(v).word; }
// ProviderCapability stores its word as a string, so the word is a view of that string. It is
// valid only while the stored value lives, so the callers use it inside the borrow.
std::string_view canonical(const std::string& v) { return v; }

// ---------------------------------------------------------------------------
// Shared slots

// Equality with a str equal to the canonical word; any other operand is not
// ours to judge, so Python falls back to identity.
template <class Def>
PyObject* word_richcompare(PyObject* self, PyObject* other, int op) noexcept {
  using Py = frame::Class<Def>;
  return frame::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    if (op == Py_EQ) {
      // Two objects of the same class take this exit as well, since neither is a str.
      // FinishReason("stop") == "stop" is True, but two separate FinishReason("stop") objects are
      // not equal; compare their `value` instead.
      if (!PyUnicode_Check(other)) Py_RETURN_NOTIMPLEMENTED;
      Py_ssize_t size = 0;
      const char* text = PyUnicode_AsUTF8AndSize(other, &size);
      if (text == nullptr) {
        // A lone surrogate is no word of ours; the encoding error is not
        // the comparison's to raise.
        PyErr_Clear();
        Py_RETURN_NOTIMPLEMENTED;
      }
      // `text` points into the buffer that `other` caches, which stays valid while the caller
      // holds that object. The comparison is exact and knows no aliases: LlmProvider("GEMINI")
      // equals "google" but not "gemini".
      return frame::read_shared<Py>(self, [&](const auto& v) {
        return frame::boolean(canonical(v) == std::string_view(text, static_cast<std::size_t>(size)));
      });
    }
    // A type that fills this slot has to answer != itself, so it is derived from the == branch
    // above and the two cannot disagree.
    if (op == Py_NE) return frame::negated_equality(self, other);
    // Ordering is left undefined, so `<` and its relatives end in Python's TypeError unless the
    // other operand supports them.
    Py_RETURN_NOTIMPLEMENTED;
  });
}

// Serves as the `value` getter and, in the classes that install it, as str(), so those two give
// the same text.
template <class Def>
PyObject* word_value(PyObject* self) {
  return frame::read_shared<frame::Class<Def>>(self, [](const auto& v) { return frame::str(canonical(v)); });
}

// The output has the form of a constructor call, such as FinishReason('stop'). The words need no
// escaping, because they come from the fixed lists in this file.
template <class Def>
PyObject* word_repr(PyObject* self) {
  return frame::read_shared<frame::Class<Def>>(self, [](const auto& v) {
    std::string out(Def::kName);
    out += "('";
    out += canonical(v);
    out += "')";
    return frame::str(out);
  });
}

// The one str argument of a constructor.
bool word_arg(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
              std::string_view& out) {
  // On success `out` is a view of the argument's text and not a copy, so it must not be kept
  // beyond the constructor call. On failure the Python error is already set and the caller only
  // returns nullptr.
  frame::Args<1> a;
  return a.parse(sig, args, nargs, kwnames) && frame::arg_str(a[0], a.name(0), out);
}

// The five exact vocabularies: the word must match byte for byte.
template <class Def, std::size_t N>
PyObject* exact_new(PyTypeObject* type, const frame::Signature& sig, const std::array<std::string_view, N>& words,
                    std::string_view err_head, std::string_view err_tail, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames) {
  std::string_view text;
  if (!word_arg(sig, args, nargs, kwnames, text)) return nullptr;
  // N is taken from the table, so the loop covers it whole. "escalate" is found at index 2 and
  // becomes the AgentNextStep with value 2, which holds only while table and enum share their
  // order.
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == text) return frame::Class<Def>::create_in(type, static_cast<typename Def::Value>(i));
  }
  // The message puts the rejected word between the head and the tail. The tails that list the
  // expected words are written by hand in the uses below, so they need an edit when a table
  // changes.
  std::string message(err_head);
  message += frame::debug_quoted(text);
  message += err_tail;
  frame::raise(PyExc_ValueError, message);
  return nullptr;
}

// A macro because the class name is needed both as text, in the signature, and as part of
// identifiers. For ExecutionMode it defines kExecutionModeParams, kExecutionModeSig and
// ExecutionMode_new, and the spec() functions at the end refer to the last two by those names.
#define QV_EXACT_NEW(Cls, param, words, head, tail)                                                     \
  constexpr frame::Param k##Cls##Params[] = {{param}};                                                  \
  constexpr frame::Signature k##Cls##Sig{#Cls ".__new__()", k##Cls##Params, 1};                         \
  PyObject* Cls##_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) { \
    return exact_new<Cls##Class>(type, k##Cls##Sig, words, head, tail, args, nargs, kwnames);           \
  }

// These constructors do not fold case, so "Autonomous" is rejected, unlike the names given to
// AgentPosture and LlmProvider. Each use expands to a complete function and so needs no semicolon.
QV_EXACT_NEW(ExecutionMode, "mode", kModeWords, "unknown mode: ", "; expected autonomous/single_shot")
QV_EXACT_NEW(MemoryConfigKind, "kind", kMemoryWords, "unknown memory config: ", "; expected none/session")
QV_EXACT_NEW(AgentNextStep, "step", kStepWords, "unknown step: ", "; expected continue/done/escalate")
QV_EXACT_NEW(FinishReason, "reason", kReasonWords, "unknown finish reason: ", "")
QV_EXACT_NEW(MessageRole, "role", kRoleWords, "unknown role: ", "; expected system/user/assistant/tool")

#undef QV_EXACT_NEW

// The slots of a class with str equality (unhashable) or without any.
template <class Def, auto New, bool WordEquality, bool WordStr>
PyType_Slot* exact_slots() {
  // The arrays are static, and each instantiation has its own, so no two classes share a table. An
  // object that equals its word would need the same hash as that str, because Python requires
  // equal things to hash alike; hashing is refused instead, and such objects cannot be dictionary
  // keys.
  static PyType_Slot with_eq[] = {
      {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<New>)},
      {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&word_repr<Def>>)},
      {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&word_value<Def>>)},
      {Py_tp_richcompare, reinterpret_cast<void*>(&word_richcompare<Def>)},
      {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
      {0, nullptr},
  };
  // With no str slot, str() falls back to the repr, and == compares identity.
  // MemoryConfigKind("none") == "none" is therefore False, and callers have to read `value`.
  static PyType_Slot plain[] = {
      {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<New>)},
      {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&word_repr<Def>>)},
      {0, nullptr},
  };
  // There are only two tables, so equality and str() come together or not at all. A class that
  // wants just one of them needs a third table.
  static_assert(WordEquality == WordStr);
  return WordEquality ? with_eq : plain;
}

template <class Def>
PyGetSetDef* value_getsets(const char* doc) {
  // Built once per class, on the first call. The doc text of that call stays in the table, and a
  // later call for the same class with another text would not change it.
  static PyGetSetDef getsets[] = {
      frame::getter<&word_value<Def>>("value", doc),
      frame::end_of_getsets(),
  };
  return getsets;
}

// ---------------------------------------------------------------------------
// AgentPosture

constexpr frame::Param kPostureParams[] = {{"posture"}};
constexpr frame::Signature kPostureSig{"AgentPosture.__new__()", kPostureParams, 1};

// Accepts any letter case, and some short names besides the canonical ones. Only the level is
// stored, so AgentPosture("Pseudo").value reads "pseudo_agent".
PyObject* posture_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view text;
  if (!word_arg(kPostureSig, args, nargs, kwnames, text)) return nullptr;
  // A separate string is needed because `text` is a view of the caller's str, which must not be
  // changed.
  const std::string lowered = common::unicode_lower(text);
  struct Alias {
    std::string_view word;
    PostureLevel level;
  };
  // Extra spellings for four of the five levels. "autonomous" means level 4 here and has nothing
  // to do with the ExecutionMode of the same word.
  static constexpr Alias kAliases[] = {{"pseudo", PostureLevel::PseudoAgent},
                                       {"tool", PostureLevel::Supervised},
                                       {"autonomous", PostureLevel::ContinuousInsight},
                                       {"delegating", PostureLevel::Delegated}};
  // The index is one below the level: "shared_planning" is found at index 2 and becomes level 3.
  // No alias repeats a canonical word, so searching this list first does not hide one.
  for (std::size_t i = 0; i < kPostureWords.size(); ++i) {
    if (kPostureWords[i] == lowered) return PyAgentPosture::create_in(type, static_cast<PostureLevel>(i + 1));
  }
  for (const Alias& alias : kAliases) {
    if (alias.word == lowered) return PyAgentPosture::create_in(type, alias.level);
  }
  // Shows the lowered text, so a caller who passed "Boss" reads 'boss' in the message.
  frame::raise(PyExc_ValueError, "unknown posture: '" + lowered +
                                     "'. Expected: pseudo_agent, supervised, shared_planning, continuous_insight, "
                                     "delegated");
  return nullptr;
}

// The enum's own number is the public level, so renumbering the enumerators would change what
// Python sees.
PyObject* posture_level(PyObject* self) {
  return frame::read_shared<PyAgentPosture>(self, [](PostureLevel v) { return PyLong_FromLong(static_cast<long>(v)); });
}

// Equal postures have the same level and thus the same hash. The levels run from 1 to 5, so the
// result cannot be -1, which Python reserves for a failed hash.
Py_hash_t posture_hash(PyObject* self) noexcept {
  // Never borrowed exclusively: the value cannot change.
  return static_cast<Py_hash_t>(PyAgentPosture::of(self)->value);
}

constexpr frame::Param kAtMostParams[] = {{"other"}};
constexpr frame::Signature kAtMostSig{"AgentPosture.is_at_most()", kAtMostParams, 1};

// Compares the numeric levels of two postures, which gives the answer only because the levels rise
// with autonomy.
PyObject* posture_is_at_most(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgentPosture, 1> call;
  if (!call.begin(kAtMostSig, self, args, nargs, kwnames)) return nullptr;
  // Declared ahead of extract, which takes the borrow into it, so that `other` can still be read
  // in the return statement.
  frame::SharedBorrow held;
  auto* other = PyAgentPosture::extract(call[0], call.name(0), held);
  if (other == nullptr) return nullptr;
  // Equality counts: supervised (2) is at most supervised and at most shared_planning (3), while
  // shared_planning is not at most supervised.
  return frame::boolean(static_cast<int>(call.value()) <= static_cast<int>(other->value));
}

PyGetSetDef kPostureGetSets[] = {
    frame::getter<&word_value<AgentPostureClass>>("value", "The posture name as a canonical snake_case string."),
    frame::getter<&posture_level>("level", "The numeric level (1..=5)."),
    frame::end_of_getsets(),
};

PyMethodDef kPostureMethods[] = {
    frame::method<&posture_is_at_most>("is_at_most", kAtMostSig,
                                       "Whether this posture is at most as autonomous as `other`."),
    frame::end_of_methods(),
};

// Unlike the word classes, this one installs a value comparison, and posture_hash beside it so
// that the objects stay hashable. The two must change together.
PyType_Slot kPostureSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&posture_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&word_repr<AgentPostureClass>>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&word_value<AgentPostureClass>>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyAgentPosture>)},
    {Py_tp_hash, reinterpret_cast<void*>(&posture_hash)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ToolAccess

constexpr frame::Param kAccessParams[] = {{"access"}};
constexpr frame::Signature kAccessSig{"ToolAccess.__new__()", kAccessParams, 1};
// One message for each way the list form can fail, from an object that is no sequence to a single
// name of the wrong type.
constexpr std::string_view kAccessTypeError = "expected str ('none'/'full') or list of tool name strings";

// The names of a sequence of str, or false with nothing raised.
bool tool_names(PyObject* o, std::vector<std::string>& out) {
  // Lists and tuples pass, while sets, dicts and generators do not. A bytes object counts as a
  // sequence, but its items are integers, so a non-empty one fails at the str check below.
  if (!PySequence_Check(o)) return false;
  const Py_ssize_t n = PySequence_Size(o);
  // Python leaves its own error pending here, as it does when an item cannot be fetched or
  // encoded. access_new clears it before raising its own.
  if (n < 0) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Fetching an item gives a new reference, which `item` drops at the end of each pass. If the
    // sequence shrinks during the loop, the fetch fails and the whole list is refused.
    frame::Ref item = frame::Ref::steal(PySequence_GetItem(o, i));
    if (!item || !PyUnicode_Check(item.get())) return false;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(item.get(), &size);
    if (text == nullptr) return false;
    // The text is copied because the buffer belongs to `item`. Names stay in `out` when a later
    // item fails, so the caller has to discard the list after a false result.
    out.emplace_back(text, static_cast<std::size_t>(size));
  }
  return true;
}

// Accepts the two fixed words or a sequence of tool names. The names are stored in the given
// order, with duplicates kept and without a check that such tools exist.
PyObject* access_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kAccessSig, args, nargs, kwnames)) return nullptr;
  ToolAccess access;
  // The str test has to come first, because a str is itself a sequence: without it "full" would
  // become a list of the four tools f, u, l and l.
  if (PyUnicode_Check(a[0])) {
    std::string_view text;
    if (!frame::arg_str(a[0], a.name(0), text)) return nullptr;
    // The record is returned as it was constructed, so this branch depends on None being the
    // default mode of ToolAccess.
    if (text == "none") return PyToolAccess::create_in(type, std::move(access));
    if (text == "full") {
      access.mode = ToolAccess::Mode::Full;
      return PyToolAccess::create_in(type, std::move(access));
    }
    frame::raise(PyExc_ValueError,
                 "unknown tool access: " + frame::debug_quoted(text) + "; expected none/full or a list of names");
    return nullptr;
  }
  // An empty list also ends here. ToolAccess([]) has the mode "constrained" with no names, and
  // stays distinct from ToolAccess("none").
  access.mode = ToolAccess::Mode::Constrained;
  if (!tool_names(a[0], access.allowed)) {
    // Whatever was pending is dropped, including an error raised by the caller's own sequence
    // type, so a bad list is reported with the same TypeError each time. Clearing does nothing
    // when no error is set.
    PyErr_Clear();
    frame::raise(PyExc_TypeError, kAccessTypeError);
    return nullptr;
  }
  return PyToolAccess::create_in(type, std::move(access));
}

// Reports "constrained" for the list form, a word the constructor does not take; such an access is
// made by passing the names.
PyObject* access_mode(PyObject* self) {
  return frame::read_shared<PyToolAccess>(self, [](const ToolAccess& v) {
    switch (v.mode) {
      case ToolAccess::Mode::None: return frame::str("none");
      case ToolAccess::Mode::Constrained: return frame::str("constrained");
      case ToolAccess::Mode::Full: break;
    }
    return frame::str("full");
  });
}

// Returns a new list on each read, so appending to it does not grant a tool.
PyObject* access_allowed(PyObject* self) {
  return frame::read_shared<PyToolAccess>(self, [](const ToolAccess& v) {
    return frame::list_of(v.allowed, [](const std::string& s) { return frame::str(s); });
  });
}

PyObject* access_repr(PyObject* self) {
  return frame::read_shared<PyToolAccess>(self, [](const ToolAccess& v) {
    if (v.mode == ToolAccess::Mode::None) return frame::str("ToolAccess('none')");
    if (v.mode == ToolAccess::Mode::Full) return frame::str("ToolAccess('full')");
    std::string out = "ToolAccess([";
    // The separator goes before each name but the first, so one name has no comma and an empty
    // list prints as ToolAccess([]).
    for (std::size_t i = 0; i < v.allowed.size(); ++i) {
      if (i > 0) out += ", ";
      frame::append_debug_quoted(out, v.allowed[i]);
    }
    out += "])";
    return frame::str(out);
  });
}

PyGetSetDef kAccessGetSets[] = {
    frame::getter<&access_mode>("mode", "The access mode as a string."),
    frame::getter<&access_allowed>("allowed_tools", "The list of allowed tool names (empty for \"none\" or \"full\")."),
    frame::end_of_getsets(),
};

PyType_Slot kAccessSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&access_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&access_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// LlmProvider

constexpr frame::Param kProviderParams[] = {{"provider"}};
constexpr frame::Signature kProviderSig{"LlmProvider.__new__()", kProviderParams, 1};

// Finds the provider by its word or alias in any letter case. The row index is the enum value:
// "HF" is lowered to "hf", matches the alias in row 6 and gives the provider whose value reads
// "huggingface".
PyObject* provider_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view text;
  if (!word_arg(kProviderSig, args, nargs, kwnames, text)) return nullptr;
  const std::string lowered = common::unicode_lower(text);
  for (std::size_t i = 0; i < kProviders.size(); ++i) {
    const ProviderRow& row = kProviders[i];
    // Without the test for an empty alias, an empty argument would match the first row that has
    // none.
    if (row.word == lowered || (!row.alias.empty() && row.alias == lowered)) {
      return PyLlmProvider::create_in(type, static_cast<LlmProvider>(i));
    }
  }
  frame::raise(PyExc_ValueError, "unknown provider: " + frame::debug_quoted(lowered));
  return nullptr;
}

// The display name and the base URL come from the native model layer and not from kProviders, so a
// new provider needs entries there too.
PyObject* provider_display(PyObject* self) {
  return frame::read_shared<PyLlmProvider>(
      self, [](LlmProvider p) { return frame::str(tamrix::llm::provider_display_name(p)); });
}
PyObject* provider_base_url(PyObject* self) {
  return frame::read_shared<PyLlmProvider>(self,
                                           [](LlmProvider p) { return frame::str(tamrix::llm::default_base_url(p)); });
}
PyObject* provider_key_vars(PyObject* self) {
  return frame::read_shared<PyLlmProvider>(self, [](LlmProvider p) {
    const auto& vars = row_of(p).key_vars;
    // The first name is taken as present and the second is listed only when it is filled in. The
    // google row therefore gives two names, in the order of the table.
    std::span<const std::string_view> given(vars.data(), vars[1].empty() ? 1 : 2);
    return frame::list_of(given, [](std::string_view s) { return frame::str(s); });
  });
}
// Makes the objects straight from the row's words, past the check in capability_new. A row without
// capabilities gives an empty list.
PyObject* provider_capabilities(PyObject* self) {
  return frame::read_shared<PyLlmProvider>(self, [](LlmProvider p) {
    return frame::list_of(row_of(p).capabilities,
                          [](std::string_view s) { return PyProviderCapability::create(std::string(s)); });
  });
}

constexpr frame::Param kFromModelParams[] = {{"model"}};
constexpr frame::Signature kFromModelSig{"LlmProvider.from_model()", kFromModelParams, 1};

// The matching of model names is done in the native layer; this function only turns its error into
// a ValueError. The result is dereferenced after the check, since a failed one holds no provider.
PyObject* provider_from_model(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view model;
  if (!word_arg(kFromModelSig, args, nargs, kwnames, model)) return nullptr;
  auto found = tamrix::llm::provider_from_model(model);
  if (!found) {
    frame::raise(PyExc_ValueError, found.error().to_string());
    return nullptr;
  }
  return PyLlmProvider::create(*found);
}

constexpr frame::Param kHasCapParams[] = {{"capability"}};
constexpr frame::Signature kHasCapSig{"LlmProvider.has_capability()", kHasCapParams, 1};

// A name outside the capability words is not an error: a misspelt one, or "Chat" with a capital,
// just gives False.
PyObject* provider_has_capability(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyLlmProvider, 1> call;
  std::string_view name;
  if (!call.begin(kHasCapSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), name)) {
    return nullptr;
  }
  for (std::string_view cap : row_of(call.value()).capabilities) {
    if (cap == name) Py_RETURN_TRUE;
  }
  Py_RETURN_FALSE;
}

PyGetSetDef kProviderGetSets[] = {
    frame::getter<&word_value<LlmProviderClass>>("value", "The provider name as a string."),
    frame::getter<&provider_display>("display_name", "The display name of the provider."),
    frame::getter<&provider_base_url>("base_url", "The base API URL for this provider."),
    frame::getter<&provider_key_vars>("api_key_env_vars",
                                      "The environment variable names for this provider's API key."),
    frame::getter<&provider_capabilities>("capabilities", "The capabilities supported by this provider."),
    frame::end_of_getsets(),
};

PyMethodDef kProviderMethods[] = {
    frame::static_method<&provider_from_model>(
        "from_model", kFromModelSig,
        "Detect the provider from a model name.\n\nArgs:\n    model: The model name (e.g., \"gpt-4o\", "
        "\"claude-3-opus\").\n\nReturns:\n    LlmProvider: The detected provider.\n\nRaises:\n    ValueError: If "
        "the model name does not match any known provider."),
    frame::method<&provider_has_capability>(
        "has_capability", kHasCapSig,
        "Check whether this provider supports a given capability.\n\nArgs:\n    capability: A capability string "
        "(e.g., \"chat\", \"tool_calling\", \"vision\")."),
    frame::end_of_methods(),
};

// str() gives the display name here, while `value` and == work with the table word. Code that
// stores or compares a provider should use `value`.
PyType_Slot kProviderSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&provider_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&word_repr<LlmProviderClass>>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&provider_display>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&word_richcompare<LlmProviderClass>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ProviderCapability

constexpr frame::Param kCapabilityParams[] = {{"capability"}};
constexpr frame::Signature kCapabilitySig{"ProviderCapability.__new__()", kCapabilityParams, 1};

// Unlike the enum classes, the object keeps the word itself. The text is copied, because the view
// ends with the call.
PyObject* capability_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view text;
  if (!word_arg(kCapabilitySig, args, nargs, kwnames, text)) return nullptr;
  for (std::string_view word : kCapabilityWords) {
    if (word == text) return PyProviderCapability::create_in(type, std::string(text));
  }
  frame::raise(PyExc_ValueError, "unknown capability: " + frame::debug_quoted(text));
  return nullptr;
}

}  // namespace

// The exported way to these words for record_classes.cpp. The view points at a literal, so callers
// may keep it.
std::string_view next_step_word(tamrix::AgentNextStep step) noexcept { return canonical(step); }
std::string_view role_word(tamrix::llm::MessageRole role) noexcept { return canonical(role); }

frame::ClassSpec ExecutionModeClass::spec() {
  return {"builtins.ExecutionMode",
          frame::class_doc("ExecutionMode", kExecutionModeSig,
                           "The execution mode for an agent.\n\nValues: \"autonomous\" (full TAOD loop), "
                           "\"single_shot\" (one LLM call)."),
          nullptr, value_getsets<ExecutionModeClass>("The mode as a string."),
          exact_slots<ExecutionModeClass, &ExecutionMode_new, true, true>()};
}

// The one class here that takes the table without equality and str().
frame::ClassSpec MemoryConfigKindClass::spec() {
  return {"builtins.MemoryConfigKind",
          frame::class_doc("MemoryConfigKind", kMemoryConfigKindSig,
                           "Memory configuration for an agent.\n\nValues: \"none\" (no persistent memory), "
                           "\"session\" (in-memory, session-scoped)."),
          nullptr, value_getsets<MemoryConfigKindClass>("The config kind as a string."),
          exact_slots<MemoryConfigKindClass, &MemoryConfigKind_new, false, false>()};
}

// Passes no documentation for `value`, so that attribute has none in Python.
frame::ClassSpec AgentNextStepClass::spec() {
  return {"builtins.AgentNextStep",
          frame::class_doc("AgentNextStep", kAgentNextStepSig,
                           "What the agent should do next after the decide phase.\n\nValues: \"continue\", "
                           "\"done\", \"escalate\"."),
          nullptr, value_getsets<AgentNextStepClass>(nullptr),
          exact_slots<AgentNextStepClass, &AgentNextStep_new, true, true>()};
}

frame::ClassSpec FinishReasonClass::spec() {
  return {"builtins.FinishReason",
          frame::class_doc("FinishReason", kFinishReasonSig,
                           "Why the LLM stopped generating.\n\nValues: \"continue\", \"stop\", \"tool_call\", "
                           "\"max_iterations\"."),
          nullptr, value_getsets<FinishReasonClass>("The reason as a string."),
          exact_slots<FinishReasonClass, &FinishReason_new, true, true>()};
}

frame::ClassSpec MessageRoleClass::spec() {
  return {"builtins.MessageRole",
          frame::class_doc("MessageRole", kMessageRoleSig,
                           "The role of a message author in a conversation.\n\nValues: \"system\", \"user\", "
                           "\"assistant\", \"tool\".\n\nRaises:\n    ValueError: If the role string is not "
                           "recognized."),
          nullptr, value_getsets<MessageRoleClass>("The role as a string."),
          exact_slots<MessageRoleClass, &MessageRole_new, true, true>()};
}

// Uses its own tables in place of the shared ones, because postures have levels, a method and a
// hash.
frame::ClassSpec AgentPostureClass::spec() {
  return {"builtins.AgentPosture",
          frame::class_doc("AgentPosture", kPostureSig,
                           "Five-level agent autonomy posture: \"pseudo_agent\" (1), \"supervised\" (2), "
                           "\"shared_planning\" (3), \"continuous_insight\" (4), \"delegated\" (5)."),
          kPostureMethods, kPostureGetSets, kPostureSlots};
}

frame::ClassSpec ToolAccessClass::spec() {
  return {"builtins.ToolAccess",
          frame::class_doc("ToolAccess", kAccessSig,
                           "Tool access configuration for an agent.\n\nValues:\n- \"none\": No tools available.\n- "
                           "\"full\": All registered tools.\n- Pass a list of tool names for constrained access."),
          nullptr, kAccessGetSets, kAccessSlots};
}

frame::ClassSpec LlmProviderClass::spec() {
  return {"builtins.LlmProvider",
          frame::class_doc("LlmProvider", kProviderSig,
                           "Supported LLM providers: openai, anthropic, google, mistral, cohere, ollama, "
                           "huggingface, perplexity, docker, deepseek."),
          kProviderMethods, kProviderGetSets, kProviderSlots};
}

frame::ClassSpec ProviderCapabilityClass::spec() {
  // Static because the returned spec only points at the array. It has the same make-up as the
  // equality table in exact_slots, so a change to how the word classes compare or hash belongs in
  // both.
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&capability_new>)},
      {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&word_repr<ProviderCapabilityClass>>)},
      {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&word_value<ProviderCapabilityClass>>)},
      {Py_tp_richcompare, reinterpret_cast<void*>(&word_richcompare<ProviderCapabilityClass>)},
      {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
      {0, nullptr},
  };
  return {"builtins.ProviderCapability",
          frame::class_doc("ProviderCapability", kCapabilitySig,
                           "A capability that an LLM provider may support: chat, streaming, tool_calling, "
                           "json_mode, vision, audio, embeddings, reasoning, byok."),
          nullptr, value_getsets<ProviderCapabilityClass>("The capability as a string."), slots};
}

}  // namespace quorvel::python::tamrix_area

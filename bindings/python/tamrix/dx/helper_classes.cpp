/*
 * Adapts two C++ helpers to Python, with each entry point parsing its arguments, converting them,
 * calling the C++ code and wrapping the result. The trust manager functions work on the
 * AdvisoryTrustManager held inside the Python object: changes go through MutatingCall, while
 * queries use MethodCall or read_shared. The UXHelper formatters hold no state and ignore their
 * first argument, so they run without an instance. Each Signature constant serves both the parser
 * and the tables, and those tables reach the class framework through the two spec() functions at
 * the end. A nullptr result tells Python that an exception is already set.
 */
#include "tamrix/dx/helper_classes.hpp"

#include <string>
#include <string_view>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "tamrix/dx/trust_posture.hpp"
#include "tamrix/dx/ux_format.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::dx::AdvisoryTrustManager;

// ---------------------------------------------------------------------------
// DxTrustManager

constexpr frame::Signature kTrustNewSig{"DxTrustManager.__new__()", {}, 0};

// Parses against an empty signature so that stray arguments are rejected instead of ignored, then
// stores a default-constructed manager in the new object, which means no two instances share
// grants. `type` is passed on because Python hands tp_new the class actually being called.
PyObject* trust_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kTrustNewSig, args, nargs, kwnames)) return nullptr;
  return PyDxTrustManager::create_in(type, AdvisoryTrustManager());
}

// The position of a name in its array is the index used later as call[i] and call.name(i), and the
// array length matches both the number in the Signature and the one given to the call template, so
// these change together. Grant, revoke and check share kGrantParams: renaming a keyword there
// renames it for all three.
constexpr frame::Param kPostureParams[] = {{"posture"}};
constexpr frame::Signature kSetPostureSig{"DxTrustManager.set_posture()", kPostureParams, 1};
constexpr frame::Param kGrantParams[] = {{"agent_name"}, {"capability"}};
constexpr frame::Signature kGrantSig{"DxTrustManager.grant_capability()", kGrantParams, 2};
constexpr frame::Signature kRevokeSig{"DxTrustManager.revoke_capability()", kGrantParams, 2};
constexpr frame::Signature kCheckSig{"DxTrustManager.check_capability()", kGrantParams, 2};
constexpr frame::Param kAgentParams[] = {{"agent_name"}};
constexpr frame::Signature kListSig{"DxTrustManager.agent_capabilities()", kAgentParams, 1};
constexpr frame::Signature kEvaluateSig{"DxTrustManager.evaluate_trust()", kAgentParams, 1};

// Validates the name completely before touching the manager, so a failed call leaves the old
// posture in force. MutatingCall is used because the posture belongs to the whole manager and is
// replaced in place.
PyObject* trust_set_posture(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyDxTrustManager, 1> call;
  std::string_view text;
  // The order inside the condition matters: begin() fills the argument slots, and the
  // short-circuit keeps call[0] from being read when it has failed.
  if (!call.begin(kSetPostureSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), text)) {
    return nullptr;
  }
  // The parser returns either a posture or an error text; the text becomes the ValueError message
  // unchanged, so its wording is decided in the parser.
  auto posture = tamrix::dx::parse_trust_posture(text);
  if (!posture) {
    frame::raise(PyExc_ValueError, posture.error());
    return nullptr;
  }
  call.value().set_posture(*posture);
  return frame::none();
}

// grant_capability and revoke_capability: the agent and capability, then `change`.
template <void (AdvisoryTrustManager::*Change)(std::string_view, std::string_view), const frame::Signature& Sig>
PyObject* trust_change(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Method pointer and signature are both template arguments, so each pairing becomes an ordinary
  // function that the method table can hold. They must name the same operation, or argument errors
  // would be reported under the other method's name.
  frame::MutatingCall<PyDxTrustManager, 2> call;
  std::string_view agent;
  std::string_view capability;
  // Both strings are converted before Change runs, so a bad capability argument leaves the grants
  // as they were even when the agent name was fine.
  if (!call.begin(Sig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), agent) ||
      !frame::arg_str(call[1], call.name(1), capability)) {
    return nullptr;
  }
  (call.value().*Change)(agent, capability);
  // Change returns void, so Python gets None whether or not the grant existed before; a caller who
  // needs to know asks check_capability.
  return frame::none();
}

// Reads only, hence MethodCall where the grant and revoke functions take MutatingCall. The answer
// is a plain Python bool, and an exception arises only from the borrow or the arguments.
PyObject* trust_check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDxTrustManager, 2> call;
  std::string_view agent;
  std::string_view capability;
  if (!call.begin(kCheckSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), agent) ||
      !frame::arg_str(call[1], call.name(1), capability)) {
    return nullptr;
  }
  return frame::boolean(call.value().check_capability(agent, capability));
}

PyObject* trust_list(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDxTrustManager, 1> call;
  std::string_view agent;
  if (!call.begin(kListSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), agent)) {
    return nullptr;
  }
  // Each capability is turned into a Python str as the list is built, so the caller can edit the
  // list without changing the manager's grants.
  return frame::list_of(call.value().capabilities(agent), [](const std::string& c) { return frame::str(c); });
}

// Returns a dict with exactly two keys, "score" and "posture". Both come from a single
// evaluate_trust result, so they describe the same state of the manager.
PyObject* trust_evaluate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDxTrustManager, 1> call;
  std::string_view agent;
  if (!call.begin(kEvaluateSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), agent)) {
    return nullptr;
  }
  const auto e = call.value().evaluate_trust(agent);
  // Each of these calls yields a new reference, which Ref takes over. If a later step fails, the
  // early return drops whatever had been created.
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  frame::Ref score = frame::Ref::steal(PyFloat_FromDouble(e.score));
  frame::Ref posture = frame::Ref::steal(frame::str(tamrix::dx::trust_posture_name(e.posture)));
  // PyDict_SetItemString takes its own reference to the value and does not steal ours, so score
  // and posture must stay in their Refs and be released normally.
  if (!dict || !score || !posture || PyDict_SetItemString(dict.get(), "score", score.get()) != 0 ||
      PyDict_SetItemString(dict.get(), "posture", posture.get()) != 0) {
    return nullptr;
  }
  // release() hands the reference to the caller; returning get() would let the Ref destroy the
  // dict on the way out.
  return dict.release();
}

// Uses the same trust_posture_name as evaluate_trust and the repr, so all three spell a posture
// identically.
PyObject* trust_posture(PyObject* self) {
  return frame::read_shared<PyDxTrustManager>(
      self, [](const AdvisoryTrustManager& m) { return frame::str(tamrix::dx::trust_posture_name(m.posture())); });
}

PyObject* trust_repr(PyObject* self) {
  return frame::read_shared<PyDxTrustManager>(self, [](const AdvisoryTrustManager& m) {
    return frame::str("DxTrustManager(posture=" + std::string(tamrix::dx::trust_posture_name(m.posture())) + ")");
  });
}

// Each entry must pair a handler with the signature that handler parses with, because the compiler
// cannot notice a mismatch. The closing entry is required: Python walks the table until it meets
// it.
PyMethodDef kTrustMethods[] = {
    frame::method<&trust_set_posture>("set_posture", kSetPostureSig,
                                      "Set the trust posture: \"cautious\", \"balanced\", or \"trusting\"."),
    frame::method<&trust_change<&AdvisoryTrustManager::grant_capability, kGrantSig>>("grant_capability", kGrantSig,
                                                                                     "Grant a capability to an agent."),
    frame::method<&trust_change<&AdvisoryTrustManager::revoke_capability, kRevokeSig>>(
        "revoke_capability", kRevokeSig, "Revoke a capability from an agent."),
    frame::method<&trust_check>("check_capability", kCheckSig, "Check if an agent has a capability."),
    frame::method<&trust_list>("agent_capabilities", kListSig, "List all capabilities for an agent."),
    frame::method<&trust_evaluate>("evaluate_trust", kEvaluateSig, "Evaluate trust for an agent."),
    frame::end_of_methods(),
};

// The posture has a getter only, so changing it goes through set_posture and its name check.
PyGetSetDef kTrustGetSets[] = {
    frame::getter<&trust_posture>("posture", "Get the current posture name."),
    frame::end_of_getsets(),
};

// Python calls tp_new with a tuple and a dict, while trust_new expects an argument array with
// keyword names; the trampoline bridges the two. The zero slot ends the list.
PyType_Slot kTrustSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&trust_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&trust_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// UXHelper

constexpr frame::Signature kUxNewSig{"UXHelper.__new__()", {}, 0};

// The stored value is an empty struct: an instance carries nothing, and exists so that UXHelper()
// can be called and printed.
PyObject* ux_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kUxNewSig, args, nargs, kwnames)) return nullptr;
  return PyUXHelper::create_in(type, UxHelperValue{});
}

constexpr frame::Param kResponseParams[] = {{"response"}, {"max_length"}};
constexpr frame::Signature kResponseSig{"UXHelper.format_response()", kResponseParams, 2};
constexpr frame::Param kProgressParams[] = {{"current"}, {"total"}};
constexpr frame::Signature kProgressSig{"UXHelper.format_progress()", kProgressParams, 2};
constexpr frame::Param kCardParams[] = {{"name"}, {"description"}, {"model"}};
constexpr frame::Signature kCardSig{"UXHelper.format_agent_card()", kCardParams, 3};
constexpr frame::Param kSummaryParams[] = {{"text"}, {"max_sentences"}};
constexpr frame::Signature kSummarySig{"UXHelper.summarize_long_text()", kSummaryParams, 2};
constexpr frame::Param kErrorParams[] = {{"error_message"}};
constexpr frame::Signature kErrorSig{"UXHelper.format_error()", kErrorParams, 1};

// A text and a count: format_response and summarize_long_text.
template <std::string (*Format)(std::string_view, std::size_t), const frame::Signature& Sig>
PyObject* ux_text_and_count(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Plain Args is used instead of MethodCall because a static method has no object to borrow. The
  // count is max_length for format_response and max_sentences for summarize_long_text; the
  // signature supplies the name used in errors.
  frame::Args<2> a;
  std::string_view text;
  std::uint64_t count = 0;
  if (!a.parse(Sig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text) ||
      !frame::arg_u64(a[1], a.name(1), count)) {
    return nullptr;
  }
  return frame::str(Format(text, static_cast<std::size_t>(count)));
}

// Nothing here compares the two numbers: a current above total, or a total of 0, goes on to
// format_progress as given, so the treatment of such input belongs there.
PyObject* ux_progress(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::uint32_t current = 0;
  std::uint32_t total = 0;
  if (!a.parse(kProgressSig, args, nargs, kwnames) || !frame::arg_u32(a[0], a.name(0), current) ||
      !frame::arg_u32(a[1], a.name(1), total)) {
    return nullptr;
  }
  return frame::str(tamrix::dx::format_progress(current, total));
}

// All three values are string_views, so swapping two of them would still compile. The order must
// stay the same in kCardParams, in the conversions and in the final call.
PyObject* ux_card(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  std::string_view name;
  std::string_view description;
  std::string_view model;
  if (!a.parse(kCardSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), name) ||
      !frame::arg_str(a[1], a.name(1), description) || !frame::arg_str(a[2], a.name(2), model)) {
    return nullptr;
  }
  return frame::str(tamrix::dx::format_agent_card(name, description, model));
}

// The prefix is added unconditionally: "disk full" gives "Error: disk full", an empty message
// gives "Error: ", and a text already starting with "Error: " gets a second one.
PyObject* ux_error(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view message;
  if (!a.parse(kErrorSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), message)) return nullptr;
  std::string out = "Error: ";
  out += message;
  return frame::str(out);
}

PyObject* ux_repr(PyObject*) { return frame::str("UXHelper()"); }

// Entries made with static_method are callable on the class or on an instance, and the handlers
// leave their first parameter unnamed because it carries nothing they need.
PyMethodDef kUxMethods[] = {
    frame::static_method<&ux_text_and_count<&tamrix::dx::format_response, kResponseSig>>(
        "format_response", kResponseSig, "Truncate response at word boundary with \"...\" suffix."),
    frame::static_method<&ux_progress>("format_progress", kProgressSig, "Format a progress bar string."),
    frame::static_method<&ux_card>("format_agent_card", kCardSig, "Format an agent info card."),
    frame::static_method<&ux_text_and_count<&tamrix::dx::summarize_long_text, kSummarySig>>(
        "summarize_long_text", kSummarySig, "Extract first N sentences from text."),
    frame::static_method<&ux_error>("format_error", kErrorSig,
                                    "Format an error string for display.\n\nArgs:\n"
                                    "    error_message: The error text to show."),
    frame::end_of_methods(),
};

PyType_Slot kUxSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&ux_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&ux_repr>)},
    {0, nullptr},
};

}  // namespace

// The spec points at tables with static storage, so the pointers stay valid after this function
// returns. Python takes the part of the name before the last dot as the module.
frame::ClassSpec DxTrustManagerClass::spec() {
  return {"quorvel._quorvel.DxTrustManager",
          frame::class_doc("DxTrustManager", kTrustNewSig,
                           "An advisory trust dial: one posture and per-agent capability grants give a score.\n\n"
                           "Advisory only: nothing in the system consults it to permit or refuse anything, so "
                           "evaluate_trust returns a score and the posture and no verdict; authorization belongs "
                           "to the governance engine and the trust directory."),
          kTrustMethods, kTrustGetSets, kTrustSlots};
}

// The nullptr stands in the place of the attribute table, since UXHelper has no attributes to
// read.
frame::ClassSpec UXHelperClass::spec() {
  return {"quorvel._quorvel.UXHelper",
          frame::class_doc("UXHelper", kUxNewSig,
                           "Text formatting helpers for agent user interfaces (all static).\n\n"
                           "Example:\n"
                           "    UXHelper.format_error(\"Configuration error: bad config\")\n"
                           "    # \"Error: Configuration error: bad config\""),
          kUxMethods, nullptr, kUxSlots};
}

}  // namespace quorvel::python::tamrix_area

// VirnAccessDecision, VirnExplainedAccessDecision, VirnExplainStep,
// VirnGovernanceVerdict, VirnChainVerificationResult and VirnGovernanceError:
// the engine's answers, each a copy that never follows the engine.
#include <string>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "virn/value_args.hpp"
#include "virn/virn_classes.hpp"

namespace quorvel::python::virn {
namespace {

using frame::read_shared;
using frame::str;

// ---------------------------------------------------------------------------
// VirnAccessDecision

using Decision = gov::KnowledgeAccessDecision;

// Fixes the class once for the decision readers below, so that they supply just a callback. The
// callback gets a reference into the Python object that is meant for the duration of the call; it
// should return a new Python object and not keep the reference.
template <class F>
PyObject* read_decision(PyObject* self, F f) {
  return read_shared<PyVirnAccessDecision>(self, f);
}
PyObject* decision_allowed(PyObject* self) {
  return read_decision(self, [](const Decision& d) { return frame::boolean(d.allowed); });
}
PyObject* decision_reason(PyObject* self) {
  return read_decision(self, [](const Decision& d) { return str(d.reason); });
}
PyObject* decision_step(PyObject* self) {
  return read_decision(self, [](const Decision& d) { return PyLong_FromLong(d.step_reached); });
}
// Reported from the optional field itself and not from allowed, so None here reflects an empty
// access_path rather than a second look at the outcome.
PyObject* decision_access_path(PyObject* self) {
  return read_decision(self, [](const Decision& d) { return frame::optional_str(d.access_path); });
}
// The leading std::string makes the first + a string concatenation instead of an operation on a
// literal. The access path is left out of the text, so a log of reprs shows the step but not the
// sub-path that granted access.
PyObject* decision_repr(PyObject* self) {
  return read_decision(self, [](const Decision& d) {
    return str(std::string("VirnAccessDecision(allowed=") + bool_word(d.allowed) +
               ", step=" + std::to_string(d.step_reached) + ", reason='" + d.reason + "')");
  });
}

PyGetSetDef kDecisionGetSets[] = {
    frame::getter<&decision_allowed>("allowed", "Whether access is allowed."),
    frame::getter<&decision_reason>("reason", "The reason for the decision."),
    frame::getter<&decision_step>(
        "step_reached",
        "Which step of the five-step access algorithm produced the decision: 0 preconditions, 1 public "
        "shortcut, 2 classification and clearance gate, 3 containment sub-paths, 4 default deny."),
    frame::getter<&decision_access_path>(
        "access_path",
        "The access path that granted access (\"1: public\", \"3a: same_unit\", \"3b: downward\", \"3c: "
        "t_inherits_d\", \"3d: ksp\", \"3e: bridge\"), or None for a denial."),
    frame::end_of_getsets(),
};
// Without a Py_tp_new entry, decisions come from C++ through create, as explained_decision does
// below.
PyType_Slot kDecisionSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&decision_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnExplainedAccessDecision

using Explained = gov::ExplainedAccessDecision;

// The same wrapper as read_decision, for the explained form, which holds a decision and its list
// of steps together.
template <class F>
PyObject* read_explained(PyObject* self, F f) {
  return read_shared<PyVirnExplainedAccessDecision>(self, f);
}
// Copies the nested decision into a new Python object on each read. Two reads therefore give equal
// contents but separate objects, which should not be compared with "is".
PyObject* explained_decision(PyObject* self) {
  return read_explained(self, [](const Explained& e) { return PyVirnAccessDecision::create(e.decision); });
}
// Converts the steps into a new list of new step objects, in stored order. Changing that list
// leaves the trace as it was, and code that loops over the steps repeatedly does better to keep
// the list than to read the property again.
PyObject* explained_steps(PyObject* self) {
  return read_explained(self, [](const Explained& e) { return frame::list_of_new<PyVirnExplainStep>(e.steps); });
}
// A shortcut that reads the nested decision in place, so it agrees with decision.allowed without
// building the intermediate object. explained_reason does the same for the reason.
PyObject* explained_allowed(PyObject* self) {
  return read_explained(self, [](const Explained& e) { return frame::boolean(e.decision.allowed); });
}
PyObject* explained_reason(PyObject* self) {
  return read_explained(self, [](const Explained& e) { return str(e.decision.reason); });
}
// Shows the number of steps and not their content: a trace with five entries ends in steps=5.
PyObject* explained_repr(PyObject* self) {
  return read_explained(self, [](const Explained& e) {
    return str(std::string("VirnExplainedAccessDecision(allowed=") + bool_word(e.decision.allowed) +
               ", steps=" + std::to_string(e.steps.size()) + ")");
  });
}

PyGetSetDef kExplainedGetSets[] = {
    frame::getter<&explained_decision>("decision", "The final access decision."),
    frame::getter<&explained_steps>("steps", "The step-by-step reasoning trace."),
    frame::getter<&explained_allowed>("allowed", "Whether access was allowed."),
    frame::getter<&explained_reason>("reason", "The reason for the final decision."),
    frame::end_of_getsets(),
};
PyType_Slot kExplainedSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&explained_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnExplainStep

using Step = gov::ExplainStep;

// The same wrapper for a single trace step; the steps reach Python through explained_steps.
template <class F>
PyObject* read_step(PyObject* self, F f) {
  return read_shared<PyVirnExplainStep>(self, f);
}
PyObject* step_number(PyObject* self) {
  return read_step(self, [](const Step& s) { return PyLong_FromLong(s.step); });
}
PyObject* step_name(PyObject* self) {
  return read_step(self, [](const Step& s) { return str(s.name); });
}
// The stored result is an enum, and step_result_text turns it into the word Python sees. step_repr
// uses the same function, so the property and the repr cannot differ.
PyObject* step_result(PyObject* self) {
  return read_step(self, [](const Step& s) { return str(gov::step_result_text(s.result)); });
}
// The C++ field is called detail but is published as reason, in line with the reason property of
// the decision classes. A search for one name will miss the other.
PyObject* step_reason(PyObject* self) {
  return read_step(self, [](const Step& s) { return str(s.detail); });
}
// Gives the number, name and result of the step and leaves out the longer detail text, which is
// available through the reason property.
PyObject* step_repr(PyObject* self) {
  return read_step(self, [](const Step& s) {
    return str("VirnExplainStep(step=" + std::to_string(s.step) + ", name='" + s.name + "', result='" +
               std::string(gov::step_result_text(s.result)) + "')");
  });
}

PyGetSetDef kStepGetSets[] = {
    frame::getter<&step_number>("step", "The step number (0 to 4)."),
    frame::getter<&step_name>("name", "Human-readable step name."),
    frame::getter<&step_result>("result", "Step result: \"pass\", \"allow\", \"deny\" or \"skip\"."),
    frame::getter<&step_reason>("reason", "Detailed reasoning for this step's outcome."),
    frame::end_of_getsets(),
};
PyType_Slot kStepSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&step_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnGovernanceVerdict

using Verdict = gov::GovernanceVerdict;

// The same wrapper for verdicts, the objects that an agent's check_tool returns.
template <class F>
PyObject* read_verdict(PyObject* self, F f) {
  return read_shared<PyVirnGovernanceVerdict>(self, f);
}
PyObject* verdict_zone(PyObject* self) {
  return read_verdict(self, [](const Verdict& v) { return str(gov::zone_text(v.zone)); });
}
// Computed from the zone at read time instead of being stored beside it, so the two cannot
// contradict each other: a flagged verdict gives True and a held one gives False.
PyObject* verdict_allowed(PyObject* self) {
  return read_verdict(self, [](const Verdict& v) { return frame::boolean(gov::zone_allows(v.zone)); });
}
PyObject* verdict_reason(PyObject* self) {
  return read_verdict(self, [](const Verdict& v) { return str(v.reason); });
}
PyObject* verdict_action(PyObject* self) {
  return read_verdict(self, [](const Verdict& v) { return str(v.action); });
}
// Builds another dict from the verdict's own map on each read. Writing to a returned dict changes
// neither the verdict nor what the next read gives.
PyObject* verdict_details(PyObject* self) {
  return read_verdict(self, [](const Verdict& v) { return text_map_dict(v.details); });
}
// The allowed part is derived from the zone again, just as in verdict_allowed. The reason and the
// details are omitted.
PyObject* verdict_repr(PyObject* self) {
  return read_verdict(self, [](const Verdict& v) {
    return str("VirnGovernanceVerdict(zone='" + std::string(gov::zone_text(v.zone)) +
               "', allowed=" + bool_word(gov::zone_allows(v.zone)) + ", action='" + v.action + "')");
  });
}

PyGetSetDef kVerdictGetSets[] = {
    frame::getter<&verdict_zone>("zone", "The gradient zone: \"auto_approved\", \"flagged\", \"held\" or \"blocked\"."),
    frame::getter<&verdict_allowed>("allowed", "Whether the action is allowed (auto_approved or flagged)."),
    frame::getter<&verdict_reason>("reason", "Human-readable reason for the verdict."),
    frame::getter<&verdict_action>("action", "The action that was verified."),
    frame::getter<&verdict_details>("details",
                                    "Additional details about the verdict, as a new dict (key order unspecified)."),
    frame::end_of_getsets(),
};
// No truth-value slot is set here, unlike in kChainSlots. By Python's default rule an object
// without one counts as true, even for a blocked verdict, so callers should test the allowed
// property.
PyType_Slot kVerdictSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&verdict_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnChainVerificationResult

using Chain = gov::AnchorChainVerification;
using ChainStatus = gov::AnchorChainStatus;

// The same wrapper for chain results, used by the getters and the repr; the truth-value slot
// borrows by hand instead.
template <class F>
PyObject* read_chain(PyObject* self, F f) {
  return read_shared<PyVirnChainVerificationResult>(self, f);
}
// Keeps a count of zero apart from a missing one: an optional holding 0 becomes the integer 0, and
// an empty optional becomes None.
PyObject* optional_count(const std::optional<std::size_t>& n) { return n ? PyLong_FromSize_t(*n) : frame::none(); }
PyObject* chain_status(PyObject* self) {
  return read_chain(self, [](const Chain& c) { return str(gov::status_text(c.status)); });
}
// This and chain_is_not_determined each test for one status, so both are False for a failed chain.
// Code that must handle all three outcomes needs both properties or the status text.
PyObject* chain_is_verified(PyObject* self) {
  return read_chain(self, [](const Chain& c) { return frame::boolean(c.status == ChainStatus::Verified); });
}
PyObject* chain_is_not_determined(PyObject* self) {
  return read_chain(self, [](const Chain& c) { return frame::boolean(c.status == ChainStatus::NotDetermined); });
}
// Each field is read from the layout of its kind, whatever the record
// holds beside it.
PyObject* chain_verified_count(PyObject* self) {
  // A failed chain still reports its count. A failed record with verified_count 3 gives 3, while a
  // not-determined record gives None even if a number is stored in it.
  return read_chain(self, [](const Chain& c) {
    return c.status == ChainStatus::NotDetermined ? frame::none() : optional_count(c.verified_count);
  });
}
PyObject* chain_broken_at(PyObject* self) {
  // An index of 0 comes back as the integer 0, which is false in Python, so callers must compare
  // with None instead of testing the value for truth.
  return read_chain(self, [](const Chain& c) {
    return c.status == ChainStatus::Failed ? optional_count(c.broken_at_seq) : frame::none();
  });
}
PyObject* chain_break_reason(PyObject* self) {
  // The status is checked first, so a reason stored in a record that did not fail is not shown. A
  // failed record without a reason still gives None, so None alone does not prove that the chain
  // held.
  return read_chain(self, [](const Chain& c) {
    return c.status == ChainStatus::Failed ? frame::optional_str(c.first_break_reason) : frame::none();
  });
}
PyObject* chain_verified_at(PyObject* self) {
  // No status check here, unlike the three getters above: the time belongs to the verdict itself,
  // whichever way it went.
  return read_chain(self, [](const Chain& c) { return instant(c.verified_at); });
}
PyObject* chain_repr(PyObject* self) {
  return read_chain(self, [](const Chain& c) {
    std::string text = "VirnChainVerificationResult(status=" + std::string(gov::status_text(c.status));
    // A verified chain of four anchors prints status=verified, verified_count=4, and a
    // not-determined one prints its status alone. For the other statuses a missing count is
    // printed as 0, whereas the verified_count property gives None for it.
    if (c.status != ChainStatus::NotDetermined)
      text += ", verified_count=" + std::to_string(c.verified_count.value_or(0));
    return str(text + ")");
  });
}
// Follows the contract of Python's truth-value slot: 1 for true, 0 for false and -1 for an error
// with an exception set. It takes the borrow by hand because its result is an int and not the
// Python object that the read_chain callbacks produce.
int chain_bool(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyVirnChainVerificationResult::of(self)->borrow)) return -1;
  // Only the verified status is true. A not-determined chain counts as false just as a failed one
  // does, so the truth value cannot tell those two apart.
  return PyVirnChainVerificationResult::of(self)->value.status == ChainStatus::Verified ? 1 : 0;
}
// CPython calls this through a plain function pointer, so no C++ exception may leave it, and
// noexcept would end the process if one did. guarded catches the exception and returns -1 in its
// place.
int chain_bool_slot(PyObject* self) noexcept {
  return frame::guarded<int>(-1, [&] { return chain_bool(self); });
}

PyGetSetDef kChainGetSets[] = {
    frame::getter<&chain_status>("status", "\"verified\", \"failed\" or \"not_determined\"."),
    frame::getter<&chain_is_verified>("is_verified", "Whether the chain was walked and held."),
    frame::getter<&chain_is_not_determined>("is_not_determined",
                                            "Whether nothing was walked (an engine with no anchors)."),
    frame::getter<&chain_verified_count>(
        "verified_count", "The number of anchors the verdict was earned over; None when not determined."),
    frame::getter<&chain_broken_at>(
        "broken_at_seq", "The chain-relative sequence index of the first failed anchor; None unless failed."),
    frame::getter<&chain_break_reason>("first_break_reason", "Why the chain broke; None unless failed."),
    frame::getter<&chain_verified_at>(
        "verified_at",
        "When the verdict was made (RFC 3339). Present on every verdict: a determination that nothing was walked "
        "is still a determination made at a time."),
    frame::end_of_getsets(),
};
// chain_bool_slot goes into the table directly, without unary_trampoline, because it returns an
// int and already has its own guard.
PyType_Slot kChainSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&chain_repr>)},
    {Py_nb_bool, reinterpret_cast<void*>(&chain_bool_slot)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnGovernanceError

constexpr frame::Param kErrorNewParams[] = {{"variant"}, {"message"}};
constexpr frame::Signature kErrorNewSig{"VirnGovernanceError.__new__()", kErrorNewParams, 2};

// The one class in this group that Python code can construct itself. Both strings are stored as
// given, without being matched against the variant names listed in kErrorGetSets.
PyObject* error_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::string_view variant, message;
  // parse must come first, since a[0] and a[1] hold the arguments only once it has succeeded. A
  // failing step skips the rest and leaves its exception in place.
  if (!a.parse(kErrorNewSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), variant) ||
      !frame::arg_str(a[1], a.name(1), message)) {
    return nullptr;
  }
  // The views are copied into owned strings so that the error value does not depend on the
  // argument objects. The instance is created in the type that __new__ received.
  return PyVirnGovernanceError::create_in(type, GovernanceErrorValue{std::string(variant), std::string(message)});
}
PyObject* error_variant(PyObject* self) {
  return read_shared<PyVirnGovernanceError>(self, [](const GovernanceErrorValue& e) { return str(e.variant); });
}
PyObject* error_message(PyObject* self) {
  return read_shared<PyVirnGovernanceError>(self, [](const GovernanceErrorValue& e) { return str(e.message); });
}
// For VirnGovernanceError("Address", "address is empty") the repr is
// VirnGovernanceError(variant='Address', message='address is empty'), while str() gives just
// address is empty. The texts are inserted without escaping quotes.
PyObject* error_repr(PyObject* self) {
  return read_shared<PyVirnGovernanceError>(self, [](const GovernanceErrorValue& e) {
    return str("VirnGovernanceError(variant='" + e.variant + "', message='" + e.message + "')");
  });
}

PyGetSetDef kErrorGetSets[] = {
    frame::getter<&error_variant>("variant",
                                  "The error variant: Address, Compilation, Access, Envelope, Store or Governance."),
    frame::getter<&error_message>("message", "The error message."),
    frame::end_of_getsets(),
};
// error_message serves both the message property and Py_tp_str, so str(err) equals err.message and
// a change to that function alters both.
PyType_Slot kErrorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&error_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&error_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&error_message>)},
    {0, nullptr},
};

}  // namespace

// The null before the getter table stands for the method table: a decision offers properties and a
// repr but no methods. The other specs below pass null in the same place.
frame::ClassSpec VirnAccessDecisionClass::spec() {
  return {"builtins.VirnAccessDecision", "Result of a knowledge access check.", nullptr, kDecisionGetSets,
          kDecisionSlots};
}

frame::ClassSpec VirnExplainedAccessDecisionClass::spec() {
  return {"builtins.VirnExplainedAccessDecision",
          "An access decision with a step-by-step explanation.\n\nReturned by "
          "VirnGovernanceEngine.explain_access: the final decision and a trace of each enforcement step.",
          nullptr, kExplainedGetSets, kExplainedSlots};
}

frame::ClassSpec VirnExplainStepClass::spec() {
  return {"builtins.VirnExplainStep",
          "A single step in the access decision trace.\n\nEach step is one phase of the five-step access "
          "algorithm: preconditions, public shortcut, classification gate, compartment gate, bridge/policy check.",
          nullptr, kStepGetSets, kStepSlots};
}

// The zone names in this documentation differ in spelling from what the zone property returns;
// Python code should compare with strings such as "auto_approved".
frame::ClassSpec VirnGovernanceVerdictClass::spec() {
  return {"builtins.VirnGovernanceVerdict",
          "Result of verifying an action through the governance gradient.\n\nHolds the zone "
          "(AutoApproved/Flagged/Held/Blocked), whether the action is allowed, and the reason. The details dict "
          "has no key order.",
          nullptr, kVerdictGetSets, kVerdictSlots};
}

frame::ClassSpec VirnChainVerificationResultClass::spec() {
  return {"builtins.VirnChainVerificationResult",
          "The verdict of VirnGovernanceEngine.verify_audit_chain().\n\nThere is no `valid` attribute: an engine "
          "with no anchors yields status \"not_determined\", which a boolean cannot tell apart from a chain that "
          "was walked and held, so an engine whose anchors were all removed would read as verified. Use "
          "is_verified and handle is_not_determined explicitly. The three statuses (verified / failed / "
          "not_determined) are those of the audit log's chain verification result; the truth value is "
          "is_verified.",
          nullptr, kChainGetSets, kChainSlots};
}

frame::ClassSpec VirnGovernanceErrorClass::spec() {
  // Built once, on the first call, and kept in a static local. This is the one spec in this group
  // that uses class_doc, because the class has a constructor signature to show.
  static const char* const doc = frame::class_doc(
      "VirnGovernanceError", kErrorNewSig,
      "The top-level governance error, as a value (not an exception).\n\nWraps the engine's error with its "
      "variant name and message.\n\nExample:\n    err = VirnGovernanceError(\"Address\", \"address is empty\")\n"
      "    assert err.variant == \"Address\"\n    assert \"empty\" in str(err)");
  return {"builtins.VirnGovernanceError", doc, nullptr, kErrorGetSets, kErrorSlots};
}

}  // namespace quorvel::python::virn

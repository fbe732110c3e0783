/*
 * Wraps the inputs and the outcome of the trust engine's verification gradient for Python:
 * thresholds, usage counters and a verdict. The two input classes are built through tp_new, which
 * parses arguments over defaults and stores an engine value in the new object; thresholds also
 * pass the engine's own check on the way. Verdicts come from static constructors that share one
 * template. From then on getters and reprs read the stored value through read_shared, and the
 * spec() functions tie the tables together for the frame layer.
 */
#include "tamrix/trust/verification_classes.hpp"

#include <string>
#include <string_view>

#include "common/float_text.hpp"
#include "common/quote.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ovex/human/pseudo_agent.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::trust::ResourceUsage;
using tamrix::trust::Verdict;

// ---------------------------------------------------------------------------
// VerificationConfig

constexpr frame::Param kConfigParams[] = {
    {"flag_threshold", false, "0.80"}, {"hold_threshold", false, "0.95"}, {"fail_open_on_hold", false, "False"}};
// The default texts in the Param entries are for the signature; config_new takes the real values
// from a default-constructed engine config. A changed default has to be changed in both places.
constexpr frame::Signature kConfigSig{"VerificationConfig.__new__()", kConfigParams, 3};

// Merges the arguments with the defaults first and checks the pair afterwards, so one argument can
// clash with the other's default: VerificationConfig(hold_threshold=0.70) keeps flag at 0.80 and
// raises ValueError, because flag must lie strictly below hold.
PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  tamrix::trust::VerificationConfig defaults;
  double flag = defaults.flag_threshold;
  double hold = defaults.hold_threshold;
  bool fail_open = defaults.fail_open_on_hold;
  // parse has to come first, since the later terms read a[0] to a[2]. An argument that is omitted
  // or None fails given(), and the default set above stays in place.
  if (!a.parse(kConfigSig, args, nargs, kwnames) || (frame::given(a[0]) && !frame::arg_f64(a[0], a.name(0), flag)) ||
      (frame::given(a[1]) && !frame::arg_f64(a[1], a.name(1), hold)) ||
      (frame::given(a[2]) && !frame::arg_bool(a[2], a.name(2), fail_open))) {
    return nullptr;
  }
  // The engine's factory judges range and order, and its error text becomes the ValueError message
  // unchanged.
  auto config = tamrix::trust::VerificationConfig::create(flag, hold, fail_open);
  if (!config) {
    frame::raise(PyExc_ValueError, config.error());
    return nullptr;
  }
  return PyVerificationConfig::create_in(type, *config);
}

PyObject* config_flag(PyObject* self) {
  return frame::read_shared<PyVerificationConfig>(self,
                                                  [](const auto& c) { return PyFloat_FromDouble(c.flag_threshold); });
}
PyObject* config_hold(PyObject* self) {
  return frame::read_shared<PyVerificationConfig>(self,
                                                  [](const auto& c) { return PyFloat_FromDouble(c.hold_threshold); });
}
PyObject* config_fail_open(PyObject* self) {
  return frame::read_shared<PyVerificationConfig>(self,
                                                  [](const auto& c) { return frame::boolean(c.fail_open_on_hold); });
}
// Leaves out fail_open_on_hold, so two configs that differ in that flag alone print the same. The
// defaults give VerificationConfig(flag=0.80, hold=0.95).
PyObject* config_repr(PyObject* self) {
  return frame::read_shared<PyVerificationConfig>(self, [](const auto& c) {
    return frame::str("VerificationConfig(flag=" + common::fixed_float(c.flag_threshold, 2) +
                      ", hold=" + common::fixed_float(c.hold_threshold, 2) + ")");
  });
}

PyGetSetDef kConfigGetSets[] = {
    frame::getter<&config_flag>("flag_threshold", "Utilization ratio at which an action is flagged."),
    frame::getter<&config_hold>("hold_threshold", "Utilization ratio at which an action is held."),
    frame::getter<&config_fail_open>("fail_open_on_hold", "Whether a held action may proceed when no one decides."),
    frame::end_of_getsets(),
};

// With no comparison slot, == falls back to identity: two configs with the same thresholds are
// unequal, and callers must compare the attributes.
PyType_Slot kConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ResourceUsageSnapshot

constexpr frame::Param kUsageParams[] = {{"llm_calls_used", false, "0"},
                                         {"tool_calls_used", false, "0"},
                                         {"tokens_used", false, "0"},
                                         {"execution_secs", false, "0"}};
constexpr frame::Signature kUsageSig{"ResourceUsageSnapshot.__new__()", kUsageParams, 4};

// Fills a local struct and makes the Python object after the whole loop has succeeded, so a
// refused count leaves no half-filled snapshot. ResourceUsageSnapshot(llm_calls_used=30) writes
// fields[0] and leaves the other three at 0.
PyObject* usage_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  ResourceUsage usage;
  // Must keep the order of kUsageParams, as the loop pairs argument i with fields[i]: index 2 is
  // tokens_used and writes usage.tokens. Reordering one array alone would file counts under the
  // wrong counter.
  std::uint64_t* fields[] = {&usage.llm_calls, &usage.tool_calls, &usage.tokens, &usage.execution_secs};
  if (!a.parse(kUsageSig, args, nargs, kwnames)) return nullptr;
  for (std::size_t i = 0; i < 4; ++i) {
    // An explicit None is no count: only an omitted argument is 0.
    if (a[i] != nullptr && !frame::arg_u64(a[i], a.name(i), *fields[i])) return nullptr;
  }
  return PyResourceUsageSnapshot::create_in(type, usage);
}

// The counter is a template argument, so each instantiation is a plain function of its own, which
// frame::getter needs because it takes the function as a template argument too. The lambda can
// also use Field without capturing it.
template <std::uint64_t ResourceUsage::*Field>
PyObject* usage_field(PyObject* self) {
  return frame::read_shared<PyResourceUsageSnapshot>(
      self, [](const ResourceUsage& u) { return PyLong_FromUnsignedLongLong(u.*Field); });
}
// Uses short labels, not the constructor's parameter names, so the text does not evaluate back
// into a snapshot: 30 LLM calls alone print as ResourceUsageSnapshot(llm=30, tools=0, tokens=0,
// secs=0).
PyObject* usage_repr(PyObject* self) {
  return frame::read_shared<PyResourceUsageSnapshot>(self, [](const ResourceUsage& u) {
    return frame::str("ResourceUsageSnapshot(llm=" + std::to_string(u.llm_calls) +
                      ", tools=" + std::to_string(u.tool_calls) + ", tokens=" + std::to_string(u.tokens) +
                      ", secs=" + std::to_string(u.execution_secs) + ")");
  });
}

PyGetSetDef kUsageGetSets[] = {
    frame::getter<&usage_field<&ResourceUsage::llm_calls>>("llm_calls_used", "Number of LLM calls consumed."),
    frame::getter<&usage_field<&ResourceUsage::tool_calls>>("tool_calls_used", "Number of tool calls consumed."),
    frame::getter<&usage_field<&ResourceUsage::tokens>>("tokens_used", "Number of tokens consumed."),
    frame::getter<&usage_field<&ResourceUsage::execution_secs>>("execution_secs", "Execution time in seconds."),
    frame::end_of_getsets(),
};

PyType_Slot kUsageSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&usage_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&usage_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VerificationResult

constexpr frame::Param kMakeParams[] = {{"capability"}, {"reason"}};
constexpr frame::Signature kApprovedSig{"VerificationResult.auto_approved()", kMakeParams, 2};
constexpr frame::Signature kBlockedSig{"VerificationResult.blocked()", kMakeParams, 2};
constexpr frame::Signature kAllowedSig{"VerificationResult.is_allowed()", {}, 0};

// One body for auto_approved() and blocked(): K sets the kind stored, and Sig the signature parsed
// against. Flagged and held are kinds too, but kResultMethods offers no constructor for them.
template <Verdict::Kind K, const frame::Signature& Sig>
PyObject* result_make(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::string_view name;
  std::string reason;
  // name is a view and is used up inside this call, while reason is an owned string because it
  // moves into the verdict and lives on there.
  if (!a.parse(Sig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), name) ||
      !frame::arg_text(a[1], a.name(1), reason)) {
    return nullptr;
  }
  const auto capability = ovex::human::capability_from_name(name);
  // The valid names in this message are written out by hand, so a new capability has to be added
  // here as well.
  if (!capability) {
    frame::raise(PyExc_ValueError,
                 "unknown capability: " + common::quoted(name) +
                     ". Valid values: llm_call, tool_call, external_api_call, file_read, file_write, database_read, "
                     "database_write, delegation, code_execution, trust_management");
    return nullptr;
  }
  Verdict v;
  v.kind = K;
  v.capability = *capability;
  v.reason = std::move(reason);
  return PyVerificationResult::create(std::move(v));
}

// The rule belongs to the verdict's own is_allowed(): auto_approved and flagged give True, held
// and blocked give False.
PyObject* result_allowed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVerificationResult> call;
  if (!call.begin(kAllowedSig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(call.value().is_allowed());
}
// result_repr takes its word from the same call, so variant "blocked" goes with the repr
// VerificationResult.blocked.
PyObject* result_variant(PyObject* self) {
  return frame::read_shared<PyVerificationResult>(
      self, [](const Verdict& v) { return frame::str(ovex::records::word(v.kind)); });
}
PyObject* result_capability(PyObject* self) {
  return frame::read_shared<PyVerificationResult>(
      self, [](const Verdict& v) { return frame::str(ovex::records::display_text(v.capability)); });
}
PyObject* result_repr(PyObject* self) {
  return frame::read_shared<PyVerificationResult>(self, [](const Verdict& v) {
    return frame::str("VerificationResult." + std::string(ovex::records::word(v.kind)));
  });
}

PyMethodDef kResultMethods[] = {
    frame::static_method<&result_make<Verdict::Kind::AutoApproved, kApprovedSig>>("auto_approved", kApprovedSig,
                                                                                  "Creates an auto-approved result."),
    frame::static_method<&result_make<Verdict::Kind::Blocked, kBlockedSig>>("blocked", kBlockedSig,
                                                                            "Creates a blocked result."),
    frame::method<&result_allowed>("is_allowed", kAllowedSig,
                                   "Whether the action is allowed (auto_approved or flagged)."),
    frame::end_of_methods(),
};

PyGetSetDef kResultGetSets[] = {
    frame::getter<&result_variant>("variant",
                                   "The variant name: \"auto_approved\", \"flagged\", \"held\", \"blocked\"."),
    frame::getter<&result_capability>("capability", "The capability being verified."),
    frame::end_of_getsets(),
};

PyType_Slot kResultSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&result_repr>)},
    {0, nullptr},
};

}  // namespace

// class_doc receives kConfigSig, so the signature is not typed a second time here. The Args and
// Raises text is plain prose and must be kept in step with kConfigParams and the engine's check by
// hand.
frame::ClassSpec VerificationConfigClass::spec() {
  return {"builtins.VerificationConfig",
          frame::class_doc("VerificationConfig", kConfigSig,
                           "Configuration for the 4-level verification gradient.\n\n"
                           "Args:\n"
                           "    flag_threshold: Utilization ratio that triggers Flagged (default: 0.80).\n"
                           "    hold_threshold: Utilization ratio that triggers Held (default: 0.95).\n"
                           "    fail_open_on_hold: Whether a held action may proceed (default: False).\n\n"
                           "Raises:\n"
                           "    ValueError: If a threshold lies outside 0.0 to 1.0 or flag_threshold is not\n"
                           "        strictly below hold_threshold."),
          nullptr, kConfigGetSets, kConfigSlots};
}

frame::ClassSpec ResourceUsageSnapshotClass::spec() {
  return {"builtins.ResourceUsageSnapshot",
          frame::class_doc("ResourceUsageSnapshot", kUsageSig,
                           "Current resource usage counters for verification evaluation.\n\n"
                           "Args:\n"
                           "    llm_calls_used: Number of LLM calls consumed.\n"
                           "    tool_calls_used: Number of tool calls consumed.\n"
                           "    tokens_used: Number of tokens consumed.\n"
                           "    execution_secs: Execution time in seconds."),
          nullptr, kUsageGetSets, kUsageSlots};
}

// A plain string without class_doc, as there is no constructor signature to show.
frame::ClassSpec VerificationResultClass::spec() {
  return {"builtins.VerificationResult",
          "Result of the 4-level verification gradient evaluation.\n\n"
          "Variants: auto_approved, flagged, held, blocked.\n"
          "Use static constructors to create test instances.",
          kResultMethods, kResultGetSets, kResultSlots};
}

}  // namespace quorvel::python::tamrix_area

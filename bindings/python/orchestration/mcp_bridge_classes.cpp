// OrchVirnMcpBridge, OrchToolPolicy, OrchMcpVerdict and OrchAgentContext:
// MCP tool calls decided default-deny against registered tool policies;
// and OrchL3VerdictSource, OrchL3LayerResult and OrchL3Verdict, the values
// of layered enforcement.
#include <Python.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/case_mapping.hpp"
#include "common/float_text.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "governance/classification.hpp"
#include "orchestration/orch_frame.hpp"
#include "orchestration/virn_classes.hpp"
#include "core/value/json.hpp"
#include "ovex/canonical.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::python::orchestration {
namespace {

using frame::read_shared;
using frame::str;
using governance::ClassificationLevel;
namespace l3 = tamrix::orchestration;

// Spellings for the repr texts of this file, indexed by ClassificationLevel. They are not the
// names used by the hooks repr, which writes "top_secret" where this table has "TopSecret".
constexpr std::array<std::string_view, 5> kLevelDisplay = {"Public", "Restricted", "Confidential", "Secret",
                                                           "TopSecret"};

// The lenient level reader with this class family's own refusal.
bool parse_level(std::string_view text, ClassificationLevel& out) {
  // The result is optional, and out is written just when a level was found. On failure it keeps
  // its old value, a ValueError quoting the text is raised, and false tells the caller to return
  // nullptr.
  auto level = governance::parse_classification_level(text);
  if (!level) {
    frame::raise(PyExc_ValueError, "unknown classification level: '" + std::string(text) + "'");
    return false;
  }
  out = *level;
  return true;
}
// Joins two checks in order: the argument must be a string, and the string must name a level. A
// failure of the first skips the second, so a single exception is set.
bool arg_level(PyObject* o, const char* param, ClassificationLevel& out) {
  std::string_view text;
  return frame::arg_str(o, param, text) && parse_level(text, out);
}

bool arg_optional_limit(PyObject* o, const char* param, std::optional<double>& out) {
  out.reset();
  if (!frame::given(o) || o == Py_None) return true;
  double v = 0.0;
  if (!frame::arg_f64(o, param, v)) return false;
  out = v;
  return true;
}

// A float in the debug form: always with a fraction or an exponent.
std::string debug_float(double v) {
  // If the shortest form is "10", it holds none of the listed characters and becomes "10.0"; "2.5"
  // and "1e20" stay as they are. The letters n and a are in the set so that "inf" and "nan" do not
  // gain a ".0".
  std::string s = common::shortest_float(v);
  if (s.find_first_of(".eEna") == std::string::npos) s += ".0";
  return s;
}

// ---------------------------------------------------------------------------
// OrchAgentContext

constexpr frame::Param kContextParams[] = {{"effective_clearance"}, {"daily_spending_usd", false, "0.0"}};
constexpr frame::Signature kContextSig{"OrchAgentContext.__new__()", kContextParams, 2};

// Both arguments convert first (None is no spending); a spending that is
// not finite is refused before the level's name is looked at.
PyObject* context_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The level is kept as a view until the spending has been checked, which gives the order of
  // errors described above.
  frame::Args<2> a;
  virn::AgentSpendContext c;
  std::string_view level;
  // An omitted argument is a null pointer here and must not reach arg_f64. In that case the field
  // keeps the value AgentSpendContext gives it.
  if (!a.parse(kContextSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), level) ||
      (a[1] != nullptr && !frame::arg_f64(a[1], a.name(1), c.daily_spending_usd))) {
    return nullptr;
  }
  // NaN compares false with everything, so a check of the form spending > limit would never trip
  // on it. It is stopped here, before the context can reach an evaluation. Negative values are
  // finite and pass.
  if (!std::isfinite(c.daily_spending_usd)) {
    frame::raise(PyExc_ValueError, "daily_spending_usd must be finite (not NaN or Inf)");
    return nullptr;
  }
  if (!parse_level(level, c.effective_clearance)) return nullptr;
  return PyOrchAgentContext::create_in(type, c);
}
PyObject* context_spending(PyObject* self) {
  return read_shared<PyOrchAgentContext>(
      self, [](const virn::AgentSpendContext& c) { return PyFloat_FromDouble(c.daily_spending_usd); });
}
// This is the one place where Python sees the clearance of a context, for example
// OrchAgentContext(clearance=Secret, daily_spending=...).
PyObject* context_repr(PyObject* self) {
  return read_shared<PyOrchAgentContext>(self, [](const virn::AgentSpendContext& c) {
    return str("OrchAgentContext(clearance=" +
               std::string(kLevelDisplay[static_cast<std::size_t>(c.effective_clearance)]) +
               ", daily_spending=" + common::plain_float(c.daily_spending_usd) + ")");
  });
}
// The clearance has no getter, so a caller who needs it later must keep the name that was passed
// in.
PyGetSetDef kContextGetSets[] = {
    frame::getter<&context_spending>("daily_spending_usd", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kContextSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&context_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&context_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchToolPolicy

constexpr frame::Param kPolicyParams[] = {{"required_clearance"}, {"financial_limit_usd", false, "None"}};
// The lifecycle classes use the names kPolicySig, policy_new and policy_repr as well. The unnamed
// namespace around each set keeps them from clashing at link time.
constexpr frame::Signature kPolicySig{"OrchToolPolicy.__new__()", kPolicyParams, 2};

// Level first, then limit: with both wrong, the level's error is the one raised. The helpers
// arg_level and arg_optional_limit are shared with bridge_register, so both places accept the same
// spellings and the same None.
PyObject* policy_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  virn::ToolPolicy p;
  if (!a.parse(kPolicySig, args, nargs, kwnames) || !arg_level(a[0], a.name(0), p.required_clearance) ||
      !arg_optional_limit(a[1], a.name(1), p.financial_limit_usd)) {
    return nullptr;
  }
  return PyOrchToolPolicy::create_in(type, p);
}
// A missing limit reads as None, and a limit of zero as 0.0. In Python both are falsy, so callers
// should test with "is None".
PyObject* policy_limit(PyObject* self) {
  return read_shared<PyOrchToolPolicy>(self, [](const virn::ToolPolicy& p) -> PyObject* {
    if (!p.financial_limit_usd) return frame::none();
    return PyFloat_FromDouble(*p.financial_limit_usd);
  });
}
// The limit is shown wrapped: Some(10.0) when there is one and None otherwise. debug_float adds
// the fraction, so a whole amount still looks like a float.
PyObject* policy_repr(PyObject* self) {
  return read_shared<PyOrchToolPolicy>(self, [](const virn::ToolPolicy& p) {
    const std::string limit = p.financial_limit_usd ? "Some(" + debug_float(*p.financial_limit_usd) + ")" : "None";
    return str("OrchToolPolicy(clearance=" +
               std::string(kLevelDisplay[static_cast<std::size_t>(p.required_clearance)]) + ", limit=" + limit + ")");
  });
}
PyGetSetDef kPolicyGetSets[] = {
    frame::getter<&policy_limit>("financial_limit_usd", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kPolicySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&policy_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&policy_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchMcpVerdict

using Zone = governance::GradientZone;

// One text for both str() and repr(). A verdict without a reason ends after the colon and space,
// because an absent reason is replaced by an empty string.
std::string verdict_text(const virn::McpVerdict& v) {
  const std::string reason = v.reason.value_or(std::string());
  switch (v.outcome) {
    case Zone::AutoApproved: return "AUTO_APPROVED: tool '" + v.tool_name + "' within all limits";
    case Zone::Flagged: return "FLAGGED: tool '" + v.tool_name + "': " + reason;
    case Zone::Held: return "HELD: tool '" + v.tool_name + "': " + reason;
    // Blocked leaves the switch and uses the return below it. The function therefore has a result
    // on each path, and a value outside the four zones would also read as BLOCKED.
    case Zone::Blocked: break;
  }
  return "BLOCKED: tool '" + v.tool_name + "': " + reason;
}

// Flagged counts as allowed: the call may proceed although something was noted. Held and blocked
// calls may not. Callers who care about the difference have to look at severity or reason.
PyObject* verdict_allowed(PyObject* self) {
  return read_shared<PyOrchMcpVerdict>(self, [](const virn::McpVerdict& v) {
    return frame::boolean(v.outcome == Zone::AutoApproved || v.outcome == Zone::Flagged);
  });
}
PyObject* verdict_tool(PyObject* self) {
  return read_shared<PyOrchMcpVerdict>(self, [](const virn::McpVerdict& v) { return str(v.tool_name); });
}
// Exposes the numeric value of the zone enum, so renumbering GradientZone would change what Python
// code sees.
PyObject* verdict_severity(PyObject* self) {
  return read_shared<PyOrchMcpVerdict>(
      self, [](const virn::McpVerdict& v) { return PyLong_FromLong(static_cast<long>(v.outcome)); });
}
// An approved verdict always reports None, even if a reason is stored, which matches verdict_text,
// where the approved line does not print one either.
PyObject* verdict_reason(PyObject* self) {
  return read_shared<PyOrchMcpVerdict>(self, [](const virn::McpVerdict& v) -> PyObject* {
    if (!v.reason || v.outcome == Zone::AutoApproved) return frame::none();
    return str(*v.reason);
  });
}
PyObject* verdict_str(PyObject* self) {
  return read_shared<PyOrchMcpVerdict>(self, [](const virn::McpVerdict& v) { return str(verdict_text(v)); });
}
PyObject* verdict_repr(PyObject* self) {
  return read_shared<PyOrchMcpVerdict>(self,
                                       [](const virn::McpVerdict& v) { return str("OrchMcpVerdict(" + verdict_text(v) + ")"); });
}
PyGetSetDef kVerdictGetSets[] = {
    frame::getter<&verdict_allowed>("is_allowed", nullptr),
    frame::getter<&verdict_tool>("tool_name", nullptr),
    frame::getter<&verdict_severity>("severity", nullptr),
    frame::getter<&verdict_reason>("reason", nullptr),
    frame::end_of_getsets(),
};
// Both slots are filled because their texts differ: str() gives the bare line, and repr() wraps it
// in OrchMcpVerdict(...). Without Py_tp_str, Python would use the repr for both.
PyType_Slot kVerdictSlots[] = {
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&verdict_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&verdict_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchVirnMcpBridge

using Bridge = PyOrchVirnMcpBridge;
constexpr frame::Signature kBridgeSig{"OrchVirnMcpBridge.__new__()", {}, 0};

// The wrapped value is a shared_ptr to a new bridge. No policy is registered at this point, so
// under the default-deny rule in the class doc its tool calls are blocked until one is added.
PyObject* bridge_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kBridgeSig, args, nargs, kwnames)) return nullptr;
  return Bridge::create_in(type, std::make_shared<virn::McpGovernanceBridge>());
}

constexpr frame::Param kRegisterParams[] = {
    {"tool_name"}, {"required_clearance"}, {"financial_limit_usd", false, "None"}};
constexpr frame::Signature kRegisterSig{"OrchVirnMcpBridge.register_tool_policy()", kRegisterParams, 3};

// Takes the level and limit as separate arguments, not as an OrchToolPolicy object. This and
// unregister open with MutatingCall because they change the set of policies; the evaluating and
// counting methods use MethodCall.
PyObject* bridge_register(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<Bridge, 3> call;
  std::string_view tool;
  ClassificationLevel level{};
  std::optional<double> limit;
  if (!call.begin(kRegisterSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), tool) ||
      !arg_level(call[1], call.name(1), level) || !arg_optional_limit(call[2], call.name(2), limit)) {
    return nullptr;
  }
  // The name is copied into a string of its own, since the view only refers to the text of the
  // Python argument, which may be gone after the call.
  auto r = call.value()->register_tool_policy(std::string(tool), level, limit);
  // The comma expression raises first and then yields nullptr, so the exception and the failed
  // return can't be separated.
  if (!r) return frame::raise(PyExc_ValueError, r.error().message()), nullptr;
  return frame::none();
}

constexpr frame::Param kUnregisterParams[] = {{"tool_name"}};
constexpr frame::Signature kUnregisterSig{"OrchVirnMcpBridge.unregister_tool_policy()", kUnregisterParams, 1};

// A name that can't be removed is an ordinary False result and not an exception, so cleanup code
// may call this without first asking whether the tool is registered.
PyObject* bridge_unregister(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<Bridge, 1> call;
  std::string_view tool;
  if (!call.begin(kUnregisterSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), tool)) {
    return nullptr;
  }
  return frame::boolean(call.value()->unregister_tool_policy(tool));
}

constexpr frame::Param kEvaluateParams[] = {{"tool_name"}, {"args_json"}, {"context"}};
constexpr frame::Signature kEvaluateSig{"OrchVirnMcpBridge.evaluate_tool_call()", kEvaluateParams, 3};

// Checks its inputs in the order name, JSON text, context, and then parses the JSON. The bridge is
// consulted last, with a complete argument value, so malformed input raises and never produces a
// verdict.
PyObject* bridge_evaluate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Bridge, 3> call;
  std::string_view tool, args_json;
  if (!call.begin(kEvaluateSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), tool) ||
      !frame::arg_str(call[1], call.name(1), args_json)) {
    return nullptr;
  }
  // Has to stay in scope until the evaluation at the end has read context->value.
  frame::SharedBorrow context_borrow;
  auto* context = PyOrchAgentContext::extract(call[2], call.name(2), context_borrow);
  if (context == nullptr) return nullptr;
  core::json::Reader reader(args_json);
  auto parsed = ovex::canonical::read_json_value(reader);
  // Reading a value is not enough: finish() must also accept the end of the text, so that a valid
  // value followed by something else does not pass as the whole. It runs only if the value was
  // read; otherwise a success stands in, and the first error is the one reported.
  Result<void, core::json::Error> end = parsed ? reader.finish() : Result<void, core::json::Error>{};
  if (!parsed || !end) {
    // The test on parsed must come first, because end holds no error when the value itself could
    // not be read.
    const std::string why = !parsed ? parsed.error().to_string() : end.error().to_string();
    return frame::raise(PyExc_ValueError, "invalid JSON args: " + why), nullptr;
  }
  // A denial is a normal return value. Python callers have to look at is_allowed on the verdict,
  // since no exception is raised for a blocked or held call.
  return PyOrchMcpVerdict::create(call.value()->evaluate_tool_call(tool, *parsed, context->value));
}

constexpr frame::Signature kCountSig{"OrchVirnMcpBridge.registered_tool_count()", {}, 0};

// The same number that the repr shows as tools=, taken from the bridge on each call and not stored
// in the wrapper.
PyObject* bridge_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Bridge> call;
  if (!call.begin(kCountSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value()->registered_tool_count());
}

PyObject* bridge_repr(PyObject* self) {
  return read_shared<Bridge>(self, [](const std::shared_ptr<virn::McpGovernanceBridge>& b) {
    return str("OrchVirnMcpBridge(tools=" + std::to_string(b->registered_tool_count()) + ")");
  });
}

PyMethodDef kBridgeMethods[] = {
    frame::method<&bridge_register>("register_tool_policy", kRegisterSig, "Register a tool policy."),
    frame::method<&bridge_unregister>("unregister_tool_policy", kUnregisterSig,
                                      "Remove a tool policy. Returns True if removed."),
    frame::method<&bridge_evaluate>("evaluate_tool_call", kEvaluateSig,
                                    "Evaluate a tool call against governance policies."),
    frame::method<&bridge_count>("registered_tool_count", kCountSig, "Number of registered tool policies."),
    frame::end_of_methods(),
};
PyType_Slot kBridgeSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&bridge_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&bridge_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// Layered verdicts

constexpr std::array<std::string_view, 4> kSourceNames = {"ovex", "envelope", "enforcer", "all_passed"};
// Serves both directions: zone_name indexes it by enum value, and parse_l3_zone returns the index
// as an enum value. The order must follow L3Zone, or both would be wrong in step and a round trip
// would not reveal it.
constexpr std::array<std::string_view, 4> kZoneNames = {"auto_approved", "flagged", "held", "blocked"};

// The cast is not range-checked, so the value must be one of the four sources. source_new ensures
// this by taking its index from the same table.
std::string_view source_name(l3::L3VerdictSource s) { return kSourceNames[static_cast<std::size_t>(s)]; }
std::string_view zone_name(l3::L3Zone z) { return kZoneNames[static_cast<std::size_t>(z)]; }

constexpr frame::Param kSourceParams[] = {{"name"}};
constexpr frame::Signature kSourceSig{"OrchL3VerdictSource.__new__()", kSourceParams, 1};

// A name is turned into its position and then into the enum: "enforcer" is at index 2. An unknown
// name makes parse_variant return nothing, and the constructor fails.
PyObject* source_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view name;
  if (!a.parse(kSourceSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), name)) return nullptr;
  auto i = parse_variant(OrchEnum::L3VerdictSource, name, kSourceNames);
  if (!i) return nullptr;
  return PyOrchL3VerdictSource::create_in(type, static_cast<l3::L3VerdictSource>(*i));
}
PyObject* source_get_name(PyObject* self) {
  return read_shared<PyOrchL3VerdictSource>(self, [](l3::L3VerdictSource s) { return str(source_name(s)); });
}
PyObject* source_repr(PyObject* self) {
  return read_shared<PyOrchL3VerdictSource>(
      self, [](l3::L3VerdictSource s) { return str("OrchL3VerdictSource('" + std::string(source_name(s)) + "')"); });
}
PyGetSetDef kSourceGetSets[] = {
    frame::getter<&source_get_name>("name", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kSourceSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&source_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&source_repr>)},
    {0, nullptr},
};

// The source comes back as an OrchL3VerdictSource object, while zone is a plain string. Comparing
// the source with a name needs its name attribute.
PyObject* layer_source(PyObject* self) {
  return read_shared<PyOrchL3LayerResult>(
      self, [](const l3::L3LayerResult& r) { return PyOrchL3VerdictSource::create(r.source); });
}
PyObject* layer_zone(PyObject* self) {
  return read_shared<PyOrchL3LayerResult>(self, [](const l3::L3LayerResult& r) { return str(zone_name(r.zone)); });
}
PyObject* layer_detail(PyObject* self) {
  return read_shared<PyOrchL3LayerResult>(self, [](const l3::L3LayerResult& r) -> PyObject* {
    return r.detail ? str(*r.detail) : frame::none();
  });
}
// The detail is not part of the repr, so two results that differ only in their detail print alike.
PyObject* layer_repr(PyObject* self) {
  return read_shared<PyOrchL3LayerResult>(self, [](const l3::L3LayerResult& r) {
    return str("OrchL3LayerResult(source='" + std::string(source_name(r.source)) + "', zone='" +
               std::string(zone_name(r.zone)) + "')");
  });
}
PyGetSetDef kLayerGetSets[] = {
    frame::getter<&layer_source>("source", nullptr),
    frame::getter<&layer_zone>("zone", nullptr),
    frame::getter<&layer_detail>("detail", nullptr),
    frame::end_of_getsets(),
};
// Without a Py_tp_new entry there is no argument parsing for this class. Its objects are made in
// C++, for example by l3_layers.
PyType_Slot kLayerSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&layer_repr>)},
    {0, nullptr},
};

// The same rule as verdict_allowed, but for L3Zone, which is a separate type from GradientZone.
// Both is_allowed() and the repr use this function, so they can't disagree with each other.
bool allows(l3::L3Zone z) { return z == l3::L3Zone::AutoApproved || z == l3::L3Zone::Flagged; }

PyObject* l3_zone(PyObject* self) {
  return read_shared<PyOrchL3Verdict>(self, [](const l3::L3Verdict& v) { return str(zone_name(v.zone)); });
}
PyObject* l3_source(PyObject* self) {
  return read_shared<PyOrchL3Verdict>(self,
                                      [](const l3::L3Verdict& v) { return PyOrchL3VerdictSource::create(v.source); });
}
// The hold id is optional in the verdict and reads as None when absent.
PyObject* l3_hold(PyObject* self) {
  return read_shared<PyOrchL3Verdict>(self, [](const l3::L3Verdict& v) -> PyObject* {
    return v.hold_id ? str(*v.hold_id) : frame::none();
  });
}
// Copies the layer results into a new list on each read, in their stored order. A verdict without
// layers gives an empty list and not None.
PyObject* l3_layers(PyObject* self) {
  return read_shared<PyOrchL3Verdict>(self, [](const l3::L3Verdict& v) -> PyObject* {
    // Ref owns the list while it is being filled. The list starts with empty slots, and CPython
    // accepts those when it frees a list, so an early return at any index cleans up correctly.
    frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(v.per_layer_results.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < v.per_layer_results.size(); ++i) {
      PyObject* item = PyOrchL3LayerResult::create(v.per_layer_results[i]);
      if (item == nullptr) return nullptr;
      // This macro takes over the reference to item, so no decrement follows. It also skips the
      // checks of PyList_SetItem, which is fine for a new list that no other code has seen.
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    // release() gives ownership to the caller. Returning get() instead would let Ref free the list
    // on the way out.
    return list.release();
  });
}

// Here is_allowed is a method, whereas on OrchMcpVerdict it is an attribute. Python code that
// forgets the parentheses gets a bound method, which is always truthy, even for a blocked verdict.
constexpr frame::Signature kAllowedSig{"OrchL3Verdict.is_allowed()", {}, 0};

PyObject* l3_is_allowed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOrchL3Verdict> call;
  if (!call.begin(kAllowedSig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(allows(call.value().zone));
}
// The flag is printed in lower case, so a held verdict reads OrchL3Verdict(zone='held',
// allowed=false) and not Python's False.
PyObject* l3_repr(PyObject* self) {
  return read_shared<PyOrchL3Verdict>(self, [](const l3::L3Verdict& v) {
    return str("OrchL3Verdict(zone='" + std::string(zone_name(v.zone)) +
               "', allowed=" + (allows(v.zone) ? "true" : "false") + ")");
  });
}
PyMethodDef kL3Methods[] = {
    frame::method<&l3_is_allowed>("is_allowed", kAllowedSig, "Whether the action is allowed to proceed."),
    frame::end_of_methods(),
};
PyGetSetDef kL3GetSets[] = {
    frame::getter<&l3_zone>("zone", nullptr),
    frame::getter<&l3_source>("source", nullptr),
    frame::getter<&l3_hold>("hold_id", nullptr),
    frame::getter<&l3_layers>("per_layer_results", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kL3Slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&l3_repr>)},
    {0, nullptr},
};

}  // namespace

// Defined outside the unnamed namespace, so other source files can link to it. The match is exact:
// "held" is index 2 and gives the zone with that value, while "Held" or an empty text gives
// nullopt. No Python exception is set, so the caller has to report the failure.
std::optional<l3::L3Zone> parse_l3_zone(std::string_view text) {
  for (std::size_t i = 0; i < kZoneNames.size(); ++i) {
    if (kZoneNames[i] == text) return static_cast<l3::L3Zone>(i);
  }
  return std::nullopt;
}

frame::ClassSpec OrchAgentContextClass::spec() {
  return {"builtins.OrchAgentContext",
          frame::class_doc("OrchAgentContext", kContextSig,
                           "Agent governance context for MCP bridge evaluation.\n\nArgs:\n"
                           "    effective_clearance: Clearance level name.\n"
                           "    daily_spending_usd: Cumulative daily spending in USD."),
          nullptr, kContextGetSets, kContextSlots};
}
frame::ClassSpec OrchToolPolicyClass::spec() {
  return {"builtins.OrchToolPolicy",
          frame::class_doc("OrchToolPolicy", kPolicySig, "A governance policy for a registered MCP tool."), nullptr,
          kPolicyGetSets, kPolicySlots};
}
// A verdict has no constructor signature, so its doc is a plain string. bridge_evaluate is where
// such objects are created.
frame::ClassSpec OrchMcpVerdictClass::spec() {
  return {"builtins.OrchMcpVerdict", "Governance verdict for an MCP tool invocation.", nullptr, kVerdictGetSets,
          kVerdictSlots};
}
// The getter table is nullptr, so the number of tools is read by calling registered_tool_count()
// and not as an attribute.
frame::ClassSpec OrchVirnMcpBridgeClass::spec() {
  return {"builtins.OrchVirnMcpBridge",
          frame::class_doc("OrchVirnMcpBridge", kBridgeSig,
                           "Bridges MCP tool invocations to VIRN governance enforcement.\n\nDefault-deny: all tool "
                           "calls are blocked until explicitly registered."),
          kBridgeMethods, nullptr, kBridgeSlots};
}
frame::ClassSpec OrchL3VerdictSourceClass::spec() {
  return {"builtins.OrchL3VerdictSource",
          frame::class_doc("OrchL3VerdictSource", kSourceSig, "Which enforcement layer produced the verdict."), nullptr,
          kSourceGetSets, kSourceSlots};
}
frame::ClassSpec OrchL3LayerResultClass::spec() {
  return {"builtins.OrchL3LayerResult", "Per-layer enforcement result.", nullptr, kLayerGetSets, kLayerSlots};
}
// This class has both tables: zone, source, hold_id and per_layer_results are attributes, and
// is_allowed is the single method.
frame::ClassSpec OrchL3VerdictClass::spec() {
  return {"builtins.OrchL3Verdict", "Unified L3 enforcement verdict.", kL3Methods, kL3GetSets, kL3Slots};
}

}  // namespace quorvel::python::orchestration

/*
 * Turns the protocol's trust records into four Python classes: three enumerations made by static
 * constructors, and a posture object that spells out what a level grants. A level passed from
 * Python goes through arg_trust_level, which checks the class and copies the value; the chain
 * library then derives capabilities or a whole posture from it, and the result returns as new
 * Python objects. Methods parse their arguments against a Signature constant before using them,
 * while getters and reprs go through read_shared. The tables feed the spec() functions at the end
 * and have static storage, because CPython keeps pointers into such tables.
 */
#include "tamrix/trust/trust_vocabulary.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ovex/chain/tulm_chain.hpp"
#include "ovex/human/pseudo_agent.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using ovex::records::Capability;
using ovex::records::TrustLevel;
using Posture = ovex::records::PostureLevel;

// Indexed by a level's numeric code, so the order must follow the enumeration: untrusted is 0,
// supervised 2, full 4. A reordered entry would make level_repr and trust_posture_repr name the
// wrong level.
constexpr std::string_view kLevelNames[] = {"untrusted", "restricted", "supervised", "autonomous", "full"};

// The view points into a string literal and so outlives the call. The level must be one of the
// five, since its code goes straight in as the array index.
std::string_view level_name(TrustLevel level) { return kLevelNames[static_cast<std::size_t>(level)]; }

// ---------------------------------------------------------------------------
// TrustLevel

constexpr frame::Signature kUntrustedSig{"TrustLevel.untrusted()", {}, 0};
constexpr frame::Signature kRestrictedSig{"TrustLevel.restricted()", {}, 0};
constexpr frame::Signature kSupervisedSig{"TrustLevel.supervised()", {}, 0};
constexpr frame::Signature kAutonomousSig{"TrustLevel.autonomous()", {}, 0};
constexpr frame::Signature kFullSig{"TrustLevel.full()", {}, 0};
constexpr frame::Signature kAsU8Sig{"TrustLevel.as_u8()", {}, 0};

// Gives the level's code as a Python int. The class has no ordering, so this is the number to
// compare when Python code asks which of two levels is higher: restricted gives 1, autonomous 3.
PyObject* level_as_u8(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustLevel> call;
  // begin must succeed before value() is read; when it fails the exception is already set, so
  // nullptr goes straight back.
  if (!call.begin(kAsU8Sig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromLong(static_cast<long>(call.value()));
}

PyObject* level_repr(PyObject* self) {
  return frame::read_shared<PyTrustLevel>(self, [](TrustLevel v) {
    return frame::str("TrustLevel." + std::string(level_name(v)));
  });
}

// Each static entry names its Signature twice, once for variant_constructor to parse against and
// once for the table entry, and the two must be the same constant. The closing end_of_methods
// entry is the sentinel that stops the walk of the table.
PyMethodDef kLevelMethods[] = {
    frame::static_method<&variant_constructor<PyTrustLevel, TrustLevel::Untrusted, kUntrustedSig>>(
        "untrusted", kUntrustedSig, "No trust. The agent cannot perform any actions."),
    frame::static_method<&variant_constructor<PyTrustLevel, TrustLevel::Restricted, kRestrictedSig>>(
        "restricted", kRestrictedSig, "Minimal trust. Read-only, sandboxed operations."),
    frame::static_method<&variant_constructor<PyTrustLevel, TrustLevel::Supervised, kSupervisedSig>>(
        "supervised", kSupervisedSig, "Moderate trust. Operates under human supervision."),
    frame::static_method<&variant_constructor<PyTrustLevel, TrustLevel::Autonomous, kAutonomousSig>>(
        "autonomous", kAutonomousSig, "High trust. Operates autonomously within constraints."),
    frame::static_method<&variant_constructor<PyTrustLevel, TrustLevel::Full, kFullSig>>("full", kFullSig,
                                                                         "Maximum trust. Full capabilities."),
    frame::method<&level_as_u8>("as_u8", kAsU8Sig, "Returns the numeric value of this trust level (0-4)."),
    frame::end_of_methods(),
};

// Equality without a hash: hash() of a level raises TypeError, so a level cannot be a dict key or
// a set member. Python code that needs one can key on as_u8() instead.
PyType_Slot kLevelSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&level_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyTrustLevel>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexPosture

constexpr frame::Signature kPseudoSig{"OvexPosture.pseudo_agent()", {}, 0};
// Kept apart from kSupervisedSig because both classes have a supervised() constructor, and the two
// stand for different steps: this posture converts to TrustLevel.restricted.
constexpr frame::Signature kPostureSupervisedSig{"OvexPosture.supervised()", {}, 0};
constexpr frame::Signature kSharedPlanningSig{"OvexPosture.shared_planning()", {}, 0};
constexpr frame::Signature kContinuousSig{"OvexPosture.continuous_insight()", {}, 0};
constexpr frame::Signature kDelegatedSig{"OvexPosture.delegated()", {}, 0};
constexpr frame::Signature kToLevelSig{"OvexPosture.to_trust_level()", {}, 0};

// Converts by arithmetic on the codes, not by a table, so both enumerations must list their steps
// in the same order without gaps. SharedPlanning is 3, and 3 - 1 = 2 is Supervised; Delegated is 5
// and becomes 4, Full. Equal names do not match up: OvexPosture.supervised() is 2 and becomes 1,
// Restricted.
PyObject* posture_to_level(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexPosture> call;
  if (!call.begin(kToLevelSig, self, args, nargs, kwnames)) return nullptr;
  // The protocol numbers its postures from 1; the levels from 0.
  return PyTrustLevel::create(static_cast<TrustLevel>(static_cast<int>(call.value()) - 1));
}

PyObject* posture_repr(PyObject* self) {
  return frame::read_shared<PyOvexPosture>(self, [](Posture v) {
    return frame::str("OvexPosture." + std::string(ovex::records::text_form(v)));
  });
}

// A further posture would need an entry here, a Signature of its own, and a trust level one below
// its code for posture_to_level to land on.
PyMethodDef kPostureMethods[] = {
    frame::static_method<&variant_constructor<PyOvexPosture, Posture::PseudoAgent, kPseudoSig>>(
        "pseudo_agent", kPseudoSig, "No autonomy \xe2\x80\x94 human-proxy only."),
    frame::static_method<&variant_constructor<PyOvexPosture, Posture::Supervised, kPostureSupervisedSig>>(
        "supervised", kPostureSupervisedSig, "Read-only under direct supervision."),
    frame::static_method<&variant_constructor<PyOvexPosture, Posture::SharedPlanning, kSharedPlanningSig>>(
        "shared_planning", kSharedPlanningSig, "Agent proposes, human approves."),
    frame::static_method<&variant_constructor<PyOvexPosture, Posture::ContinuousInsight, kContinuousSig>>(
        "continuous_insight", kContinuousSig, "Autonomous with continuous transparency."),
    frame::static_method<&variant_constructor<PyOvexPosture, Posture::Delegated, kDelegatedSig>>(
        "delegated", kDelegatedSig, "Full delegated authority."),
    frame::method<&posture_to_level>("to_trust_level", kToLevelSig, "Converts to the equivalent TrustLevel."),
    frame::end_of_methods(),
};

PyType_Slot kPostureSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&posture_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyOvexPosture>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// Capability

constexpr frame::Signature kLlmCallSig{"Capability.llm_call()", {}, 0};
constexpr frame::Signature kToolCallSig{"Capability.tool_call()", {}, 0};
constexpr frame::Signature kExternalSig{"Capability.external_api_call()", {}, 0};
constexpr frame::Signature kFileReadSig{"Capability.file_read()", {}, 0};
constexpr frame::Signature kFileWriteSig{"Capability.file_write()", {}, 0};
constexpr frame::Signature kDbReadSig{"Capability.database_read()", {}, 0};
constexpr frame::Signature kDbWriteSig{"Capability.database_write()", {}, 0};
constexpr frame::Signature kDelegationSig{"Capability.delegation()", {}, 0};
constexpr frame::Signature kCodeSig{"Capability.code_execution()", {}, 0};
constexpr frame::Signature kTrustMgmtSig{"Capability.trust_management()", {}, 0};
constexpr frame::Signature kMinimumSig{"Capability.minimum_level()", {}, 0};
constexpr frame::Param kForLevelParams[] = {{"level"}};
constexpr frame::Signature kForLevelSig{"Capability.for_level()", kForLevelParams, 1};

// Asks the chain library for the lowest level that grants this capability. for_level() asks the
// same library in the other direction, so the granting rules live there and not in this binding.
PyObject* capability_minimum(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyCapability> call;
  if (!call.begin(kMinimumSig, self, args, nargs, kwnames)) return nullptr;
  return PyTrustLevel::create(ovex::chain::minimum_level(call.value()));
}

// Static, so the first parameter is unnamed and unused. The argument passes two checks in order:
// parse matches it to the signature, then arg_trust_level accepts a TrustLevel and nothing else,
// so a bare 2 raises TypeError. The result holds Capability objects, whereas
// TrustPosture.capabilities gives names as strings.
PyObject* capability_for_level(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  TrustLevel level{};
  if (!a.parse(kForLevelSig, args, nargs, kwnames) || !arg_trust_level(a[0], a.name(0), level)) return nullptr;
  return frame::list_of_new<PyCapability>(ovex::chain::capabilities_for_level(level));
}

PyObject* capability_repr(PyObject* self) {
  return frame::read_shared<PyCapability>(self, [](Capability v) {
    return frame::str("Capability." + std::string(ovex::records::display_text(v)));
  });
}

// Equal capabilities must hash alike for dicts and sets to work. Equality goes by the code, so the
// hash does too, and two separate llm_call() instances count as one key. The function sits in its
// slot without a trampoline, hence noexcept: no C++ exception may unwind into the interpreter.
Py_hash_t capability_hash(PyObject* self) noexcept {
  // Read without a borrow, which is enough because the value is fixed once the instance is made.
  return frame::index_hash(static_cast<std::uint64_t>(PyCapability::of(self)->value));
}

// The levels quoted in these texts are documentation. minimum_level() and for_level() get theirs
// from the chain library, so a changed rule there needs changed wording here.
PyMethodDef kCapabilityMethods[] = {
    frame::static_method<&variant_constructor<PyCapability, Capability::LlmCall, kLlmCallSig>>(
        "llm_call", kLlmCallSig, "Can make LLM API calls. Requires Restricted or higher."),
    frame::static_method<&variant_constructor<PyCapability, Capability::ToolCall, kToolCallSig>>(
        "tool_call", kToolCallSig, "Can invoke registered tools. Requires Supervised or higher."),
    frame::static_method<&variant_constructor<PyCapability, Capability::ExternalApiCall, kExternalSig>>(
        "external_api_call", kExternalSig, "Can make external HTTP requests. Requires Supervised or higher."),
    frame::static_method<&variant_constructor<PyCapability, Capability::FileRead, kFileReadSig>>(
        "file_read", kFileReadSig, "Can read from the file system. Requires Autonomous or higher."),
    frame::static_method<&variant_constructor<PyCapability, Capability::FileWrite, kFileWriteSig>>(
        "file_write", kFileWriteSig, "Can write to the file system. Requires Autonomous or higher."),
    frame::static_method<&variant_constructor<PyCapability, Capability::DatabaseRead, kDbReadSig>>(
        "database_read", kDbReadSig, "Can read from databases. Requires Supervised or higher."),
    frame::static_method<&variant_constructor<PyCapability, Capability::DatabaseWrite, kDbWriteSig>>(
        "database_write", kDbWriteSig, "Can write to databases. Requires Supervised or higher."),
    frame::static_method<&variant_constructor<PyCapability, Capability::Delegation, kDelegationSig>>(
        "delegation", kDelegationSig, "Can delegate tasks to other agents. Requires Autonomous or higher."),
    frame::static_method<&variant_constructor<PyCapability, Capability::CodeExecution, kCodeSig>>(
        "code_execution", kCodeSig, "Can execute code or subprocesses. Requires Full."),
    frame::static_method<&variant_constructor<PyCapability, Capability::TrustManagement, kTrustMgmtSig>>(
        "trust_management", kTrustMgmtSig, "Can manage trust settings for other agents. Requires Full."),
    frame::method<&capability_minimum>("minimum_level", kMinimumSig,
                                       "Returns the minimum trust level required for this capability."),
    frame::static_method<&capability_for_level>("for_level", kForLevelSig,
                                                "Returns all capabilities granted at the given trust level."),
    frame::end_of_methods(),
};

PyType_Slot kCapabilitySlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&capability_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyCapability>)},
    {Py_tp_hash, reinterpret_cast<void*>(&capability_hash)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// TrustPosture

constexpr frame::Param kPostureNewParams[] = {{"level"}, {"capabilities", false}};
// The false in the second Param marks capabilities as optional. The count of 2 matches both the
// Param array and the Args<2> in trust_posture_new, so a new parameter means changing all three.
constexpr frame::Signature kPostureNewSig{"TrustPosture.__new__()", kPostureNewParams, 2};
constexpr frame::Param kHasParams[] = {{"capability"}};
constexpr frame::Signature kHasSig{"TrustPosture.has_capability()", kHasParams, 1};

// posture_for_level fills in capabilities, constraint flags and resource limits together from the
// level. TrustPosture(level, ["file_read"]) therefore grants exactly what TrustPosture(level)
// does, and the strings in the list are not matched against the capability names.
PyObject* trust_posture_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  TrustLevel level{};
  if (!a.parse(kPostureNewSig, args, nargs, kwnames) || !arg_trust_level(a[0], a.name(0), level)) return nullptr;
  // given() is false for None as well as for an omitted argument, so both skip the check.
  if (frame::given(a[1])) {
    // Read so that a malformed list is refused; the level alone decides
    // what the posture grants.
    std::vector<std::string> ignored;
    if (!arg_str_list(a[1], a.name(1), ignored)) return nullptr;
  }
  return PyTrustPosture::create_in(type, ovex::chain::posture_for_level(level));
}

// Turns the name into a Capability, then scans the posture's list for it. A name that fits no
// capability gives False, not an error, so a misspelt "llm_calls" looks the same as a capability
// that was not granted. VerificationResult's static constructors raise ValueError for such a name.
PyObject* trust_posture_has(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustPosture, 1> call;
  if (!call.begin(kHasSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  const auto capability = ovex::human::capability_from_name(name);
  if (!capability) return frame::boolean(false);
  for (Capability c : call.value().capabilities) {
    if (c == *capability) return frame::boolean(true);
  }
  return frame::boolean(false);
}

// Common body of the getters and the repr: it fixes the class once and lets read_shared hand the
// stored posture to f. What f returns goes straight to Python, so it must be a new reference, or
// nullptr with an exception set.
template <class F>
PyObject* posture_field(PyObject* self, F f) {
  return frame::read_shared<PyTrustPosture>(self, f);
}

PyObject* tp_level(PyObject* self) {
  return posture_field(self, [](const auto& p) { return PyTrustLevel::create(p.level); });
}
// Builds a new list on every read, so Python code that edits the list does not alter the posture.
PyObject* tp_capabilities(PyObject* self) {
  return posture_field(self, [](const auto& p) {
    return frame::list_of(p.capabilities, [](Capability c) { return frame::str(ovex::records::display_text(c)); });
  });
}
PyObject* tp_network(PyObject* self) {
  return posture_field(self, [](const auto& p) { return frame::boolean(p.constraints.allow_network); });
}
PyObject* tp_filesystem(PyObject* self) {
  return posture_field(self, [](const auto& p) { return frame::boolean(p.constraints.allow_filesystem); });
}
PyObject* tp_code(PyObject* self) {
  return posture_field(self, [](const auto& p) { return frame::boolean(p.constraints.allow_code_execution); });
}
PyObject* tp_delegation(PyObject* self) {
  return posture_field(self, [](const auto& p) { return frame::boolean(p.constraints.allow_delegation); });
}
PyObject* tp_llm_calls(PyObject* self) {
  return posture_field(
      self, [](const auto& p) { return PyLong_FromUnsignedLongLong(p.resource_limits.max_llm_calls); });
}
PyObject* tp_tool_calls(PyObject* self) {
  return posture_field(
      self, [](const auto& p) { return PyLong_FromUnsignedLongLong(p.resource_limits.max_tool_calls); });
}

// Shows how many capabilities there are, not which: a supervised posture holding five prints
// TrustPosture(level=supervised, capabilities=5).
PyObject* trust_posture_repr(PyObject* self) {
  return posture_field(self, [](const auto& p) {
    return frame::str("TrustPosture(level=" + std::string(level_name(p.level)) +
                      ", capabilities=" + std::to_string(p.capabilities.size()) + ")");
  });
}

PyMethodDef kTrustPostureMethods[] = {
    frame::method<&trust_posture_has>(
        "has_capability", kHasSig,
        "Check if a capability is granted by name.\n\n"
        "Valid capability names: \"llm_call\", \"tool_call\", \"external_api_call\",\n"
        "\"file_read\", \"file_write\", \"database_read\", \"database_write\",\n"
        "\"delegation\", \"code_execution\", \"trust_management\"."),
    frame::end_of_methods(),
};

PyGetSetDef kTrustPostureGetSets[] = {
    frame::getter<&tp_level>("level", "The trust level of this posture."),
    frame::getter<&tp_capabilities>("capabilities", "List of capability names granted at this posture."),
    frame::getter<&tp_network>("allow_network", "Whether network access is allowed."),
    frame::getter<&tp_filesystem>("allow_filesystem", "Whether filesystem access is allowed."),
    frame::getter<&tp_code>("allow_code_execution", "Whether code execution is allowed."),
    frame::getter<&tp_delegation>("allow_delegation", "Whether delegation to other agents is allowed."),
    frame::getter<&tp_llm_calls>("max_llm_calls", "Maximum LLM API calls allowed."),
    frame::getter<&tp_tool_calls>("max_tool_calls", "Maximum tool invocations allowed."),
    frame::end_of_getsets(),
};

// The one class of the four with a tp_new slot. It has no comparison slot, so == falls back to
// identity and two postures built from the same level are unequal.
PyType_Slot kTrustPostureSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&trust_posture_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&trust_posture_repr>)},
    {0, nullptr},
};

}  // namespace

// Used by for_level() and the TrustPosture constructor. On failure out keeps its old value and the
// exception is set, so the caller must return at once.
bool arg_trust_level(PyObject* o, const char* param, TrustLevel& out) {
  frame::SharedBorrow holder;
  auto* obj = PyTrustLevel::extract(o, param, holder);
  if (obj == nullptr) return false;
  // Copied while holder still keeps the borrow, so out stays usable after holder is destroyed on
  // return.
  out = obj->value;
  return true;
}

// The part of the name before the dot becomes __module__, and CPython omits builtins when it
// prints a class, so this one shows as plain TrustLevel. The nullptr is the getter table's place:
// a level has methods but no attributes.
frame::ClassSpec TrustLevelClass::spec() {
  return {"builtins.TrustLevel",
          "Trust level assigned to an agent, representing the degree of autonomy.\n\n"
          "Levels range from Untrusted (0) to Full (4).\n"
          "Use the static constructors: TrustLevel.untrusted(), TrustLevel.restricted(), ...",
          kLevelMethods, nullptr, kLevelSlots};
}

// The mapping in this text is what posture_to_level computes by subtracting one, so the two have
// to agree.
frame::ClassSpec OvexPostureClass::spec() {
  return {"builtins.OvexPosture",
          "OVEX v0.8.0 trust posture mapping.\n\n"
          "Maps to TrustLevel with OVEX v0.8.0 standard naming:\n"
          "PseudoAgent -> Untrusted, Supervised -> Restricted,\n"
          "SharedPlanning -> Supervised, ContinuousInsight -> Autonomous,\n"
          "Delegated -> Full.",
          kPostureMethods, nullptr, kPostureSlots};
}

frame::ClassSpec CapabilityClass::spec() {
  return {"builtins.Capability",
          "A named capability that can be granted to an agent.\n\n"
          "Capabilities are checked by the posture system before specific operations\n"
          "are allowed. Each trust level grants a different set of capabilities.",
          kCapabilityMethods, nullptr, kCapabilitySlots};
}

// CPython reads a docstring that opens with the class name and its parameters, closed by the "--"
// marker, as the text signature; __doc__ then starts after the marker. The name there must match
// the class name, and the parameters are to be kept in step with kPostureNewParams by hand.
frame::ClassSpec TrustPostureClass::spec() {
  return {"builtins.TrustPosture",
          "TrustPosture(level, capabilities=None)\n--\n\n"
          "The current trust posture of an agent.\n\n"
          "Combines a TrustLevel with constraints, resource limits, and capabilities.\n\n"
          "Args:\n"
          "    level: A TrustLevel instance.\n"
          "    capabilities: Optional list of capability strings to check against.\n"
          "        (The actual capabilities are determined by the trust level.)",
          kTrustPostureMethods, kTrustPostureGetSets, kTrustPostureSlots};
}

}  // namespace quorvel::python::tamrix_area

// OvexEuAiActArticle, OvexOwaspAgenticItem, OvexSubjectType,
// OvexRotationStatus, OvexTrustScoreConfig, OvexRotationConfig and
// OvexGovernedTaodConfig.
#include "ovex/taxonomy_classes.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {
namespace {

// ---------------------------------------------------------------------------
// The enumerations: member names by code, the static methods in class order.

template <class Py>
struct Members;
template <>
struct Members<PyOvexEuAiActArticle> {
  static constexpr const char* kPrefix = "OvexEuAiActArticle.";
  // Indexed by the enumerator's numeric value, not by article number: index 5 is Article52, 6 is
  // Article11 and 7 is Article69. Sorting the list would make repr() name the wrong article.
  static constexpr const char* kNames[] = {"Article6",  "Article9",  "Article13", "Article14",
                                           "Article15", "Article52", "Article11", "Article69"};
};
template <>
struct Members<PyOvexOwaspAgenticItem> {
  static constexpr const char* kPrefix = "OvexOwaspAgenticItem.";
  // member_repr doesn't check the index against this list, so a new enumerator needs its name
  // added here at the same position.
  static constexpr const char* kNames[] = {"ExcessiveAgency",           "PromptInjection",
                                           "InsecureOutputHandling",    "ToolMisuse",
                                           "InsufficientAccessControl", "InadequateLogging",
                                           "DataExfiltration",          "SupplyChainVulnerability",
                                           "ModelDenialOfService",      "OverRelianceOnAgent"};
};
template <>
struct Members<PyOvexSubjectType> {
  static constexpr const char* kPrefix = "OvexSubjectType.";
  static constexpr const char* kNames[] = {"Agent", "Delegation", "Operation", "Workflow"};
};
template <>
struct Members<PyOvexRotationStatus> {
  static constexpr const char* kPrefix = "OvexRotationStatus.";
  static constexpr const char* kNames[] = {"Prepared", "Committed", "Finalized", "Cancelled"};
};

// Shared by the factories of all four enumerations, so its text is only the empty parameter list,
// without a class or method name.
constexpr frame::Signature kNoArgs{"()", {}, 0};

// Body of one static factory. The member is a template argument because a PyMethodDef entry
// carries no data of its own: each member needs a separate C function. The unnamed first parameter
// is the self slot, which a static method has no use for. Passing any argument fails in parse.
template <class Py, typename Py::Value Member>
PyObject* member_make(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kNoArgs, args, nargs, kwnames)) return nullptr;
  return Py::create(Member);
}

// Joins the class prefix and the name at the member's code: code 1 of OvexSubjectType prints as
// OvexSubjectType.Delegation.
template <class Py>
PyObject* member_repr(PyObject* self) {
  return frame::read_shared<Py>(self, [](typename Py::Value v) {
    return frame::str(std::string(Members<Py>::kPrefix) + Members<Py>::kNames[static_cast<std::size_t>(v)]);
  });
}

// Builds one table entry. The template argument alone decides which value the method returns; the
// text is just its Python name and doc, so nothing but care keeps the two matched in the tables
// below.
template <class Py, typename Py::Value Member>
PyMethodDef member(const char* name) {
  return frame::static_method<&member_make<Py, Member>>(name, frame::signed_doc(name, nullptr, kNoArgs, ""));
}

// One slot array per enumeration class. Members compare through value_richcompare, and hashing is
// switched off explicitly: hash() raises TypeError, so a member cannot be a dict key or a set
// element. There is no tp_new entry, as members are obtained from the static methods.
template <class Py>
PyType_Slot kEnumSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&member_repr<Py>>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<Py>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

using ovex::EuAiActArticle;
using Article = PyOvexEuAiActArticle;
// Listed by article number, so article11 stands third here while its name is seventh in kNames.
// That does no harm, because each entry names its enumerator and doesn't depend on its position.
PyMethodDef kArticleMethods[] = {
    member<Article, EuAiActArticle::Article6>("article6"),   member<Article, EuAiActArticle::Article9>("article9"),
    member<Article, EuAiActArticle::Article11>("article11"), member<Article, EuAiActArticle::Article13>("article13"),
    member<Article, EuAiActArticle::Article14>("article14"), member<Article, EuAiActArticle::Article15>("article15"),
    member<Article, EuAiActArticle::Article52>("article52"), member<Article, EuAiActArticle::Article69>("article69"),
    frame::end_of_methods(),
};

using Owasp = PyOvexOwaspAgenticItem;
// The Python names are in snake case, but repr() uses the names from Members: tool_misuse() prints
// as OvexOwaspAgenticItem.ToolMisuse.
PyMethodDef kOwaspMethods[] = {
    member<Owasp, OwaspAgenticItem::ExcessiveAgency>("excessive_agency"),
    member<Owasp, OwaspAgenticItem::PromptInjection>("prompt_injection"),
    member<Owasp, OwaspAgenticItem::InsecureOutputHandling>("insecure_output_handling"),
    member<Owasp, OwaspAgenticItem::ToolMisuse>("tool_misuse"),
    member<Owasp, OwaspAgenticItem::InsufficientAccessControl>("insufficient_access_control"),
    member<Owasp, OwaspAgenticItem::InadequateLogging>("inadequate_logging"),
    member<Owasp, OwaspAgenticItem::DataExfiltration>("data_exfiltration"),
    member<Owasp, OwaspAgenticItem::SupplyChainVulnerability>("supply_chain_vulnerability"),
    member<Owasp, OwaspAgenticItem::ModelDenialOfService>("model_denial_of_service"),
    member<Owasp, OwaspAgenticItem::OverRelianceOnAgent>("over_reliance_on_agent"),
    frame::end_of_methods(),
};

using ovex::records::SubjectType;
using Subject = PyOvexSubjectType;
// Each entry pairs an enumerator with its method name; the end entry must stay last, as CPython
// reads the table up to it.
PyMethodDef kSubjectMethods[] = {
    member<Subject, SubjectType::Agent>("agent"),         member<Subject, SubjectType::Delegation>("delegation"),
    member<Subject, SubjectType::Operation>("operation"), member<Subject, SubjectType::Workflow>("workflow"),
    frame::end_of_methods(),
};

using Rotation = PyOvexRotationStatus;
PyMethodDef kRotationStatusMethods[] = {
    member<Rotation, RotationStatus::Prepared>("prepared"),   member<Rotation, RotationStatus::Committed>("committed"),
    member<Rotation, RotationStatus::Finalized>("finalized"), member<Rotation, RotationStatus::Cancelled>("cancelled"),
    frame::end_of_methods(),
};

// ---------------------------------------------------------------------------
// OvexTrustScoreConfig

constexpr frame::Param kWeightParams[] = {{"posture_weight", false, "0.25"},
                                          {"chain_depth_weight", false, "0.25"},
                                          {"constraint_coverage_weight", false, "0.25"},
                                          {"track_record_weight", false, "0.25"},
                                          {"reasoning_weight", false, "0.0"}};
// The order of kWeightParams is the order of TrustScoreWeights::weights, since score_new stores
// argument i in weight i. Its default texts aren't read there: an omitted weight keeps what
// TrustScoreWeights starts with, so both places must agree.
constexpr frame::Signature kScoreNewSig{"OvexTrustScoreConfig.__new__()", kWeightParams, 5};
constexpr frame::Signature kIsValidSig{"is_valid()", {}, 0};

// Converts each given weight to single precision and accepts whatever results: the sum isn't
// checked here, and negative, infinite and NaN weights are stored too. Callers learn whether the
// weights add up from is_valid().
PyObject* score_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kScoreNewSig, args, nargs, kwnames)) return nullptr;
  TrustScoreWeights w;
  for (std::size_t i = 0; i < w.weights.size(); ++i) {
    if (a[i] == nullptr) continue;  // None is no float: only an omitted weight takes its default
    double value = 0;
    if (!frame::arg_f64(a[i], a.name(i), value)) return nullptr;
    // Beyond float's range the weight is an infinity of its sign (the cast
    // alone is undefined there).
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // For example 1e39 is finite but above the largest float, about 3.4e38, so it becomes
    // +infinity, and -1e39 becomes -infinity. An infinity or NaN passed in fails the isfinite test
    // and takes the plain cast, which is defined for both.
    w.weights[i] = std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()
                       ? (value > 0 ? kInf : -kInf)
                       : static_cast<float>(value);
  }
  return PyOvexTrustScoreConfig::create_in(type, w);
}

// Summed in single precision, left to right; a NaN fails the comparison.
PyObject* score_is_valid(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexTrustScoreConfig, 0> call;
  if (!call.begin(kIsValidSig, self, args, nargs, kwnames)) return nullptr;
  float sum = 0.0F;
  for (const float w : call.value().weights) sum += w;
  // The tolerance is 0.01 either way: four weights of 0.25 and a reasoning weight of 0 sum to 1
  // and pass, while a reasoning weight of 0.02 makes 1.02 and fails. One infinite weight leaves an
  // infinite difference, and two of opposite sign make a NaN; both give False.
  return frame::boolean(std::fabs(sum - 1.0F) <= 0.01F);
}

// The shortest text that reads back as the same single-precision value,
// without an exponent: 0.25, 0, 0.1, 0.33333334.
std::string single_text(float value) {
  // Handled first because to_chars would write NaN in lower case, possibly with a sign. Infinities
  // do go through to_chars and come out as inf or -inf.
  if (std::isnan(value)) return "NaN";
  // Large enough for any float in fixed form: the largest has 39 digits before the point, and the
  // tiniest need fewer than 50 decimals. That is why the error code in r isn't looked at.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  // to_chars writes no terminating zero, so the end pointer gives the length.
  return std::string(buf, r.ptr);
}

// Prints weights as stored, after rounding to single precision. Four of 0.25 and a zero give
// OvexTrustScoreConfig(posture=0.25, chain=0.25, constraint=0.25, track=0.25, reasoning=0).
PyObject* score_repr(PyObject* self) {
  return frame::read_shared<PyOvexTrustScoreConfig>(self, [](const TrustScoreWeights& w) {
    // Short labels, not the keyword names of the constructor. They go by index, so they must
    // follow the order of kWeightParams and have one entry per weight.
    static constexpr const char* kNames[] = {"posture", "chain", "constraint", "track", "reasoning"};
    std::string out = "OvexTrustScoreConfig(";
    for (std::size_t i = 0; i < w.weights.size(); ++i) {
      if (i > 0) out += ", ";
      out += kNames[i];
      out += '=';
      out += single_text(w.weights[i]);
    }
    out += ')';
    return frame::str(out);
  });
}

PyMethodDef kScoreMethods[] = {
    frame::method<&score_is_valid>("is_valid", kIsValidSig, "Returns True if weights sum to ~1.0."),
    frame::end_of_methods(),
};
PyType_Slot kScoreSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&score_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&score_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexRotationConfig

constexpr std::uint64_t kMaxTransitionHours = 72;
constexpr frame::Param kRotationParams[] = {{"transition_hours", false, "24"}};
constexpr frame::Signature kRotationNewSig{"OvexRotationConfig.__new__()", kRotationParams, 1};

// Accepts 1 to 72 hours, both ends included; the object then holds just that number. 0 and 73 both
// raise ValueError, the latter with "transition window 73h exceeds maximum 72h".
PyObject* rotation_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kRotationNewSig, args, nargs, kwnames)) return nullptr;
  // Used when the argument is omitted; it has to match the "24" shown in kRotationParams, which
  // isn't read here.
  std::uint64_t hours = 24;
  if (a[0] != nullptr && !frame::arg_u64(a[0], a.name(0), hours)) return nullptr;
  if (hours == 0) {
    frame::raise(PyExc_ValueError, "invalid configuration: transition window must be at least 1 hour");
    return nullptr;
  }
  if (hours > kMaxTransitionHours) {
    frame::raise(PyExc_ValueError, "invalid configuration: transition window " + std::to_string(hours) +
                                       "h exceeds maximum " + std::to_string(kMaxTransitionHours) + "h");
    return nullptr;
  }
  return PyOvexRotationConfig::create_in(type, hours);
}
// Needs no range check: rotation_new is the constructor and lets only 1 to 72 through.
PyObject* rotation_hours(PyObject* self) {
  return frame::read_shared<PyOvexRotationConfig>(self,
                                                  [](std::uint64_t h) { return PyLong_FromUnsignedLongLong(h); });
}
PyObject* rotation_repr(PyObject* self) {
  return frame::read_shared<PyOvexRotationConfig>(self, [](std::uint64_t h) {
    return frame::str("OvexRotationConfig(transition_hours=" + std::to_string(h) + ")");
  });
}

// The range in the doc text is written by hand and has to follow kMaxTransitionHours.
PyGetSetDef kRotationGetSets[] = {
    frame::getter<&rotation_hours>("transition_hours", "The transition window in hours (1-72)."),
    frame::end_of_getsets(),
};
PyType_Slot kRotationSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&rotation_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&rotation_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexGovernedTaodConfig

constexpr frame::Param kTaodParams[] = {{"block_on_held", false, "True"},
                                        {"reasoning_required", false, "False"},
                                        {"max_verification_log", false, "10000"}};
constexpr frame::Signature kTaodNewSig{"OvexGovernedTaodConfig.__new__()", kTaodParams, 3};

// An omitted argument leaves its field as GovernedTaodSettings initialises it, so those initial
// values must agree with the texts in kTaodParams. The log limit has no bounds check of its own,
// unlike the hours of OvexRotationConfig: 0 is accepted and stored.
PyObject* taod_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kTaodNewSig, args, nargs, kwnames)) return nullptr;
  GovernedTaodSettings s;
  if (a[0] != nullptr && !frame::arg_bool(a[0], a.name(0), s.block_on_held)) return nullptr;
  if (a[1] != nullptr && !frame::arg_bool(a[1], a.name(1), s.reasoning_required)) return nullptr;
  if (a[2] != nullptr && !frame::arg_u64(a[2], a.name(2), s.max_verification_log)) return nullptr;
  return PyOvexGovernedTaodConfig::create_in(type, s);
}
// The field is a template argument because a getter is a plain function that gets only the object;
// each flag thus has its own instance, and a new bool setting needs only another row in
// kTaodGetSets.
template <bool GovernedTaodSettings::*Flag>
PyObject* taod_flag(PyObject* self) {
  return frame::read_shared<PyOvexGovernedTaodConfig>(
      self, [](const GovernedTaodSettings& s) { return frame::boolean(s.*Flag); });
}
PyObject* taod_max_log(PyObject* self) {
  return frame::read_shared<PyOvexGovernedTaodConfig>(
      self, [](const GovernedTaodSettings& s) { return PyLong_FromUnsignedLongLong(s.max_verification_log); });
}
// Shows the two flags in lower case, as in OvexGovernedTaodConfig(block_on_held=true,
// reasoning_required=false), so the text isn't valid Python to evaluate. The log limit is left out
// and has to be read from its property.
PyObject* taod_repr(PyObject* self) {
  return frame::read_shared<PyOvexGovernedTaodConfig>(self, [](const GovernedTaodSettings& s) {
    return frame::str(std::string("OvexGovernedTaodConfig(block_on_held=") + (s.block_on_held ? "true" : "false") +
                      ", reasoning_required=" + (s.reasoning_required ? "true" : "false") + ")");
  });
}

PyGetSetDef kTaodGetSets[] = {
    frame::getter<&taod_flag<&GovernedTaodSettings::block_on_held>>("block_on_held", "Block when a verdict is held."),
    frame::getter<&taod_flag<&GovernedTaodSettings::reasoning_required>>("reasoning_required",
                                                                        "Require a reasoning trace."),
    frame::getter<&taod_max_log>("max_verification_log", "The most verification log entries kept."),
    frame::end_of_getsets(),
};
PyType_Slot kTaodSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&taod_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&taod_repr>)},
    {0, nullptr},
};

}  // namespace

// The doc is a plain string, without class_doc, because the enumerations have no constructor
// signature to show.
frame::ClassSpec OvexEuAiActArticleClass::spec() {
  return {"builtins.OvexEuAiActArticle", "EU AI Act articles relevant to agentic AI systems.", kArticleMethods,
          nullptr, kEnumSlots<PyOvexEuAiActArticle>};
}
frame::ClassSpec OvexOwaspAgenticItemClass::spec() {
  return {"builtins.OvexOwaspAgenticItem", "OWASP Top 10 risks for agentic AI systems.", kOwaspMethods, nullptr,
          kEnumSlots<PyOvexOwaspAgenticItem>};
}
frame::ClassSpec OvexSubjectTypeClass::spec() {
  return {"builtins.OvexSubjectType", "Subject type for constraint envelopes.", kSubjectMethods, nullptr,
          kEnumSlots<PyOvexSubjectType>};
}
frame::ClassSpec OvexRotationStatusClass::spec() {
  return {"builtins.OvexRotationStatus", "Key rotation status.", kRotationStatusMethods, nullptr,
          kEnumSlots<PyOvexRotationStatus>};
}
frame::ClassSpec OvexTrustScoreConfigClass::spec() {
  return {"builtins.OvexTrustScoreConfig",
          frame::class_doc("OvexTrustScoreConfig", kScoreNewSig, "Configuration for trust score weight distribution."),
          kScoreMethods, nullptr, kScoreSlots};
}
// The mirror of OvexTrustScoreConfig, which has methods and no properties: here the method table
// is nullptr and the getset table is filled.
frame::ClassSpec OvexRotationConfigClass::spec() {
  return {"builtins.OvexRotationConfig",
          frame::class_doc("OvexRotationConfig", kRotationNewSig, "Configuration for key rotation."), nullptr,
          kRotationGetSets, kRotationSlots};
}
frame::ClassSpec OvexGovernedTaodConfigClass::spec() {
  return {"builtins.OvexGovernedTaodConfig",
          frame::class_doc("OvexGovernedTaodConfig", kTaodNewSig, "Configuration for the governed TAOD runner."),
          nullptr, kTaodGetSets, kTaodSlots};
}

// Separate from the two functions below because kGroups in register.cpp adds this class in group
// 3, ahead of the taxonomy enumerations in group 5 and the rotation classes in group 7.
bool add_trust_score_config_class(PyObject* module) { return frame::add_class<OvexTrustScoreConfigClass>(module); }

bool add_taxonomy_classes(PyObject* module) {
  return frame::add_class<OvexEuAiActArticleClass>(module) && frame::add_class<OvexOwaspAgenticItemClass>(module);
}

// The classes are added left to right, and a failure skips the rest, with its Python error left
// set.
bool add_rotation_classes(PyObject* module) {
  return frame::add_class<OvexSubjectTypeClass>(module) && frame::add_class<OvexRotationStatusClass>(module) &&
         frame::add_class<OvexRotationConfigClass>(module);
}

// A row of its own in kGroups: the verification, store, TSA and ledger classes are registered
// between the rotation classes and this one.
bool add_governed_taod_config_class(PyObject* module) {
  return frame::add_class<OvexGovernedTaodConfigClass>(module);
}

}  // namespace quorvel::python

// VirnClassificationLevel, VirnVettingStatus, TrustPostureLevel and
// VirnRoleClearance: the clearance vocabulary.
#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "common/case_mapping.hpp"
#include "common/quote.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "governance/classification.hpp"
#include "ovex/records/spellings.hpp"
#include "virn/virn_classes.hpp"

namespace quorvel::python::virn {
namespace {

using frame::read_shared;
using frame::str;
using ovex::records::word;
using Vetting = gov::VettingStatus;
using Posture = gov::TrustPostureLevel;

// ---------------------------------------------------------------------------
// VirnClassificationLevel

constexpr frame::Param kStrParams[] = {{"s"}};
constexpr frame::Signature kLevelFromStrSig{"VirnClassificationLevel.from_str()", kStrParams, 1};

// The lenient reader the organisation document's clearances use (Unicode
// lower-casing, "topsecret" too); its refusal is worded for this class,
// with the text as given.
PyObject* level_from_str(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(kLevelFromStrSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto level = gov::parse_classification_level(text);
  if (!level) {
    frame::raise(PyExc_ValueError, "unknown classification level: '" + std::string(text) + "'");
    return nullptr;
  }
  return PyVirnClassificationLevel::create(*level);
}

PyObject* level_name(PyObject* self) {
  return read_shared<PyVirnClassificationLevel>(self, [](gov::ClassificationLevel l) { return str(word(l)); });
}
PyObject* level_value(PyObject* self) {
  return read_shared<PyVirnClassificationLevel>(
      self, [](gov::ClassificationLevel l) { return PyLong_FromLong(static_cast<long>(l)); });
}
PyObject* level_repr(PyObject* self) {
  return read_shared<PyVirnClassificationLevel>(
      self, [](gov::ClassificationLevel l) { return str("VirnClassificationLevel(" + std::string(word(l)) + ")"); });
}

PyMethodDef kLevelMethods[] = {
    frame::static_method<&level_from_str>(
        "from_str", kLevelFromStrSig,
        "Parse a classification level name, in any case: \"public\", \"restricted\", \"confidential\", "
        "\"secret\", \"top_secret\" (or \"topsecret\").\n\nRaises:\n    ValueError: an unknown name."),
    frame::end_of_methods(),
};
PyGetSetDef kLevelGetSets[] = {
    frame::getter<&level_name>("name", "The level name as a lowercase string (e.g. \"public\", \"top_secret\")."),
    frame::getter<&level_value>("value", "The numeric value, 0 (public) to 4 (top_secret)."),
    frame::end_of_getsets(),
};
PyType_Slot kLevelSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&level_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&level_name>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnVettingStatus

constexpr std::array kVettingUpper{"PENDING", "ACTIVE", "SUSPENDED", "EXPIRED", "REVOKED"};

// The moves a clearance's vetting may make, in the order valid_transitions
// lists them; none leads back to the same state, and revoked is final.
std::span<const Vetting> transitions(Vetting from) noexcept {
  static constexpr Vetting kFromPending[] = {Vetting::Active, Vetting::Revoked};
  static constexpr Vetting kFromActive[] = {Vetting::Suspended, Vetting::Expired, Vetting::Revoked};
  static constexpr Vetting kFromSuspended[] = {Vetting::Active, Vetting::Revoked};
  static constexpr Vetting kFromExpired[] = {Vetting::Pending, Vetting::Revoked};
  switch (from) {
    case Vetting::Pending: return kFromPending;
    case Vetting::Active: return kFromActive;
    case Vetting::Suspended: return kFromSuspended;
    case Vetting::Expired: return kFromExpired;
    case Vetting::Revoked: break;
  }
  return {};
}

constexpr frame::Signature kVettingFromStrSig{"VirnVettingStatus.from_str()", kStrParams, 1};
constexpr frame::Signature kPendingSig{"VirnVettingStatus.pending()", {}, 0};
constexpr frame::Signature kActiveSig{"VirnVettingStatus.active()", {}, 0};
constexpr frame::Signature kSuspendedSig{"VirnVettingStatus.suspended()", {}, 0};
constexpr frame::Signature kExpiredSig{"VirnVettingStatus.expired()", {}, 0};
constexpr frame::Signature kRevokedSig{"VirnVettingStatus.revoked()", {}, 0};
constexpr frame::Param kTargetParams[] = {{"target"}};
constexpr frame::Signature kCanTransitionSig{"VirnVettingStatus.can_transition_to()", kTargetParams, 1};
constexpr frame::Signature kValidTransitionsSig{"VirnVettingStatus.valid_transitions()", {}, 0};

template <const frame::Signature& Sig, Vetting V>
PyObject* vetting_make(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  return PyVirnVettingStatus::create(V);
}

PyObject* vetting_from_str(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(kVettingFromStrSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  const std::string folded = common::unicode_lower(text);
  for (const Vetting v : {Vetting::Pending, Vetting::Active, Vetting::Suspended, Vetting::Expired, Vetting::Revoked}) {
    if (folded == word(v)) return PyVirnVettingStatus::create(v);
  }
  frame::raise(PyExc_ValueError, "unknown vetting status: '" + std::string(text) +
                                     "' (expected: pending, active, suspended, expired, revoked)");
  return nullptr;
}

PyObject* vetting_can_transition_to(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnVettingStatus, 1> call;
  if (!call.begin(kCanTransitionSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow hold;
  auto* target = PyVirnVettingStatus::extract(call[0], call.name(0), hold);
  if (target == nullptr) return nullptr;
  const auto moves = transitions(call.value());
  return frame::boolean(std::find(moves.begin(), moves.end(), target->value) != moves.end());
}

PyObject* vetting_valid_transitions(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnVettingStatus> call;
  if (!call.begin(kValidTransitionsSig, self, args, nargs, kwnames)) return nullptr;
  return frame::list_of(transitions(call.value()), [](Vetting v) { return str(word(v)); });
}

PyObject* vetting_name(PyObject* self) {
  return read_shared<PyVirnVettingStatus>(self, [](Vetting v) { return str(word(v)); });
}
PyObject* vetting_grants_access(PyObject* self) {
  return read_shared<PyVirnVettingStatus>(self, [](Vetting v) { return frame::boolean(v == Vetting::Active); });
}
PyObject* vetting_str(PyObject* self) {
  return read_shared<PyVirnVettingStatus>(self,
                                          [](Vetting v) { return str(kVettingUpper[static_cast<std::size_t>(v)]); });
}
PyObject* vetting_repr(PyObject* self) {
  return read_shared<PyVirnVettingStatus>(
      self, [](Vetting v) { return str("VirnVettingStatus('" + std::string(word(v)) + "')"); });
}

PyMethodDef kVettingMethods[] = {
    frame::static_method<&vetting_make<kPendingSig, Vetting::Pending>>("pending", kPendingSig,
                                                                       "The pending status (vetting not complete)."),
    frame::static_method<&vetting_make<kActiveSig, Vetting::Active>>("active", kActiveSig,
                                                                     "The active status (grants access)."),
    frame::static_method<&vetting_make<kSuspendedSig, Vetting::Suspended>>("suspended", kSuspendedSig,
                                                                           "The suspended status."),
    frame::static_method<&vetting_make<kExpiredSig, Vetting::Expired>>("expired", kExpiredSig, "The expired status."),
    frame::static_method<&vetting_make<kRevokedSig, Vetting::Revoked>>("revoked", kRevokedSig,
                                                                       "The revoked status (terminal)."),
    frame::static_method<&vetting_from_str>(
        "from_str", kVettingFromStrSig,
        "Parse a vetting status name, in any case: \"pending\", \"active\", \"suspended\", \"expired\", "
        "\"revoked\".\n\nRaises:\n    ValueError: an unknown name."),
    frame::method<&vetting_can_transition_to>(
        "can_transition_to", kCanTransitionSig,
        "Whether this status may move to `target` (a VirnVettingStatus). A move to the same status is never "
        "allowed."),
    frame::method<&vetting_valid_transitions>(
        "valid_transitions", kValidTransitionsSig,
        "The names of the statuses this one may move to: pending to active or revoked; active to suspended, "
        "expired or revoked; suspended to active or revoked; expired to pending or revoked; revoked to none."),
    frame::end_of_methods(),
};
PyGetSetDef kVettingGetSets[] = {
    frame::getter<&vetting_name>("name", "The status name as a lowercase string."),
    frame::getter<&vetting_grants_access>("grants_access", "Whether this status grants access (only Active)."),
    frame::end_of_getsets(),
};
PyType_Slot kVettingSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&vetting_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&vetting_str>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyVirnVettingStatus>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// TrustPostureLevel

struct PostureText {
  std::string_view text;
  Posture level;
};
// Exact, case-sensitive and untrimmed; each snake-case name also without
// its underscore.
constexpr PostureText kPostureTexts[] = {
    {"pseudo_agent", Posture::PseudoAgent},
    {"pseudoagent", Posture::PseudoAgent},
    {"supervised", Posture::Supervised},
    {"shared_planning", Posture::SharedPlanning},
    {"sharedplanning", Posture::SharedPlanning},
    {"continuous_insight", Posture::ContinuousInsight},
    {"continuousinsight", Posture::ContinuousInsight},
    {"delegated", Posture::Delegated},
};

constexpr frame::Param kLevelParams[] = {{"level"}};
constexpr frame::Signature kPostureNewSig{"TrustPostureLevel.__new__()", kLevelParams, 1};

PyObject* posture_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(kPostureNewSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  for (const PostureText& p : kPostureTexts) {
    if (p.text == text) return PyTrustPostureLevel::create_in(type, p.level);
  }
  frame::raise(PyExc_ValueError, "unknown posture level: " + common::quoted(text) +
                                     "; expected pseudo_agent/supervised/shared_planning/continuous_insight/delegated");
  return nullptr;
}

PyObject* posture_value(PyObject* self) {
  return read_shared<PyTrustPostureLevel>(self, [](Posture p) { return str(posture_name(p)); });
}
PyObject* posture_numeric_level(PyObject* self) {
  return read_shared<PyTrustPostureLevel>(self, [](Posture p) { return PyLong_FromLong(static_cast<long>(p)); });
}
PyObject* posture_repr(PyObject* self) {
  return read_shared<PyTrustPostureLevel>(
      self, [](Posture p) { return str("TrustPostureLevel('" + std::string(posture_name(p)) + "')"); });
}

// `==` only against a str, equal to the level's name; two levels never
// compare equal (the identity fallback), as the posture's documented
// comparison has it.
PyObject* posture_richcompare(PyObject* self, PyObject* other, int op) noexcept {
  return frame::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    if (op == Py_EQ) {
      if (!PyUnicode_Check(other)) Py_RETURN_NOTIMPLEMENTED;
      std::string_view text;
      if (!frame::arg_str(other, "other", text)) return nullptr;
      return read_shared<PyTrustPostureLevel>(self, [&](Posture p) { return frame::boolean(posture_name(p) == text); });
    }
    if (op == Py_NE) {
      frame::Ref eq = frame::Ref::steal(PyObject_RichCompare(self, other, Py_EQ));
      if (!eq) return nullptr;
      const int truth = PyObject_IsTrue(eq.get());
      if (truth < 0) return nullptr;
      return frame::boolean(truth == 0);
    }
    Py_RETURN_NOTIMPLEMENTED;
  });
}

PyGetSetDef kPostureGetSets[] = {
    frame::getter<&posture_value>("value", "The posture level as a string."),
    frame::getter<&posture_numeric_level>("numeric_level", "Numeric level (1 = PseudoAgent, 5 = Delegated)."),
    frame::end_of_getsets(),
};
PyType_Slot kPostureSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&posture_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&posture_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&posture_value>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&posture_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnRoleClearance

template <class F>
PyObject* read_clearance(PyObject* self, F f) {
  return read_shared<PyVirnRoleClearance>(self, f);
}
PyObject* clearance_role_id(PyObject* self) {
  return read_clearance(self, [](const gov::RoleClearance& c) { return str(c.role_id); });
}
PyObject* clearance_max(PyObject* self) {
  return read_clearance(self,
                        [](const gov::RoleClearance& c) { return PyVirnClassificationLevel::create(c.max_clearance); });
}
PyObject* clearance_compartments(PyObject* self) {
  // A std::set: ascending byte order.
  return read_clearance(self, [](const gov::RoleClearance& c) {
    return frame::list_of(c.compartments, [](const std::string& s) { return str(s); });
  });
}
PyObject* clearance_vetting(PyObject* self) {
  return read_clearance(self,
                        [](const gov::RoleClearance& c) { return PyVirnVettingStatus::create(c.vetting_status); });
}
PyObject* clearance_nda_signed(PyObject* self) {
  return read_clearance(self, [](const gov::RoleClearance& c) { return frame::boolean(c.nda_signed); });
}
PyObject* clearance_granted_by(PyObject* self) {
  return read_clearance(self, [](const gov::RoleClearance& c) { return frame::optional_str(c.granted_by); });
}
PyObject* clearance_repr(PyObject* self) {
  return read_clearance(self, [](const gov::RoleClearance& c) {
    return str("VirnRoleClearance(role_id='" + c.role_id +
               "', max=" + std::to_string(static_cast<int>(c.max_clearance)) +
               ", vetting=" + kVettingUpper[static_cast<std::size_t>(c.vetting_status)] + ")");
  });
}

PyGetSetDef kClearanceGetSets[] = {
    frame::getter<&clearance_role_id>("role_id", nullptr),
    frame::getter<&clearance_max>("max_clearance", nullptr),
    frame::getter<&clearance_compartments>("compartments", nullptr),
    frame::getter<&clearance_vetting>("vetting_status", "The vetting status for this clearance."),
    frame::getter<&clearance_nda_signed>("nda_signed", nullptr),
    frame::getter<&clearance_granted_by>("granted_by", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kClearanceSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&clearance_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec VirnClassificationLevelClass::spec() {
  return {"builtins.VirnClassificationLevel",
          "Classification levels for knowledge items.\n\nFive levels: Public (0), Restricted (1), Confidential (2), "
          "Secret (3), TopSecret (4). Levels compare by identity; compare their `value`s to order them.",
          kLevelMethods, kLevelGetSets, kLevelSlots};
}

frame::ClassSpec VirnVettingStatusClass::spec() {
  return {"builtins.VirnVettingStatus",
          "Vetting status of a role's clearance.\n\nFive states: \"pending\", \"active\", \"suspended\", "
          "\"expired\", \"revoked\". str() gives the upper-case form (\"ACTIVE\").\n\nExample:\n    active = "
          "VirnVettingStatus.active()\n    assert active.grants_access\n    assert not "
          "VirnVettingStatus.suspended().grants_access\n    assert "
          "active.can_transition_to(VirnVettingStatus.suspended())",
          kVettingMethods, kVettingGetSets, kVettingSlots};
}

frame::ClassSpec TrustPostureLevelClass::spec() {
  static const char* const doc = frame::class_doc(
      "TrustPostureLevel", kPostureNewSig,
      "Trust posture level of the trust protocol.\n\nIt determines an agent's autonomy and caps its maximum "
      "classification ceiling. From most restrictive to most permissive:\n    \"pseudo_agent\": acts only as "
      "directed, no autonomy\n    \"supervised\": operates under direct human supervision\n    "
      "\"shared_planning\": participates in planning alongside humans\n    \"continuous_insight\": provides "
      "continuous insight and recommendations\n    \"delegated\": operates with full delegation\n\nA level equals "
      "the str of its name; two levels never compare equal to each other.\n\nExample:\n    level = "
      "TrustPostureLevel(\"supervised\")\n    assert level.value == \"supervised\"\n    assert "
      "level.numeric_level == 2");
  return {"builtins.TrustPostureLevel", doc, nullptr, kPostureGetSets, kPostureSlots};
}

frame::ClassSpec VirnRoleClearanceClass::spec() {
  return {"builtins.VirnRoleClearance", "A role's security clearance grant.", nullptr, kClearanceGetSets,
          kClearanceSlots};
}

}  // namespace quorvel::python::virn

// The trust protocol's compliance vocabularies and small settings records,
// as Python classes:
//
//   OvexEuAiActArticle, OvexOwaspAgenticItem, OvexSubjectType, OvexRotationStatus
//       enumerations: no constructor, one static method per member, repr
//       "<Class>.<Member>", equal by member within one class, unhashable;
//       each holds the core enum's code (the core's member order, which is
//       not the static methods' order)
//   OvexTrustScoreConfig    five weights kept in single precision; is_valid
//                           sums them in single precision (|sum - 1| <= 0.01)
//   OvexRotationConfig      transition_hours, 1 to 72
//   OvexGovernedTaodConfig  block_on_held, reasoning_required, max_verification_log
//
// Immutable values. Needs the interpreter lock; false/nullptr means a Python
// exception is set.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>

#include "frame/frame.hpp"
#include "ovex/identifiers.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::python {

enum class OwaspAgenticItem : std::uint8_t {
  ExcessiveAgency,
  PromptInjection,
  InsecureOutputHandling,
  ToolMisuse,
  InsufficientAccessControl,
  InadequateLogging,
  DataExfiltration,
  SupplyChainVulnerability,
  ModelDenialOfService,
  OverRelianceOnAgent,
};
enum class RotationStatus : std::uint8_t { Prepared, Committed, Finalized, Cancelled };

struct OvexEuAiActArticleClass {
  using Value = ovex::EuAiActArticle;
  static constexpr const char* kName = "OvexEuAiActArticle";
  static frame::ClassSpec spec();
};
using PyOvexEuAiActArticle = frame::Class<OvexEuAiActArticleClass>;

struct OvexOwaspAgenticItemClass {
  using Value = OwaspAgenticItem;
  static constexpr const char* kName = "OvexOwaspAgenticItem";
  static frame::ClassSpec spec();
};
using PyOvexOwaspAgenticItem = frame::Class<OvexOwaspAgenticItemClass>;

struct OvexSubjectTypeClass {
  using Value = ovex::records::SubjectType;
  static constexpr const char* kName = "OvexSubjectType";
  static frame::ClassSpec spec();
};
using PyOvexSubjectType = frame::Class<OvexSubjectTypeClass>;

struct OvexRotationStatusClass {
  using Value = RotationStatus;
  static constexpr const char* kName = "OvexRotationStatus";
  static frame::ClassSpec spec();
};
using PyOvexRotationStatus = frame::Class<OvexRotationStatusClass>;

// posture, chain depth, constraint coverage, track record, reasoning.
struct TrustScoreWeights {
  std::array<float, 5> weights{0.25F, 0.25F, 0.25F, 0.25F, 0.0F};
};
struct OvexTrustScoreConfigClass {
  using Value = TrustScoreWeights;
  static constexpr const char* kName = "OvexTrustScoreConfig";
  static frame::ClassSpec spec();
};
using PyOvexTrustScoreConfig = frame::Class<OvexTrustScoreConfigClass>;

struct OvexRotationConfigClass {
  using Value = std::uint64_t;  // the transition window in hours
  static constexpr const char* kName = "OvexRotationConfig";
  static frame::ClassSpec spec();
};
using PyOvexRotationConfig = frame::Class<OvexRotationConfigClass>;

struct GovernedTaodSettings {
  bool block_on_held = true;
  bool reasoning_required = false;
  std::uint64_t max_verification_log = 10000;
};
struct OvexGovernedTaodConfigClass {
  using Value = GovernedTaodSettings;
  static constexpr const char* kName = "OvexGovernedTaodConfig";
  static frame::ClassSpec spec();
};
using PyOvexGovernedTaodConfig = frame::Class<OvexGovernedTaodConfigClass>;

// Each adds its classes in the order named.
bool add_trust_score_config_class(PyObject* module);  // OvexTrustScoreConfig
bool add_taxonomy_classes(PyObject* module);          // OvexEuAiActArticle, OvexOwaspAgenticItem
bool add_rotation_classes(PyObject* module);          // OvexSubjectType, OvexRotationStatus, OvexRotationConfig
bool add_governed_taod_config_class(PyObject* module);  // OvexGovernedTaodConfig

}  // namespace quorvel::python

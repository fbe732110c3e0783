// The trust protocol's decision vocabulary and evidence recording, as
// Python classes:
//
//   OvexVerdict / OvexHeldBehavior   four and three members, each one object
//                                    per process, reached as class attributes
//                                    (AutoApproved, ..., Queue, ...) and from_str;
//                                    int() and == with ints give the member number
//                                    (a bool is an int: Flagged == True)
//   OvexStrictEnforcer               OvexStrictEnforcer(on_held=None): permits,
//                                    classify, apply (stateless), enforce and
//                                    enforce_classification (logged), records,
//                                    review_queue
//   OvexConfidentialityLevel, OvexReasoningVerificationLevel
//                                    static constructors, equal by level
//   OvexEvidenceReference, OvexReasoningTrace, OvexVerifyOptions
//                                    immutable values; a trace keeps its
//                                    confidence as basis points only, and
//                                    signs the tag and its content hash
//   OvexActionType, OvexActionOutcome static constructors, equal by value
//   OvexResourceLimits, OvexResourceConsumption
//                                    unsigned fields; for_level reads the
//                                    core's posture table
//   OvexTracker                      OvexTracker(agent_id, keypair):
//                                    record_action, check_resource_limits,
//                                    record_count, on the process runtime
//                                    "OVEX" with the interpreter lock released
//
// The enforcer's log only grows: no bound and no clear, one small record per
// decision. A tracker shares its key object with the OvexKeyPair it was made
// from, so it keeps signing after that object is gone; its totals saturate at
// 2^64-1 (ovex/tracker/action_tracker.hpp). Every failure of these classes
// carries its full text: none goes through the fingerprinting conversion.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "frame/frame.hpp"
#include "ovex/identifiers.hpp"
#include "ovex/records/audit.hpp"
#include "ovex/records/reasoning_trace.hpp"
#include "ovex/records/trust_records.hpp"
#include "ovex/tracker/action_tracker.hpp"

namespace quorvel::python {

// The member numbers are the gradient's order and what int() gives.
enum class Verdict : std::uint8_t { AutoApproved, Flagged, Held, Blocked };
enum class HeldBehavior : std::uint8_t { Queue, Notify, Resumable };
enum class ReasoningVerificationLevel : std::uint8_t { Quick, Standard, Full };

struct OvexVerdictClass {
  using Value = Verdict;
  static constexpr const char* kName = "OvexVerdict";
  static frame::ClassSpec spec();
};
using PyOvexVerdict = frame::Class<OvexVerdictClass>;

struct OvexHeldBehaviorClass {
  using Value = HeldBehavior;
  static constexpr const char* kName = "OvexHeldBehavior";
  static frame::ClassSpec spec();
};
using PyOvexHeldBehavior = frame::Class<OvexHeldBehaviorClass>;

// One enforced decision: four bytes.
struct EnforcedDecision {
  bool allowed = false;
  Verdict input = Verdict::AutoApproved;
  Verdict applied = Verdict::AutoApproved;
  std::optional<HeldBehavior> held_behavior;
};
struct DecisionLog {
  std::mutex mu;
  std::vector<EnforcedDecision> records;
};
struct StrictEnforcer {
  HeldBehavior on_held = HeldBehavior::Queue;
  std::unique_ptr<DecisionLog> log;
};
struct OvexStrictEnforcerClass {
  using Value = StrictEnforcer;
  static constexpr const char* kName = "OvexStrictEnforcer";
  static frame::ClassSpec spec();
};
using PyOvexStrictEnforcer = frame::Class<OvexStrictEnforcerClass>;

struct OvexConfidentialityLevelClass {
  using Value = ovex::records::ConfidentialityLevel;
  static constexpr const char* kName = "OvexConfidentialityLevel";
  static frame::ClassSpec spec();
};
using PyOvexConfidentialityLevel = frame::Class<OvexConfidentialityLevelClass>;

struct OvexReasoningVerificationLevelClass {
  using Value = ReasoningVerificationLevel;
  static constexpr const char* kName = "OvexReasoningVerificationLevel";
  static frame::ClassSpec spec();
};
using PyOvexReasoningVerificationLevel = frame::Class<OvexReasoningVerificationLevelClass>;

struct OvexEvidenceReferenceClass {
  using Value = ovex::records::EvidenceReference;
  static constexpr const char* kName = "OvexEvidenceReference";
  static frame::ClassSpec spec();
};
using PyOvexEvidenceReference = frame::Class<OvexEvidenceReferenceClass>;

struct OvexReasoningTraceClass {
  using Value = ovex::records::ReasoningTrace;
  static constexpr const char* kName = "OvexReasoningTrace";
  static frame::ClassSpec spec();
};
using PyOvexReasoningTrace = frame::Class<OvexReasoningTraceClass>;

struct VerifyOptions {
  bool dry_run = false;
  bool verbose = false;
};
struct OvexVerifyOptionsClass {
  using Value = VerifyOptions;
  static constexpr const char* kName = "OvexVerifyOptions";
  static frame::ClassSpec spec();
};
using PyOvexVerifyOptions = frame::Class<OvexVerifyOptionsClass>;

struct OvexActionTypeClass {
  using Value = ovex::ActionType;
  static constexpr const char* kName = "OvexActionType";
  static frame::ClassSpec spec();
};
using PyOvexActionType = frame::Class<OvexActionTypeClass>;

struct OvexActionOutcomeClass {
  using Value = ovex::records::ActionOutcome;
  static constexpr const char* kName = "OvexActionOutcome";
  static frame::ClassSpec spec();
};
using PyOvexActionOutcome = frame::Class<OvexActionOutcomeClass>;

struct OvexResourceLimitsClass {
  using Value = ovex::records::ResourceLimits;
  static constexpr const char* kName = "OvexResourceLimits";
  static frame::ClassSpec spec();
};
using PyOvexResourceLimits = frame::Class<OvexResourceLimitsClass>;

struct OvexResourceConsumptionClass {
  using Value = ovex::records::ResourceConsumption;
  static constexpr const char* kName = "OvexResourceConsumption";
  static frame::ClassSpec spec();
};
using PyOvexResourceConsumption = frame::Class<OvexResourceConsumptionClass>;

struct OvexTrackerClass {
  using Value = std::shared_ptr<ovex::tracker::ActionTracker>;
  static constexpr const char* kName = "OvexTracker";
  static frame::ClassSpec spec();
};
using PyOvexTracker = frame::Class<OvexTrackerClass>;

// The one body of recording an action (OvexTracker.record_action and the
// trust operations' audit): `values` and `params` point at action_type,
// details, outcome and resources, converted in that order (each argument's
// TypeError names it; details a dict with str keys), then the record made
// on the process runtime "OVEX" with the interpreter lock released. The
// evidence summary dict (record_id, agent_id, action_type, outcome,
// timestamp, tokens_used), or nullptr with the error set (the trust
// protocol's failure as ValueError, its full text).
PyObject* record_tracked_action(const std::shared_ptr<ovex::tracker::ActionTracker>& tracker,
                                PyObject* const* values, const frame::Param* params);

// The one shared object of a member, as a new reference (the class
// attributes are installed first when they are not yet).
PyObject* verdict_member(Verdict verdict);
PyObject* held_behavior_member(HeldBehavior behavior);

// Each adds its classes in the order named.
// OvexResourceLimits, OvexConfidentialityLevel, OvexEvidenceReference, OvexReasoningTrace
bool add_trace_classes(PyObject* module);
// OvexActionType, OvexActionOutcome, OvexResourceConsumption, OvexTracker
bool add_tracker_classes(PyObject* module);
// OvexReasoningVerificationLevel, OvexVerifyOptions
bool add_verification_classes(PyObject* module);
// OvexVerdict, OvexStrictEnforcer, OvexHeldBehavior
bool add_enforcement_classes(PyObject* module);

}  // namespace quorvel::python

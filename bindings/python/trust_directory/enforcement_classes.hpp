// StrictEnforcer and the value classes that travel with enforcement:
// VerdictDetail, EnforcementContext, CheckRecord, ActionResult,
// HeldBehavior and PostureTransitionRequest.
//
// StrictEnforcer(envelope) compiles a private copy of the envelope
// (RuntimeError "constraint violation: invalid glob pattern '<p>': ..."),
// so later edits of the envelope object never reach it. `check` and
// `check_detailed` decide one action; a refusal is the verdict "blocked",
// never an exception. The session state (cost, start, cooldowns) sits
// behind the native enforcer's own lock, so checks on many threads never
// together pass the session cost limit.
//
// A verdict text is read as the JSON spelling of the verdict, exactly
// (ValueError with the reader's text otherwise); ActionResult keeps its
// `details` parsed and writes them back compact, keys in byte order.
//
// Needs the interpreter lock; nullptr/false means a Python exception is set.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/value/value.hpp"
#include "frame/frame.hpp"
#include "zavov_odade/constraint_diagnostics.hpp"
#include "zavov_odade/strict_enforcer.hpp"

namespace quorvel::python {

struct ActionResultValue {
  bool success = false;
  std::string message;
  zavov_odade::EnforcementVerdict verdict = zavov_odade::EnforcementVerdict::AutoApproved;
  std::optional<core::Value> details;
};

struct HeldBehaviorValue {
  bool wait_for_approval = true;
  std::optional<std::uint64_t> timeout_seconds;
  bool notify_delegates = true;
};

struct PostureTransitionValue {
  std::string target_posture;
  std::string reason;
};

struct StrictEnforcerClass {
  using Value = std::shared_ptr<zavov_odade::StrictEnforcer>;
  static constexpr const char* kName = "StrictEnforcer";
  static frame::ClassSpec spec();
};
struct VerdictDetailClass {
  using Value = zavov_odade::VerdictDetail;
  static constexpr const char* kName = "VerdictDetail";
  static frame::ClassSpec spec();
};
struct EnforcementContextClass {
  using Value = zavov_odade::EnforcementContext;
  static constexpr const char* kName = "EnforcementContext";
  static frame::ClassSpec spec();
};
struct CheckRecordClass {
  using Value = zavov_odade::CheckRecord;
  static constexpr const char* kName = "CheckRecord";
  static frame::ClassSpec spec();
};
struct ActionResultClass {
  using Value = ActionResultValue;
  static constexpr const char* kName = "ActionResult";
  static frame::ClassSpec spec();
};
struct HeldBehaviorClass {
  using Value = HeldBehaviorValue;
  static constexpr const char* kName = "HeldBehavior";
  static frame::ClassSpec spec();
};
struct PostureTransitionRequestClass {
  using Value = PostureTransitionValue;
  static constexpr const char* kName = "PostureTransitionRequest";
  static frame::ClassSpec spec();
};

// The parameters of every action check (StrictEnforcer.check and
// check_detailed, ShadowEnforcer.evaluate): action, resource_path=None,
// channel=None, estimated_cost=None.
extern const frame::Param kCheckParams[4];

// Converts the four check arguments of `slots` (bound to kCheckParams) in
// order into the action and a context with an empty metadata map; the
// first failure raises TypeError naming its argument.
bool read_check_args(PyObject* const* slots, std::string_view& action, zavov_odade::EnforcementContext& context);

// "auto_approved", "flagged", "held" or "blocked".
PyObject* verdict_str(zavov_odade::EnforcementVerdict verdict);

}  // namespace quorvel::python

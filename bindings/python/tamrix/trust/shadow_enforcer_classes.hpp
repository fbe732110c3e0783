// The shadow enforcer from Python: a candidate VerificationConfig judged
// beside the live one on every action.
//
//   e = TamrixShadowEnforcer(VerificationConfig(0.80, 0.95), VerificationConfig(0.50, 0.70))
//   e.evaluate("llm_call", TrustLevel.supervised(), ResourceUsageSnapshot(llm_calls_used=30))
//   # {"variant": "auto_approved", "is_auto_approved": True, "is_blocked": False}
//   e.report()        # ShadowReport(total=1, divergent=1, rate=1.0000, recommendation=Revert)
//   e.records()       # [ShadowRecord(action=llm_call, production=auto_approved, shadow=flagged, divergent=true)]
//   e.promote()       # production := shadow; history emptied
//
// TamrixShadowEnforcer owns a shared engine enforcer
// (tamrix/trust/shadow_enforcer.hpp); max_records None or 0 means 10000.
// Each method copies its arguments, releases the interpreter lock and runs
// its operation through bridge::call on the calling thread's loop (the
// area's runtime serving threads that cannot drive one), so many threads
// may use one enforcer at once: the engine's two locks order them. An
// operation holds a share of the enforcer, so a Ctrl-C may end the wait
// and leave it to finish alone. An unknown action type is ValueError
// 'unknown action type: "LLM_CALL". Valid values: llm_call, tool_call,
// data_access, sub_agent_spawn, user_interaction, policy_decision' and
// records nothing. TamrixShadowRecord and TamrixShadowReport are snapshots
// with no constructor. None of the three can be subclassed. Every function
// needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "frame/frame.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/trust/shadow_enforcer.hpp"

namespace quorvel::python::tamrix_area {

struct ShadowEnforcerHandle {
  std::shared_ptr<tamrix::trust::ShadowEnforcer> enforcer;
};

QV_AREA_CLASS(TamrixShadowEnforcer, ShadowEnforcerHandle);
QV_AREA_CLASS(TamrixShadowRecord, tamrix::trust::ShadowRecord);
QV_AREA_CLASS(TamrixShadowReport, tamrix::trust::ShadowReport);

}  // namespace quorvel::python::tamrix_area

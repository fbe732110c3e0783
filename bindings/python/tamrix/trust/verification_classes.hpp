// The verification gradient's values from Python:
//
//   VerificationConfig(flag_threshold=0.80, hold_threshold=0.95, fail_open_on_hold=False)
//   ResourceUsageSnapshot(llm_calls_used=0, tool_calls_used=0, tokens_used=0, execution_secs=0)
//   VerificationResult.auto_approved(capability, reason) / .blocked(capability, reason)
//
// The configuration is checked when made (ValueError "invalid configuration:
// ..."); the snapshot's counts are unsigned 64-bit (OverflowError below 0 or
// past 2^64 - 1, TypeError for a non-integer, None included); results come
// from the two static constructors here and from the gradient (flagged and
// held ones only from there). A shadow enforcer takes configurations and
// snapshots with frame::copy_instance. All three never change and compare by
// identity; none can be subclassed. Every function needs the interpreter
// lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/trust/verification_gradient.hpp"

namespace quorvel::python::tamrix_area {

QV_AREA_CLASS(VerificationConfig, tamrix::trust::VerificationConfig);
QV_AREA_CLASS(VerificationResult, tamrix::trust::Verdict);
QV_AREA_CLASS(ResourceUsageSnapshot, tamrix::trust::ResourceUsage);

}  // namespace quorvel::python::tamrix_area

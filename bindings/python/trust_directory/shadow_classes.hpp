// ShadowConfig, ShadowEnforcer, ShadowRecord and ShadowReport: the Python
// face of shadow mode, a candidate envelope checked beside the production
// one with a bounded record buffer and a divergence report. ShadowRecord
// and ShadowReport are also what TrustProject's own shadow mode returns.
//
// ShadowConfig(...) takes its values unchecked; ShadowEnforcer(...) checks
// them (RuntimeError "constraint violation: ..." in the engine's order)
// and compiles both envelopes, the production one first. The enforcer's
// methods keep the interpreter lock: each is a short read or clear of the
// buffer under the engine's own lock, so concurrent evaluations elsewhere
// are fine.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <memory>

#include "frame/frame.hpp"
#include "zavov_odade/shadow_enforcer.hpp"

namespace quorvel::python {

struct ShadowConfigClass {
  using Value = zavov_odade::ShadowConfig;
  static constexpr const char* kName = "ShadowConfig";
  static frame::ClassSpec spec();
};
struct ShadowRecordClass {
  using Value = zavov_odade::ShadowRecord;
  static constexpr const char* kName = "ShadowRecord";
  static frame::ClassSpec spec();
};
struct ShadowReportClass {
  using Value = zavov_odade::ShadowReport;
  static constexpr const char* kName = "ShadowReport";
  static frame::ClassSpec spec();
};
struct ShadowEnforcerClass {
  using Value = std::shared_ptr<zavov_odade::ShadowEnforcer>;
  static constexpr const char* kName = "ShadowEnforcer";
  static frame::ClassSpec spec();
};

}  // namespace quorvel::python

// ConstraintDiagnostics: how well an envelope's constraints are tuned,
// judged from a history of checks (made only by analyze_constraints):
// the dimensions under boundary pressure, the configured ones no check
// named, a score out of 100 with its level, suggestions, the per-dimension
// utilization and its Markdown report. Read-only; no call can fail but by
// running out of memory.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include "frame/frame.hpp"
#include "zavov_odade/constraint_diagnostics.hpp"

namespace quorvel::python {

struct ConstraintDiagnosticsClass {
  using Value = zavov_odade::ConstraintDiagnostics;
  static constexpr const char* kName = "ConstraintDiagnostics";
  static frame::ClassSpec spec();
};

}  // namespace quorvel::python

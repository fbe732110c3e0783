// ConformanceReport: the read-only outcome of a conformance run, wrapping
// the runner's report unchanged: the level earned ("NotAchieved" when
// none), the counts and one dict per check. Made only by run_conformance.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include "frame/frame.hpp"
#include "zavov_odade/conformance/conformance.hpp"

namespace quorvel::python {

struct ConformanceReportClass {
  using Value = zavov_odade::ConformanceReport;
  static constexpr const char* kName = "ConformanceReport";
  static frame::ClassSpec spec();
};

}  // namespace quorvel::python

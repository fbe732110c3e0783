// VerificationReport, VerificationIssue, RepairReport, ProjectManifest and
// VerificationBundle: what a trust project's verification, repair and
// export hand to Python. None has a constructor; each instance holds one
// record by value and never changes, so every attribute is a fresh copy
// and the bundle's methods give the same answer on every call.
//
// VerificationBundle: to_json (the record file form), verify (True, or
// RuntimeError "bundle integrity error: bundle hash mismatch: expected
// <stored>, computed <recomputed>") and create_html (the standalone page,
// every inserted text HTML-escaped); a text that cannot be written is
// RuntimeError "serialization error: ...". The manifest's `metadata` is
// not exposed.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include "frame/frame.hpp"
#include "zavov_odade/manifest.hpp"
#include "zavov_odade/project/verification_report.hpp"
#include "zavov_odade/verification_bundle.hpp"

namespace quorvel::python {

struct VerificationReportClass {
  using Value = zavov_odade::VerificationReport;
  static constexpr const char* kName = "VerificationReport";
  static frame::ClassSpec spec();
};
struct VerificationIssueClass {
  using Value = zavov_odade::VerificationIssue;
  static constexpr const char* kName = "VerificationIssue";
  static frame::ClassSpec spec();
};
struct RepairReportClass {
  using Value = zavov_odade::RepairReport;
  static constexpr const char* kName = "RepairReport";
  static frame::ClassSpec spec();
};
struct ProjectManifestClass {
  using Value = zavov_odade::ProjectManifest;
  static constexpr const char* kName = "ProjectManifest";
  static frame::ClassSpec spec();
};
struct VerificationBundleClass {
  using Value = zavov_odade::VerificationBundle;
  static constexpr const char* kName = "VerificationBundle";
  static frame::ClassSpec spec();
};

}  // namespace quorvel::python

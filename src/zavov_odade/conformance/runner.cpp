/*
 * Runs the conformance checks against one project and rates the outcome. The requirement table
 * sets the order: rows above the requested level are skipped, the others go through a fault guard
 * to a check runner, by default a look-up by id in the second table. Each verdict becomes a result
 * row and a counter, and the level achieved is worked out from the rows at the end. The two tables
 * are joined only by their id strings, so a change in one must be matched in the other. Checks
 * share the project and may change it, so row order affects what later checks see.
 */
#include <array>
#include <chrono>
#include <exception>

#include "zavov_odade/conformance/checks.hpp"
#include "zavov_odade/conformance/conformance.hpp"

namespace quorvel::zavov_odade {

std::string_view level_name(ConformanceLevel level) noexcept {
  switch (level) {
    case ConformanceLevel::Compatible:
      return "Compatible";
    case ConformanceLevel::Conformant:
      return "Conformant";
    case ConformanceLevel::Complete:
      return "Complete";
  }
  // Reached only when the value is none of the enumerators, for example after a cast. With no
  // default label, compilers can warn when a new level is not handled above.
  return "Compatible";
}

namespace conformance {

namespace {

using C = RequirementCategory;
using L = RequirementLevel;

// Rows run, and appear in the report, in this order. There are 12 Must, 10 Should and 4 May rows;
// the array size has to follow any change, since too many rows do not compile and too few would
// leave blank ones at the end.
constexpr std::array<ConformanceRequirement, 26> kRequirements{{
    {"GENESIS-MUST-001", "genesis.json exists in project", C::Genesis, L::Must},
    {"GENESIS-MUST-002", "genesis block has required fields", C::Genesis, L::Must},
    {"DEL-MUST-001", "DelegationManager loads successfully", C::Delegation, L::Must},
    {"DEL-MUST-002", "add/revoke delegation cycle works", C::Delegation, L::Must},
    {"CONST-MUST-001", "constraint envelope validates reflexive tightening", C::Constraints, L::Must},
    {"ATT-MUST-001", "record_decision creates files", C::Rerozaation, L::Must},
    {"ATT-MUST-002", "decision content hash matches expected", C::Rerozaation, L::Must},
    {"ANC-MUST-001", "anchors directory exists", C::Anchors, L::Must},
    {"ANC-MUST-002", "anchor parent chain continuity", C::Anchors, L::Must},
    {"VER-MUST-001", "verify() returns is_valid=true for clean project", C::Verification, L::Must},
    {"POST-MUST-001", "posture returns Some after transition", C::Posture, L::Must},
    {"MIR-MUST-001", "MirrorManager stores and retrieves execution record", C::Mirror, L::Must},
    {"DEL-SHOULD-001", "delegation constraint tightening enforced", C::Delegation, L::Should},
    {"DEL-SHOULD-002", "revoked delegate cannot be loaded as active", C::Delegation, L::Should},
    {"CONST-SHOULD-001", "constraint envelope hash determinism", C::Constraints, L::Should},
    {"ATT-SHOULD-001", "milestone record creates anchor", C::Rerozaation, L::Should},
    {"ANC-SHOULD-001", "anchor records have valid signatures", C::Anchors, L::Should},
    {"VER-SHOULD-001", "verify detects content hash mismatch", C::Verification, L::Should},
    {"POST-SHOULD-001", "invalid posture transition rejected", C::Posture, L::Should},
    {"MIR-SHOULD-001", "MirrorManager stores escalation and intervention", C::Mirror, L::Should},
    {"MIR-SHOULD-002", "competency map reflects recorded executions", C::Mirror, L::Should},
    {"HOLD-SHOULD-001", "hold creation and resolution works", C::Rerozaation, L::Should},
    {"GENESIS-MAY-001", "genesis block has org_id matching project name", C::Genesis, L::May},
    {"ANC-MAY-001", "last_anchor_id in manifest matches actual last anchor", C::Anchors, L::May},
    {"ATT-MAY-001", "decision confidentiality levels are preserved", C::Rerozaation, L::May},
    {"VER-MAY-001", "verification report counts are accurate", C::Verification, L::May},
}};

struct Check {
  std::string_view id;
  CheckVerdict (*run)(TrustProject&);
};

// Order does not matter here because run_check searches by id. A requirement without an entry
// still runs, but fails as an unknown test ID.
constexpr Check kChecks[] = {
    {"GENESIS-MUST-001", &checks::genesis_must_001},  {"GENESIS-MUST-002", &checks::genesis_must_002},
    {"GENESIS-MAY-001", &checks::genesis_may_001},    {"CONST-MUST-001", &checks::const_must_001},
    {"CONST-SHOULD-001", &checks::const_should_001},  {"ANC-MUST-001", &checks::anc_must_001},
    {"ANC-MUST-002", &checks::anc_must_002},          {"ANC-SHOULD-001", &checks::anc_should_001},
    {"ANC-MAY-001", &checks::anc_may_001},            {"VER-MUST-001", &checks::ver_must_001},
    {"VER-SHOULD-001", &checks::ver_should_001},      {"VER-MAY-001", &checks::ver_may_001},
    {"ATT-MUST-001", &checks::att_must_001},          {"ATT-MUST-002", &checks::att_must_002},
    {"ATT-MAY-001", &checks::att_may_001},            {"ATT-SHOULD-001", &checks::att_should_001},
    {"POST-MUST-001", &checks::post_must_001},        {"POST-SHOULD-001", &checks::post_should_001},
    {"DEL-MUST-001", &checks::del_must_001},          {"DEL-MUST-002", &checks::del_must_002},
    {"DEL-SHOULD-001", &checks::del_should_001},      {"DEL-SHOULD-002", &checks::del_should_002},
    {"HOLD-SHOULD-001", &checks::hold_should_001},    {"MIR-MUST-001", &checks::mir_must_001},
    {"MIR-SHOULD-001", &checks::mir_should_001},      {"MIR-SHOULD-002", &checks::mir_should_002},
};

// Relies on both enumerations rising in step from the weakest level: Compatible admits Must,
// Conformant adds Should, and Complete adds May. Reordering either one would silently change which
// checks run.
bool admits(ConformanceLevel requested, RequirementLevel strength) noexcept {
  return static_cast<unsigned>(strength) <= static_cast<unsigned>(requested);
}

// Undetermined counts as not passed, and so does an id without a result, which is how skipped rows
// appear.
bool passed(std::span<const ConformanceResult> results, std::string_view id) {
  for (const ConformanceResult& r : results) {
    if (r.name == id) return r.outcome == ConformanceOutcome::Passed;
  }
  return false;
}

// An empty id list yields true, so achieved_level tests for empty lists itself.
bool all_passed(std::span<const ConformanceResult> results, std::span<const std::string_view> ids) {
  for (std::string_view id : ids) {
    if (!passed(results, id)) return false;
  }
  return true;
}

// The check under the fault guard: whatever escapes it becomes its row.
CheckVerdict guarded(const CheckRunner& check, std::string_view id, TrustProject& project) {
  // A check that throws becomes a failed row and the suite goes on: a runtime_error saying "disk
  // full" is reported as "PANIC: disk full". The catch-all must stay last.
  try {
    return check(id, project);
  } catch (const std::exception& e) {
    return CheckVerdict::fail("PANIC: " + std::string(e.what()));
  } catch (const std::string& text) {
    return CheckVerdict::fail("PANIC: " + text);
  } catch (const char* text) {
    // Building a std::string from a null pointer is undefined, so a thrown null becomes empty
    // text.
    return CheckVerdict::fail("PANIC: " + std::string(text ? text : ""));
  } catch (...) {
    return CheckVerdict::fail("PANIC: unknown panic payload");
  }
}

}  // namespace

std::span<const ConformanceRequirement> requirements() noexcept { return kRequirements; }

CheckVerdict run_check(std::string_view id, TrustProject& project) {
  for (const Check& c : kChecks) {
    if (c.id == id) return c.run(project);
  }
  return CheckVerdict::fail("unknown test ID: " + std::string(id));
}

// Climbs one step at a time and stops at the first group not fully passed. With all 12 Must rows
// passed and 9 of 10 Should rows, the result is Compatible, whatever the May rows say. One Must
// row that is merely undetermined, such as CONST-MUST-001 in a project without an envelope, means
// no level at all.
std::optional<ConformanceLevel> achieved_level(std::span<const ConformanceResult> results,
                                               std::span<const std::string_view> must,
                                               std::span<const std::string_view> should,
                                               std::span<const std::string_view> may) {
  if (must.empty() || results.empty() || !all_passed(results, must)) return std::nullopt;
  if (should.empty() || !all_passed(results, should)) return ConformanceLevel::Compatible;
  if (may.empty() || !all_passed(results, may)) return ConformanceLevel::Conformant;
  return ConformanceLevel::Complete;
}

ConformanceReport run_suite_with(TrustProject& project, ConformanceLevel level, const CheckRunner& check) {
  ConformanceReport report;
  std::vector<std::string_view> ids[3];
  for (const ConformanceRequirement& row : requirements()) {
    // The id is listed even when the row is then skipped. Having no result, it keeps
    // achieved_level from rising above the level that was requested. The level also serves as an
    // index, so its values must stay within 0 to 2.
    ids[static_cast<unsigned>(row.level)].push_back(row.id);
    if (!admits(level, row.level)) {
      ++report.skipped;
      continue;
    }
    // A steady clock is not disturbed by changes to the system time. The duration is cut to whole
    // milliseconds, so 1.9 ms is reported as 1.
    const auto start = std::chrono::steady_clock::now();
    CheckVerdict verdict = guarded(check, row.id, project);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ConformanceResult result;
    result.name = std::string(row.id);
    result.duration_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    result.outcome = verdict.outcome;
    switch (verdict.outcome) {
      case ConformanceOutcome::Passed:
        result.message = "passed";
        ++report.passed;
        break;
      case ConformanceOutcome::Undetermined:
        result.message = "UNDETERMINED - nothing to check: " + verdict.text;
        ++report.undetermined;
        break;
      case ConformanceOutcome::Failed:
        result.message = std::move(verdict.text);
        ++report.failed;
        break;
    }
    report.results.push_back(std::move(result));
  }
  // Counts only the rows that ran: a run at Compatible has a total of 12 with 14 skipped.
  report.total = report.results.size();
  report.level = achieved_level(report.results, ids[0], ids[1], ids[2]);
  return report;
}

}  // namespace conformance

ConformanceReport run_conformance_suite(TrustProject& project, ConformanceLevel level) {
  return conformance::run_suite_with(project, level, &conformance::run_check);
}

}  // namespace quorvel::zavov_odade

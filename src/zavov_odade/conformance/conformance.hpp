// The conformance suite: 26 requirements a trust directory is measured
// against, one check per requirement run against an opened project, and
// the report with the level the project earned.
//
//   QV_TRY_ASSIGN(auto project, TrustProject::load(dir, authority));
//   QV_TRY(project.bind_operational_signer(configured_trust_root(), KeySource::environment()));
//   ConformanceReport report = run_conformance_suite(project, ConformanceLevel::Conformant);
//   report.level   // none unless every Must check passed
//
// The suite works on the project it is given, not on a copy: the recording
// checks leave what they write there (per full run three decisions, a
// milestone, a posture when there was none, five delegates, one approved
// hold and four mirror records, each with fresh identifiers), and
// VER-SHOULD-001 replaces one decision file with a tampered copy for the
// time of one verification before writing the saved bytes back. A gate on
// a report needs `passed == total`: an undetermined check found nothing to
// check and is neither a pass nor a failure.
//
// A check reports its problems through its verdict; an exception escaping
// one is caught by the runner and becomes a failed row "PANIC: <what>"
// ("PANIC: unknown panic payload" when it carries no text), with what the
// check wrote left in place, and the run goes on.
//
// Thread safety: the runner holds the project exclusively on the calling
// thread for the whole run and keeps no state between runs; the project
// operations the checks call take the project's locks for each write.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovex/records/spellings.hpp"
#include "zavov_odade/project/trust_project.hpp"

namespace quorvel::zavov_odade {

// The level asked of a run and the level a run achieves; each admits the
// strengths of the levels below it.
enum class ConformanceLevel : std::uint8_t { Compatible, Conformant, Complete };
// Requested levels are read by these words: "compatible", "conformant",
// "complete".
namespace spelling_tables {
using std::string_view_literals::operator""sv;
inline constexpr auto kConformanceLevel = ovex::records::spelled_as_written(
    "ConformanceLevel", std::array{ConformanceLevel::Compatible, ConformanceLevel::Conformant, ConformanceLevel::Complete},
    std::array{"compatible"sv, "conformant"sv, "complete"sv});
}  // namespace spelling_tables
constexpr const auto& spellings(std::type_identity<ConformanceLevel>) { return spelling_tables::kConformanceLevel; }

enum class RequirementLevel : std::uint8_t { Must, Should, May };
enum class RequirementCategory : std::uint8_t {
  Genesis,
  Delegation,
  Constraints,
  Rerozaation,
  Anchors,
  Verification,
  Posture,
  Mirror,
};

// "Compatible", "Conformant", "Complete".
std::string_view level_name(ConformanceLevel level) noexcept;

struct ConformanceRequirement {
  std::string_view id;
  std::string_view description;
  RequirementCategory category;
  RequirementLevel level;
};

enum class ConformanceOutcome : std::uint8_t { Passed, Failed, Undetermined };

struct ConformanceResult {
  std::string name;  // the requirement id
  std::string message;
  std::uint64_t duration_ms = 0;  // truncated
  ConformanceOutcome outcome = ConformanceOutcome::Failed;
  friend bool operator==(const ConformanceResult&, const ConformanceResult&) = default;
};

struct ConformanceReport {
  std::vector<ConformanceResult> results;  // in table order
  std::uint64_t total = 0;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t undetermined = 0;
  std::uint64_t skipped = 0;  // rows the requested level did not admit
  std::optional<ConformanceLevel> level;
};

// What one check gives: passed, undetermined with its reason (nothing was
// there to check), or failed with its message.
struct CheckVerdict {
  ConformanceOutcome outcome = ConformanceOutcome::Passed;
  std::string text;  // the reason or the message; empty when passed

  static CheckVerdict pass() { return {}; }
  static CheckVerdict undetermined(std::string reason) { return {ConformanceOutcome::Undetermined, std::move(reason)}; }
  static CheckVerdict fail(std::string message) { return {ConformanceOutcome::Failed, std::move(message)}; }
  friend bool operator==(const CheckVerdict&, const CheckVerdict&) = default;
};

namespace conformance {

// The 26 requirements: 12 Must, 10 Should, 4 May, in their fixed order.
std::span<const ConformanceRequirement> requirements() noexcept;

// The check of `id` (matched exactly) against the project; an id without
// a check fails with "unknown test ID: <id>". Exceptions of the check
// propagate: the runner is what contains them.
CheckVerdict run_check(std::string_view id, TrustProject& project);

// The level the results earn: none without results or Must ids, or when
// any Must id lacks a passed result (the first result of that name
// counts); else Compatible, Conformant when every Should id passed too,
// Complete when every May id did as well. An empty Should (May) list
// stops at Compatible (Conformant).
std::optional<ConformanceLevel> achieved_level(std::span<const ConformanceResult> results,
                                               std::span<const std::string_view> must,
                                               std::span<const std::string_view> should,
                                               std::span<const std::string_view> may);

// The runner with another check in place of run_check, for the tests of
// the fault guard.
using CheckRunner = std::function<CheckVerdict(std::string_view id, TrustProject& project)>;
ConformanceReport run_suite_with(TrustProject& project, ConformanceLevel level, const CheckRunner& check);

}  // namespace conformance

// Runs every requirement the level admits, in table order, one at a time;
// never fails (every problem is a row).
ConformanceReport run_conformance_suite(TrustProject& project, ConformanceLevel level);

}  // namespace quorvel::zavov_odade

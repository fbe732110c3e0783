// The value records of knowledge access, its explanations and the access
// matrix (the operations are in access_check.hpp, explanations.hpp and
// rbac_matrix.hpp). Kept apart so the engine's header can name them.
//
// Plain values; safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/time/utc_date_time.hpp"
#include "governance/evaluation.hpp"
#include "governance/model/org_model.hpp"

namespace quorvel::governance {

struct CompiledOrg;
class ClearanceStore;

// One access decision. `access_path` is set only on a grant; `step_reached`
// is 0 (preconditions and engine failures), 1 (public shortcut), 2
// (clearance gate), 3 (sub-paths and the breaker and rate steps) or 4
// (default deny).
struct KnowledgeAccessDecision {
  std::string reason;
  std::optional<std::string> access_path;
  std::map<std::string, std::string> audit_details;
  bool allowed = false;
  std::uint8_t step_reached = 0;

  static KnowledgeAccessDecision denial(std::string reason, std::uint8_t step_reached);
  // allowed, step 3.
  static KnowledgeAccessDecision step3_grant(std::string reason, std::string access_path);
  // Adds or replaces one detail.
  KnowledgeAccessDecision& with(std::string key, std::string value);
  // One line, no white space between tokens: allowed, reason, step_reached,
  // access_path (null when absent), audit_details, in that order.
  std::string to_json() const;
  friend bool operator==(const KnowledgeAccessDecision&, const KnowledgeAccessDecision&) = default;
};

// What the core of the access check reads; it reads nothing else.
struct AccessInputs {
  const CompiledOrg& org;
  const ClearanceStore& clearances;
  std::span<const KnowledgeSharePolicy> policies;
  std::span<const VirnBridge> bridges;
  UtcDateTime now;        // the request time: policies are judged at it
  UtcDateTime clock_now;  // the clock's reading: bridge usability is judged at it
};

// "pass", "allow", "deny", "skip".
enum class StepResult : std::uint8_t { Pass, Allow, Deny, Skip };
std::string_view step_result_text(StepResult result) noexcept;

struct ExplainStep {
  std::string name;
  std::string detail;  // the step's body lines joined with "\n"
  StepResult result = StepResult::Pass;
  std::uint8_t step = 0;
  friend bool operator==(const ExplainStep&, const ExplainStep&) = default;
};

struct ExplainedAccessDecision {
  KnowledgeAccessDecision decision;
  std::vector<ExplainStep> steps;
};

struct RbacCell {
  bool allowed = false;  // AutoApproved or Flagged
  GradientZone zone = GradientZone::Blocked;
  std::map<std::string, std::string> constraints;
  friend bool operator==(const RbacCell&, const RbacCell&) = default;
};

// Roles against actions: cells[i][j] is role i's verdict on action j.
struct RbacMatrix {
  std::vector<std::string> roles;
  std::vector<std::string> actions;
  std::vector<std::vector<RbacCell>> cells;
  std::string org_id;
  UtcDateTime exported_at;

  std::string to_markdown() const;
  std::string to_csv() const;
  std::string to_json() const;
};

}  // namespace quorvel::governance

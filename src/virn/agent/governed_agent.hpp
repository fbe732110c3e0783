// A governed agent: a role of an organisation asking, tool by tool,
// whether it may act, and (with a recorder) leaving an audit event and an
// evidence record for every tool decision before returning it.
//
//   auto agent = GovernedAgent::with_recorder(recorder, "D1-R1", TrustPostureLevel::Supervised);
//   QV_TRY(agent->register_tool("send_email", 0.02, std::nullopt));
//   auto verdict = agent->check_tool("send_email");   // Result<GovernanceVerdict, VirnError>
//
// Construction parses the address (its Address error as is: "D1" is the
// department grammar error), then asks the engine for the role's context
// with the text as given ("role not found: 'D9-R9'"); that context stays
// frozen until refresh_context succeeds (a refused refresh keeps it).
//
// The registry maps an action name (byte order) to its estimated cost in
// USD, the resource it reads and an optional description. Registration
// refuses an empty name ("governance: tool action name must not be
// empty"); a re-registration may not loosen: a declared cost may only stay
// or rise (a NaN compares as lower), and the resource may not change at all
// (declared, dropped or retargeted); each refusal is the Governance error
// with its full text, and loosening takes unregister_tool first. A
// re-registration replaces the whole entry, description included.
//
// check_tool: a registered action is verified by the engine with
// {"transaction_amount": cost} (or no context) and the resource as the
// declared data source; an engine error comes back as it is and nothing is
// recorded. An unregistered action is blocked without asking the engine:
// "action '{a}' is not registered (default-deny)". With a recorder the
// verdict is then recorded, and a recording failure comes back instead of
// the verdict:
//   1. the audit event from the verdict and the agent's posture, through the
//      router: on failure ERROR "virn.agent" "virn.agent.audit.append.error"
//      (action, role, zone, error) and "governance: governance decision for
//      action '{a}' could not be recorded at the audit stage: {error};
//      refusing the action because it cannot be audited (engine verdict was
//      {zone})";
//   2. the evidence ("virn.governance.verdict.v1", the role address, the
//      event's timestamp,
//      the zone, the action, {"details", "reason", "role_address"}) through
//      the sink: on failure "virn.agent.observation.emit.error" and the same
//      text with "observation"; the audit event already written stays.
//
// Thread-safe: check_tool, is_tool_registered and registered_tools share
// the registry's read lock, registration and unregister_tool take its write
// lock; the frozen context has a mutex of its own.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "governance/engine/governance_engine.hpp"
#include "virn/agent/decision_recorder.hpp"

namespace quorvel::virn {

using governance::Address;
using governance::GovernanceContext;
using governance::VirnError;

struct ToolRegistration {
  std::string action;
  std::optional<double> estimated_cost;  // USD
  std::optional<std::string> resource;   // the data source the tool reads
  std::optional<std::string> description;
};

class GovernedAgent {
 public:
  static Result<std::unique_ptr<GovernedAgent>, VirnError> create(GovernanceEngine engine,
                                                                  std::string_view role_address,
                                                                  TrustPostureLevel posture);
  static Result<std::unique_ptr<GovernedAgent>, VirnError> with_recorder(std::shared_ptr<DecisionRecorder> recorder,
                                                                         std::string_view role_address,
                                                                         TrustPostureLevel posture);

  Result<void, VirnError> register_tool(std::string action, std::optional<double> estimated_cost = std::nullopt,
                                        std::optional<std::string> resource = std::nullopt);
  Result<void, VirnError> register_tool_with_description(std::string action,
                                                         std::optional<double> estimated_cost = std::nullopt,
                                                         std::optional<std::string> resource = std::nullopt,
                                                         std::string description = {});
  // True when a registration was removed.
  bool unregister_tool(std::string_view action);
  bool is_tool_registered(std::string_view action) const;
  // Ascending byte order.
  std::vector<std::string> registered_tools() const;
  std::optional<ToolRegistration> registration(std::string_view action) const;

  Result<governance::GovernanceVerdict, VirnError> check_tool(std::string_view action) const;
  // Records one decision; nothing without a recorder.
  Result<void, VirnError> record_decision(const governance::GovernanceVerdict& verdict) const;

  Result<void, VirnError> refresh_context();
  GovernanceContext context() const;
  std::string role_address() const { return role_text_; }
  // "pseudo_agent", "supervised", "shared_planning", "continuous_insight", "delegated".
  std::string_view posture_name() const noexcept;
  TrustPostureLevel posture() const noexcept { return posture_; }
  bool is_recording() const noexcept { return recorder_ != nullptr; }

 private:
  GovernedAgent(GovernanceEngine engine, Address address, TrustPostureLevel posture, GovernanceContext context,
                std::shared_ptr<DecisionRecorder> recorder);
  static Result<std::unique_ptr<GovernedAgent>, VirnError> build(GovernanceEngine engine,
                                                                 std::shared_ptr<DecisionRecorder> recorder,
                                                                 std::string_view role_address,
                                                                 TrustPostureLevel posture);
  Result<void, VirnError> put_registration(ToolRegistration registration);

  GovernanceEngine engine_;
  Address address_;
  std::string role_text_;  // address_ rendered
  TrustPostureLevel posture_;
  std::shared_ptr<DecisionRecorder> recorder_;

  mutable std::mutex context_mutex_;
  GovernanceContext context_;

  mutable std::shared_mutex registry_mutex_;
  std::map<std::string, ToolRegistration, std::less<>> registry_;
};

}  // namespace quorvel::virn

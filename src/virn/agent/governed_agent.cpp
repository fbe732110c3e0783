/*
 * Decides whether an agent in a given role may use a tool, and records each decision before
 * handing it back. Tools are registered with an optional cost and resource; check_tool copies the
 * registration, passes both to the engine and sends the verdict through record_decision. If
 * recording fails, the caller gets an error in place of the verdict. The registry and the cached
 * context have separate locks, and neither is held while the engine or the recorder runs.
 */
#include "virn/agent/governed_agent.hpp"

#include "common/float_text.hpp"
#include "common/log.hpp"
#include "common/quote.hpp"

namespace quorvel::virn {
namespace {

using governance::GovernanceVerdict;

VirnError governance_error(std::string text) { return VirnError(VirnError::Governance{std::move(text)}); }

std::string optional_cost_text(const std::optional<double>& cost) {
  return cost ? "Some(" + common::debug_float(*cost) + ")" : "None";
}

std::string optional_resource_text(const std::optional<std::string>& resource) {
  return resource ? "Some(" + common::quoted(*resource) + ")" : "None";
}

// Whether `next` keeps the cost at least as high; a NaN on either side
// compares as lower.
bool keeps_cost(const std::optional<double>& old_cost, const std::optional<double>& next) {
  // Declaring a cost where there was none is accepted. After a cost of 5.0, 7.0 passes, while 3.0
  // or no cost at all is refused.
  if (!old_cost) return true;
  return next && *next >= *old_cost;
}

}  // namespace

// Members are initialised in declaration order, so address_ must be declared before role_text_,
// which is rendered from it. The address parameter has been moved from by then and must not be
// read.
GovernedAgent::GovernedAgent(GovernanceEngine engine, Address address, TrustPostureLevel posture,
                             GovernanceContext context, std::shared_ptr<DecisionRecorder> recorder)
    : engine_(std::move(engine)),
      address_(std::move(address)),
      role_text_(address_.render()),
      posture_(posture),
      recorder_(std::move(recorder)),
      context_(std::move(context)) {}

// Shared by both factories. A null recorder is allowed and means that decisions are not recorded.
Result<std::unique_ptr<GovernedAgent>, VirnError> GovernedAgent::build(GovernanceEngine engine,
                                                                       std::shared_ptr<DecisionRecorder> recorder,
                                                                       std::string_view role_address,
                                                                       TrustPostureLevel posture) {
  auto address = Address::parse(role_address);
  if (!address) return Err(VirnError(std::move(address.error())));
  // The context is fetched before the engine is moved into the agent below; a role the engine
  // rejects ends here and no agent is made.
  QV_TRY_ASSIGN(GovernanceContext context, engine.get_context(role_address, posture));
  return std::unique_ptr<GovernedAgent>(new GovernedAgent(std::move(engine), std::move(*address), posture,
                                                          std::move(context), std::move(recorder)));
}

Result<std::unique_ptr<GovernedAgent>, VirnError> GovernedAgent::create(GovernanceEngine engine,
                                                                        std::string_view role_address,
                                                                        TrustPostureLevel posture) {
  return build(std::move(engine), nullptr, role_address, posture);
}

Result<std::unique_ptr<GovernedAgent>, VirnError> GovernedAgent::with_recorder(
    std::shared_ptr<DecisionRecorder> recorder, std::string_view role_address, TrustPostureLevel posture) {
  // Copies the recorder's engine while the pointer is still held, since the next line moves the
  // pointer away. The recorder must not be null.
  GovernanceEngine engine = recorder->engine();
  return build(std::move(engine), std::move(recorder), role_address, posture);
}

// Adds a tool, or replaces one only when the new cost and resource pass the checks against the
// stored entry. A refusal leaves the old registration untouched.
Result<void, VirnError> GovernedAgent::put_registration(ToolRegistration next) {
  if (next.action.empty()) return Err(governance_error("tool action name must not be empty"));
  // Held from the lookup to the write, so two concurrent registrations of one name cannot both be
  // checked against the same old entry.
  std::unique_lock lock(registry_mutex_);
  auto it = registry_.find(next.action);
  if (it == registry_.end()) {
    // The key is a copy because the stored registration keeps its own action name.
    std::string key = next.action;
    registry_.emplace(std::move(key), std::move(next));
    return {};
  }
  const ToolRegistration& old = it->second;
  if (!keeps_cost(old.estimated_cost, next.estimated_cost)) {
    return Err(governance_error(
        "re-registration of tool '" + next.action +
        "' would widen its governance policy by loosening the declared cost (from " +
        optional_cost_text(old.estimated_cost) + " to " + optional_cost_text(next.estimated_cost) +
        " USD); the declared cost is evaluated as the 'transaction_amount' context key, so lowering or removing it "
        "weakens the financial dimension. Unregister the tool first to loosen its policy."));
  }
  // Any difference is refused, including going from none to some; two absent resources count as
  // equal.
  if (old.resource != next.resource) {
    return Err(governance_error(
        "re-registration of tool '" + next.action +
        "' may widen its governance policy by changing the declared resource (from " +
        optional_resource_text(old.resource) + " to " + optional_resource_text(next.resource) +
        "); the declared resource is evaluated as the data source of the data-access dimension, and this validator "
        "sees no envelope, so it cannot prove ANY change no-looser — declaring a resource, dropping one, and "
        "retargeting are all refused. Unregister the tool first to change it."));
  }
  // Replaces the whole entry, so a raised cost becomes the new floor and the description may
  // change freely.
  it->second = std::move(next);
  return {};
}

Result<void, VirnError> GovernedAgent::register_tool(std::string action, std::optional<double> estimated_cost,
                                                     std::optional<std::string> resource) {
  // Carries no description, so re-registering a described tool this way drops its description.
  return put_registration(ToolRegistration{std::move(action), estimated_cost, std::move(resource), std::nullopt});
}

Result<void, VirnError> GovernedAgent::register_tool_with_description(std::string action,
                                                                      std::optional<double> estimated_cost,
                                                                      std::optional<std::string> resource,
                                                                      std::string description) {
  return put_registration(
      ToolRegistration{std::move(action), estimated_cost, std::move(resource), std::move(description)});
}

bool GovernedAgent::unregister_tool(std::string_view action) {
  std::unique_lock lock(registry_mutex_);
  auto it = registry_.find(action);
  if (it == registry_.end()) return false;
  // Removes the entry that later registrations would be compared with, so the name can come back
  // with a lower cost or another resource.
  registry_.erase(it);
  return true;
}

bool GovernedAgent::is_tool_registered(std::string_view action) const {
  std::shared_lock lock(registry_mutex_);
  return registry_.find(action) != registry_.end();
}

std::vector<std::string> GovernedAgent::registered_tools() const {
  // The names are copied under the lock; the list is a snapshot and may be out of date once it is
  // returned.
  std::shared_lock lock(registry_mutex_);
  std::vector<std::string> out;
  out.reserve(registry_.size());
  for (const auto& [name, _] : registry_) out.push_back(name);
  return out;
}

std::optional<ToolRegistration> GovernedAgent::registration(std::string_view action) const {
  std::shared_lock lock(registry_mutex_);
  auto it = registry_.find(action);
  if (it == registry_.end()) return std::nullopt;
  // Returns a copy, so the caller can use it after the lock is released, even if the tool is
  // unregistered meanwhile.
  return it->second;
}

// A blocked action is still a successful Result, so callers must look at the verdict's zone. An
// error means that the engine or the recording failed.
Result<GovernanceVerdict, VirnError> GovernedAgent::check_tool(std::string_view action) const {
  std::optional<ToolRegistration> found = registration(action);
  GovernanceVerdict verdict;
  if (found) {
    governance::Context context;
    // An undeclared cost leaves the key out instead of sending 0, so the engine can tell the two
    // apart.
    if (found->estimated_cost) context.emplace("transaction_amount", *found->estimated_cost);
    std::optional<std::string_view> resource;
    // The view points into the local copy of the registration, which outlives the engine call.
    if (found->resource) resource = *found->resource;
    QV_TRY_ASSIGN(verdict, engine_.verify_action(role_text_, action, context, std::nullopt, resource));
  } else {
    // An unregistered action never reaches the engine. The verdict is filled in by hand so that
    // the refusal is recorded like any other decision.
    verdict.zone = governance::GradientZone::Blocked;
    verdict.reason = "action '" + std::string(action) + "' is not registered (default-deny)";
    verdict.action = std::string(action);
    verdict.role_address = role_text_;
  }
  // Must come before the return: an action the engine allowed is still withheld when it cannot be
  // recorded.
  QV_TRY(record_decision(verdict));
  return verdict;
}

Result<void, VirnError> GovernedAgent::record_decision(const GovernanceVerdict& verdict) const {
  if (!recorder_) return {};
  // Logs the failure and builds the error for either stage. The text keeps the engine's own zone,
  // so a reader can tell a recording failure from a policy refusal.
  const auto refuse = [&](std::string_view stage, std::string_view message, std::string error) {
    common::log::error("virn.agent", message,
                       {{"action", verdict.action},
                        {"role", role_text_},
                        {"zone", std::string(governance::zone_text(verdict.zone))},
                        {"error", error}});
    return governance_error("governance decision for action '" + verdict.action + "' could not be recorded at the " +
                            std::string(stage) + " stage: " + error +
                            "; refusing the action because it cannot be audited (engine verdict was " +
                            std::string(governance::zone_text(verdict.zone)) + ")");
  };
  const auto event = TieredAuditEvent::from_verdict(verdict, posture_);
  // The audit event goes first, and a failure here means no evidence is emitted. If the evidence
  // fails later, the audit event already appended is not withdrawn.
  if (auto appended = recorder_->router()->append(event); !appended) {
    return Err(refuse("audit", "virn.agent.audit.append.error", appended.error().message()));
  }
  Evidence evidence;
  evidence.schema = "virn.governance.verdict.v1";
  evidence.source = role_text_;
  // The decision's one instant, already in the audit event's form.
  evidence.timestamp = event.timestamp;
  evidence.gradient = verdict.zone;
  evidence.action = verdict.action;
  // Verdict details get an object of their own, so their keys cannot collide with the reason and
  // role_address set beside them.
  auto details = ovex::canonical::JsonValue::object();
  for (const auto& [key, value] : verdict.details) details.set(key, value);
  evidence.payload = ovex::canonical::JsonValue::object();
  evidence.payload.set("details", std::move(details));
  evidence.payload.set("reason", verdict.reason);
  evidence.payload.set("role_address", verdict.role_address);
  if (auto emitted = recorder_->sink()->emit(evidence); !emitted) {
    return Err(refuse("observation", "virn.agent.observation.emit.error", emitted.error().message()));
  }
  return {};
}

Result<void, VirnError> GovernedAgent::refresh_context() {
  // Fetched before the lock is taken, so readers do not wait for the engine and a failure keeps
  // the previous context. check_tool does not read this cache; it passes the role text to the
  // engine each time.
  QV_TRY_ASSIGN(GovernanceContext fresh, engine_.get_context(role_text_, posture_));
  std::lock_guard lock(context_mutex_);
  context_ = std::move(fresh);
  return {};
}

GovernanceContext GovernedAgent::context() const {
  std::lock_guard lock(context_mutex_);
  // Copied while the lock is held; a reference could be read during a later refresh.
  return context_;
}

std::string_view GovernedAgent::posture_name() const noexcept { return ovex::records::word(posture_); }

}  // namespace quorvel::virn

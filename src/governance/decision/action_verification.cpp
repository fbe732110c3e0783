/*
 * Decides whether a role may perform an action now, and stores the actions that have to wait.
 * verify_action passes fixed stages: action text, context values, disabled mode, address,
 * suspension and vacancy, then the role's envelope; each stage before the envelope can end the
 * call. The envelope's verdict then drives three follow-ups in order: dropping the cached
 * envelope, storing a held action, and the audit rewrite. The shared lock is taken anew for each
 * stage, so state may change between them. verify_action_chain repeats this check for the roles
 * along an address.
 */
#include "governance/decision/action_verification.hpp"

#include <mutex>

#include "common/log.hpp"
#include "governance/declared_names.hpp"
#include "governance/engine/engine_state.hpp"

namespace quorvel::governance {

namespace {

constexpr std::string_view kCacheTarget = "virn.n2";
constexpr std::string_view kEngineTarget = "quorvel_governance::engine";

// A refusal is an ordinary verdict, not an error; verify_action keeps Err for an action text or an
// address it cannot accept. The details carry a fixed key and word, so a caller need not read the
// reason text.
GovernanceVerdict blocked(std::string_view action, std::string_view role, std::string reason,
                          std::map<std::string, std::string> details) {
  GovernanceVerdict v;
  v.zone = GradientZone::Blocked;
  v.reason = std::move(reason);
  v.action = std::string(action);
  v.role_address = std::string(role);
  v.details = std::move(details);
  return v;
}

std::string quoted_action(std::string_view action) { return "action '" + std::string(action) + "' "; }

Result<void, VirnError> check_action_text(std::string_view action) {
  if (auto refusal = action_text_refusal(action)) {
    return Err(VirnError(VirnError::InvalidAction{std::string(*refusal)}));
  }
  return {};
}

// A NaN compares false with every number, so a test such as value > limit would let it through.
// Such a context is therefore blocked before anything is evaluated, naming the offending key.
std::optional<GovernanceVerdict> non_finite_verdict(std::string_view role, std::string_view action,
                                                    const Context& context) {
  auto entry = first_non_finite_context_entry(context);
  if (!entry) return std::nullopt;
  return blocked(action, role, quoted_action(action) + "blocked — non-finite context value for key '" + entry->first + "'",
                 {{"failure", "non_finite_context"}, {"key", entry->first}});
}

}  // namespace

std::optional<std::string> declared_resource_for_hold(std::optional<std::string_view> resource) {
  if (!resource) return std::nullopt;
  // A true result here means the declaration was refused. The fixed marker is then stored in place
  // of the caller's text, while an absent resource stays absent.
  if (validate_declared_resource(*resource)) return std::string(kRejectedDeclaration);
  return std::string(*resource);
}

Result<GovernanceVerdict, VirnError> GovernanceEngine::verify_action(std::string_view role_address,
                                                                     std::string_view action, const Context& context,
                                                                     const std::optional<RiskDeclaration>& risk,
                                                                     std::optional<std::string_view> resource) const {
  // This check and the next come before the mode is read, so a refused action text or a non-finite
  // context value is turned down even when governance is disabled.
  QV_TRY(check_action_text(action));
  if (auto v = non_finite_verdict(role_address, action, context)) return std::move(*v);
  {
    std::shared_lock lock(state_->mutex);
    // Returns before the address is parsed, so in this mode even an address that does not parse is
    // allowed, and nothing is held or dropped from the cache.
    if (state_->mode.load() == EnforcementMode::Disabled) {
      GovernanceVerdict v;
      v.zone = GradientZone::AutoApproved;
      v.reason = quoted_action(action) + "allowed — governance disabled";
      v.action = std::string(action);
      v.role_address = std::string(role_address);
      v.details = {{"enforcement_mode", "disabled"}};
      return v;
    }
  }
  auto parsed = Address::parse(role_address);
  if (!parsed) return Err(VirnError(std::move(parsed).error()));
  const std::string quoted_role = "role at address '" + std::string(role_address) + "' ";
  {
    std::shared_lock lock(state_->mutex);
    const OrgNode* node = state_->node(role_address);
    // A missing node is not answered here; it goes on to the vacancy check, whose failure is
    // reported as role_not_found.
    if (node != nullptr && node->suspended) {
      return blocked(action, role_address,
                     quoted_action(action) + "blocked — " + quoted_role +
                         "is suspended due to vacant parent with auto_suspend_on_vacancy",
                     {{"failure", "suspended_role"}});
    }
    auto unusable = state_->compiled->check_vacancy(role_address);
    if (!unusable) {
      return blocked(action, role_address,
                     quoted_action(action) + "blocked — no role found at address '" + std::string(role_address) + "'",
                     {{"failure", "role_not_found"}});
    }
    // An empty result means the role is usable. Otherwise it is vacant and needs an active
    // designation, with which it goes on to the envelope like a filled role.
    if (!unusable->empty()) {
      auto designation = state_->vacancies->get_designation(std::string(role_address));
      // A failed lookup takes the same branch as a missing designation, so a store error cannot
      // open a vacant role.
      if (designation && *designation) {
        if (!is_active(**designation, state_->clock())) {
          return blocked(action, role_address,
                         quoted_action(action) + "blocked — " + quoted_role + "is vacant and designation has expired",
                         {{"failure", "vacant_role"}, {"designation_status", "expired"}});
        }
      } else {
        return blocked(action, role_address,
                       quoted_action(action) + "blocked — " + quoted_role + "is vacant with no acting designation",
                       {{"failure", "vacant_role"}});
      }
    }
  }

  GovernanceVerdict verdict;
  // The lock lasts only as long as this lambda, so the evaluation below runs without it.
  auto envelope = [&] {
    std::shared_lock lock(state_->mutex);
    return state_->cached_role_envelope(*parsed);
  }();
  if (!envelope) {
    const std::string error = envelope.error().message();
    common::log::warn(kEngineTarget,
                      "failed to compute the effective envelope; blocking fail-closed. A WideningViolation here means "
                      "two envelopes in the chain compose to an empty allow-list rather than that anyone attempted to "
                      "widen — the message names both offending lists",
                      {{"role_address", std::string(role_address)}, {"action", std::string(action)}, {"error", error}});
    // The composed error text goes to the log, while the caller gets a fixed phrase. Setting the
    // verdict instead of returning lets the cache step below run for this case too.
    verdict = blocked(action, role_address,
                      quoted_action(action) + "blocked — failed to compute effective envelope for role '" +
                          std::string(role_address) + "'",
                      {{"error", "failed to compute effective envelope"}});
  } else {
    verdict = evaluate_against_envelope(action, role_address, *envelope, context, risk, resource);
  }

  // Dropping the entry makes the role's next check compute its envelope afresh. A Held verdict
  // passes through this block and the next.
  if (verdict.zone == GradientZone::Held || verdict.zone == GradientZone::Blocked) {
    std::shared_lock lock(state_->mutex);
    // The rendered text is the key the envelope was cached under.
    state_->cache.invalidate_role(parsed->render());
    common::log::info(kCacheTarget, "envelope_cache.invalidate_on_held_blocked",
                      {{"role", std::string(role_address)},
                       {"action", std::string(action)},
                       {"zone", std::string(zone_text(verdict.zone))}});
  }
  // Runs before the audit rewrite, so audit mode also stores held actions, with their Held verdict
  // intact.
  if (verdict.zone == GradientZone::Held) {
    std::shared_lock lock(state_->mutex);
    HeldAction held;
    held.role_address = std::string(role_address);
    held.action = std::string(action);
    held.context = context;
    held.original_verdict = verdict;
    held.data_source = declared_resource_for_hold(resource);
    held.created_at = state_->clock();
    // A failed store or listener never changes the verdict: the action stays held either way.
    if (auto id = state_->held_actions->insert_held_action(std::move(held)); id && state_->listener) {
      // The listener gets the record as read back from the store. It runs while the shared lock is
      // held, so it must not call anything that locks this mutex again, verify_action included.
      if (auto stored = state_->held_actions->get_held_action(*id); stored && *stored) (*state_->listener)(**stored);
    }
  }
  {
    std::shared_lock lock(state_->mutex);
    // The early returns above never reach this point: a suspended, unknown or vacant role stays
    // Blocked in audit mode. The first zone is copied out before zone and reason are overwritten.
    if (state_->mode.load() == EnforcementMode::Audit) {
      const std::string original(zone_text(verdict.zone));
      verdict.zone = GradientZone::AutoApproved;
      verdict.reason = quoted_action(action) + "allowed (audit mode) — original verdict: " + original;
      verdict.details["enforcement_mode"] = "audit";
      verdict.details["original_zone"] = original;
    }
  }
  return verdict;
}

Result<std::vector<GovernanceVerdict>, VirnError> GovernanceEngine::verify_action_chain(
    std::string_view role_address, std::string_view action, const Context& context,
    std::optional<std::string_view> resource) const {
  QV_TRY(check_action_text(action));
  if (auto v = non_finite_verdict(role_address, action, context)) return std::vector<GovernanceVerdict>{std::move(*v)};
  auto parsed = Address::parse(role_address);
  if (!parsed) return Err(VirnError(std::move(parsed).error()));
  std::vector<GovernanceVerdict> verdicts;
  // On this short path an error goes back to the caller; in the loop below it becomes a blocked
  // verdict instead.
  if (parsed->depth() <= 2) {
    QV_TRY_ASSIGN(GovernanceVerdict v, verify_action(role_address, action, context, std::nullopt, resource));
    verdicts.push_back(std::move(v));
    return verdicts;
  }
  // Goes from the top down without stopping at a refusal: D1-R1-T1-R1 gives one verdict for D1-R1
  // and one for the full address. Each call has its full effects, so one chain can store several
  // held actions, and combining the verdicts is left to the caller.
  for (const Address& prefix : parsed->role_prefixes()) {
    const std::string text = prefix.render();
    auto v = verify_action(text, action, context, std::nullopt, resource);
    if (v) {
      verdicts.push_back(std::move(*v));
    } else {
      // The failed role keeps its place in the list, so a caller sees a refusal there rather than
      // a shorter chain.
      verdicts.push_back(blocked(action, text,
                                 quoted_action(action) + "blocked at ancestor '" + text +
                                     "' — verification error (fail-closed)",
                                 {{"failure", "chain_verification_error"}}));
    }
  }
  return verdicts;
}

}  // namespace quorvel::governance

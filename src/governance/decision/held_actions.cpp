/*
 * Settles actions that were held for approval and keeps the engine's list of audit anchors. A
 * decision replaces a Pending state through the store in one conditional step; an approved action
 * is then run by a separate retry, which sends the stored request through verify_action again. The
 * anchor methods share one in-memory vector: recording takes the exclusive lock, while reading,
 * snapshots and verification take the shared one.
 */
#include "governance/decision/held_actions.hpp"

#include <mutex>

#include "governance/engine/engine_state.hpp"
#include "ovex/identifiers.hpp"

namespace quorvel::governance {

namespace {

VirnError invalid_action(std::string reason) { return VirnError(VirnError::InvalidAction{std::move(reason)}); }
VirnError not_found(std::uint64_t id) {
  return VirnError(StoreError(StoreError::NotFound{"held action " + std::to_string(id)}));
}

// Returns a view into the caller's text, empty when there is nothing but whitespace. For " ops \n"
// the first kept index is 1 and the last is 3, giving length 3 and "ops".
std::string_view trim_spaces(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
}

// Shared by approval and rejection: the replacement happens only if the state is still Pending.
Result<void, VirnError> decide_held(HeldActionStore& store, std::uint64_t id, std::string_view verb, ApprovalState next) {
  // The store returns the state it found before the call. Pending therefore means the replacement
  // took effect; anything else means nothing was changed and the error names that state.
  QV_TRY_ASSIGN(ApprovalState found, store.replace_pending_held_action_state(id, std::move(next)));
  if (!std::holds_alternative<ApprovalState::Pending>(found.state)) {
    return Err(invalid_action("cannot " + std::string(verb) + " held action " + std::to_string(id) + ": state is " +
                              diagnostic(found) + ", expected Pending"));
  }
  return {};
}

}  // namespace

Result<void, VirnError> GovernanceEngine::approve_held_action(std::uint64_t action_id,
                                                              std::string_view approver) const {
  // Runs on the identifier as given, before the lock and before trimming, so a refused approver
  // never reaches the store.
  if (auto valid = ovex::validate_principal_identifier(approver); !valid) {
    return Err(invalid_action("cannot approve held action " + std::to_string(action_id) + ": approver " +
                              std::string(valid.error()) + " (anonymous approval is blocked)"));
  }
  std::shared_lock lock(state_->mutex);
  ApprovalState approved{ApprovalState::Approved{std::string(trim_spaces(approver)), state_->clock()}};
  return decide_held(*state_->held_actions, action_id, "approve", std::move(approved));
}

Result<void, VirnError> GovernanceEngine::reject_held_action(std::uint64_t action_id, std::string_view rejector,
                                                             std::string_view reason) const {
  std::shared_lock lock(state_->mutex);
  ApprovalState rejected{ApprovalState::Rejected{std::string(rejector), state_->clock(), std::string(reason)}};
  return decide_held(*state_->held_actions, action_id, "reject", std::move(rejected));
}

Result<GovernanceVerdict, VirnError> GovernanceEngine::retry_held_action(std::uint64_t action_id) const {
  // Copied out so that the lock is released before verify_action, which takes the read lock
  // itself.
  HeldAction held;
  {
    std::shared_lock lock(state_->mutex);
    QV_TRY_ASSIGN(std::optional<HeldAction> found, state_->held_actions->get_held_action(action_id));
    if (!found) return Err(not_found(action_id));
    held = std::move(*found);
  }
  if (!std::holds_alternative<ApprovalState::Approved>(held.state.state)) {
    return Err(invalid_action("cannot retry held action " + std::to_string(action_id) + ": state is " +
                              diagnostic(held.state) + ", expected Approved"));
  }
  // A view into held, which must stay alive until verify_action returns.
  std::optional<std::string_view> resource;
  if (held.data_source) resource = *held.data_source;
  // Approval does not fix the outcome: the stored role, action and context are evaluated afresh
  // against the present rules, and the caller must look at the zone of the new verdict.
  return verify_action(held.role_address, held.action, held.context, std::nullopt, resource);
}

Result<std::vector<HeldAction>, VirnError> GovernanceEngine::list_held_actions(bool pending_only) const {
  std::shared_lock lock(state_->mutex);
  QV_TRY_ASSIGN(std::vector<HeldAction> actions, state_->held_actions->list_held_actions(pending_only));
  return actions;
}

Result<CanonicalAnchorEntry, AnchorInputError> GovernanceEngine::record_audit_anchor(AnchorInput input) {
  // Hashing precedes the exclusive lock, so an input whose form cannot be built appends nothing
  // and readers wait only for the push.
  QV_TRY_ASSIGN(CanonicalAnchorEntry anchor, canonical_anchor("engine.record_audit_anchor", std::move(input)));
  std::unique_lock lock(state_->mutex);
  state_->anchors.push_back(anchor);
  return anchor;
}

std::vector<CanonicalAnchorEntry> GovernanceEngine::iter_audit_anchors() const {
  std::shared_lock lock(state_->mutex);
  // Returns a copy, which the caller can walk after the lock is gone; later anchors do not appear
  // in it.
  return state_->anchors;
}

EnvelopeSnapshot GovernanceEngine::envelope_snapshot(std::string_view envelope_id) const {
  std::shared_lock lock(state_->mutex);
  EnvelopeSnapshot out;
  out.envelope_id = std::string(envelope_id);
  out.snapshot_taken_at = state_->clock();
  for (const CanonicalAnchorEntry& a : state_->anchors) {
    // Keeps chain order but may leave gaps. If three anchors belong to e1, e2 and e1, the snapshot
    // of e1 holds the first and third, and the third still links to the omitted second, so
    // verify_anchor_chain on the snapshot would report a previous_hash mismatch.
    if (a.input.envelope_id == envelope_id) out.anchors.push_back(a);
  }
  return out;
}

AnchorChainVerification GovernanceEngine::verify_audit_chain() const {
  std::shared_lock lock(state_->mutex);
  // The lock covers the whole walk, so new anchors wait until verification ends.
  return verify_anchor_chain(state_->anchors, state_->clock());
}

// None for an empty chain, where the caller links to kGenesisPreviousHash instead. Reading this
// hash and recording the next anchor are separate lock holds, so concurrent recorders must
// serialise the pair themselves or two anchors will name the same predecessor.
std::optional<std::string> GovernanceEngine::last_audit_anchor_hash() const {
  std::shared_lock lock(state_->mutex);
  if (state_->anchors.empty()) return std::nullopt;
  return state_->anchors.back().hash;
}

std::size_t GovernanceEngine::audit_anchor_count() const {
  std::shared_lock lock(state_->mutex);
  return state_->anchors.size();
}

}  // namespace quorvel::governance

/*
 * Holds ingests in memory until a named principal confirms them. Staging checks the clearance,
 * takes a governance verdict that must be held, files a pending action and keeps the request with
 * that action's id. Confirming uses that id to approve the action, then moves the ingest from the
 * staged map to the entry list. The index maps an ingest id to its position in that list, which
 * stays valid because entries are only appended.
 */
#include "tools/distill/confirm_ledger.hpp"

#include <chrono>

#include "common/uuid.hpp"
#include "common/white_space.hpp"
#include "ovex/identifiers.hpp"

namespace quorvel::tools::distill {

namespace {

common::time::UtcDateTime now() { return common::time::UtcDateTime::from_system(std::chrono::system_clock::now()); }

}  // namespace

bool clearance_satisfied(const ClearanceEvaluation& e) noexcept {
  // The stricter of the two levels rules: a Public chunk level under a TopSecret subtree still
  // needs TopSecret.
  const ClassificationLevel required = std::max(e.sensitivity.level, e.subtree_classification);
  if (e.who < required) return false;
  // The evaluation carries no compartments held by the requester, so at Secret or above a named
  // compartment refuses even a TopSecret requester.
  if (required >= ClassificationLevel::Secret && !e.sensitivity.compartments.empty()) return false;
  return true;
}

Result<std::string, DistillError> checked_principal(std::string_view principal) {
  // The identifier is validated as given; trimming applies only to the accepted text that is
  // returned.
  if (auto refused = ovex::validate_principal_identifier(principal); !refused) {
    return Err(DistillError(DistillError::LedgerPrincipalRefused{std::string(refused.error())}));
  }
  return std::string(common::trim_white_space(principal));
}

governance::GovernanceVerdict unconstrained_decision(std::string_view action, std::string_view role_address) {
  governance::ConstraintEnvelope envelope;
  envelope.envelope_id = common::uuid_v4();
  envelope.version = "unconstrained";
  envelope.issuer = "virn-governance";
  envelope.context = "unconstrained snapshot";
  envelope.issued_at = now();
  return governance::evaluate_against_envelope(action, role_address, envelope, {}, std::nullopt, std::nullopt);
}

ConfirmLedger::ConfirmLedger(governance::Address role_address, ActionDecision decide)
    : role_address_(std::move(role_address)), role_text_(role_address_.render()), decide_(std::move(decide)) {}

boost::asio::awaitable<Result<governance::GovernanceVerdict, DistillError>> ConfirmLedger::stage(
    StageRequest request) {
  if (!clearance_satisfied(request.evaluated)) co_return Err(DistillError(DistillError::LedgerClearanceRefused{}));
  governance::GovernanceVerdict verdict = decide_(kIngestConfirmAction, role_text_);
  // The zone is tested before anything is filed, so a decision function answering another zone
  // leaves the queue and the staged map unchanged.
  if (verdict.zone != governance::GradientZone::Held) {
    co_return Err(DistillError::governance(
        "durable ingest write for action '" + std::string(kIngestConfirmAction) + "' resolved to zone '" +
        std::string(governance::zone_text(verdict.zone)) +
        "', expected 'held' \xE2\x80\x94 the confirm-ledger is the sole no-bypass gate; refusing fail-closed "
        "(register the action on NEVER_DELEGATED_ACTIONS)"));
  }
  governance::HeldAction held;
  held.role_address = role_text_;
  held.action = std::string(kIngestConfirmAction);
  held.original_verdict = verdict;
  held.state = governance::ApprovalState{governance::ApprovalState::Pending{}};
  held.created_at = now();
  // Filed before the ledger mutex is taken, which keeps the two locks in their documented order;
  // the returned id is what a later confirm approves.
  auto id = hold_queue_.insert_held_action(std::move(held));
  if (!id) co_return Err(DistillError::governance("hold-queue store failed: " + id.error().message()));
  {
    std::lock_guard lock(mutex_);
    // The key is copied out first because the request, which holds the id, is moved into the value
    // in the same call.
    std::string key = request.ingest_id;
    staged_.insert_or_assign(std::move(key), StagedIngest{std::move(request), *id});
  }
  co_return verdict;
}

boost::asio::awaitable<Result<LedgerEntry, DistillError>> ConfirmLedger::confirm(std::string ingest_id,
                                                                                 std::string confirmed_by) {
  auto checked = checked_principal(confirmed_by);
  if (!checked) co_return Err(std::move(checked).error());
  std::string principal = std::move(*checked);
  // Held from the lookup to the erase, so two concurrent confirms of one id cannot both append:
  // the second finds the first one's entry. The body has no suspension point while it is locked.
  std::lock_guard lock(mutex_);
  // Looked up before the staged map, so an ingest staged again after its confirm still answers
  // with the first entry.
  if (auto found = index_.find(ingest_id); found != index_.end()) co_return entries_[found->second];
  auto staged = staged_.find(ingest_id);
  if (staged == staged_.end()) co_return Err(DistillError::unknown_ingest(std::move(ingest_id)));
  const ClearanceEvaluation& evaluated = staged->second.request.evaluated;
  if (!clearance_satisfied(evaluated)) co_return Err(DistillError(DistillError::LedgerClearanceRefused{}));
  auto resolved = hold_queue_.set_held_action_state(
      staged->second.held_action_id,
      governance::ApprovalState{governance::ApprovalState::Approved{principal, now()}});
  // Nothing in the ledger has changed yet, so returning here lets the same ingest be confirmed
  // again.
  if (!resolved) co_return Err(DistillError::governance("hold-queue drain failed: " + resolved.error().message()));
  // Copies the evaluation, which is a reference into the staged record, before that record is
  // erased below.
  LedgerEntry entry{ingest_id, std::move(principal), evaluated, LedgerDisposition::Confirmed,
                    governance::GradientZone::Held};
  // Must precede the append: with two entries the size is 2, which is the position the new entry
  // takes.
  index_.insert_or_assign(ingest_id, entries_.size());
  entries_.push_back(entry);
  staged_.erase(staged);
  co_return entry;
}

std::size_t ConfirmLedger::entry_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::optional<LedgerEntry> ConfirmLedger::entry(std::string_view ingest_id) const {
  std::lock_guard lock(mutex_);
  auto found = index_.find(ingest_id);
  if (found == index_.end()) return std::nullopt;
  // Returned by value because a later append may reallocate the vector once the lock is released.
  return entries_[found->second];
}

}  // namespace quorvel::tools::distill

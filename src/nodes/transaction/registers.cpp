/*
 * Turns the status enums of the transaction family into their lower-case words, builds saga step
 * keys, computes deadlines and owns the process-wide registers. The text functions are pure and
 * return views of string literals, which stay valid for the life of the process. Each register
 * accessor creates its map on the first call and returns the same one afterwards, so nodes that
 * share no pointer still see the same records.
 */
#include "nodes/transaction/registers.hpp"

#include <limits>

namespace quorvel::nodes::transaction {

std::string_view saga_status_text(SagaRunStatus status) noexcept {
  switch (status) {
    case SagaRunStatus::Pending: return "pending";
    case SagaRunStatus::Executing: return "executing";
    case SagaRunStatus::Compensating: return "compensating";
    case SagaRunStatus::Completed: return "completed";
    case SagaRunStatus::Failed: return "failed";
    case SagaRunStatus::Aborted: return "aborted";
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so a
  // compiler can warn when a new one is left out.
  return "pending";
}

std::string_view two_phase_status_text(TwoPhaseStatus status) noexcept {
  switch (status) {
    case TwoPhaseStatus::Preparing: return "preparing";
    case TwoPhaseStatus::Prepared: return "prepared";
    case TwoPhaseStatus::Committing: return "committing";
    case TwoPhaseStatus::Committed: return "committed";
    case TwoPhaseStatus::Aborting: return "aborting";
    case TwoPhaseStatus::Aborted: return "aborted";
  }
  return "preparing";
}

std::string_view vote_text(ParticipantVote vote) noexcept {
  switch (vote) {
    case ParticipantVote::Yes: return "yes";
    case ParticipantVote::No: return "no";
    case ParticipantVote::Timeout: return "timeout";
  }
  return "timeout";
}

std::string_view context_status_text(ContextStatus status) noexcept {
  switch (status) {
    case ContextStatus::Active: return "active";
    case ContextStatus::Committed: return "committed";
    case ContextStatus::RolledBack: return "rolled_back";
    case ContextStatus::TimedOut: return "timed_out";
  }
  return "active";
}

std::string saga_step_key(std::string_view saga_id, std::string_view step_id) {
  // The pair ("ab", "c") gives "2:ab:c".
  std::string key = std::to_string(saga_id.size());
  key.reserve(key.size() + saga_id.size() + step_id.size() + 2);
  key += ':';
  key += saga_id;
  key += ':';
  key += step_id;
  return key;
}

std::uint64_t deadline_after(std::uint64_t created_at, std::int64_t timeout_seconds) noexcept {
  // Clamped before the cast, since -1 would otherwise become the largest unsigned value.
  const std::uint64_t timeout = timeout_seconds < 0 ? 0 : static_cast<std::uint64_t>(timeout_seconds);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Compares with the room left above `created_at`, because the sum itself could wrap before it
  // was tested.
  return timeout > kMax - created_at ? kMax : created_at + timeout;
}

// Leaked on purpose: nodes may still run while static destructors do.
ShardedRegister<SagaRecord>& saga_register() {
  // The language guarantees that a local static is initialised once, even when threads race to the
  // first call.
  static auto* r = new ShardedRegister<SagaRecord>();
  return *r;
}
ShardedRegister<SagaStepRecord>& saga_step_register() {
  static auto* r = new ShardedRegister<SagaStepRecord>();
  return *r;
}
ShardedRegister<TwoPhaseRecord>& two_phase_register() {
  static auto* r = new ShardedRegister<TwoPhaseRecord>();
  return *r;
}
ShardedRegister<DistributedTransactionRecord>& distributed_transaction_register() {
  static auto* r = new ShardedRegister<DistributedTransactionRecord>();
  return *r;
}
ShardedRegister<TransactionContextRecord>& transaction_context_register() {
  static auto* r = new ShardedRegister<TransactionContextRecord>();
  return *r;
}

}  // namespace quorvel::nodes::transaction

// The process-wide registers of the transaction family: sagas, saga steps,
// two-phase commits, distributed transactions and transaction contexts.
// Each is created on first use, shared by every node of every registry in
// the process, and only grows: records are never removed (a long-lived
// process that opens many transactions keeps them all).
//
// Thread safety: a register is a common::async::ShardedMap; every operation
// locks one shard for the length of one callback and the callbacks never
// wait, so no lock is held across a suspension point; `for_each` locks one
// shard at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/async/sharded_map.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::transaction {

// A register: a common::async::ShardedMap of records by id.
template <class Record>
using ShardedRegister = common::async::ShardedMap<Record>;

// ---- sagas ---------------------------------------------------------------

enum class SagaRunStatus : std::uint8_t { Pending, Executing, Compensating, Completed, Failed, Aborted };
std::string_view saga_status_text(SagaRunStatus status) noexcept;

struct SagaStepConfig {
  std::string step_id;
  core::Value action;             // an empty object when the configuration has none
  core::Value compensate_action;  // likewise
};

struct SagaRecord {
  std::string saga_id;
  std::vector<SagaStepConfig> steps;
  std::vector<std::string> completed_steps;  // in reported order, without repeats
  std::vector<core::Value> compensation_results;
  std::optional<std::string> failed_step;
  SagaRunStatus status = SagaRunStatus::Executing;
};

enum class SagaStepRecordStatus : std::uint8_t { Completed = 1, Failed = 2, Compensated = 3 };

struct SagaStepRecord {
  std::string step_id;
  std::string saga_id;
  core::Value compensate_action;
  std::optional<core::Value> result;
  std::uint64_t execution_time_ms = 0;
  SagaStepRecordStatus status = SagaStepRecordStatus::Completed;
};

// The step register's key of (saga id, step id). The saga id is length-
// prefixed, so no two distinct pairs share a key even when the ids hold
// ":" (a plain "saga:step" would let "a:b" + "c" meet "a" + "b:c").
std::string saga_step_key(std::string_view saga_id, std::string_view step_id);

// ---- two-phase commit ----------------------------------------------------

enum class TwoPhaseStatus : std::uint8_t { Preparing, Prepared, Committing, Committed, Aborting, Aborted };
std::string_view two_phase_status_text(TwoPhaseStatus status) noexcept;

enum class ParticipantVote : std::uint8_t { Yes, No, Timeout };
std::string_view vote_text(ParticipantVote vote) noexcept;

struct TwoPhaseRecord {
  std::string transaction_id;
  std::optional<std::string> commit_outcome;  // "commit" or "abort" once decided
  std::map<std::string, std::optional<ParticipantVote>, std::less<>> votes;
  TwoPhaseStatus status = TwoPhaseStatus::Preparing;
  // Kept with the transaction; no operation acts on it.
  std::int64_t prepare_timeout_seconds = 30;
};

// ---- distributed transactions and contexts -------------------------------

struct DistributedTransactionRecord {
  std::string id;
  std::string transaction_type;  // "saga" or "2pc"
  std::string status;            // "active", "committed" or "rolled_back"
  std::vector<std::string> resources;
  std::uint64_t created_at = 0;
  std::uint64_t deadline = 0;
};

enum class ContextStatus : std::uint8_t { Active, Committed, RolledBack, TimedOut };
std::string_view context_status_text(ContextStatus status) noexcept;

struct TransactionContextRecord {
  std::string id;
  std::vector<std::string> participants;  // in order of first addition, without repeats
  core::Value metadata;
  std::uint64_t created_at = 0;
  std::uint64_t deadline = 0;
  ContextStatus status = ContextStatus::Active;
};

// `created_at + timeout`, a negative timeout counting as 0 and the sum
// saturating at the largest instant, so a huge timeout never wraps into the past.
std::uint64_t deadline_after(std::uint64_t created_at, std::int64_t timeout_seconds) noexcept;

// The registers, each created on first use and never destroyed.
ShardedRegister<SagaRecord>& saga_register();
ShardedRegister<SagaStepRecord>& saga_step_register();
ShardedRegister<TwoPhaseRecord>& two_phase_register();
ShardedRegister<DistributedTransactionRecord>& distributed_transaction_register();
ShardedRegister<TransactionContextRecord>& transaction_context_register();

}  // namespace quorvel::nodes::transaction

// The process-wide registers of the transaction family: sagas, saga steps,
// two-phase commits, distributed transactions and transaction contexts.
// Each is created on first use, shared by every node of every registry in
// the process, and only grows: records are never removed (a long-lived
// process that opens many transactions keeps them all).
//
// Thread safety: a register is split into shards, each a map behind its own
// reader-writer lock. Every operation locks one shard for the length of one
// callback and the callbacks never wait, so no lock is held across a
// suspension point; `for_each` locks one shard at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/value/value.hpp"

namespace quorvel::nodes::transaction {

template <class Record>
class ShardedRegister {
 public:
  static constexpr std::size_t kShards = 64;

  // `read(key, f)`: f(const Record*) under the shard's reader lock; the
  // pointer is null when the key is absent.
  template <class F>
  decltype(auto) read(std::string_view key, F&& f) const {
    const Shard& s = shard_for(key);
    std::shared_lock lock(s.mu);
    const auto it = s.map.find(key);
    return std::forward<F>(f)(it == s.map.end() ? static_cast<const Record*>(nullptr) : &it->second);
  }

  // `update(key, f)`: f(Record*) under the shard's writer lock; null when absent.
  template <class F>
  decltype(auto) update(std::string_view key, F&& f) {
    Shard& s = shard_for(key);
    std::unique_lock lock(s.mu);
    const auto it = s.map.find(key);
    return std::forward<F>(f)(it == s.map.end() ? static_cast<Record*>(nullptr) : &it->second);
  }

  // Stores `record` under `key`, giving back the record it replaced.
  std::optional<Record> insert(std::string key, Record record) {
    Shard& s = shard_for(key);
    std::optional<Record> old;
    std::unique_lock lock(s.mu);
    auto [it, inserted] = s.map.try_emplace(std::move(key), std::move(record));
    if (!inserted) {
      old = std::move(it->second);
      it->second = std::move(record);
    }
    return old;
  }

  bool contains(std::string_view key) const {
    return read(key, [](const Record* r) { return r != nullptr; });
  }

  // f(const Record&) for every record, one shard's reader lock at a time.
  template <class F>
  void for_each(F&& f) const {
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mu);
      for (const auto& [key, record] : s.map) f(record);
    }
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  struct alignas(64) Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<std::string, Record, Hash, std::equal_to<>> map;
  };

  const Shard& shard_for(std::string_view key) const { return shards_[Hash{}(key) % kShards]; }
  Shard& shard_for(std::string_view key) { return shards_[Hash{}(key) % kShards]; }

  std::array<Shard, kShards> shards_;
};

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

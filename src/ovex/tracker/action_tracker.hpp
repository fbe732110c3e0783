// ActionTracker: the evidence recorder of one agent. Each reported action
// becomes an Ed25519-signed evidence record, kept among the latest 10000
// (the oldest evicted with a warning on "ovex::ovex"), appended to a
// knowledge ledger, and its resource use added to running totals that
// check_resource_limits compares with a ResourceLimits.
//
//   auto tracker = *ActionTracker::create("agent-7", keys);   // its own 10000-entry ledger
//   auto r = tracker->record_action(ActionType::LlmCall, details, {}, {.tokens_used = 120, .duration_ms = 1500});
//   tracker->check_resource_limits(limits);   // "resource limit exceeded: llm_calls (limit: 0, used: 1)"
//
// Totals: tokens, API calls, execution seconds (duration rounded up to
// whole seconds: 1 ms counts 1 s, 1500 ms 2 s), tool calls for ToolCall,
// LLM calls for LlmCall; each saturates at 2^64-1 instead of wrapping.
// Limits are checked in the order llm_calls, tool_calls, total_tokens,
// execution_secs; a total equal to its limit passes.
//
// An action whose ledger append fails is still counted in the totals (its
// resources were spent; leaving them out would let an agent pass its
// limits by making the ledger fail) and the append error is returned; the
// record stays in the list.
//
// Thread safety: any thread. The record list and the totals have separate
// mutexes, never held together; the ledger is appended between them, so
// concurrent calls may reach list and ledger in different orders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ovex/error.hpp"
#include "ovex/keys.hpp"
#include "ovex/ledger/ledger.hpp"
#include "ovex/records/audit.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::ovex::tracker {

inline constexpr std::string_view kTrackerTarget = "ovex::ovex";
inline constexpr std::size_t kRecordLimit = 10'000;

// An evidence record as the tracker keeps it: the signed members and
// their signature.
struct TrackedRecord {
  records::EvidenceRecord evidence;
  Signature signature;
};

// The record's JSON as the ledger stores it: record_id, agent_id,
// action_type (variant name), action_details, outcome, resource_consumed,
// timestamp (ending in "Z"), signature (128 hex digits), parent_record_id.
canonical::JsonValue tracked_record_json(const TrackedRecord& record);

struct ResourceTotals {
  std::uint64_t total_tokens = 0;
  std::uint64_t api_calls = 0;
  std::uint64_t tool_calls = 0;
  std::uint64_t llm_calls = 0;
  std::uint64_t execution_secs = 0;
  friend bool operator==(const ResourceTotals&, const ResourceTotals&) = default;
};

struct ActionTrackerOptions {
  // Where records are appended; a new InMemoryLedger of 10000 entries
  // when null.
  std::shared_ptr<ledger::KnowledgeLedger> ledger;
  // Stamps records (and the default ledger's entries); the system clock
  // when null. Must outlive the tracker.
  const common::async::Clock* clock = nullptr;
};

class ActionTracker {
 public:
  using Options = ActionTrackerOptions;

  // "agent ID must not be empty" for an empty id.
  static Result<std::shared_ptr<ActionTracker>, std::string> create(std::string agent_id, KeyPair keys,
                                                                    Options options = {});

  // The signed record, or the signing payload's error, or the ledger's
  // (the record then kept and its use counted, see above).
  Result<TrackedRecord, OvexError> record_action(ActionType type, canonical::JsonValue details,
                                                 records::ActionOutcome outcome,
                                                 records::ResourceConsumption consumed);
  Result<void, OvexError> check_resource_limits(const records::ResourceLimits& limits) const;
  std::size_t record_count() const;

  ResourceTotals totals() const;
  std::vector<TrackedRecord> records() const;
  const std::string& agent_id() const noexcept { return agent_id_; }
  const std::shared_ptr<ledger::KnowledgeLedger>& ledger() const noexcept { return ledger_; }

  ActionTracker(std::string agent_id, KeyPair keys, Options options);

 private:
  void add_to_totals(ActionType type, const records::ResourceConsumption& consumed);

  const std::string agent_id_;
  const KeyPair keys_;
  const common::async::Clock& clock_;
  std::shared_ptr<ledger::KnowledgeLedger> ledger_;
  mutable std::mutex records_mu_;
  std::deque<TrackedRecord> records_;
  mutable std::mutex totals_mu_;
  ResourceTotals totals_;
};

}  // namespace quorvel::ovex::tracker

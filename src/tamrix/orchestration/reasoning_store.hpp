// Orchestration decisions (how an objective was decomposed, an agent
// designed, a plan recomposed, context injected, an escalation answered)
// recorded with their rationale, alternatives and confidence in an
// append-only store shared by handle.
//
//   auto store = std::make_shared<ReasoningStore>();
//   emit(*store, OrchestrationDecision{Decomposition{3}}, "why", {}, 12000, "fetch").confidence_bps  // 10000
//   store->summary()[0]   // "Decomposition: split objective into 3 subtasks"
//
// Thread safety: the store is behind a reader-writer lock; readers copy
// under it, emit appends under it. The id and time are taken before the
// lock, so store order is append order, not always timestamp order.
#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "common/time/utc_date_time.hpp"

namespace quorvel::tamrix::orchestration {

struct Decomposition {
  std::uint64_t subtask_count = 0;
};
struct Design {
  std::string subtask_description;
  bool is_novel = false;
};
struct Recomposition {
  std::string strategy;
  std::uint64_t action_count = 0;
};
struct ContextInjection {
  std::string method;
  std::uint64_t selected_key_count = 0;
};
struct Escalation {
  std::string action;
};
using OrchestrationDecision = std::variant<Decomposition, Design, Recomposition, ContextInjection, Escalation>;

// "Decomposition: split objective into 3 subtasks", "Design: novel
// agent-spec for \"x\"", "Recomposition: chose Replace strategy (2
// actions)", "ContextInjection: Semantic selected 4 keys", "Escalation:
// action=Retry".
std::string display_text(const OrchestrationDecision& d);

inline constexpr std::uint16_t kMaxConfidenceBps = 10000;

struct ReasoningRecord {
  std::string id;        // random version 4, 36 characters
  std::string decision;  // display_text(value)
  OrchestrationDecision value;
  std::string rationale;
  std::vector<std::string> alternatives;
  std::uint16_t confidence_bps = 0;  // at most kMaxConfidenceBps
  std::optional<std::string> node_id;
  common::time::UtcDateTime timestamp;
};

class ReasoningStore {
 public:
  void append(ReasoningRecord record);
  std::vector<ReasoningRecord> records() const;
  // Records whose node id equals `node_id` byte for byte.
  std::vector<ReasoningRecord> records_for_node(std::string_view node_id) const;
  std::size_t size() const;
  std::vector<std::string> summary() const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<ReasoningRecord> records_;
};

// Builds a record (fresh id, now, the confidence capped at 10000) and
// appends a copy to `store`; gives the record. Never fails.
ReasoningRecord emit(ReasoningStore& store, const OrchestrationDecision& decision, std::string rationale,
                     std::vector<std::string> alternatives, std::uint16_t confidence_bps,
                     std::optional<std::string> node_id);

}  // namespace quorvel::tamrix::orchestration

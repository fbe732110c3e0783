/*
 * Keeps orchestration decisions in memory and renders them as one-line texts. Records normally
 * enter through emit, which builds a complete record and passes a copy to append; the queries then
 * return copies made under a shared lock, so results stay valid while other threads append.
 */
#include "tamrix/orchestration/reasoning_store.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "common/uuid.hpp"

namespace quorvel::tamrix::orchestration {

std::string display_text(const OrchestrationDecision& d) {
  // One overload per variant alternative and no catch-all, so adding a decision kind without its
  // text fails to compile.
  struct Text {
    std::string operator()(const Decomposition& x) const {
      return "Decomposition: split objective into " + std::to_string(x.subtask_count) + " subtasks";
    }
    std::string operator()(const Design& x) const {
      return std::string("Design: ") + (x.is_novel ? "novel" : "matched") + " agent-spec for \"" +
             x.subtask_description + "\"";
    }
    std::string operator()(const Recomposition& x) const {
      return "Recomposition: chose " + x.strategy + " strategy (" + std::to_string(x.action_count) + " actions)";
    }
    std::string operator()(const ContextInjection& x) const {
      return "ContextInjection: " + x.method + " selected " + std::to_string(x.selected_key_count) + " keys";
    }
    std::string operator()(const Escalation& x) const { return "Escalation: action=" + x.action; }
  };
  return std::visit(Text{}, d);
}

void ReasoningStore::append(ReasoningRecord record) {
  // Needs the exclusive lock because push_back may reallocate the vector while readers iterate
  // over it.
  std::unique_lock lock(mutex_);
  records_.push_back(std::move(record));
}

std::vector<ReasoningRecord> ReasoningStore::records() const {
  std::shared_lock lock(mutex_);
  return records_;
}

std::vector<ReasoningRecord> ReasoningStore::records_for_node(std::string_view node_id) const {
  std::vector<ReasoningRecord> out;
  std::shared_lock lock(mutex_);
  for (const ReasoningRecord& r : records_) {
    // Records without a node id never match, not even when `node_id` is empty.
    if (r.node_id && *r.node_id == node_id) out.push_back(r);
  }
  return out;
}

std::size_t ReasoningStore::size() const {
  std::shared_lock lock(mutex_);
  return records_.size();
}

std::vector<std::string> ReasoningStore::summary() const {
  std::vector<std::string> out;
  std::shared_lock lock(mutex_);
  out.reserve(records_.size());
  // The text is rendered again from `value`; the stored `decision` string is not consulted.
  for (const ReasoningRecord& r : records_) out.push_back(display_text(r.value));
  return out;
}

ReasoningRecord emit(ReasoningStore& store, const OrchestrationDecision& decision, std::string rationale,
                     std::vector<std::string> alternatives, std::uint16_t confidence_bps,
                     std::optional<std::string> node_id) {
  // Members are filled by position, so this order must follow ReasoningRecord's declaration;
  // swapping the adjacent strings would still compile. The confidence is capped, not rejected:
  // 12000 becomes 10000.
  ReasoningRecord record{common::uuid_v4(),
                         display_text(decision),
                         decision,
                         std::move(rationale),
                         std::move(alternatives),
                         std::min(confidence_bps, kMaxConfidenceBps),
                         std::move(node_id),
                         common::time::UtcDateTime::from_system(std::chrono::system_clock::now())};
  // Passes a copy, since the record is still needed as the return value.
  store.append(record);
  return record;
}

}  // namespace quorvel::tamrix::orchestration

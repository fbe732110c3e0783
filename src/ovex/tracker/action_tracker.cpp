/*
 * Turns each reported action into a signed record and running totals. record_action fills and
 * signs the record with no lock held, then puts it in the bounded list, appends it to the ledger
 * and adds to the totals, in that order. Limits are not enforced while recording:
 * check_resource_limits compares the totals only when a caller asks. Callers of records and totals
 * get copies, which later actions do not change.
 */
#include "ovex/tracker/action_tracker.hpp"

#include <limits>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"

namespace quorvel::ovex::tracker {

namespace {

using canonical::JsonValue;

// Compares n with the room left, since adding first could already wrap: with 5 left, adding 10
// gives the maximum.
void saturating_add(std::uint64_t& total, std::uint64_t n) noexcept {
  total = n > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max() : total + n;
}

}  // namespace

JsonValue tracked_record_json(const TrackedRecord& r) {
  const auto& e = r.evidence;
  JsonValue::Object m;
  m.emplace("record_id", e.record_id);
  m.emplace("agent_id", e.agent_id);
  m.emplace("action_type", variant_name(e.action_type));
  m.emplace("action_details", e.action_details);
  m.emplace("outcome", records::to_value(e.outcome));
  m.emplace("resource_consumed", records::to_value(e.resource_consumed));
  m.emplace("timestamp", e.timestamp.to_rfc3339());
  m.emplace("signature", r.signature.to_hex());
  m.emplace("parent_record_id", e.parent_record_id ? JsonValue(*e.parent_record_id) : JsonValue());
  return JsonValue(std::move(m));
}

// clock_ is a reference, so a null clock has to be replaced here. The empty-id check is in create,
// not in this constructor, which is public so that make_shared can call it.
ActionTracker::ActionTracker(std::string agent_id, KeyPair keys, Options options)
    : agent_id_(std::move(agent_id)),
      keys_(std::move(keys)),
      clock_(options.clock ? *options.clock : common::async::system_clock()),
      ledger_(options.ledger ? std::move(options.ledger)
                             : std::make_shared<ledger::InMemoryLedger>(
                                   ledger::InMemoryLedger::Options{kRecordLimit, options.clock})) {}

Result<std::shared_ptr<ActionTracker>, std::string> ActionTracker::create(std::string agent_id, KeyPair keys,
                                                                          Options options) {
  if (agent_id.empty()) return Err(std::string("agent ID must not be empty"));
  return std::make_shared<ActionTracker>(std::move(agent_id), std::move(keys), std::move(options));
}

Result<TrackedRecord, OvexError> ActionTracker::record_action(ActionType type, JsonValue details,
                                                              records::ActionOutcome outcome,
                                                              records::ResourceConsumption consumed) {
  TrackedRecord record;
  auto& e = record.evidence;
  e.record_id = common::uuid_v4();
  e.timestamp = records::UtcDateTime::from_system(clock_.system_now());
  e.agent_id = agent_id_;
  e.action_type = type;
  e.action_details = std::move(details);
  e.outcome = std::move(outcome);
  e.resource_consumed = consumed;
  // Evidence fields set after this point would not be in the signed payload. A failure here or in
  // signing leaves list, ledger and totals untouched.
  QV_TRY_ASSIGN(auto payload, e.signing_payload());
  QV_TRY_ASSIGN(record.signature, keys_.sign(payload));
  {
    std::lock_guard lock(records_mu_);
    if (records_.size() >= kRecordLimit) {
      // The id is moved out before pop_front destroys its record, for use in the warning.
      std::string evicted = std::move(records_.front().evidence.record_id);
      records_.pop_front();
      common::log::warn(kTrackerTarget, "OVEX tracker records exceeded retention limit, evicted oldest record",
                        {{"max", std::to_string(kRecordLimit)}, {"evicted_record_id", std::move(evicted)}});
    }
    records_.push_back(record);
  }
  auto appended = ledger_->append(records::LedgerContent{records::LedgerContent::Evidence{tracked_record_json(record)}});
  // Runs before the append result is tested; returning first would skip the count.
  add_to_totals(type, consumed);
  if (!appended) return Err(std::move(appended).error());
  return record;
}

void ActionTracker::add_to_totals(ActionType type, const records::ResourceConsumption& consumed) {
  std::lock_guard lock(totals_mu_);
  saturating_add(totals_.total_tokens, consumed.tokens_used);
  saturating_add(totals_.api_calls, consumed.api_calls_made);
  // Rounded up per action, not over the sum: two 1 ms actions count 2 s. Adding the remainder
  // separately avoids the overflow that adding 999 first could cause.
  saturating_add(totals_.execution_secs, consumed.duration_ms / 1000 + (consumed.duration_ms % 1000 != 0 ? 1 : 0));
  if (type == ActionType::ToolCall) saturating_add(totals_.tool_calls, 1);
  if (type == ActionType::LlmCall) saturating_add(totals_.llm_calls, 1);
}

Result<void, OvexError> ActionTracker::check_resource_limits(const records::ResourceLimits& limits) const {
  // One snapshot, so all four comparisons see the same moment; only the first exceeded limit is
  // reported.
  const ResourceTotals t = totals();
  const std::tuple<const char*, std::uint64_t, std::uint64_t> checks[] = {
      {"llm_calls", limits.max_llm_calls, t.llm_calls},
      {"tool_calls", limits.max_tool_calls, t.tool_calls},
      {"total_tokens", limits.max_total_tokens, t.total_tokens},
      {"execution_secs", limits.max_execution_secs, t.execution_secs},
  };
  for (const auto& [name, limit, used] : checks) {
    if (used > limit) return Err(OvexError(OvexError::ResourceLimitExceeded{name, limit, used}));
  }
  return {};
}

std::size_t ActionTracker::record_count() const {
  std::lock_guard lock(records_mu_);
  return records_.size();
}

ResourceTotals ActionTracker::totals() const {
  std::lock_guard lock(totals_mu_);
  return totals_;
}

// Copies the whole list, oldest first, under the lock, so record_action waits meanwhile.
std::vector<TrackedRecord> ActionTracker::records() const {
  std::lock_guard lock(records_mu_);
  return {records_.begin(), records_.end()};
}

}  // namespace quorvel::ovex::tracker

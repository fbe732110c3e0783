/*
 * Judges each action under two configurations, returns the production verdict and keeps both for
 * comparison. evaluate maps the action to a capability, runs the gradient twice and appends a
 * record to a ring; report counts the records where the verdict kinds differ and turns the counts
 * into rates and a recommendation. The production configuration and the ring change at run time
 * and have a lock each, while the shadow configuration is const and is read without one. promote
 * copies the shadow over the production and empties the ring.
 */
#include "tamrix/trust/shadow_enforcer.hpp"

#include <algorithm>
#include <utility>

namespace quorvel::tamrix::trust {
namespace {

// One row per action, found by the enumerator's value: a new ShadowAction needs its row at the
// same position, since the lookups do not check the index.
struct ActionRow {
  std::string_view name;
  Capability capability;
};

// In ShadowAction order.
constexpr ActionRow kActions[] = {
    {"llm_call", Capability::LlmCall},         {"tool_call", Capability::ToolCall},
    {"data_access", Capability::DatabaseRead}, {"sub_agent_spawn", Capability::Delegation},
    {"user_interaction", Capability::LlmCall}, {"policy_decision", Capability::LlmCall},
};

// Caps the memory taken at construction: a bound of 10000 starts with room for 1024 records, a
// bound of 100 with room for 100.
constexpr std::size_t kReservedRecords = 1024;

}  // namespace

std::string_view shadow_action_name(ShadowAction action) noexcept {
  return kActions[static_cast<std::size_t>(action)].name;
}

std::optional<ShadowAction> shadow_action_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < std::size(kActions); ++i) {
    // The row's index is the enumerator's value, so the cast back is the inverse of
    // shadow_action_name.
    if (kActions[i].name == name) return static_cast<ShadowAction>(i);
  }
  return std::nullopt;
}

Capability shadow_action_capability(ShadowAction action) noexcept {
  return kActions[static_cast<std::size_t>(action)].capability;
}

std::string_view recommendation_name(ShadowRecommendation r) noexcept {
  switch (r) {
    case ShadowRecommendation::Promote: return "Promote";
    case ShadowRecommendation::Keep: return "Keep";
    case ShadowRecommendation::Revert: return "Revert";
  }
  return {};
}

ShadowReport shadow_report_of(std::uint64_t total, std::uint64_t divergent, std::uint64_t lenient,
                              std::uint64_t stricter) noexcept {
  ShadowReport r;
  r.total_evaluated = total;
  r.divergent_count = divergent;
  // With no records the rates stay 0 and the recommendation keeps its default, Promote; this also
  // avoids dividing by zero.
  if (total == 0) return r;
  const auto n = static_cast<double>(total);
  r.divergence_rate = static_cast<double>(divergent) / n;
  r.lenient_rate = static_cast<double>(lenient) / n;
  r.stricter_rate = static_cast<double>(stricter) / n;
  // Of 20 records, 0 divergent gives Promote, 1 (0.05) to 4 (0.20) give Keep, and 5 (0.25) gives
  // Revert.
  r.recommendation = r.divergence_rate < 0.05    ? ShadowRecommendation::Promote
                     : r.divergence_rate <= 0.20 ? ShadowRecommendation::Keep
                                                 : ShadowRecommendation::Revert;
  return r;
}

ShadowEnforcer::History::History(std::size_t bound) : bound_(bound) {
  slots_.reserve(std::min(bound, kReservedRecords));
}

void ShadowEnforcer::History::append(ShadowRecord record) {
  if (slots_.size() < bound_) {
    // Still growing: the oldest is slot 0 (head_ stays 0 until full).
    slots_.push_back(std::move(record));
    return;
  }
  // With a bound of 3 holding A, B, C, appending D overwrites slot 0 and moves head_ to 1, so
  // for_each reads slots 1, 2, 0: B, C, D. The bound must be at least 1, or the modulo would
  // divide by zero; the enforcer's constructor sees to that.
  slots_[head_] = std::move(record);
  head_ = (head_ + 1) % slots_.size();
}

void ShadowEnforcer::History::clear() noexcept {
  slots_.clear();
  // Without this the refilled vector would be read from the old head_, and append's growing phase
  // relies on slot 0 being the oldest.
  head_ = 0;
}

// history_ is built from the member max_records_, where 0 is already replaced by the default; this
// works because max_records_ is declared before it.
ShadowEnforcer::ShadowEnforcer(VerificationConfig production, VerificationConfig shadow, std::size_t max_records,
                               const common::async::Clock& clock)
    : max_records_(max_records == 0 ? kDefaultMaxRecords : max_records),
      shadow_(shadow),
      clock_(clock),
      production_(production),
      history_(max_records_) {}

boost::asio::awaitable<Verdict> ShadowEnforcer::evaluate(ShadowAction action, TrustLevel level, ResourceUsage used,
                                                         ResourceBudget limits) {
  const Capability capability = shadow_action_capability(action);
  ShadowRecord record;
  record.action = action;
  record.trust_level = level;
  {
    // The guard ends with this block, before the records lock is requested, so evaluate never
    // holds both locks.
    auto guard = co_await production_lock_.read();
    record.production = evaluate_verification_gradient(production_, capability, level, used, limits);
  }
  record.shadow = evaluate_verification_gradient(shadow_, capability, level, used, limits);
  // Only the kinds are compared; verdicts of one kind that differ in other details count as
  // agreement.
  record.divergent = record.production.kind != record.shadow.kind;
  record.timestamp = common::time::UtcDateTime::from_system(clock_.system_now());
  // Copied out before the record is moved into the history.
  Verdict out = record.production;
  {
    auto guard = co_await records_lock_.write();
    history_.append(std::move(record));
  }
  co_return out;
}

boost::asio::awaitable<ShadowReport> ShadowEnforcer::report() {
  std::uint64_t divergent = 0;
  std::uint64_t lenient = 0;
  std::uint64_t stricter = 0;
  std::uint64_t total = 0;
  {
    auto guard = co_await records_lock_.read();
    total = history_.size();
    history_.for_each([&](const ShadowRecord& r) {
      if (!r.divergent) return;
      ++divergent;
      // The order of the kinds is read as severity, a smaller kind being the milder one. Records
      // of equal kind have already returned, so a divergent one raises one of these two counts:
      // production AutoApproved with shadow Flagged is stricter.
      if (r.shadow.kind < r.production.kind) ++lenient;
      if (r.production.kind < r.shadow.kind) ++stricter;
    });
  }
  co_return shadow_report_of(total, divergent, lenient, stricter);
}

boost::asio::awaitable<std::vector<ShadowRecord>> ShadowEnforcer::records() {
  std::vector<ShadowRecord> out;
  // Held until the copies are made, so the list shows the history at one moment; appends wait
  // meanwhile.
  auto guard = co_await records_lock_.read();
  out.reserve(history_.size());
  history_.for_each([&](const ShadowRecord& r) { out.push_back(r); });
  co_return out;
}

boost::asio::awaitable<void> ShadowEnforcer::clear_records() {
  auto guard = co_await records_lock_.write();
  history_.clear();
}

boost::asio::awaitable<void> ShadowEnforcer::promote() {
  // Both guards live to the end of the function, so no evaluate can read the new configuration
  // before the old records are gone. shadow_ stays as it is, which leaves the two configurations
  // equal.
  auto production = co_await production_lock_.write();
  production_ = shadow_;
  auto records = co_await records_lock_.write();
  history_.clear();
}

}  // namespace quorvel::tamrix::trust

/*
 * Charges each LLM call against a running total. record prices the usage, converts it to
 * microdollars and claims that amount in total_cost_ before it touches the token counts, the
 * metrics or the log, so a refused call leaves no trace. The totals are separate atomics and the
 * mutex covers just the log, so a reader may see a call's cost before its tokens.
 */
#include "tamrix/budget/cost_tracker.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "tamrix/observability/llm_metrics.hpp"

namespace quorvel::tamrix {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// 2^64 as a double: the first value that no longer converts.
constexpr double kTwoTo64 = 18446744073709551616.0;

std::uint64_t saturating_from(double micro) {
  // Written as a negation so that NaN also gives 0.
  if (!(micro > 0)) return 0;
  // Compared first because converting a double that is too large for the integer type is
  // undefined.
  return micro >= kTwoTo64 ? kMax : static_cast<std::uint64_t>(micro);
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }

}  // namespace

Result<std::uint64_t, CostError> usd_to_microdollars(double usd, std::string_view label) {
  if (!std::isfinite(usd)) return Err(CostError::not_representable(std::string(label), usd));
  if (usd <= 0) return std::uint64_t{0};
  // An amount at this bound can still reach 2^64 once scaled, and saturating_from then caps it.
  if (usd > 18446744073709.55) return Err(CostError::not_representable(std::string(label), usd));
  return saturating_from(std::round(usd * 1'000'000.0));
}

CostTracker::CostTracker(CostConfig pricing, std::optional<double> budget_limit_usd)
    : pricing_(std::move(pricing)), budget_limit_(budget_limit_usd) {}

Result<CostRecord, CostError> CostTracker::record(std::string_view model, const TokenUsage& usage) {
  const ModelPricing* price = pricing_.pricing_for(model);
  if (price == nullptr) return Err(CostError::unknown_model(std::string(model)));
  const double cost_usd = static_cast<double>(usage.prompt_tokens) * price->prompt_price_per_token +
                          static_cast<double>(usage.completion_tokens) * price->completion_price_per_token;
  auto cost = usd_to_microdollars(cost_usd, kComputedRequestCost);
  if (!cost) return Err(std::move(cost).error());
  if (!budget_limit_) {
    total_cost_.fetch_add(cost.value());
  } else {
    const double limit = *budget_limit_;
    if (!std::isfinite(limit)) return Err(CostError::not_representable("configured budget limit", limit));
    // Truncated, unlike costs: the limit is a ceiling, never rounded up.
    const double scaled = std::trunc(limit * 1'000'000.0);
    // A negative limit becomes 0 here, which lets through only calls that cost 0 while the total
    // is 0.
    const std::uint64_t limit_micro = saturating_from(scaled);
    std::uint64_t total = total_cost_.load();
    for (;;) {
      const std::uint64_t next = saturating_sum(total, cost.value());
      // Reaching the limit exactly is allowed: with a limit of 10000 and a total of 9000, a cost
      // of 1000 passes and 1001 is refused.
      if (limit_micro < next) {
        return Err(CostError::budget_exceeded(static_cast<double>(next) / 1'000'000.0, limit));
      }
      // On failure total is reloaded, so the next turn tests the limit against what other threads
      // have added.
      if (total_cost_.compare_exchange_weak(total, next)) break;
    }
  }
  prompt_tokens_.fetch_add(usage.prompt_tokens);
  completion_tokens_.fetch_add(usage.completion_tokens);
  requests_.fetch_add(1);
  record_llm_cost(model, usage.prompt_tokens, usage.completion_tokens, cost.value());
  // Taken before the lock, so records from concurrent calls may be logged slightly out of time
  // order.
  const auto stamp = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  std::lock_guard lock(records_mutex_);
  // The returned copy is made while the lock is still held.
  return records_.emplace_back(std::string(model), usage.prompt_tokens, usage.completion_tokens, cost_usd, stamp);
}

void CostTracker::reset() {
  total_cost_.store(0);
  prompt_tokens_.store(0);
  completion_tokens_.store(0);
  requests_.store(0);
  std::lock_guard lock(records_mutex_);
  records_.clear();
}

std::vector<CostRecord> CostTracker::records() const {
  std::lock_guard lock(records_mutex_);
  return std::vector<CostRecord>(records_.begin(), records_.end());
}

}  // namespace quorvel::tamrix

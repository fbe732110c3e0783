// CostTracker: prices each LLM call from per-model token prices, keeps
// running totals in microdollars (1 USD = 1,000,000) and a log of records,
// and refuses a call that would pass an optional USD budget limit.
//
//   CostConfig prices;
//   prices.set_default_pricing({1e-6, 2e-6});
//   CostTracker t(prices, 0.01);
//   t.record("m", {1000, 500, 1500});   // -> CostRecord, cost_usd 0.002
//   // ...once the total would pass 10,000 microdollars:
//   //   "budget exceeded: spent $0.010001, limit $0.010000", nothing changed
//
// usd_to_microdollars rounds half away from zero (2.5e-6 USD -> 3) and
// refuses NaN, infinities and amounts above 2^64 / 10^6 USD. record fails
// before touching anything when the model has no pricing and there is no
// default ("unknown model with no default pricing: m"), when the cost is
// not representable ("computed request cost"), or when the limit is not
// finite ("configured budget limit") or would be passed. A record then adds
// the tokens and one request to the totals, the tokens and cost to the LLM
// metrics (observability/llm_metrics.hpp), and appends a CostRecord.
//
// Thread-safe and lock-free apart from the records' mutex: the totals are
// atomics, the cost total under a limit a compare-exchange loop. reset
// stores 0 into the four totals one after another, then clears the
// records, so a concurrent reader may see some totals cleared and not yet
// others.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "tamrix/budget/cost_config.hpp"
#include "tamrix/budget/cost_error.hpp"
#include "tamrix/llm/chat_records.hpp"

namespace quorvel::tamrix {

using llm::TokenUsage;

// `usd` in microdollars, or NotRepresentable with `label`: 0 or less gives 0.
Result<std::uint64_t, CostError> usd_to_microdollars(double usd, std::string_view label);

inline constexpr std::string_view kComputedRequestCost = "computed request cost";

struct CostRecord {
  std::string model;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  double cost_usd = 0;
  common::time::UtcDateTime timestamp;
  friend bool operator==(const CostRecord&, const CostRecord&) = default;
};

class CostTracker {
 public:
  // Prices from `pricing` (its own limit is not read); `budget_limit_usd`
  // as given, a non-finite one refusing every record.
  CostTracker(CostConfig pricing, std::optional<double> budget_limit_usd);
  CostTracker(const CostTracker&) = delete;
  CostTracker& operator=(const CostTracker&) = delete;

  Result<CostRecord, CostError> record(std::string_view model, const TokenUsage& usage);
  void reset();

  std::optional<double> budget_limit() const noexcept { return budget_limit_; }
  std::uint64_t total_cost_microdollars() const noexcept { return total_cost_.load(); }
  std::uint64_t total_prompt_tokens() const noexcept { return prompt_tokens_.load(); }
  std::uint64_t total_completion_tokens() const noexcept { return completion_tokens_.load(); }
  std::uint64_t request_count() const noexcept { return requests_.load(); }
  std::vector<CostRecord> records() const;

 private:
  CostConfig pricing_;
  std::optional<double> budget_limit_;
  std::atomic<std::uint64_t> total_cost_{0};
  std::atomic<std::uint64_t> prompt_tokens_{0};
  std::atomic<std::uint64_t> completion_tokens_{0};
  std::atomic<std::uint64_t> requests_{0};
  mutable std::mutex records_mutex_;
  // Chunked, so a long log grows without moving what it holds.
  std::deque<CostRecord> records_;
};

}  // namespace quorvel::tamrix

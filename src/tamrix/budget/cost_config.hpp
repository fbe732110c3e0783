// CostConfig and ModelPricing: the per-model token prices (USD per token)
// and the optional USD budget limit that cost tracking reads.
//
//   CostConfig c;
//   c.set_model_pricing("gpt-4o", {2.5e-6, 1e-5});          // ok; a second call replaces it
//   c.set_default_pricing({-0.5, 0});
//     // -> "invalid cost config: negative prompt price for model pricing (-0.5)"
//   c.set_budget_limit(INFINITY);
//     // -> "invalid cost config: budget_limit is not finite (inf)"
//
// Prices are checked prompt first, then completion: not finite, then
// negative (negative zero passes); the limit: not finite, then negative.
// A refused setting changes nothing. Values print as common::shortest_float.
// Plain values.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "tamrix/budget/cost_error.hpp"

namespace quorvel::tamrix {

struct ModelPricing {
  double prompt_price_per_token = 0;
  double completion_price_per_token = 0;

  // The checks above, as InvalidConfig.
  Result<void, CostError> validate() const;
  friend bool operator==(const ModelPricing&, const ModelPricing&) = default;
};

class CostConfig {
 public:
  Result<void, CostError> set_model_pricing(std::string model, ModelPricing pricing);
  Result<void, CostError> set_default_pricing(ModelPricing pricing);
  // nullopt removes the limit.
  Result<void, CostError> set_budget_limit(std::optional<double> limit_usd);

  // The model's own pricing, else the default, else null.
  const ModelPricing* pricing_for(std::string_view model) const noexcept;
  const std::map<std::string, ModelPricing, std::less<>>& model_pricing() const noexcept { return models_; }
  const std::optional<ModelPricing>& default_pricing() const noexcept { return default_; }
  std::optional<double> budget_limit() const noexcept { return budget_limit_; }

 private:
  std::map<std::string, ModelPricing, std::less<>> models_;
  std::optional<ModelPricing> default_;
  std::optional<double> budget_limit_;
};

}  // namespace quorvel::tamrix

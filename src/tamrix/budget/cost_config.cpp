/*
 * Guards the settings that cost tracking reads: each setter checks its input and returns the error
 * before it assigns, so stored prices and limits are finite and not negative. pricing_for then
 * looks a model up among them without checking again.
 */
#include "tamrix/budget/cost_config.hpp"

#include <cmath>
#include <utility>

#include "common/float_text.hpp"

namespace quorvel::tamrix {
namespace {

Result<void, CostError> check_price(std::string_view kind, double value) {
  // Tested before the sign because NaN < 0 is false and would pass the next check; negative
  // infinity is also reported here as not finite.
  if (!std::isfinite(value)) {
    return Err(CostError::invalid_config("model pricing: " + std::string(kind) + " price is not finite (" +
                                         common::shortest_float(value) + ")"));
  }
  if (value < 0) {
    return Err(CostError::invalid_config("negative " + std::string(kind) + " price for model pricing (" +
                                         common::shortest_float(value) + ")"));
  }
  return {};
}

}  // namespace

Result<void, CostError> ModelPricing::validate() const {
  if (auto r = check_price("prompt", prompt_price_per_token); !r) return r;
  return check_price("completion", completion_price_per_token);
}

Result<void, CostError> CostConfig::set_model_pricing(std::string model, ModelPricing pricing) {
  if (auto r = pricing.validate(); !r) return r;
  models_.insert_or_assign(std::move(model), pricing);
  return {};
}

Result<void, CostError> CostConfig::set_default_pricing(ModelPricing pricing) {
  if (auto r = pricing.validate(); !r) return r;
  default_ = pricing;
  return {};
}

Result<void, CostError> CostConfig::set_budget_limit(std::optional<double> limit_usd) {
  // An empty limit skips both checks and is stored as it is; 0 is a valid limit.
  if (limit_usd) {
    if (!std::isfinite(*limit_usd)) {
      return Err(CostError::invalid_config("budget_limit is not finite (" + common::shortest_float(*limit_usd) + ")"));
    }
    if (*limit_usd < 0) {
      return Err(
          CostError::invalid_config("budget_limit cannot be negative (" + common::shortest_float(*limit_usd) + ")"));
    }
  }
  budget_limit_ = limit_usd;
  return {};
}

const ModelPricing* CostConfig::pricing_for(std::string_view model) const noexcept {
  // The result points into this object, so it must not outlive it, and a later setter call can
  // change the prices behind it.
  if (const auto it = models_.find(model); it != models_.end()) return &it->second;
  return default_ ? &*default_ : nullptr;
}

}  // namespace quorvel::tamrix

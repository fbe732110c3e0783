// The Python cost configuration values over tamrix/budget/cost_config.hpp:
// ModelPricing, the CostConfig builder and its frozen CostConfigBuilt,
// CostRecord and CostSnapshot.
//
//   ModelPricing(prompt_price_per_token, completion_price_per_token)
//       ValueError "invalid cost config: ..." for a price that is not
//       finite or negative (prompt checked first)
//   CostConfig(): set_model_pricing(model, pricing) (one entry per call),
//       set_default_pricing(pricing), set_budget_limit(limit) (ValueError,
//       the old limit kept), build() -> CostConfigBuilt (the later price of
//       a repeated name wins)
//   CostSnapshot(total_cost_microdollars, total_prompt_tokens,
//       total_completion_tokens, request_count)
//   CostRecord has no constructor and no module operation makes one.
//
// Plain values behind the frame's borrow flag; the setters take the builder
// exclusively. Needs the interpreter lock; nullptr means a Python exception
// is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/frame.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/budget/cost_config.hpp"
#include "tamrix/budget/cost_tracker.hpp"

namespace quorvel::python::tamrix_area {

struct CostConfigDraft {
  std::vector<std::pair<std::string, tamrix::ModelPricing>> models;
  std::optional<tamrix::ModelPricing> default_pricing;
  std::optional<double> budget_limit;
};

struct CostSnapshotValue {
  std::uint64_t total_cost_microdollars = 0;
  std::uint64_t total_prompt_tokens = 0;
  std::uint64_t total_completion_tokens = 0;
  std::uint64_t request_count = 0;
};

QV_AREA_CLASS(ModelPricing, tamrix::ModelPricing);
QV_AREA_CLASS(CostConfig, CostConfigDraft);
QV_AREA_CLASS(CostConfigBuilt, tamrix::CostConfig);
QV_AREA_CLASS(CostRecord, tamrix::CostRecord);
QV_AREA_CLASS(CostSnapshot, CostSnapshotValue);

}  // namespace quorvel::python::tamrix_area

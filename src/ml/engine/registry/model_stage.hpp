// ModelStage: the lifecycle stage of a registered model version, its name
// text, its parsing and the one transition table of every registry back end.
//
//   stage         name text      allowed targets, in order
//   Development   "Development"  Staging, Archived
//   Staging       "Staging"      Production, Development, Archived
//   Production    "Production"   Staging, Archived
//   Archived      "Archived"     none (final)
//
// parse_model_stage lower-cases the whole text (full Unicode lowercasing)
// and takes "dev"/"development", "staging", "prod"/"production" and
// "archived"; anything else, blanks around a name included, is InvalidInput
// "unknown model stage: expected development|staging|production|archived".
// A change to the stage a version already has is not in the table.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::engine {

enum class ModelStage : std::uint8_t { Development = 0, Staging = 1, Production = 2, Archived = 3 };

std::string_view model_stage_name(ModelStage stage) noexcept;
Result<ModelStage, MlError> parse_model_stage(std::string_view text);
// The stages `from` may move to, in table order.
std::span<const ModelStage> allowed_stage_targets(ModelStage from) noexcept;
// Nothing when the table allows from -> to, else InvalidInput "invalid stage
// transition: Development -> Production (valid: [\"Staging\", \"Archived\"])"
// ("[]" from Archived).
Result<void, MlError> check_stage_transition(ModelStage from, ModelStage to);

}  // namespace quorvel::ml::engine

/*
 * Turns stages into text and back and decides which moves between them are permitted. The arrays
 * are the single source for this: allowed_stage_targets exposes them, and check_stage_transition
 * both searches them and quotes them in its error.
 */
#include "ml/engine/registry/model_stage.hpp"

#include <array>

#include "common/case_mapping.hpp"

namespace quorvel::ml::engine {

namespace {

// The order of the elements shows up in the error text, so reordering them changes messages.
constexpr std::array<ModelStage, 2> kFromDevelopment{ModelStage::Staging, ModelStage::Archived};
constexpr std::array<ModelStage, 3> kFromStaging{ModelStage::Production, ModelStage::Development,
                                                 ModelStage::Archived};
constexpr std::array<ModelStage, 2> kFromProduction{ModelStage::Staging, ModelStage::Archived};

}  // namespace

// The filesystem back end stores these names, so parse_model_stage has to accept each of them in
// lower case.
std::string_view model_stage_name(ModelStage stage) noexcept {
  switch (stage) {
    case ModelStage::Development: return "Development";
    case ModelStage::Staging: return "Staging";
    case ModelStage::Production: return "Production";
    case ModelStage::Archived: return "Archived";
  }
  return "Development";
}

Result<ModelStage, MlError> parse_model_stage(std::string_view text) {
  const std::string lower = common::unicode_lower(text);
  if (lower == "dev" || lower == "development") return ModelStage::Development;
  if (lower == "staging") return ModelStage::Staging;
  if (lower == "prod" || lower == "production") return ModelStage::Production;
  if (lower == "archived") return ModelStage::Archived;
  return Err(MlError::invalid_input("unknown model stage: expected development|staging|production|archived"));
}

// The spans refer to arrays with static storage, so they stay valid after the call.
std::span<const ModelStage> allowed_stage_targets(ModelStage from) noexcept {
  switch (from) {
    case ModelStage::Development: return kFromDevelopment;
    case ModelStage::Staging: return kFromStaging;
    case ModelStage::Production: return kFromProduction;
    case ModelStage::Archived: return {};
  }
  return {};
}

Result<void, MlError> check_stage_transition(ModelStage from, ModelStage to) {
  const auto targets = allowed_stage_targets(from);
  std::string valid = "[";
  for (const ModelStage t : targets) {
    if (t == to) return {};
    // The text starts as "[", so a size above 1 means a target has already been added and a comma
    // is due.
    if (valid.size() > 1) valid += ", ";
    valid += '"';
    valid += model_stage_name(t);
    valid += '"';
  }
  valid += ']';
  return Err(MlError::invalid_input("invalid stage transition: " + std::string(model_stage_name(from)) + " -> " +
                                    std::string(model_stage_name(to)) + " (valid: " + valid + ")"));
}

}  // namespace quorvel::ml::engine

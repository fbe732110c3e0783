/*
 * Splits a parent's keys into selected and excluded lists and records which method did it. The
 * required list and the take-everything form are settled here, while scoring hands the decision to
 * choose_semantic through two callbacks. Nothing is kept between calls.
 */
#include "tamrix/planning/context_injection.hpp"

#include "tamrix/planning/semantic_injection.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel::tamrix::planning {

// A value outside the three enumerators gives an empty view.
std::string_view injection_method_name(InjectionMethod method) noexcept {
  switch (method) {
    case InjectionMethod::Deterministic: return "deterministic";
    case InjectionMethod::Semantic: return "semantic";
    case InjectionMethod::Fallback: return "fallback";
  }
  return {};
}

namespace {
// A linear scan, so inject_deterministic costs about the product of its two list lengths.
bool contains(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}
}  // namespace

Result<InjectionResult, executor::OrchestrationError> inject_deterministic(
    const std::vector<std::string>& parent_visible_keys, const std::vector<std::string>& required_keys) {
  // Gathered in full before failing, so one error names all the absent keys.
  std::vector<std::string> missing;
  for (const std::string& key : required_keys) {
    if (!contains(parent_visible_keys, key)) missing.push_back(key);
  }
  if (!missing.empty()) return Err(executor::OrchestrationError::required_context_keys_missing(std::move(missing)));
  InjectionResult out{required_keys, {}, InjectionMethod::Deterministic};
  for (const std::string& key : parent_visible_keys) {
    if (!contains(required_keys, key)) out.excluded_keys.push_back(key);
  }
  return out;
}

InjectionResult inject_semantic(const std::vector<std::string>& parent_visible_keys, const RelevanceScores& scores,
                                double threshold) {
  InjectionResult out;
  // The callback fills the two lists of `out` while choose_semantic runs; its return value then
  // sets the method.
  out.method = choose_semantic(
      parent_visible_keys,
      [&scores](const std::string& key) {
        // An unscored key counts as 0.0, so a threshold of 0.0 selects it too.
        const auto it = scores.find(key);
        return it == scores.end() ? 0.0 : it->second;
      },
      threshold,
      [&out](const std::string& key, bool selected) {
        (selected ? out.selected_keys : out.excluded_keys).push_back(key);
      });
  return out;
}

InjectionResult inject_fallback(const std::vector<std::string>& parent_visible_keys) {
  return InjectionResult{parent_visible_keys, {}, InjectionMethod::Fallback};
}

}  // namespace quorvel::tamrix::planning

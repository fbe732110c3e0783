// Context injection: which of a parent agent's visible context keys a child
// agent is given, by a required list, by relevance scores against a
// threshold, or all of them.
//
//   inject_deterministic({"a", "b", "c"}, {"c", "a"})  // selected c, a; excluded b
//   inject_deterministic({"a"}, {"a", "x"})            // Err "required context key(s) missing: x"
//   inject_semantic({"a", "b"}, {{"a", 0.7}}, 0.5)     // selected a; excluded b
//
// Pure functions over their arguments; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "tamrix/executor/structured_llm/orchestration_error.hpp"

namespace quorvel::tamrix::planning {

enum class InjectionMethod : std::uint8_t { Deterministic, Semantic, Fallback };
// "deterministic", "semantic", "fallback".
std::string_view injection_method_name(InjectionMethod method) noexcept;

struct InjectionResult {
  std::vector<std::string> selected_keys;
  std::vector<std::string> excluded_keys;
  InjectionMethod method = InjectionMethod::Deterministic;
  friend bool operator==(const InjectionResult&, const InjectionResult&) = default;
};

using RelevanceScores = std::map<std::string, double, std::less<>>;

// Selected = the required keys (order and repeats kept), excluded = the
// parent keys not required (parent order). Error RequiredContextKeysMissing
// naming each required key the parent lacks, in required order, repeats
// listed each time.
Result<InjectionResult, executor::OrchestrationError> inject_deterministic(
    const std::vector<std::string>& parent_visible_keys, const std::vector<std::string>& required_keys);

// A threshold that is NaN, infinite or below zero gives inject_fallback;
// otherwise each parent key whose score (0.0 when absent) is at least the
// threshold is selected, every other one (a NaN score too) excluded.
InjectionResult inject_semantic(const std::vector<std::string>& parent_visible_keys, const RelevanceScores& scores,
                                double threshold);

// Every parent key selected, in order, repeats kept; none excluded.
InjectionResult inject_fallback(const std::vector<std::string>& parent_visible_keys);

}  // namespace quorvel::tamrix::planning

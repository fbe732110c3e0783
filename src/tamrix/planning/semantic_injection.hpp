// The semantic injection rule of inject_semantic (context_injection.hpp)
// over keys held in any form: a caller that already has its keys and its
// scores elsewhere (the Python binding reads them where Python keeps them)
// applies the same choice without first copying them into a score map.
//
//   auto method = choose_semantic(keys, [](const K& k) { return score(k); }, 0.5,
//                                 [](const K& k, bool selected) { ... });
//
// Pure; as thread-safe as the functions it is given.
#pragma once

#include <cmath>

#include "tamrix/planning/context_injection.hpp"

namespace quorvel::tamrix::planning {

// False for a threshold that is NaN, infinite or below zero (-0.0 counts
// as zero): the choice then falls back to every key.
inline bool semantic_threshold_usable(double threshold) noexcept {
  return std::isfinite(threshold) && !(threshold < 0.0);
}

// Calls `choose(key, selected)` for each key in order and gives the method.
// With a usable threshold a key is selected when `score_of(key)` (0.0 for
// a key without a score) is at least the threshold, and not otherwise (a
// NaN score is not); method Semantic. Otherwise every key is selected;
// method Fallback.
template <class Keys, class ScoreOf, class Choose>
InjectionMethod choose_semantic(const Keys& keys, ScoreOf&& score_of, double threshold, Choose&& choose) {
  if (!semantic_threshold_usable(threshold)) {
    for (const auto& key : keys) choose(key, true);
    return InjectionMethod::Fallback;
  }
  for (const auto& key : keys) choose(key, score_of(key) >= threshold);
  return InjectionMethod::Semantic;
}

}  // namespace quorvel::tamrix::planning

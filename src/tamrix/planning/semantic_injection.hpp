// The semantic injection rule of inject_semantic (context_injection.hpp)
// over keys held in any form: a caller that already has its keys and its
// scores elsewhere (the Python binding reads them where Python keeps them)
// applies the same choice without first copying them into a score map.
//
//   inject_semantic_with(keys, [](const K& k) { return text(k); },
//                        [](const K& k) { return score(k); }, 0.5)
//
// Pure; as thread-safe as the two functions it is given.
#pragma once

#include <cmath>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "tamrix/planning/context_injection.hpp"

namespace quorvel::tamrix::planning {

// False for a threshold that is NaN, infinite or below zero (-0.0 counts
// as zero): the choice then falls back to every key.
inline bool semantic_threshold_usable(double threshold) noexcept {
  return std::isfinite(threshold) && !(threshold < 0.0);
}

// `text_of(key)` gives the key's text, `score_of(key)` its score (0.0 when
// it has none). With a usable threshold each key, in order, is selected when
// its score is at least the threshold and excluded otherwise (a NaN score
// is excluded); method Semantic. Otherwise every key is selected; method
// Fallback.
template <class Keys, class TextOf, class ScoreOf>
InjectionResult inject_semantic_with(const Keys& keys, TextOf&& text_of, ScoreOf&& score_of, double threshold) {
  InjectionResult out{{}, {}, InjectionMethod::Fallback};
  if (!semantic_threshold_usable(threshold)) {
    out.selected_keys.reserve(std::size(keys));
    for (const auto& key : keys) out.selected_keys.emplace_back(text_of(key));
    return out;
  }
  out.method = InjectionMethod::Semantic;
  // Every choice first, so that both lists are sized once: growing them key
  // by key moved every text already placed, at each doubling.
  std::vector<unsigned char> selected;
  selected.reserve(std::size(keys));
  std::size_t count = 0;
  for (const auto& key : keys) {
    const bool take = score_of(key) >= threshold;
    selected.push_back(take);
    count += take;
  }
  out.selected_keys.reserve(count);
  out.excluded_keys.reserve(selected.size() - count);
  std::size_t i = 0;
  for (const auto& key : keys) (selected[i++] ? out.selected_keys : out.excluded_keys).emplace_back(text_of(key));
  return out;
}

}  // namespace quorvel::tamrix::planning

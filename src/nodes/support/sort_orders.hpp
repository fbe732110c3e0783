// The orders the node library sorts value lists by, and the one stable sort
// every caller uses with them.
//
// Each order is a strict "comes before" test. The stable sort moves an item
// ahead of another only when that test answers true, so items the test does
// not put in order keep their input order. The sort never asks more of the
// test than that: a test that breaks strict weak ordering (a NaN score is
// neither before nor after anything) still yields every item exactly once
// and always ends, which std::sort and std::stable_sort do not promise.
//
// All functions are pure and safe from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value/value.hpp"

namespace quorvel::nodes {

// The relevance score of a result value: the Float under "score" of an
// Object, else 0.0 (an Integer score counts as 0.0).
double result_score(const core::Value& item) noexcept;

// a before b exactly when result_score(a) > result_score(b): highest first.
bool sort_by_score(const core::Value& a, const core::Value& b) noexcept;

// a before b by the sort key of the values themselves: none (Null, Bytes,
// Array, Object) before booleans (false before true) before numbers (Integer
// and Float alike, by their double value) before texts (bytewise). Ascending
// gives that order, descending its reverse; a comparison involving NaN gives
// false either way.
bool value_sort_order(bool ascending, const core::Value& a, const core::Value& b) noexcept;

// The same order over the values under `field` of two Objects; an item that
// is no Object or lacks the field has the none key.
bool field_sort_order(std::string_view field, bool ascending, const core::Value& a, const core::Value& b) noexcept;

// Lists up to this long are sorted by insertion, longer ones by merging.
inline constexpr std::size_t kInsertionSortLimit = 20;

// Sorts the `n` items at `items` stably by `before`: an item moves ahead of
// another only when before(item, other) holds. `scratch` is reused for the
// merge passes of lists longer than kInsertionSortLimit. Neither adds nor
// drops items.
template <class T, class Before>
void stable_sort_range(T* items, std::size_t n, Before before, std::vector<T>& scratch) {
  if (n <= kInsertionSortLimit) {
    for (std::size_t i = 1; i < n; ++i) {
      if (!before(items[i], items[i - 1])) continue;
      T moving = std::move(items[i]);
      std::size_t j = i;
      while (j > 0 && before(moving, items[j - 1])) {
        items[j] = std::move(items[j - 1]);
        --j;
      }
      items[j] = std::move(moving);
    }
    return;
  }
  // Bottom-up merging of runs of kInsertionSortLimit items sorted by
  // insertion; the right run's head goes first only when strictly before
  // the left run's head.
  for (std::size_t lo = 0; lo < n; lo += kInsertionSortLimit) {
    stable_sort_range(items + lo, std::min(kInsertionSortLimit, n - lo), before, scratch);
  }
  scratch.clear();
  scratch.reserve(n);
  for (std::size_t width = kInsertionSortLimit; width < n; width *= 2) {
    for (std::size_t lo = 0; lo + width < n; lo += 2 * width) {
      const std::size_t mid = lo + width;
      const std::size_t hi = std::min(lo + 2 * width, n);
      scratch.clear();
      std::size_t l = lo;
      std::size_t r = mid;
      while (l < mid && r < hi) {
        if (before(items[r], items[l])) {
          scratch.push_back(std::move(items[r++]));
        } else {
          scratch.push_back(std::move(items[l++]));
        }
      }
      while (l < mid) scratch.push_back(std::move(items[l++]));
      while (r < hi) scratch.push_back(std::move(items[r++]));
      std::move(scratch.begin(), scratch.end(), items + lo);
    }
  }
  scratch.clear();
}

template <class T, class Before>
void stable_sort_by(std::vector<T>& items, Before before, std::vector<T>& scratch) {
  stable_sort_range(items.data(), items.size(), before, scratch);
}

template <class T, class Before>
void stable_sort_by(std::vector<T>& items, Before before) {
  std::vector<T> scratch;
  stable_sort_range(items.data(), items.size(), before, scratch);
}

// Result values sorted in place by sort_by_score, highest score first.
void stable_sort_results(std::vector<core::Value>& items, std::vector<core::Value>& scratch);

}  // namespace quorvel::nodes

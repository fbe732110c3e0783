// The ML library's one stable sort (the metrics' rankings, the text
// vocabulary orders): it asks nothing of `less` but "a before b" (insertion
// sort up to 20 elements, a top-down merge above), so the order is defined
// for any comparison, even one that a NaN makes inconsistent, where the
// standard sorts promise nothing. Elements are moved, never copied.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace quorvel::ml::detail {

template <class T, class Less>
void insertion_sort(T* v, std::size_t n, Less& less) {
  for (std::size_t i = 1; i < n; ++i) {
    T x = std::move(v[i]);
    std::size_t j = i;
    while (j > 0 && less(x, v[j - 1])) {
      v[j] = std::move(v[j - 1]);
      --j;
    }
    v[j] = std::move(x);
  }
}

// Sorts v[0, n) using scratch[0, n).
template <class T, class Less>
void merge_sort(T* v, T* scratch, std::size_t n, Less& less) {
  if (n <= 20) {
    insertion_sort(v, n, less);
    return;
  }
  const std::size_t half = n / 2;
  merge_sort(v, scratch, half, less);
  merge_sort(v + half, scratch + half, n - half, less);
  std::size_t i = 0, j = half, k = 0;
  // Take from the right only when strictly before, so equal runs keep order.
  while (i < half && j < n) scratch[k++] = less(v[j], v[i]) ? std::move(v[j++]) : std::move(v[i++]);
  while (i < half) scratch[k++] = std::move(v[i++]);
  while (j < n) scratch[k++] = std::move(v[j++]);
  for (std::size_t m = 0; m < n; ++m) v[m] = std::move(scratch[m]);
}

template <class T, class Less>
void stable_sort(std::vector<T>& v, Less less) {
  if (v.size() <= 20) {
    insertion_sort(v.data(), v.size(), less);
    return;
  }
  std::vector<T> scratch(v.size());
  merge_sort(v.data(), scratch.data(), v.size(), less);
}

}  // namespace quorvel::ml::detail

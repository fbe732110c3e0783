#include "ml/text/term_sort.hpp"

#include "ml/core/stable_sort.hpp"

namespace quorvel::ml::text {

// std::string's < compares bytes as unsigned char, a proper prefix first.
void sort_by_count_then_term(std::vector<TermCount>& pairs) {
  detail::stable_sort(pairs, [](const TermCount& a, const TermCount& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
}

void sort_by_term(std::vector<TermCount>& pairs) {
  detail::stable_sort(pairs, [](const TermCount& a, const TermCount& b) { return a.first < b.first; });
}

}  // namespace quorvel::ml::text

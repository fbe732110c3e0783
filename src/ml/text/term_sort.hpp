// The two orders of a vocabulary's (term, document frequency) pairs, by the
// ML library's stable sort (insertion sort up to 20 pairs, merge above;
// fewer than two are left as they are). Terms compare by their bytes as
// unsigned values, a proper prefix first. Never fail.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::ml::text {

using TermCount = std::pair<std::string, std::uint64_t>;

// Count descending, ties by ascending term.
void sort_by_count_then_term(std::vector<TermCount>& pairs);
// Ascending term alone.
void sort_by_term(std::vector<TermCount>& pairs);

}  // namespace quorvel::ml::text

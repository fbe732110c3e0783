// Levenshtein distance counted in characters: both texts are read as UTF-8
// and each code point counts once, so "café" and "cafe" are 1 apart, not 2.
// A byte that does not start a valid UTF-8 sequence counts as one character.
//
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel::zantoria {

std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace quorvel::zantoria

// The seeded input maker of the deployment layer's fuzz tests: texts joined
// from a table of pieces with stray bytes between, and one random edit.
#pragma once

#include <cstddef>
#include <random>
#include <span>
#include <string>

namespace quorvel::tamrix::deployment::testing {

// Up to max_pieces - 1 pieces of `pieces`, one in six a random byte
// instead, and now and then a long run of 'a'.
inline std::string random_pieces(std::mt19937& rng, std::span<const char* const> pieces, int max_pieces,
                                 int stray_one_in) {
  std::string out;
  const int count = static_cast<int>(rng() % static_cast<unsigned>(max_pieces));
  for (int i = 0; i < count; ++i) {
    if (rng() % static_cast<unsigned>(stray_one_in) == 0) {
      out += static_cast<char>(rng() % 256);
    } else {
      out += pieces[rng() % pieces.size()];
    }
  }
  if (rng() % 50 == 0) out += std::string(rng() % 400, 'a');
  return out;
}

// One time in three: a byte of `input` replaced, dropped or doubled.
inline void maybe_mutate(std::string& input, std::mt19937& rng) {
  if (rng() % 3 != 0 || input.empty()) return;
  const std::size_t at = rng() % input.size();
  switch (rng() % 3) {
    case 0: input[at] = static_cast<char>(rng() % 256); break;
    case 1: input.erase(at, 1); break;
    default: input.insert(at, 1, input[at]);
  }
}

}  // namespace quorvel::tamrix::deployment::testing

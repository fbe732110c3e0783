// MlRng: the one random generator of the ML library and of the
// reinforcement-learning tools, the ChaCha stream cipher used as a generator
// (8 rounds unless a consumer asks for 12), so that every random_state is
// reproducible and derived streams (one per tree, per bagged member) are too.
//
// State: a 256-bit key from the seed, a 64-bit block counter (state words 12
// and 13, from 0), stream 0 (words 14 and 15), and the current block (16
// words) with a read index that starts at 16 (empty).
//   next_u32: the next word of the key stream.
//   next_u64: the next two words, low half first, across a block end too.
// The stream is defined as four blocks computed at a time (64 words, a
// 64-bit draw at word 63 taking word 0 of the next four); since the words
// come in counter order either way, one block is computed at a time, so a
// generator reseeded for a handful of draws pays for one block, not four.
// Seed expansion: each of the 8 key words (little-endian) is the PCG32
// output after one step s = s * 6364136223846793005 + 11634580027462260723.
//
// A plain value: copying copies the position in the stream. One thread at a
// time; parallel consumers take their own generators from fork_rng first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace quorvel::ml {

class MlRng {
 public:
  // `rounds` is 8 or 12 (any even count works; the streams in use are those).
  explicit MlRng(std::uint64_t seed, int rounds = 8) noexcept;
  static MlRng from_seed_u64(std::uint64_t seed, int rounds = 8) noexcept { return MlRng(seed, rounds); }
  // Keyed by 32 bytes of the operating system's entropy. Fails with
  // "from_entropy failed: {}" (the system's reason) instead of aborting, so a
  // constructor can raise.
  static Result<MlRng, std::string> from_entropy(int rounds = 8);

  std::uint32_t next_u32() noexcept;
  std::uint64_t next_u64() noexcept;
  // (next_u64 >> 11) * 2^-53, in [0, 1).
  double next_f64() noexcept;
  // Uniform below n (n >= 1) by widening multiplication with rejection: one
  // 32-bit word per try for below_u32, one 64-bit draw per try for below_u64.
  std::uint32_t below_u32(std::uint32_t n) noexcept;
  std::uint64_t below_u64(std::uint64_t n) noexcept;
  // A uniform draw from 0 .. range - 1 (range > 0) by widening
  // multiplication with rejection: 32-bit draws while range fits in 32 bits,
  // 64-bit draws above (below_u32 or below_u64).
  std::uint64_t below(std::uint64_t range) noexcept;

  friend bool operator==(const MlRng&, const MlRng&) = default;

 private:
  MlRng() noexcept = default;
  void refill() noexcept;

  std::array<std::uint32_t, 8> key_{};
  int double_rounds_ = 4;
  std::uint64_t counter_ = 0;
  static constexpr std::uint32_t kWords = 16;
  std::array<std::uint32_t, kWords> buffer_{};
  std::uint32_t index_ = kWords;
};

// The generator of `random_state`; without one, the seed is one 64-bit draw
// from the operating system's entropy, so unseeded runs differ but each is a
// plain seeded MlRng.
MlRng make_rng(std::optional<std::uint64_t> random_state);
// A child seeded by one 64-bit draw of `parent` (which advances).
MlRng fork_rng(MlRng& parent);
// min(k, n) distinct indices of 0 .. n - 1 in random order: a Fisher-Yates
// shuffle of all n from the back (drawing j in 0 .. i for i = n - 1 .. 1),
// then the first min(k, n). The generator advances by the whole shuffle
// whatever k is; n of 0 or 1 draws nothing.
std::vector<std::size_t> shuffled_indices(MlRng& rng, std::size_t n, std::size_t k);
// The same Fisher-Yates shuffle over `order` in place, so repeated calls
// continue from the previous order (epochs, consensus trials, subsets).
void shuffle_indices(MlRng& rng, std::span<std::size_t> order);

// One 64-bit value from the operating system's entropy (getrandom). For
// seeds and temporary names, never for the model streams.
std::uint64_t entropy_u64();

}  // namespace quorvel::ml

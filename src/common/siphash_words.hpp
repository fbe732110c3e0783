// SipHash-1-3 fed whole 64-bit words one at a time: SipHash13Words gives
// the value siphash13 (hash.hpp) gives for the words' little-endian bytes
// laid end to end, without building that buffer (a key made of numbers
// hashed in place).
//
//   SipHash13Words h(k0, k1);
//   h.add(rows); h.add(cols); for (...) h.add(bits);
//   std::uint64_t hash = h.finish();
//
// Header-only so the per-word round inlines; SipState is the state and
// round both forms share. Pure; a value type.
#pragma once

#include <cstdint>

namespace quorvel::common {

namespace siphash_detail {

constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  static constexpr SipState keyed(std::uint64_t k0, std::uint64_t k1) noexcept {
    return {k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
            k1 ^ 0x7465646279746573ULL};
  }
  constexpr void round() noexcept {
    // clang-format off
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    // clang-format on
  }
  // One message block m with c compression rounds.
  template <int CRounds>
  constexpr void block(std::uint64_t m) noexcept {
    v3 ^= m;
    for (int r = 0; r < CRounds; ++r) round();
    v0 ^= m;
  }
  // The d finalisation rounds after the last block.
  template <int DRounds>
  constexpr std::uint64_t finish() noexcept {
    v2 ^= 0xff;
    for (int r = 0; r < DRounds; ++r) round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

}  // namespace siphash_detail

class SipHash13Words {
 public:
  constexpr SipHash13Words(std::uint64_t k0, std::uint64_t k1) noexcept
      : state_(siphash_detail::SipState::keyed(k0, k1)) {}

  constexpr void add(std::uint64_t word) noexcept {
    state_.block<1>(word);
    ++words_;
  }
  // The hash of the words added so far; more may be added afterwards.
  constexpr std::uint64_t finish() const noexcept {
    siphash_detail::SipState s = state_;
    // The last block holds no bytes, only the length's low byte on top.
    s.block<1>(static_cast<std::uint64_t>(8 * words_) << 56);
    return s.finish<3>();
  }

 private:
  siphash_detail::SipState state_;
  std::uint64_t words_ = 0;
};

}  // namespace quorvel::common

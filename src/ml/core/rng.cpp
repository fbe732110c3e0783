/*
 * Expands a seed or system entropy into a ChaCha key and serves the key stream as integers,
 * doubles and shuffles. Draws reach refill through next_u32 and next_u64; index_ marks the next
 * unread word of buffer_. Bounded draws can reject and try again, so the position in the stream
 * depends on the values drawn as well as on the number of calls.
 */
#include "ml/core/rng.hpp"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <span>

#include "common/os_random.hpp"

namespace quorvel::ml {
namespace {

constexpr std::uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};  // "expand 32-byte k"

// Sums wrap modulo 2^32. Each line uses the result of the one before, so their order and the four
// rotation counts fix the stream.
inline void quarter_round(std::uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 7);
}

// One ChaCha block of 2 * double_rounds rounds into out[0..16).
void chacha_block(const std::array<std::uint32_t, 8>& key, int double_rounds, std::uint64_t counter,
                  std::uint32_t* out) {
  std::uint32_t input[16];
  for (int i = 0; i < 4; ++i) input[i] = kSigma[i];
  for (int i = 0; i < 8; ++i) input[4 + i] = key[i];
  input[12] = static_cast<std::uint32_t>(counter);
  input[13] = static_cast<std::uint32_t>(counter >> 32);
  input[14] = 0;  // stream 0
  input[15] = 0;
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = input[i];
  for (int round = 0; round < double_rounds; ++round) {
    // Four columns of the 4 x 4 state first, then its four diagonals, which carry each change
    // across columns.
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  // Without this addition the rounds could be run backwards from the output to the key.
  for (int i = 0; i < 16; ++i) out[i] = x[i] + input[i];
}

}  // namespace

MlRng::MlRng(std::uint64_t seed, int rounds) noexcept : double_rounds_(rounds / 2) {
  std::uint64_t s = seed;
  for (auto& word : key_) {
    s = s * 6364136223846793005ULL + 11634580027462260723ULL;
    // The top five bits of s, 0 to 31, choose the rotation of the 32 bits taken from its upper
    // part.
    const auto xorshifted = static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27);
    const auto rot = static_cast<int>(s >> 59);
    word = std::rotr(xorshifted, rot);
  }
}

Result<MlRng, std::string> MlRng::from_entropy(int rounds) {
  unsigned char bytes[32];
  if (const int err = common::os_random(std::span<std::uint8_t>(bytes, sizeof bytes)); err != 0) {
    return Err(std::string("from_entropy failed: ") + std::strerror(err));
  }
  MlRng rng;
  rng.double_rounds_ = rounds / 2;
  for (std::size_t i = 0; i < 8; ++i) {
    // Assembled by shifts, so the key does not depend on the host's byte order.
    rng.key_[i] = static_cast<std::uint32_t>(bytes[4 * i]) | static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
                  static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 |
                  static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
  }
  return rng;
}

void MlRng::refill() noexcept {
  chacha_block(key_, double_rounds_, counter_, buffer_.data());
  counter_ += 1;
}

std::uint32_t MlRng::next_u32() noexcept {
  if (index_ >= kWords) {
    refill();
    index_ = 0;
  }
  return buffer_[index_++];
}

std::uint64_t MlRng::next_u64() noexcept {
  if (index_ < kWords - 1) {
    const std::uint64_t lo = buffer_[index_];
    const std::uint64_t hi = buffer_[index_ + 1];
    index_ += 2;
    return (hi << 32) | lo;
  }
  if (index_ == kWords - 1) {
    // The low half must be read before refill overwrites the buffer; the high half is word 0 of
    // the new block, so reading resumes at word 1.
    const std::uint64_t lo = buffer_[kWords - 1];
    refill();
    const std::uint64_t hi = buffer_[0];
    index_ = 1;
    return (hi << 32) | lo;
  }
  refill();
  index_ = 2;
  return (static_cast<std::uint64_t>(buffer_[1]) << 32) | buffer_[0];
}

// Keeping 53 bits makes the conversion exact, and the largest result is 1 - 2^-53; a full 64-bit
// value could round up to 1.
double MlRng::next_f64() noexcept { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

std::uint32_t MlRng::below_u32(std::uint32_t n) noexcept {
  // Accepting only low halves up to zone gives each result equally many draws. For n = 6 the shift
  // is 29 and zone is 0xBFFFFFFF, so each of the six results has 2^29 accepted words and a quarter
  // of the draws are rejected. At least half are accepted for any n. n = 0 would shift by the full
  // width, which is undefined.
  const std::uint32_t zone = (n << std::countl_zero(n)) - 1;
  for (;;) {
    const std::uint64_t p = static_cast<std::uint64_t>(next_u32()) * n;
    if (static_cast<std::uint32_t>(p) <= zone) return static_cast<std::uint32_t>(p >> 32);
  }
}

std::uint64_t MlRng::below_u64(std::uint64_t n) noexcept {
  const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
  for (;;) {
    const unsigned __int128 p = static_cast<unsigned __int128>(next_u64()) * n;
    if (static_cast<std::uint64_t>(p) <= zone) return static_cast<std::uint64_t>(p >> 64);
  }
}

std::uint64_t MlRng::below(std::uint64_t range) noexcept {
  // The width is part of the reproducible stream: a range of 2^32 - 1 takes one word per try, 2^32
  // takes two.
  if (range <= 0xffff'ffffULL) return below_u32(static_cast<std::uint32_t>(range));
  return below_u64(range);
}

std::uint64_t entropy_u64() {
  std::uint64_t v = 0;
  // Fails only on a kernel without getrandom (before 3.17), which this
  // system does not run on; carrying on unseeded would be worse.
  if (common::os_random(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&v), sizeof v)) != 0) std::abort();
  return v;
}

MlRng make_rng(std::optional<std::uint64_t> random_state) {
  // Tests presence, not value, so a random_state of 0 is an ordinary seed.
  return MlRng(random_state ? *random_state : entropy_u64());
}

MlRng fork_rng(MlRng& parent) { return MlRng(parent.next_u64()); }

std::vector<std::size_t> shuffled_indices(MlRng& rng, std::size_t n, std::size_t k) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  shuffle_indices(rng, order);
  if (k < n) order.resize(k);
  return order;
}

void shuffle_indices(MlRng& rng, std::span<std::size_t> order) {
  // The test sees i before the decrement: three elements give i = 2, then 1, and an empty span
  // ends at once. The + 1 below lets an element stay in place; without it some orders could never
  // occur.
  for (std::size_t i = order.size(); i-- > 1;) {
    const auto j = static_cast<std::size_t>(rng.below(static_cast<std::uint64_t>(i) + 1));
    std::swap(order[i], order[j]);
  }
}

}  // namespace quorvel::ml

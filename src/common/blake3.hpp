// BLAKE3, unkeyed, with the default 32-byte output: the digest API keys and
// generated tokens are stored and compared by.
//
// Whole chunks are hashed eight at a time with AVX2 when the CPU has it
// (checked once at run time), else one at a time; both paths give the same
// digest. All functions are pure and thread-safe; a Blake3 hasher is a plain
// value that one thread uses at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::common {

using Blake3Digest = std::array<std::uint8_t, 32>;

// Incremental hashing: feed any number of pieces, then read the digest. The
// digest of the concatenated pieces equals blake3() of the whole input,
// however the input was cut.
class Blake3 {
 public:
  // `allow_vector` false keeps every chunk on the one-at-a-time path, so
  // tests can hold the two paths to the same digests.
  explicit Blake3(bool allow_vector = true) noexcept;

  void update(std::string_view bytes) noexcept;
  // The digest of everything fed so far; the hasher stays usable.
  Blake3Digest finalize() const noexcept;

 private:
  struct ChunkState {
    std::array<std::uint32_t, 8> cv;
    std::uint64_t counter = 0;
    std::array<std::uint8_t, 64> block{};
    std::uint8_t block_len = 0;
    std::uint8_t blocks_compressed = 0;
    std::size_t len() const noexcept { return 64u * blocks_compressed + block_len; }
  };
  void push_chunk_cv(const std::array<std::uint32_t, 8>& cv, std::uint64_t total_chunks) noexcept;
  void start_chunk(std::uint64_t counter) noexcept;

  bool vector_ = false;
  ChunkState chunk_;
  // One chaining value per completed subtree, at most one per tree level:
  // 54 levels cover 2^64 bytes.
  std::array<std::array<std::uint32_t, 8>, 54> stack_;
  std::uint8_t stack_len_ = 0;
};

// The 32-byte digest of `bytes`.
Blake3Digest blake3(std::string_view bytes) noexcept;
// The digest as 64 lowercase hexadecimal digits.
std::string blake3_hex(std::string_view bytes);

// Whether whole chunks go through the AVX2 path on this machine.
bool blake3_uses_avx2() noexcept;

}  // namespace quorvel::common

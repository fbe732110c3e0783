/*
 * Computes BLAKE3 digests incrementally. update() cuts the input into 1024-byte chunks, turns each
 * finished chunk into a chaining value and hands it to push_chunk_cv, which folds equal-sized
 * subtrees together on a stack; finalize() folds the open chunk and that stack into one root
 * compression. A full chunk stays open until more input arrives, because the last compression
 * needs a flag the others must not have. Runs of eight whole chunks may take an AVX2 path that
 * yields the same chaining values as the scalar one.
 */
#include "common/blake3.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "common/hash.hpp"

namespace quorvel::common {
namespace blake3_detail {

constexpr std::size_t kBlockLen = 64;
constexpr std::size_t kChunkLen = 1024;
// These bits go into the last state word, so a chunk's first block, its last block, a parent node
// and the root hash differently even over equal bytes.
constexpr std::uint32_t kChunkStart = 1u << 0;
constexpr std::uint32_t kChunkEnd = 1u << 1;
constexpr std::uint32_t kParent = 1u << 2;
constexpr std::uint32_t kRoot = 1u << 3;

// Chunks and parent nodes both start from these words, and the first four also fill the third row
// of the state in every compression.
constexpr std::array<std::uint32_t, 8> kIv = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                              0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};

using Cv = std::array<std::uint32_t, 8>;

// Round r reads the message words in the order of the permutation applied r
// times; the table is derived rather than typed so it cannot drift.
constexpr std::array<std::array<std::uint8_t, 16>, 7> make_schedule() {
  // Each row is the previous one indexed through this table: s[1][0] is s[0][2] = 2, and s[2][0]
  // is s[1][2] = 3.
  constexpr std::array<std::uint8_t, 16> kPermutation = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
  std::array<std::array<std::uint8_t, 16>, 7> s{};
  for (std::uint8_t i = 0; i < 16; ++i) s[0][i] = i;
  for (std::size_t r = 1; r < 7; ++r) {
    for (std::size_t i = 0; i < 16; ++i) s[r][i] = s[r - 1][kPermutation[i]];
  }
  return s;
}
constexpr auto kSchedule = make_schedule();
// Column 15 runs 15, 8, 1, 6, 4, 7, 13 over the seven rounds, so the last check covers every step
// of the derivation in that column.
static_assert(kSchedule[1][0] == 2 && kSchedule[1][15] == 8 && kSchedule[6][15] == 13);

// Building the word from single bytes makes it little-endian on every host and lets p be
// unaligned.
inline std::uint32_t load32(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void store32(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// n must lie between 1 and 31, since a shift by 32 is undefined; the callers pass 16, 12, 8 and 7.
inline std::uint32_t rotr(std::uint32_t x, int n) noexcept { return (x >> n) | (x << (32 - n)); }

// Mixes two message words into four state words. Each line reads what the one before it wrote, so
// the order is fixed, and the additions wrap modulo 2^32.
inline void g(std::uint32_t* v, int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) noexcept {
  v[a] = v[a] + v[b] + x;
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 12);
  v[a] = v[a] + v[b] + y;
  v[d] = rotr(v[d] ^ v[a], 8);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 7);
}

// The full 16-word compression state of one block.
std::array<std::uint32_t, 16> compress(const Cv& cv, const std::uint8_t block[kBlockLen], std::uint32_t block_len,
                                       std::uint64_t counter, std::uint32_t flags) noexcept {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
  std::uint32_t v[16] = {cv[0],  cv[1],  cv[2],  cv[3],
                         cv[4],  cv[5],  cv[6],  cv[7],
                         kIv[0], kIv[1], kIv[2], kIv[3],
                         static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32), block_len,
                         flags};
  // The first four calls mix the columns of the 4x4 state and the last four its diagonals.
  // Together they use each of the 16 message words once per round.
  for (const auto& s : kSchedule) {
    g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  std::array<std::uint32_t, 16> out;
  for (int i = 0; i < 8; ++i) {
    // The first eight words are the chaining value, or the digest when the root flag is set.
    out[i] = v[i] ^ v[i + 8];
    out[i + 8] = v[i + 8] ^ cv[i];
  }
  return out;
}

Cv compress_cv(const Cv& cv, const std::uint8_t block[kBlockLen], std::uint32_t block_len, std::uint64_t counter,
               std::uint32_t flags) noexcept {
  const auto full = compress(cv, block, block_len, counter, flags);
  Cv out;
  std::copy_n(full.begin(), 8, out.begin());
  return out;
}

// The left child fills bytes 0 to 31 and the right child bytes 32 to 63, so swapping them changes
// the digest. A parent takes the IV and counter 0 wherever it sits in the tree.
Cv parent_cv(const Cv& left, const Cv& right, std::uint32_t extra_flags) noexcept {
  std::uint8_t block[kBlockLen];
  for (int i = 0; i < 8; ++i) {
    store32(block + 4 * i, left[i]);
    store32(block + 32 + 4 * i, right[i]);
  }
  return compress_cv(kIv, block, kBlockLen, 0, kParent | extra_flags);
}

// One whole chunk, known not to be the root.
Cv chunk_cv(const std::uint8_t* chunk, std::uint64_t counter) noexcept {
  // The 16 blocks are chained: each compression starts from the previous result. The counter is
  // the chunk's index and stays the same for all of them.
  Cv cv = kIv;
  for (std::size_t b = 0; b < kChunkLen / kBlockLen; ++b) {
    std::uint32_t flags = 0;
    if (b == 0) flags |= kChunkStart;
    if (b == kChunkLen / kBlockLen - 1) flags |= kChunkEnd;
    cv = compress_cv(cv, chunk + b * kBlockLen, kBlockLen, counter, flags);
  }
  return cv;
}

// --- eight chunks at once, one per 32-bit lane --------------------------------

#pragma GCC push_options
#pragma GCC target("avx2")

inline __m256i rot16(__m256i x) {
  // A rotation by 16 or 8 moves whole bytes, so one shuffle does it. The index list appears twice
  // because the shuffle works within each 128-bit half.
  return _mm256_shuffle_epi8(x, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15, 14,
                                                9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
inline __m256i rot8(__m256i x) {
  // Result byte 0 takes source byte 1 and byte 3 takes byte 0, which is a right rotation by 8.
  return _mm256_shuffle_epi8(x, _mm256_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1, 12, 15, 14, 13,
                                                8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
inline __m256i rot12(__m256i x) { return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20)); }
inline __m256i rot7(__m256i x) { return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25)); }

// The same steps as g, with each vector holding one state word of eight chunks; the two must stay
// in step or the paths give different digests.
inline void g8(__m256i* v, int a, int b, int c, int d, __m256i x, __m256i y) {
  v[a] = _mm256_add_epi32(_mm256_add_epi32(v[a], v[b]), x);
  v[d] = rot16(_mm256_xor_si256(v[d], v[a]));
  v[c] = _mm256_add_epi32(v[c], v[d]);
  v[b] = rot12(_mm256_xor_si256(v[b], v[c]));
  v[a] = _mm256_add_epi32(_mm256_add_epi32(v[a], v[b]), y);
  v[d] = rot8(_mm256_xor_si256(v[d], v[a]));
  v[c] = _mm256_add_epi32(v[c], v[d]);
  v[b] = rot7(_mm256_xor_si256(v[b], v[c]));
}

// Rows to columns: afterwards v[i] holds element i of every input row.
inline void transpose8(__m256i* v) {
  // The unpack instructions interleave within 128-bit halves only, so after the 32-bit and 64-bit
  // stages abcd_04 holds column 0 of the first four rows in its low half and column 4 in its high
  // half.
  const __m256i ab_0145 = _mm256_unpacklo_epi32(v[0], v[1]);
  const __m256i ab_2367 = _mm256_unpackhi_epi32(v[0], v[1]);
  const __m256i cd_0145 = _mm256_unpacklo_epi32(v[2], v[3]);
  const __m256i cd_2367 = _mm256_unpackhi_epi32(v[2], v[3]);
  const __m256i ef_0145 = _mm256_unpacklo_epi32(v[4], v[5]);
  const __m256i ef_2367 = _mm256_unpackhi_epi32(v[4], v[5]);
  const __m256i gh_0145 = _mm256_unpacklo_epi32(v[6], v[7]);
  const __m256i gh_2367 = _mm256_unpackhi_epi32(v[6], v[7]);
  const __m256i abcd_04 = _mm256_unpacklo_epi64(ab_0145, cd_0145);
  const __m256i abcd_15 = _mm256_unpackhi_epi64(ab_0145, cd_0145);
  const __m256i abcd_26 = _mm256_unpacklo_epi64(ab_2367, cd_2367);
  const __m256i abcd_37 = _mm256_unpackhi_epi64(ab_2367, cd_2367);
  const __m256i efgh_04 = _mm256_unpacklo_epi64(ef_0145, gh_0145);
  const __m256i efgh_15 = _mm256_unpackhi_epi64(ef_0145, gh_0145);
  const __m256i efgh_26 = _mm256_unpacklo_epi64(ef_2367, gh_2367);
  const __m256i efgh_37 = _mm256_unpackhi_epi64(ef_2367, gh_2367);
  // Selector 0x20 joins the two low halves and 0x31 the two high ones, which completes columns 0
  // to 3 and 4 to 7.
  v[0] = _mm256_permute2x128_si256(abcd_04, efgh_04, 0x20);
  v[4] = _mm256_permute2x128_si256(abcd_04, efgh_04, 0x31);
  v[1] = _mm256_permute2x128_si256(abcd_15, efgh_15, 0x20);
  v[5] = _mm256_permute2x128_si256(abcd_15, efgh_15, 0x31);
  v[2] = _mm256_permute2x128_si256(abcd_26, efgh_26, 0x20);
  v[6] = _mm256_permute2x128_si256(abcd_26, efgh_26, 0x31);
  v[3] = _mm256_permute2x128_si256(abcd_37, efgh_37, 0x20);
  v[7] = _mm256_permute2x128_si256(abcd_37, efgh_37, 0x31);
}

// Eight consecutive whole chunks starting at `input`, chunk i at counter
// `counter` + i; writes their eight chaining values to `out`.
__attribute__((noinline)) void chunks8_avx2(const std::uint8_t* input, std::uint64_t counter, Cv* out) {
  __m256i h[8];
  // h[i] holds chaining word i of all eight chunks, one chunk per lane.
  for (int i = 0; i < 8; ++i) h[i] = _mm256_set1_epi32(static_cast<int>(kIv[i]));
  alignas(32) std::uint32_t lo[8];
  alignas(32) std::uint32_t hi[8];
  for (int i = 0; i < 8; ++i) {
    // Adding in 64 bits before the split carries into the high word for each lane: from counter
    // 0xFFFFFFFF, lane 1 gets low 0 and high 1.
    const std::uint64_t c = counter + static_cast<std::uint64_t>(i);
    lo[i] = static_cast<std::uint32_t>(c);
    hi[i] = static_cast<std::uint32_t>(c >> 32);
  }
  const __m256i counter_lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo));
  const __m256i counter_hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(hi));
  const __m256i block_len = _mm256_set1_epi32(static_cast<int>(kBlockLen));

  for (std::size_t b = 0; b < kChunkLen / kBlockLen; ++b) {
    __m256i m[16];
    for (int lane = 0; lane < 8; ++lane) {
      // Block b of each lane's chunk is loaded as two rows: message words 0 to 7 into m[lane] and
      // 8 to 15 into m[lane + 8]. The caller must supply 8192 readable bytes.
      const std::uint8_t* p = input + lane * kChunkLen + b * kBlockLen;
      m[lane] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      m[lane + 8] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    }
    // Afterwards m[w] holds message word w of all eight chunks, the layout the schedule indexes.
    transpose8(m);
    transpose8(m + 8);
    std::uint32_t flags = 0;
    if (b == 0) flags |= kChunkStart;
    if (b == kChunkLen / kBlockLen - 1) flags |= kChunkEnd;
    __m256i v[16] = {h[0],
                     h[1],
                     h[2],
                     h[3],
                     h[4],
                     h[5],
                     h[6],
                     h[7],
                     _mm256_set1_epi32(static_cast<int>(kIv[0])),
                     _mm256_set1_epi32(static_cast<int>(kIv[1])),
                     _mm256_set1_epi32(static_cast<int>(kIv[2])),
                     _mm256_set1_epi32(static_cast<int>(kIv[3])),
                     counter_lo,
                     counter_hi,
                     block_len,
                     _mm256_set1_epi32(static_cast<int>(flags))};
    for (const auto& s : kSchedule) {
      g8(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
      g8(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
      g8(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
      g8(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
      g8(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
      g8(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
      g8(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
      g8(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) h[i] = _mm256_xor_si256(v[i], v[i + 8]);
  }
  // Turns the word-per-vector layout back, so that h[lane] is the whole chaining value of one
  // chunk.
  transpose8(h);
  for (int lane = 0; lane < 8; ++lane) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[lane].data()), h[lane]);
  }
}

#pragma GCC pop_options

bool cpu_has_avx2() noexcept {
  // The test runs on the first call only, and C++ makes the initialisation of a local static
  // thread-safe.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace blake3_detail

using namespace blake3_detail;

// chunk_.cv has no default value, so start_chunk must run before any input. stack_ may stay unset,
// as only entries below stack_len_ are read.
Blake3::Blake3(bool allow_vector) noexcept : vector_(allow_vector && cpu_has_avx2()) { start_chunk(0); }

void Blake3::start_chunk(std::uint64_t counter) noexcept {
  chunk_.cv = kIv;
  chunk_.counter = counter;
  // The old block bytes remain in the buffer; block_len limits what counts as input.
  chunk_.block_len = 0;
  chunk_.blocks_compressed = 0;
}

// Merges completed subtrees: a chunk count with k trailing zero bits closes
// k subtrees. Merging waits until the next chunk exists, so the last chunk
// and the last parents stay open for the root flag.
void Blake3::push_chunk_cv(const Cv& cv, std::uint64_t total_chunks) noexcept {
  // With total_chunks 4 (binary 100), chunk 3 merges with chunk 2 and the result with the parent
  // of chunks 0 and 1, leaving one entry. The stack then holds one entry per set bit of the count.
  // total_chunks must be at least 1, since the loop would not stop at 0.
  Cv merged = cv;
  while ((total_chunks & 1) == 0) {
    // The popped entry covers earlier input, so it is the left child.
    merged = parent_cv(stack_[--stack_len_], merged, 0);
    total_chunks >>= 1;
  }
  stack_[stack_len_++] = merged;
}

void Blake3::update(std::string_view bytes) noexcept {
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    if (chunk_.len() == kChunkLen) {
      // The chunk is full and more input follows, so it is not the root.
      const Cv cv = compress_cv(chunk_.cv, chunk_.block.data(), chunk_.block_len, chunk_.counter,
                                kChunkEnd | (chunk_.blocks_compressed == 0 ? kChunkStart : 0));
      // Counters start at 0, so counter + 1 is both the number of chunks completed and the index
      // of the next one.
      const std::uint64_t total = chunk_.counter + 1;
      push_chunk_cv(cv, total);
      start_chunk(total);
    }
    // Needs an empty open chunk, so that `in` sits on a chunk boundary. Subtracting 1 before
    // dividing always leaves input over: 2048 bytes give one whole chunk and 1024 left, 2049 give
    // two and 1 left.
    if (chunk_.len() == 0 && left > kChunkLen) {
      // Whole chunks with input after them: none of them can be the last.
      std::size_t whole = (left - 1) / kChunkLen;
      std::uint64_t counter = chunk_.counter;
      if (vector_) {
        Cv cvs[8];
        for (; whole >= 8; whole -= 8, in += 8 * kChunkLen, left -= 8 * kChunkLen) {
          chunks8_avx2(in, counter, cvs);
          // The increment comes first because push_chunk_cv wants the count including this chunk.
          // The chunks must be pushed in input order.
          for (const Cv& cv : cvs) push_chunk_cv(cv, ++counter);
        }
      }
      for (; whole > 0; --whole, in += kChunkLen, left -= kChunkLen) {
        const Cv cv = chunk_cv(in, counter);
        push_chunk_cv(cv, ++counter);
      }
      // Here 1 to 1024 bytes remain, and they go into the chunk with this index.
      start_chunk(counter);
    }
    // Fill the open chunk; its last block stays buffered for finalize.
    if (chunk_.block_len == kBlockLen) {
      chunk_.cv = compress_cv(chunk_.cv, chunk_.block.data(), kBlockLen, chunk_.counter,
                              chunk_.blocks_compressed == 0 ? kChunkStart : 0);
      ++chunk_.blocks_compressed;
      chunk_.block_len = 0;
    }
    const std::size_t take = std::min<std::size_t>(kBlockLen - chunk_.block_len, left);
    std::memcpy(chunk_.block.data() + chunk_.block_len, in, take);
    // The sum is at most 64, so the narrowing loses nothing.
    chunk_.block_len = static_cast<std::uint8_t>(chunk_.block_len + take);
    in += take;
    left -= take;
  }
}

Blake3Digest Blake3::finalize() const noexcept {
  // The open chunk's last block, then every pending parent, right to left;
  // only the very last compression carries the root flag.
  std::array<std::uint8_t, kBlockLen> block{};
  // Works on copies, which keeps the hasher usable, and the zeroed block pads a short last block
  // as the compression expects.
  std::memcpy(block.data(), chunk_.block.data(), chunk_.block_len);
  Cv cv = chunk_.cv;
  std::uint32_t block_len = chunk_.block_len;
  std::uint64_t counter = chunk_.counter;
  // A chunk of a single block, the empty input included, is both first and last and carries both
  // flags.
  std::uint32_t flags = kChunkEnd | (chunk_.blocks_compressed == 0 ? kChunkStart : 0);
  // Each pass compresses the pending node without the root flag and makes its parent the new
  // pending node. With three chunks the stack holds the parent of chunks 0 and 1, so one pass
  // pairs it with chunk 2. With an empty stack the chunk itself becomes the root.
  for (std::size_t i = stack_len_; i > 0; --i) {
    const Cv child = compress_cv(cv, block.data(), block_len, counter, flags);
    for (int w = 0; w < 8; ++w) {
      store32(block.data() + 4 * w, stack_[i - 1][w]);
      store32(block.data() + 32 + 4 * w, child[w]);
    }
    cv = kIv;
    block_len = kBlockLen;
    counter = 0;
    flags = kParent;
  }
  const auto out = compress(cv, block.data(), block_len, counter, flags | kRoot);
  Blake3Digest digest;
  for (int w = 0; w < 8; ++w) store32(digest.data() + 4 * w, out[w]);
  return digest;
}

Blake3Digest blake3(std::string_view bytes) noexcept {
  Blake3 h;
  h.update(bytes);
  return h.finalize();
}

std::string blake3_hex(std::string_view bytes) {
  const Blake3Digest d = blake3(bytes);
  // Two digits for each of the 32 bytes; the string gets its full size first because hex_encode_to
  // writes into its buffer.
  std::string out(64, '0');
  hex_encode_to(out.data(), d);
  return out;
}

bool blake3_uses_avx2() noexcept { return cpu_has_avx2(); }

}  // namespace quorvel::common

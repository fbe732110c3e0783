#include "common/hash.hpp"

#include "common/siphash_words.hpp"

// The SHA-256 block functions are marked deprecated in OpenSSL 3 but kept.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <bit>
#include <cstring>
#include <memory>
#include <random>

namespace quorvel::common {

std::uint64_t fnv1a64(std::string_view bytes) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

namespace {

// One unaligned load: GCC 12 leaves a byte-at-a-time loop as a loop, which
// was half the time of hashing a map key.
std::uint64_t sip_load_le64(const unsigned char* p) noexcept {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  return x;
}

// Rounds are template parameters so the same body serves any SipHash-c-d.
template <int CRounds, int DRounds>
std::uint64_t siphash_cd(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept {
  siphash_detail::SipState s = siphash_detail::SipState::keyed(k0, k1);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t len = bytes.size();
  const std::size_t full = len & ~std::size_t{7};

  for (std::size_t i = 0; i < full; i += 8) s.block<CRounds>(sip_load_le64(p + i));

  // Last block: the remaining bytes, with the length's low byte on top.
  std::uint64_t b = static_cast<std::uint64_t>(len) << 56;
  for (std::size_t i = len - full; i > 0; --i) b |= static_cast<std::uint64_t>(p[full + i - 1]) << (8 * (i - 1));
  s.block<CRounds>(b);
  return s.finish<DRounds>();
}

constexpr char kHashHexDigits[] = "0123456789abcdef";
constexpr char kB64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for alphabet characters, -1 for anything else (including '=').
constexpr std::array<std::int8_t, 256> make_b64_decode_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& e : t) e = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kB64Alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kB64Table = make_b64_decode_table();

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept {
  return siphash_cd<1, 3>(k0, k1, bytes);
}

KeyedTextHash KeyedTextHash::random() {
  std::random_device rd;
  auto draw = [&rd] { return (static_cast<std::uint64_t>(rd()) << 32) ^ rd(); };
  // Two statements: the order of the draws is then fixed.
  const std::uint64_t k0 = draw();
  return KeyedTextHash{k0, draw()};
}

namespace {

// The digest `name` of `bytes` into `out`: one fetched digest for the
// process and one context per thread (per digest), since the implicit fetch
// behind EVP_sha256() takes a lock and a fresh context an allocation on
// every call, which together cost more than hashing a short text.
template <std::size_t N>
std::array<std::uint8_t, N> fetched_digest(const EVP_MD* md, const EVP_MD* fallback, std::string_view bytes) {
  thread_local const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  if (md != nullptr && ctx && EVP_DigestInit_ex2(ctx.get(), md, nullptr) == 1 &&
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) == 1 &&
      EVP_DigestFinal_ex(ctx.get(), out.data(), &len) == 1) {
    return out;
  }
  // EVP_Digest only fails on allocation failure; the zeroed digest is then returned.
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, fallback, nullptr);
  return out;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  // The block functions themselves, on the stack: for the short texts most
  // callers hash (a ledger entry's few hundred bytes) the EVP context's
  // provider dispatch in init and final was a quarter of the time. The
  // one-shot SHA256() is no substitute: it fetches the digest under a
  // process-wide lock on every call, which threads hashing at once fight
  // over. Neither step can fail.
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, bytes.data(), bytes.size());
  std::array<std::uint8_t, 32> out{};
  SHA256_Final(out.data(), &ctx);
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return out;
}

std::array<std::uint8_t, 64> sha512(std::string_view bytes) {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  return fetched_digest<64>(md, EVP_sha512(), bytes);
}

std::string sha512_hex(std::string_view bytes) {
  const auto d = sha512(bytes);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::string sha256_hex(std::string_view bytes) {
  const auto d = sha256(bytes);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

namespace {
// Both digits of every byte, so a byte is one two-character copy.
struct HexPairTable {
  char pair[256][2];
  constexpr HexPairTable() : pair() {
    for (int b = 0; b < 256; ++b) {
      pair[b][0] = kHashHexDigits[b >> 4];
      pair[b][1] = kHashHexDigits[b & 0x0f];
    }
  }
};
constexpr HexPairTable kHexPairTable;
}  // namespace

char* hex_encode_to(char* out, std::span<const std::uint8_t> bytes) noexcept {
  for (std::uint8_t b : bytes) {
    std::memcpy(out, kHexPairTable.pair[b], 2);
    out += 2;
  }
  return out;
}

std::string hex_encode(std::string_view bytes) {
  std::string out;
  out.resize(bytes.size() * 2);
  hex_encode_to(out.data(), std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return out;
}

std::string hex16(std::uint64_t value) {
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kHashHexDigits[value & 0x0f];
    value >>= 4;
  }
  return out;
}

namespace {

constexpr char kB64UrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Encodes `bytes` at `out`, which has room for every character, and returns
// the end. Whole 3-byte groups take 4 characters; a tail of one or two bytes
// takes 2 or 3, then '=' up to 4 when `pad`.
char* encode_b64(char* out, std::string_view bytes, const char* alphabet, bool pad) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    out[0] = alphabet[v >> 18];
    out[1] = alphabet[(v >> 12) & 63];
    out[2] = alphabet[(v >> 6) & 63];
    out[3] = alphabet[v & 63];
    out += 4;
  }
  if (const std::size_t rest = n - i; rest > 0) {
    std::uint32_t v = std::uint32_t{p[i]} << 16;
    if (rest == 2) v |= std::uint32_t{p[i + 1]} << 8;
    *out++ = alphabet[v >> 18];
    *out++ = alphabet[(v >> 12) & 63];
    if (rest == 2) *out++ = alphabet[(v >> 6) & 63];
    if (pad) {
      if (rest == 1) *out++ = '=';
      *out++ = '=';
    }
  }
  return out;
}

}  // namespace

void base64_encode_to(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  encode_b64(out.data() + start, bytes, kB64Alphabet, true);
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_encode_to(out, bytes);
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::string out(n / 3 * 4 + (n % 3 == 0 ? 0 : n % 3 + 1), '\0');
  encode_b64(out.data(), bytes, kB64UrlAlphabet, false);
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  // Padding may only close the final quantum: "xx==" or "xxx=".
  std::size_t pad = 0;
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out(text.size() / 4 * 3 - pad, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  char* o = out.data();
  // Every quantum but the last: four symbols, three bytes. An invalid
  // symbol is -1 in the table, so the OR of all of them goes negative.
  std::int32_t bad = 0;
  for (std::size_t n = text.size() / 4 - 1; n > 0; --n, in += 4, o += 3) {
    const std::int32_t a = kB64Table[in[0]], b = kB64Table[in[1]], c = kB64Table[in[2]], d = kB64Table[in[3]];
    bad |= a | b | c | d;
    const auto v = static_cast<std::uint32_t>((a << 18) | (b << 12) | (c << 6) | d);
    o[0] = static_cast<char>((v >> 16) & 0xff);
    o[1] = static_cast<char>((v >> 8) & 0xff);
    o[2] = static_cast<char>(v & 0xff);
  }
  if (bad < 0) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < 4 - pad; ++k) {
    const std::int8_t d = kB64Table[in[k]];
    if (d < 0) return std::nullopt;
    v = (v << 6) | static_cast<std::uint32_t>(d);
  }
  v <<= 6 * pad;
  o[0] = static_cast<char>((v >> 16) & 0xff);
  if (pad < 2) o[1] = static_cast<char>((v >> 8) & 0xff);
  if (pad < 1) o[2] = static_cast<char>(v & 0xff);
  // Bits past the last whole byte must be zero, so every byte string has
  // exactly one accepted encoding.
  if (pad == 2 && (v & 0xffff) != 0) return std::nullopt;
  if (pad == 1 && (v & 0xff) != 0) return std::nullopt;
  return out;
}

}  // namespace quorvel::common

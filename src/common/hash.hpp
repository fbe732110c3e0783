// Hashing and encoding helpers shared by every component.
//
// All functions are pure and thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::common {

// FNV-1a 64 (offset basis 0xcbf29ce484222325, prime 0x100000001b3).
std::uint64_t fnv1a64(std::string_view bytes) noexcept;

// SipHash-1-3 with a 128-bit key given as two little-endian 64-bit halves.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept;

// The hash of a table whose keys come from outside: SipHash-1-3 under a key
// drawn at random for each table (`random()`), so chosen keys cannot be made
// to pile into one bucket, and keys that collide in one table do not in
// another. Transparent: a lookup by string_view copies no key.
struct KeyedTextHash {
  using is_transparent = void;
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  // A key of 128 bits from std::random_device.
  static KeyedTextHash random();
  std::size_t operator()(std::string_view s) const noexcept { return static_cast<std::size_t>(siphash13(k0, k1, s)); }
};

// SHA-256 (OpenSSL) of `bytes`: the raw 32-byte digest.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);
// SHA-256 as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// SHA-512 of `bytes`, raw and as lower-case hex; the same contract as sha256.
std::array<std::uint8_t, 64> sha512(std::string_view bytes);
std::string sha512_hex(std::string_view bytes);

// Lowercase hexadecimal of raw bytes.
std::string hex_encode(std::string_view bytes);
// The same digits written at `out`, which has room for 2 * bytes.size()
// characters; returns the end.
char* hex_encode_to(char* out, std::span<const std::uint8_t> bytes) noexcept;
// `value` as exactly 16 lowercase hexadecimal digits, leading zeros kept.
std::string hex16(std::uint64_t value);

// Standard Base64 (RFC 4648 "+/" alphabet, "=" padding); "" for empty input.
std::string base64_encode(std::string_view bytes);
void base64_encode_to(std::string& out, std::string_view bytes);
// URL-safe Base64 ("-_" alphabet, RFC 4648 section 5) without "=" padding:
// ceil(4n/3) characters for n bytes.
std::string base64url_encode(std::string_view bytes);
// Strict decoding of padded standard Base64; nullopt on any malformed input.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace quorvel::common

// Ed25519 signatures altered the ways a lax verifier still takes, for the
// tests of strict checks: S pushed past the group order, and the identity
// point, of small order, as key and R.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quorvel::testing {

// Adds the group order L to S (bytes 32 to 63, little-endian): the same
// scalar modulo L in a non-canonical encoding. S below 2^253 - L (every S
// a signer makes) does not overflow the 32 bytes.
inline std::array<std::uint8_t, 64> add_group_order_to_s(std::array<std::uint8_t, 64> signature) {
  static constexpr std::uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                              0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                              0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = signature[32 + i] + kOrder[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return signature;
}

// The identity point in hexadecimal: of small order. As a key with R the
// identity and S = 0, it "signs" every message for a verifier that skips
// the order checks.
inline const std::string kIdentityPointHex = "01" + std::string(62, '0');
inline const std::string kIdentityForgeryHex = "01" + std::string(126, '0');

}  // namespace quorvel::testing

// Argon2 password hashes in the PHC string format, over libargon2 (RFC 9106),
// with our own reader and writer of the PHC string. Used by HashingNode.
//
// Costs read from a stored string are bounded (kMaxMemoryKib, kMaxPasses,
// kMaxLanes) so that a hostile string cannot make a check take gigabytes or
// minutes. All functions are pure and reentrant; they block for the whole
// Argon2 computation, so callers run them off the event loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quorvel::nodes::security::argon2_phc {

inline constexpr std::uint32_t kMaxMemoryKib = 262'144;  // 256 MiB
inline constexpr std::uint32_t kMaxPasses = 10;
inline constexpr std::uint32_t kMaxLanes = 16;

// The settings new hashes use: Argon2id v19, 19456 KiB, 2 passes, 1 lane,
// 32-byte output.
inline constexpr std::uint32_t kMemoryKib = 19'456;
inline constexpr std::uint32_t kPasses = 2;
inline constexpr std::uint32_t kLanes = 1;
inline constexpr std::uint32_t kOutputLen = 32;

// A PHC string as read: every field kept as text, the parameters as given.
struct PhcString {
  std::string id;
  std::optional<std::string> version;
  std::string params;  // "m=..,t=..,p=.." as written, possibly empty
  std::optional<std::string> salt;
  std::optional<std::string> hash;  // the output field, Base64 text
};

// Reads the PHC string syntax ($id[$v=..][$params][$salt[$hash]]); Err: what
// is malformed.
Result<PhcString, std::string> parse(std::string_view text);

// Unpadded standard Base64 (padding tolerated); nullopt when malformed.
std::optional<std::string> b64_decode(std::string_view text);
std::string b64_encode(std::string_view bytes);

// Whether `salt` is a PHC salt field: 4 to 64 of [A-Za-z0-9/+.-]; Err says why not.
Result<void, std::string> check_salt_field(std::string_view salt);

// Hashes `password` under the default settings with the salt field `salt`
// (already checked) and gives the PHC string. Err: the hashing fault.
Result<std::string, std::string> hash(std::string_view password, std::string_view salt_field);

// Checks `password` against a parsed string. Ok(false) for a mismatch and
// for a string without salt or output; Err: any other fault (variant,
// version, parameters outside Argon2's ranges or our bounds).
Result<bool, std::string> verify(std::string_view password, const PhcString& phc);

}  // namespace quorvel::nodes::security::argon2_phc

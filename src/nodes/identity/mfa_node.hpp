// MFANode: one-time codes in one of five `mode`s: "totp_validate" (the
// default), "totp_generate", "hotp_validate", "backup_generate" and
// "backup_validate". The caller keeps the shared secret, the HOTP counter
// and the backup digests; the node keeps nothing and never marks a code as
// spent, so a code stays acceptable for as long as the caller lets it.
//
// Codes are HMAC-SHA-1 with RFC 4226 dynamic truncation; TOTP steps are
// `period` seconds of the injected clock's wall time. `digits` (0..9),
// `period` (>= 1) and `window` (0..kMaxTotpWindow) outside their ranges are
// refused with InvalidInput naming them, before any MAC is computed. Codes
// and backup digests are compared in constant time.
//
// Thread safety: the node holds its parameter lists and a clock reference;
// random draws use OpenSSL's per-thread generator.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/node/node_error.hpp"

namespace quorvel::nodes::identity {

// The widest accepted TOTP window, in steps on each side of the current one.
inline constexpr std::int64_t kMaxTotpWindow = 100;

// The key of a base32 `secret`: Unicode white space and "-" removed, upper
// cased in full, then RFC 4648 base32 without padding; trailing bits that
// do not fill a byte are dropped. A byte outside A-Z2-7 fails with
// InvalidInput("secret", "valid base32 characters", "invalid character 'c'").
Result<std::string, core::NodeError> decode_base32_secret(std::string_view secret);

// The `digits`-digit code (digits <= 9) of `key` for `counter`, zero-padded.
std::string one_time_code(std::string_view key, std::uint64_t counter, std::uint32_t digits);

std::unique_ptr<core::NodeFactory> make_mfa_node_factory();

// A node reading time from `clock`, which must outlive it.
core::NodeResult make_mfa_node(common::async::Clock& clock);

}  // namespace quorvel::nodes::identity

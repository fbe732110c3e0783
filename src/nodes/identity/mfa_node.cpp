/*
 * Checks and generates one-time codes and backup codes, one operation per call, chosen by the mode
 * input. The TOTP and HOTP modes decode the shared secret from base32, settle a counter (from the
 * clock or from the caller) and turn both into digits through OtpMac. The backup modes use no
 * secret: one draws random numbers and returns them with their BLAKE3 digests, the other looks for
 * a code's digest in such a list. The node remembers nothing between calls, so HOTP counters and
 * backup digests are the caller's to keep.
 */
#include "nodes/identity/mfa_node.hpp"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <span>
#include <utility>

#include "auth/api_key.hpp"
#include "common/blake3.hpp"
#include "common/hmac.hpp"
#include "common/white_space.hpp"
#include "core/nodes/node_support.hpp"
#include "nodes/identity/identity_nodes.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::identity {

namespace mfa_detail {

using core::Array;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "MFANode";
constexpr std::size_t kBackupCount = 10;

// These rows feed both the node's own parameters and the factory's metadata, so the two stay
// alike. The defaults named in the texts are applied elsewhere, in execute_now and totp_validate,
// and have to be changed in both places.
std::vector<ParamRow> input_rows() {
  return {
      {"mode", ParamType::Kind::String,
       "Mode: totp_validate, totp_generate, hotp_validate, backup_generate, backup_validate"},
      {"secret", ParamType::Kind::String, "Base32-encoded shared secret", true},
      {"code", ParamType::Kind::String, "OTP code to validate"},
      {"window", ParamType::Kind::Integer, "Time window tolerance (default 1)"},
      {"counter", ParamType::Kind::Integer, "HOTP counter value"},
      {"digits", ParamType::Kind::Integer, "Number of OTP digits (default 6)"},
      {"period", ParamType::Kind::Integer, "TOTP period in seconds (default 30)"},
      {"backup_hashes", ParamType::array(ParamType::Kind::String), "Array of blake3 hashes of valid backup codes"},
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"valid", ParamType::Kind::Boolean, "Whether the code is valid"},
      {"time_remaining", ParamType::Kind::Integer, "Seconds until next TOTP rotation"},
      {"next_counter", ParamType::Kind::Integer, "Next HOTP counter value"},
      {"code", ParamType::Kind::String, "Generated OTP code"},
      {"backup_codes", ParamType::array(ParamType::Kind::String), "Generated backup codes"},
      {"backup_hashes", ParamType::array(ParamType::Kind::String), "Blake3 hashes of generated backup codes"},
  };
}

// A value of another type counts as absent, so the caller falls back to its default or reports a
// missing input. The view points into `inputs`, which must outlive it.
std::optional<std::string_view> string_input(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.get(name);
  if (v == nullptr || v->as_string() == nullptr) return std::nullopt;
  return v->as_string()->view();
}

// As with string_input, another type counts as absent: digits given as the text "8" leaves the
// default of 6 in force.
std::optional<std::int64_t> integer_input(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.get(name);
  if (v == nullptr || v->as_integer() == nullptr) return std::nullopt;
  return *v->as_integer();
}

// The UTF-8 form of code point `cp` (< 0x100 here: one byte of the text).
std::string code_point_text(unsigned char cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else {
    // Two bytes carry 8 bits here: 0xE9 becomes 0xC3 0xA9. This keeps an error message valid UTF-8
    // even when the byte is only a piece of a longer character.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

std::uint32_t random_u32() {
  std::array<unsigned char, 4> b{};
  // Without entropy no backup code may be made; this cannot be answered.
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) std::abort();
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// Uniform in [10000000, 99999999]: draws at or above the largest multiple of
// the span are drawn again, so no code is likelier than another.
std::uint32_t random_backup_number() {
  constexpr std::uint32_t kLow = 10'000'000;
  constexpr std::uint32_t kSpan = 90'000'000;
  // The integer division gives 47, so the limit is 4,230,000,000. About 1.5% of draws lie above it
  // and are repeated; without that, the low remainders would come up more often.
  constexpr std::uint32_t kLimit = std::numeric_limits<std::uint32_t>::max() / kSpan * kSpan;
  for (;;) {
    const std::uint32_t r = random_u32();
    // The remainder is at most 89,999,999, so the sum always has eight digits and needs no
    // padding.
    if (r < kLimit) return kLow + r % kSpan;
  }
}

// HMAC-SHA-1 keyed once, so a window scan pays the algorithm lookup and
// the key schedule once instead of per step.
class OtpMac {
 public:
  explicit OtpMac(std::string_view key) : mac_(common::HmacDigest::Sha1, key) {}

  // Computes the HOTP value of RFC 4226 for one counter. `digits` must be at most 9, since 10 to
  // the 10th no longer fits the 32-bit modulus; checked_digits sees to that for the node's own
  // calls.
  std::string code(std::uint64_t counter, std::uint32_t digits) {
    std::array<char, 8> message{};
    // The counter is hashed as eight bytes, highest first, whatever the machine's byte order: 258
    // ends in the bytes 1 and 2.
    for (int i = 7; i >= 0; --i) {
      message[static_cast<std::size_t>(i)] = static_cast<char>(counter & 0xFF);
      counter >>= 8;
    }
    const std::span<const unsigned char> mac = mac_.tag(std::string_view(message.data(), message.size()));
    // The low four bits of the last of the 20 bytes choose where to read. The offset is at most
    // 15, so the four bytes end at index 18 at the latest. Masking the first with 0x7F leaves a
    // 31-bit number, free of any sign question.
    const unsigned offset = mac[19] & 0x0F;
    const std::uint32_t value = ((std::uint32_t{mac[offset]} & 0x7F) << 24) | (std::uint32_t{mac[offset + 1]} << 16) |
                                (std::uint32_t{mac[offset + 2]} << 8) | std::uint32_t{mac[offset + 3]};
    std::uint32_t modulus = 1;
    for (std::uint32_t i = 0; i < digits; ++i) modulus *= 10;
    std::string out = std::to_string(value % modulus);
    // Leading zeros belong to the code, and codes are compared as text: with six digits a
    // remainder of 4226 becomes 004226.
    if (out.size() < digits) out.insert(0, digits - out.size(), '0');
    return out;
  }

 private:
  common::Hmac mac_;
};

class MfaNode final : public core::nodes::SyncParamListNode {
 public:
  explicit MfaNode(common::async::Clock& clock)
      : core::nodes::SyncParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        clock_(clock) {}

  std::string_view type_name() const override { return kType; }

  // Digits and period are read for every mode but checked only by the modes that use them, so a
  // bad period does not disturb hotp_validate. `mode` may view into `inputs`, which this call owns
  // until it returns. Mode names must match exactly, case included.
  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    std::string_view mode = "totp_validate";
    if (const auto m = string_input(inputs, "mode")) mode = *m;
    const std::int64_t digits = integer_input(inputs, "digits").value_or(6);
    const std::int64_t period = integer_input(inputs, "period").value_or(30);

    if (mode == "totp_validate") return totp_validate(inputs, digits, period);
    if (mode == "totp_generate") return totp_generate(inputs, digits, period);
    if (mode == "hotp_validate") return hotp_validate(inputs, digits);
    if (mode == "backup_generate") return backup_generate();
    if (mode == "backup_validate") return backup_validate(inputs);
    return Err(NodeError::invalid_input(
        "mode", "totp_validate, totp_generate, hotp_validate, backup_generate, or backup_validate", std::string(mode)));
  }

 private:
  // A moment on the TOTP time line: the whole periods since the Unix epoch, and the seconds until
  // the next one begins.
  struct Step {
    std::uint64_t counter;
    std::int64_t time_remaining;
  };

  static Result<std::string, NodeError> secret_key(const ValueMap& inputs) {
    const auto secret = string_input(inputs, "secret");
    if (!secret) return Err(NodeError::missing_input("secret"));
    return decode_base32_secret(*secret);
  }

  // Only the low 32 bits count, as an unsigned number, so -1 is refused as
  // 4294967295 digits rather than taken as a small count.
  static Result<std::uint32_t, NodeError> checked_digits(std::int64_t digits) {
    const auto d = static_cast<std::uint32_t>(static_cast<std::uint64_t>(digits));
    // Nine is the most that works, as 10 to the 9th is the largest power of ten that fits 32 bits.
    if (d > 9) return Err(NodeError::invalid_input("digits", "between 0 and 9", std::to_string(digits)));
    return d;
  }

  // Refusing anything below 1 keeps time_step from dividing by zero.
  static Result<std::uint64_t, NodeError> checked_period(std::int64_t period) {
    if (period < 1) return Err(NodeError::invalid_input("period", "at least 1 second", std::to_string(period)));
    return static_cast<std::uint64_t>(period);
  }

  // With a period of 30, second 59 gives counter 1 and 1 second left, and second 60 gives counter
  // 2 and 30 left, so the remainder runs from the period down to 1 and is never 0. A clock set
  // before 1970 counts as second 0.
  Step time_step(std::uint64_t period) const {
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(clock_.system_now().time_since_epoch()).count();
    const std::uint64_t now = since < 0 ? 0 : static_cast<std::uint64_t>(since);
    return Step{now / period, static_cast<std::int64_t>(period - now % period)};
  }

  // Accepts a code from the current step or from up to `window` steps on either side, which allows
  // for clocks that disagree. Every input is checked before the first HMAC is computed, and the
  // window's upper bound limits how many one call can cost.
  Result<ValueMap, NodeError> totp_validate(const ValueMap& inputs, std::int64_t digits_in,
                                            std::int64_t period_in) const {
    QV_TRY_ASSIGN(auto key, secret_key(inputs));
    const auto code = string_input(inputs, "code");
    if (!code) return Err(NodeError::missing_input("code"));
    const std::int64_t window = integer_input(inputs, "window").value_or(1);
    if (window < 0 || window > kMaxTotpWindow) {
      return Err(NodeError::invalid_input("window", "between 0 and " + std::to_string(kMaxTotpWindow),
                                          std::to_string(window)));
    }
    QV_TRY_ASSIGN(auto digits, checked_digits(digits_in));
    QV_TRY_ASSIGN(auto period, checked_period(period_in));
    const Step step = time_step(period);
    const auto w = static_cast<std::uint64_t>(window);
    // Both ends are clamped instead of wrapping: at counter 100 a window of 1 tries 99 to 101, at
    // counter 0 it tries 0 and 1.
    const std::uint64_t first = step.counter > w ? step.counter - w : 0;
    const std::uint64_t last =
        step.counter > std::numeric_limits<std::uint64_t>::max() - w ? std::numeric_limits<std::uint64_t>::max()
                                                                       : step.counter + w;
    OtpMac mac(key);
    bool valid = false;
    for (std::uint64_t c = first;; ++c) {
      if (auth::constant_time_equal(mac.code(c, digits), *code)) {
        valid = true;
        break;
      }
      // The end is tested after the body, because `last` may be the largest 64-bit value and a c
      // <= last condition would then never turn false.
      if (c == last) break;
    }
    ValueMap out;
    out.insert("valid", Value(valid));
    out.insert("time_remaining", Value(step.time_remaining));
    return out;
  }

  Result<ValueMap, NodeError> totp_generate(const ValueMap& inputs, std::int64_t digits_in,
                                            std::int64_t period_in) const {
    QV_TRY_ASSIGN(auto key, secret_key(inputs));
    QV_TRY_ASSIGN(auto digits, checked_digits(digits_in));
    QV_TRY_ASSIGN(auto period, checked_period(period_in));
    const Step step = time_step(period);
    ValueMap out;
    out.insert("code", Value(one_time_code(key, step.counter, digits)));
    out.insert("time_remaining", Value(step.time_remaining));
    return out;
  }

  // Tries exactly the given counter, with no look-ahead. next_counter is returned for a wrong code
  // too, so only `valid` tells whether the code matched.
  static Result<ValueMap, NodeError> hotp_validate(const ValueMap& inputs, std::int64_t digits_in) {
    QV_TRY_ASSIGN(auto key, secret_key(inputs));
    const auto code = string_input(inputs, "code");
    if (!code) return Err(NodeError::missing_input("code"));
    const std::optional<std::int64_t> counter_in = integer_input(inputs, "counter");
    if (!counter_in) return Err(NodeError::missing_input("counter"));
    QV_TRY_ASSIGN(auto digits, checked_digits(digits_in));
    // A negative counter is taken as its unsigned bit pattern: -1 becomes the largest 64-bit
    // value, whose successor wraps to 0. Unsigned arithmetic keeps that step defined.
    const auto counter = static_cast<std::uint64_t>(*counter_in);
    ValueMap out;
    out.insert("valid", Value(auth::constant_time_equal(one_time_code(key, counter, digits), *code)));
    // The unsigned successor, shown in the signed integer it came in.
    out.insert("next_counter", Value(static_cast<std::int64_t>(counter + 1)));
    return out;
  }

  // The two arrays run in parallel, so digest i belongs to code i. The digest has to be taken
  // before the code's text is moved into its array.
  static Result<ValueMap, NodeError> backup_generate() {
    Array codes;
    Array digests;
    for (std::size_t i = 0; i < kBackupCount; ++i) {
      std::string code = std::to_string(random_backup_number());
      digests.push_back(Value(common::blake3_hex(code)));
      codes.push_back(Value(std::move(code)));
    }
    ValueMap out;
    out.insert("backup_codes", Value(std::move(codes)));
    out.insert("backup_hashes", Value(std::move(digests)));
    return out;
  }

  // Stored digests must be spelled just as blake3_hex writes them. Entries that are not strings
  // are skipped, and an empty array gives `valid` false, not an error.
  static Result<ValueMap, NodeError> backup_validate(const ValueMap& inputs) {
    const auto code = string_input(inputs, "code");
    if (!code) return Err(NodeError::missing_input("code"));
    const Value* hashes = inputs.get("backup_hashes");
    if (hashes == nullptr || hashes->as_array() == nullptr) return Err(NodeError::missing_input("backup_hashes"));
    const std::string digest = common::blake3_hex(*code);
    // Every stored digest is compared, so the time says nothing about which
    // one matched.
    bool valid = false;
    for (const Value& h : *hashes->as_array()) {
      if (const auto* s = h.as_string(); s != nullptr && auth::constant_time_equal(s->view(), digest)) valid = true;
    }
    ValueMap out;
    out.insert("valid", Value(valid));
    return out;
  }

  // Held by reference, so the clock must outlive the node.
  common::async::Clock& clock_;
};

}  // namespace mfa_detail

using namespace mfa_detail;

// Drops white space and hyphens and ignores case, so "jbsw y3dp" and "JBSW-Y3DP" give the same
// key. Any other character outside A-Z and 2-7 is an error, and that includes '=' padding.
Result<std::string, NodeError> decode_base32_secret(std::string_view secret) {
  std::string kept;
  kept.reserve(secret.size());
  for (std::size_t i = 0; i < secret.size();) {
    // n is the length in bytes of the white space found at i, so a character of several bytes is
    // skipped as a whole.
    if (const std::size_t n = common::white_space_at(secret, i); n > 0) {
      i += n;
      continue;
    }
    if (secret[i] != '-') kept.push_back(secret[i]);
    ++i;
  }
  const std::string upper = unicode_upper(kept);
  std::string key;
  key.reserve(upper.size() * 5 / 8);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char ch : upper) {
    const auto c = static_cast<unsigned char>(ch);
    std::uint32_t v = 0;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= '2' && c <= '7') {
      v = c - '2' + 26;
    } else {
      return Err(NodeError::invalid_input("secret", "valid base32 characters",
                                          "invalid character '" + code_point_text(c) + "'"));
    }
    // Each character adds 5 bits, and a byte is taken once 8 are waiting. For "MY", 12 and 24 make
    // 408 with 10 bits; shifted right by 2 that is 102, the letter f. Older bits pushed off the
    // top have already been written out.
    bits = (bits << 5) | v;
    count += 5;
    if (count >= 8) {
      count -= 8;
      key.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  // Fewer than 8 bits may be left over; they make no byte and are dropped.
  return key;
}

// Keys a fresh HMAC for each call, which suits a single code; a scan over many counters keeps one
// OtpMac instead.
std::string one_time_code(std::string_view key, std::uint64_t counter, std::uint32_t digits) {
  return OtpMac(key).code(counter, digits);
}

core::NodeResult make_mfa_node(common::async::Clock& clock) {
  return std::shared_ptr<const core::Node>(std::make_shared<MfaNode>(clock));
}

// Nodes made here read the system clock and ignore the factory's value map; a caller who needs
// another clock uses make_mfa_node directly.
std::unique_ptr<core::NodeFactory> make_mfa_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "TOTP/HOTP multi-factor authentication (RFC 6238/4226) with backup codes",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"auth", "mfa", "totp", "hotp", "2fa", "security"}),
      [](ValueMap) { return make_mfa_node(common::async::system_clock()); });
}

}  // namespace quorvel::nodes::identity

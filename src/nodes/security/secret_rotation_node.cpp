// SecretRotationNode: judges a secret by its age and form and, when it must
// be rotated, draws a replacement from the operating system's random source
// (rejection sampling, no modulo bias). Age and expiry arithmetic saturate
// at the 64-bit limits. A `min_length` above kMaxSecretLength is refused
// before anything is allocated.
#include <algorithm>
#include <chrono>
#include <limits>
#include <string>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/hash.hpp"
#include "nodes/security/security_frame.hpp"
#include "nodes/security/security_nodes.hpp"

namespace quorvel::nodes::security {

namespace secret_rotation_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

// The longest secret this node will generate or demand, in bytes.
constexpr std::int64_t kMaxSecretLength = 1'048'576;

// 62 distinct characters. draw picks by index, so a character listed twice would come up twice as
// often.
constexpr std::string_view kAlnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// The same 62 characters plus 14 symbols, 76 in all.
constexpr std::string_view kPassword = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()-_=+";

// A difference overflows only when the operands have opposite signs, so the sign of `b` alone
// tells the direction: subtracting a negative number overflows upwards.
std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<std::int64_t>::max()
                                                     : std::numeric_limits<std::int64_t>::min();
  return r;
}

// A sum overflows only when both operands have the same sign, so testing `b` is enough.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<std::int64_t>::min()
                                                     : std::numeric_limits<std::int64_t>::max();
  return r;
}

// An overflowing product has no zero factor, so differing signs mean it fell below the range.
// 10^15 days times 86400 exceeds the limit of about 9.2 * 10^18 and gives the maximum.
std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                                                                  : std::numeric_limits<std::int64_t>::max();
  return r;
}

// Each character is an independent draw. `alphabet` must not be empty, because random_below
// divides by its size.
std::string draw(std::string_view alphabet, std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(alphabet[random_below(alphabet.size())]);
  return out;
}

// Special means a code point that is neither alphabetic nor numeric in Unicode's sense, in
// whatever script: a space or "-" counts, "é" and "½" do not. Empty text has none.
bool has_special(std::string_view text) {
  std::int32_t i = 0;
  const auto len = static_cast<std::int32_t>(text.size());
  while (i < len) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, len, c);
    // U8_NEXT reports malformed UTF-8 as a negative value; such a byte sequence counts as special.
    if (c < 0) return true;
    const auto category = u_charType(c);
    const bool numeric = category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
                         category == U_OTHER_NUMBER;
    if (!numeric && !u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  }
  return false;
}

// Collects every reason for rotation, then draws a new value only if there is at least one. The
// order of the checks (age, length, special characters) is the order in the reason text.
Result<ValueMap, NodeError> compute(const ValueMap& inputs) {
  auto secret_type = required_string(inputs, "secret_type");
  if (!secret_type) return Err(std::move(secret_type).error());
  auto current = required_string(inputs, "current_value");
  if (!current) return Err(std::move(current).error());
  // These defaults stand when the policy, or the single key in it, is absent or of another kind; a
  // mistyped entry is not an error.
  std::int64_t max_age_days = 90;
  std::int64_t min_length = 32;
  bool require_special = false;
  if (const ValueMap* policy = object_input(inputs, "rotation_policy")) {
    if (const auto* v = integer_input(*policy, "max_age_days")) max_age_days = *v;
    if (const auto* v = integer_input(*policy, "min_length")) min_length = *v;
    if (const Value* v = policy->get("require_special"); v != nullptr && v->as_bool() != nullptr) {
      require_special = *v->as_bool();
    }
  }
  // Compared as an unsigned length: a negative one demands an impossible
  // secret, refused like any length past the bound.
  if (min_length < 0 || min_length > kMaxSecretLength) {
    return Err(NodeError::invalid_input("min_length", "a length from 0 to 1048576", std::to_string(min_length)));
  }
  // Read once, so the age and the expiry refer to the same moment.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  std::string reasons;
  auto add = [&reasons](const std::string& r) {
    if (!reasons.empty()) reasons += "; ";
    reasons += r;
  };
  if (const auto* created_at = integer_input(inputs, "created_at")) {
    // Division drops the started day: 89 days and 23 hours count as 89 and do not reach a limit of
    // 90. A `created_at` far in the future gives a negative age. Without `created_at` age is not
    // judged at all.
    const std::int64_t age_days = sat_sub(now, *created_at) / 86400;
    if (age_days >= max_age_days) {
      add("secret is " + std::to_string(age_days) + " days old (max: " + std::to_string(max_age_days) + ")");
    }
  }
  // Lengths are in bytes, not characters. The cast is sound because negative values of
  // `min_length` were refused above.
  if (current->size() < static_cast<std::uint64_t>(min_length)) {
    add("secret length " + std::to_string(current->size()) + " is below minimum " + std::to_string(min_length));
  }
  if (require_special && !has_special(*current)) add("secret does not contain special characters");

  const bool needed = !reasons.empty();
  Value new_value;
  if (needed) {
    // Generated secrets never use fewer than 32 units, even under a laxer policy: `min_length` 8
    // gives 32, 64 gives 64.
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(min_length, 32));
    if (*secret_type == "api_key") {
      // The prefix comes on top of the drawn characters, so `n` = 32 gives 40 in all.
      new_value = Value("quorvel_" + draw(kAlnum, n));
    } else if (*secret_type == "password") {
      new_value = Value(draw(kPassword, n));
    } else if (*secret_type == "jwt_secret") {
      // Here `n` counts raw random bytes; the encoded text is longer, about four characters for
      // every three bytes.
      new_value = Value(common::base64url_encode(random_bytes(n)));
    } else {
      new_value = Value(draw(kAlnum, n));
    }
  }
  ValueMap out;
  // Left default-constructed when no rotation is needed; the key is present either way.
  out.insert("new_value", std::move(new_value));
  out.insert("rotation_needed", Value(needed));
  out.insert("rotation_reason", Value(needed ? reasons : std::string("no rotation needed")));
  // Counted from now and not from `created_at`, whether or not a new value was drawn. With the
  // default policy that is 90 * 86400 = 7,776,000 seconds ahead.
  out.insert("expires_at", Value(sat_add(now, sat_mul(max_age_days, 86400))));
  return out;
}

// `cpu_heavy` is left at its default, false. The keys accepted inside `rotation_policy` are not
// listed here; compute defines them.
SecTypeSpec spec() {
  return {"SecretRotationNode",
          "Secret versioning and rotation management",
          {"security", "secret", "rotation"},
          {
              {"secret_type", K::String, "api_key, password, jwt_secret, or certificate", true},
              {"current_value", K::String, "Current secret value", true},
              {"rotation_policy", K::Object, "Rotation policy configuration"},
              {"created_at", K::Integer, "Unix timestamp when current secret was created"},
          },
          {
              {"new_value", K::String, ""},
              {"rotation_needed", K::Boolean, ""},
              {"rotation_reason", K::String, ""},
              {"expires_at", K::Integer, ""},
          }};
}

}  // namespace secret_rotation_detail

// Shares the factory of the pure types although compute reads the clock and the random source, so
// equal inputs need not give equal outputs.
std::unique_ptr<core::NodeFactory> make_secret_rotation_node_factory() {
  return make_pure_security_factory(secret_rotation_detail::spec(), &secret_rotation_detail::compute);
}

}  // namespace quorvel::nodes::security

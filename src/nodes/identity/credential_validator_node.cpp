/*
 * Judges a password against a policy and rates its strength. execute_now reads the password and
 * the optional settings from one run's inputs into a PasswordPolicy, calls judge_password, and
 * turns the verdict into the four outputs. judge_password walks the UTF-8 text once for its length
 * and character classes, then collects the issues, and computes the score last because each issue
 * lowers it. The node stores no policy, so the settings of one run do not carry over to the next.
 */
#include "nodes/identity/credential_validator_node.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "common/char_class.hpp"
#include "core/nodes/node_support.hpp"
#include "nodes/identity/identity_nodes.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::identity {

namespace credential_validator_detail {

using core::Array;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "CredentialValidatorNode";

// Widely used weak passwords, all lower case; none is a credential of ours.
constexpr std::array<std::string_view, 29> kCommonPasswords = {
    "password", "123456",   "12345678", "qwerty",   "abc123",    "monkey",      "1234567", "letmein",
    "trustno1", "dragon",   "baseball", "iloveyou", "master",    "sunshine",    "ashley",  "bailey",
    "shadow",   "123123",   "654321",   "superman", "password1", "password123", "admin",   "admin123",
    "root",     "toor",     "changeme", "welcome",  "welcome1",
};

// The defaults named in these texts are applied elsewhere: the two lengths come from
// PasswordPolicy's initializers and the flags from the fallbacks in execute_now. A changed default
// has to be changed in both places.
std::vector<ParamRow> input_rows() {
  return {
      {"password", ParamType::Kind::String, "Password to validate", true},
      {"min_length", ParamType::Kind::Integer, "Minimum password length (default 8)"},
      {"require_uppercase", ParamType::Kind::Boolean, "Require at least one uppercase letter (default true)"},
      {"require_lowercase", ParamType::Kind::Boolean, "Require at least one lowercase letter (default true)"},
      {"require_digit", ParamType::Kind::Boolean, "Require at least one digit (default true)"},
      {"require_special", ParamType::Kind::Boolean, "Require at least one special character (default true)"},
      {"max_length", ParamType::Kind::Integer, "Maximum password length (default 128)"},
      {"check_common", ParamType::Kind::Boolean, "Check against common passwords (default true)"},
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"valid", ParamType::Kind::Boolean, "Whether the password meets all requirements"},
      {"score", ParamType::Kind::Integer, "Strength score (0-100)"},
      {"issues", ParamType::array(ParamType::Kind::String), "List of issues found"},
      {"strength", ParamType::Kind::String, "Strength label: weak, fair, strong, very_strong"},
  };
}

// The factory's metadata lists fewer parameters than the node itself, and without descriptions. A
// new setting goes into input_rows to be part of the node's own list.
std::vector<ParamRow> metadata_input_rows() {
  return {
      {"password", ParamType::Kind::String, "", true},
      {"min_length", ParamType::Kind::Integer, ""},
  };
}

std::vector<ParamRow> metadata_output_rows() {
  return {
      {"valid", ParamType::Kind::Boolean, ""},
      {"score", ParamType::Kind::Integer, ""},
      {"strength", ParamType::Kind::String, ""},
  };
}

// Upper bounds are inclusive: 25 is weak, 26 is fair, 75 is strong and 76 is very_strong. The
// views point at string literals, so a PasswordVerdict can hold one without owning it.
std::string_view strength_label(std::int64_t score) {
  if (score <= 25) return "weak";
  if (score <= 50) return "fair";
  if (score <= 75) return "strong";
  return "very_strong";
}

// A value of another type counts as absent: the string "false" for a flag leaves the fallback in
// force and raises no error.
bool bool_input(const ValueMap& inputs, std::string_view name, bool fallback) {
  const Value* v = inputs.get(name);
  return v != nullptr && v->as_bool() != nullptr ? *v->as_bool() : fallback;
}

// Read as unsigned: a negative count is its two's-complement value.
std::uint64_t count_input(const ValueMap& inputs, std::string_view name, std::uint64_t fallback) {
  // For example, a `max_length` of -1 becomes 18446744073709551615, which no password exceeds.
  const Value* v = inputs.get(name);
  return v != nullptr && v->as_integer() != nullptr ? static_cast<std::uint64_t>(*v->as_integer()) : fallback;
}

class CredentialValidatorNode final : public core::nodes::SyncParamListNode {
 public:
  CredentialValidatorNode()
      : core::nodes::SyncParamListNode(instance_params(input_rows()), instance_params(output_rows())) {}

  std::string_view type_name() const override { return kType; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const Value* password = inputs.get("password");
    // An absent password and a non-string one give the same error. An empty string is neither: it
    // is judged, and under the default policy collects five issues and a score of 0.
    if (password == nullptr || password->as_string() == nullptr) return Err(NodeError::missing_input("password"));
    PasswordPolicy policy;
    policy.min_length = count_input(inputs, "min_length", policy.min_length);
    // The two bounds are not compared with each other. With a minimum of 10 and a maximum of 5, a
    // password of 7 characters breaks both and gets both messages.
    policy.max_length = count_input(inputs, "max_length", policy.max_length);
    policy.require_uppercase = bool_input(inputs, "require_uppercase", true);
    policy.require_lowercase = bool_input(inputs, "require_lowercase", true);
    policy.require_digit = bool_input(inputs, "require_digit", true);
    policy.require_special = bool_input(inputs, "require_special", true);
    policy.check_common = bool_input(inputs, "check_common", true);

    PasswordVerdict verdict = judge_password(password->as_string()->view(), policy);
    Array issues;
    for (std::string& issue : verdict.issues) issues.push_back(Value(std::move(issue)));
    ValueMap out;
    // Must come before `issues` is moved into its output below, since `valid` is read from whether
    // the list is empty.
    out.insert("valid", Value(issues.empty()));
    out.insert("score", Value(verdict.score));
    out.insert("issues", Value(std::move(issues)));
    out.insert("strength", Value(std::string(verdict.strength)));
    return out;
  }
};

}  // namespace credential_validator_detail

using namespace credential_validator_detail;

PasswordVerdict judge_password(std::string_view password, const PasswordPolicy& policy) {
  bool lower = false;
  bool upper = false;
  bool digit = false;
  bool special = false;
  std::uint64_t length = 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(password.data());
  const auto n = static_cast<int32_t>(password.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c = 0;
    // Advances `i` past one code point, so `length` counts code points, not bytes: a two-byte
    // letter adds 1. Ill-formed bytes yield a negative `c`.
    U8_NEXT(s, i, n, c);
    ++length;
    // The letter and digit classes are ASCII ranges. A non-ASCII character that
    // is_unicode_alphanumeric accepts still adds to the length but sets none of the four flags.
    if (c >= 'a' && c <= 'z') {
      lower = true;
    } else if (c >= 'A' && c <= 'Z') {
      upper = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c < 0 || !common::is_unicode_alphanumeric(static_cast<char32_t>(c))) {
      // Reached by ill-formed bytes as well as by punctuation and spaces. The test for a negative
      // `c` stands first so that such a value is never cast to char32_t.
      special = true;
    }
  }

  PasswordVerdict v;
  if (length < policy.min_length) {
    v.issues.push_back("password must be at least " + std::to_string(policy.min_length) + " characters (got " +
                       std::to_string(length) + ")");
  }
  if (length > policy.max_length) {
    v.issues.push_back("password must be at most " + std::to_string(policy.max_length) + " characters (got " +
                       std::to_string(length) + ")");
  }
  if (policy.require_uppercase && !upper) v.issues.emplace_back("password must contain at least one uppercase letter");
  if (policy.require_lowercase && !lower) v.issues.emplace_back("password must contain at least one lowercase letter");
  if (policy.require_digit && !digit) v.issues.emplace_back("password must contain at least one digit");
  if (policy.require_special && !special) v.issues.emplace_back("password must contain at least one special character");
  if (policy.check_common) {
    // The whole folded password must equal an entry, so "Password1" is too common while
    // "password1!" is not. New entries must be lower case or they can never match.
    const std::string folded = unicode_lower(password);
    if (std::find(kCommonPasswords.begin(), kCommonPasswords.end(), folded) != kCommonPasswords.end()) {
      v.issues.emplace_back("password is too common");
    }
  }

  const int pool = (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (special ? 32 : 0);
  const double len = static_cast<double>(length);
  // The zero case is needed because log2(0) is minus infinity: times a length of 0 it would give
  // NaN, and a password with none of the four classes would get minus infinity.
  const double entropy = pool == 0 ? 0.0 : len * std::log2(static_cast<double>(pool));
  const double length_part = std::min(len / 20.0 * 30.0, 30.0);
  const double entropy_part = std::min(entropy / 80.0 * 40.0, 40.0);
  const double variety_part = 7.5 * static_cast<double>(int{lower} + int{upper} + int{digit} + int{special});
  // The penalty counts broken rules of this policy, so the same password scores higher when a rule
  // it breaks is switched off.
  const double penalty = 15.0 * static_cast<double>(v.issues.size());
  // The parts reach at most 40, 30 and 30. "Passw0rd" under the defaults has 8 characters from a
  // pool of 62, giving about 23.8 for entropy, 12 for length and 22.5 for three classes; the
  // missing special character takes 15, leaving 43.3, which truncates to 43, "fair".
  const double raw = std::clamp(((entropy_part + length_part) + variety_part) - penalty, 0.0, 100.0);
  v.score = static_cast<std::int64_t>(raw);
  v.strength = strength_label(v.score);
  return v;
}

std::unique_ptr<core::NodeFactory> make_credential_validator_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Password and credential strength validation",
                       metadata_params(metadata_input_rows()), metadata_params(metadata_output_rows()),
                       {"auth", "password", "validation", "security"}),
      [](ValueMap) -> core::NodeResult {
        // The configuration map is ignored: the policy arrives with each run's inputs, so all
        // nodes made here behave alike.
        return std::shared_ptr<const core::Node>(std::make_shared<CredentialValidatorNode>());
      });
}

}  // namespace quorvel::nodes::identity

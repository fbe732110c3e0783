// CredentialValidatorNode: whether `password` meets a policy (length bounds,
// the four character classes, a built-in deny list of widely used weak
// passwords), the issues it breaks as messages, and a 0-100 strength score
// with its label. Policy violations are results (`valid` false), never
// errors; score and label never affect `valid`.
//
// Thread safety: the node holds only its parameter lists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/node/node.hpp"

namespace quorvel::nodes::identity {

struct PasswordPolicy {
  std::uint64_t min_length = 8;
  std::uint64_t max_length = 128;
  bool require_uppercase = true;
  bool require_lowercase = true;
  bool require_digit = true;
  bool require_special = true;
  bool check_common = true;
};

struct PasswordVerdict {
  std::vector<std::string> issues;
  std::int64_t score = 0;
  std::string_view strength;  // "weak", "fair", "strong" or "very_strong"
};

// The judgement of `password` (UTF-8) under `policy`.
PasswordVerdict judge_password(std::string_view password, const PasswordPolicy& policy);

std::unique_ptr<core::NodeFactory> make_credential_validator_node_factory();

}  // namespace quorvel::nodes::identity

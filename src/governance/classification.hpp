// Classification levels, the organisation model's sensitivity scale, in
// ascending order: public < restricted < confidential < secret < top_secret.
// The enumeration and its one spelling table are the trust records'
// (ovex/records/spellings.hpp): records read the ten exact spellings
// ("Public", "public", ..., "TopSecret", "top_secret") and write the
// snake-case one. Levels compare by their ordinal with the built-in
// operators.
//
// parse_classification_level is the lenient reader of the organisation
// document's clearance entries: the whole text lower-cased (full Unicode
// case mapping, not trimmed), then "public", "restricted", "confidential",
// "secret", "top_secret" or "topsecret".
//
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::governance {

using ClassificationLevel = ovex::records::ClassificationLevel;

// "invalid classification level: '<lower-cased text>'. Valid values:
// public, restricted, confidential, secret, top_secret" when refused.
Result<ClassificationLevel, std::string> parse_classification_level(std::string_view text);

// The highest level an agent at `posture` may read: the level of the same
// ordinal (pseudo_agent public, ..., delegated top_secret).
constexpr ClassificationLevel posture_ceiling(ovex::records::PostureLevel posture) noexcept {
  const auto rank = static_cast<unsigned>(posture);
  return static_cast<ClassificationLevel>(rank >= 1 ? rank - 1 : 0);
}

}  // namespace quorvel::governance

/*
 * Turns a written level name into a ClassificationLevel, whatever its letter case.
 */
#include "governance/classification.hpp"

#include "common/case_mapping.hpp"

namespace quorvel::governance {

Result<ClassificationLevel, std::string> parse_classification_level(std::string_view text) {
  // "TopSecret" lower-cases to "topsecret", which lacks the underscore of the table's written
  // word, so the loop below would not find it.
  const std::string lower = common::unicode_lower(text);
  if (lower == "topsecret") return ClassificationLevel::TopSecret;
  // Once lower-cased, the written spellings are the accepted ones.
  for (const auto level : ovex::records::spelling_tables::kClassificationLevel.variants) {
    if (lower == ovex::records::word(level)) return level;
  }
  return Err("invalid classification level: '" + lower +
             "'. Valid values: public, restricted, confidential, secret, top_secret");
}

}  // namespace quorvel::governance

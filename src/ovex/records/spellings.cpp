/*
 * Passes the unknown-variant message on to the JSON library and renders two enumerations from
 * fixed arrays indexed by the enumerator's value, independent of the spelling tables.
 */
#include "ovex/records/spellings.hpp"

#include "core/value/json_record.hpp"

namespace quorvel::ovex::records {

std::string unknown_variant_text(std::string_view text, std::span<const std::string_view> accepted) {
  return core::json::unknown_variant(text, accepted);
}

std::string_view text_form(ConfidentialityLevel level) noexcept {
  static constexpr std::string_view kTexts[] = {"public", "restricted", "confidential", "secret", "top_secret"};
  // Array order must follow the declaration order: TopSecret is 4 and picks "top_secret".
  return kTexts[static_cast<std::size_t>(level)];
}

std::string_view text_form(PostureLevel level) noexcept {
  static constexpr std::string_view kTexts[] = {"pseudo", "supervised", "shared_planning", "continuous_insight",
                                                "delegated"};
  // Levels start at 1, so Delegated (5) reads index 4; a level of 0 has no entry.
  return kTexts[static_cast<std::size_t>(level) - 1];
}

}  // namespace quorvel::ovex::records

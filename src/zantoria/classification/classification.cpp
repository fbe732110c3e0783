/*
 * Turns a classification level into its name by using the enumerator's numeric value as a table
 * index.
 */
#include "zantoria/classification/classification.hpp"

#include <array>
#include <cstddef>

namespace quorvel::zantoria {

std::string_view classification_name(DataClassification level) noexcept {
  // Entries must stay in enumerator order, since position alone pairs them.
  static constexpr std::array<std::string_view, 6> kNames = {"Public", "Internal", "Sensitive",
                                                              "PII",    "GDPR",     "HighlyConfidential"};
  const auto i = static_cast<std::size_t>(level);
  return i < kNames.size() ? kNames[i] : std::string_view{};
}

}  // namespace quorvel::zantoria

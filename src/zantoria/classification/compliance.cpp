/*
 * Looks up a compliance tag's name by its numeric value; a value past the table gives an empty
 * view.
 */
#include "zantoria/classification/compliance.hpp"

#include <array>
#include <cstddef>

namespace quorvel::zantoria {

std::string_view compliance_tag_name(ComplianceTag tag) noexcept {
  static constexpr std::array<std::string_view, 4> kNames = {"GDPR", "CCPA", "HIPAA", "SOC2"};
  const auto i = static_cast<std::size_t>(tag);
  return i < kNames.size() ? kNames[i] : std::string_view{};
}

}  // namespace quorvel::zantoria

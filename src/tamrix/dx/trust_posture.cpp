/*
 * Maps postures to names and back through one table indexed by the enum's numeric value.
 */
#include "tamrix/dx/trust_posture.hpp"

#include "common/case_mapping.hpp"
#include "common/quote.hpp"

namespace quorvel::tamrix::dx {

namespace {
// Must keep the enumerators' order, since both directions cast between index and posture.
constexpr std::string_view kNames[] = {"cautious", "balanced", "trusting"};
}

std::string_view trust_posture_name(TrustPosture posture) noexcept {
  const auto i = static_cast<std::size_t>(posture);
  // A value outside the enum gives an empty name instead of reading past the table.
  return i < std::size(kNames) ? kNames[i] : std::string_view{};
}

Result<TrustPosture, std::string> parse_trust_posture(std::string_view name) {
  const std::string lowered = common::unicode_lower(name);
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (kNames[i] == lowered) return static_cast<TrustPosture>(i);
  }
  return Err("unknown trust posture: " + common::quoted(lowered) +
             "; expected \"cautious\", \"balanced\", or \"trusting\"");
}

}  // namespace quorvel::tamrix::dx

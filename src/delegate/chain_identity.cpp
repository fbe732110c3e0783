/*
 * Normalises the texts that identify a chain: its tier and its specification version.
 */
#include "delegate/chain_identity.hpp"

#include <utility>

namespace quorvel::delegate {

// Folding works on a copy: "On-Prem" becomes "on_prem" and matches, while an unmatched "Edge-1" is
// kept as written.
ChainTier ChainTier::match(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-') c = '_';
  }
  if (folded == "cloud") return cloud();
  if (folded == "on_prem" || folded == "onprem") return on_prem();
  return {.kind = Kind::Custom, .custom = std::string(text)};
}

std::string_view ChainTier::printed() const noexcept {
  switch (kind) {
    case Kind::OnPrem: return "on-prem";
    case Kind::Cloud: return "cloud";
    case Kind::Custom: break;
  }
  return custom;
}

std::string_view spec_major(std::string_view spec_version) noexcept {
  // Without a dot, find gives npos and the whole text is returned; "delegate-1.0" gives
  // "delegate-1".
  return spec_version.substr(0, spec_version.find('.'));
}

ChainIdentity ChainIdentity::from_texts(std::string spec_version, std::string_view tier) {
  return {.spec_version = std::move(spec_version), .tier = ChainTier::match(tier)};
}

}  // namespace quorvel::delegate

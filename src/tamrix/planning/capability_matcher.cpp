/*
 * Scans the entries in order and copies the first hit's name and list, so the result does not
 * refer back into the matcher.
 */
#include "tamrix/planning/capability_matcher.hpp"

namespace quorvel::tamrix::planning {

std::optional<CapabilityMatch> CapabilityMatcher::find_exact_match(std::string_view capability) const {
  for (const AgentCapability& entry : entries_) {
    for (const std::string& offered : entry.capabilities) {
      if (offered == capability) return CapabilityMatch{entry.name, entry.capabilities};
    }
  }
  return std::nullopt;
}

}  // namespace quorvel::tamrix::planning

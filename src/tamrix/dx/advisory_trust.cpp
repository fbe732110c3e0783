/*
 * Keeps a set of capability strings per agent name and turns its size, together with the
 * manager-wide posture, into a score. Lookups use find, so asking about an unknown agent adds no
 * entry.
 */
#include "tamrix/dx/advisory_trust.hpp"

#include <algorithm>

namespace quorvel::tamrix::dx {

TrustEvaluation AdvisoryTrustManager::evaluate_trust(std::string_view agent_name) const {
  const double base = posture_ == TrustPosture::Trusting   ? 0.9
                      : posture_ == TrustPosture::Balanced ? 0.6
                                                           : 0.3;
  auto it = grants_.find(std::string(agent_name));
  const double n = it == grants_.end() ? 0.0 : static_cast<double>(it->second.size());
  // Two capabilities already reach the bonus cap: under Balanced one gives 0.65, and two or more
  // give 0.7.
  return {posture_, std::min(base + std::min(0.05 * n, 0.1), 1.0)};
}

bool AdvisoryTrustManager::check_capability(std::string_view agent_name, std::string_view capability) const {
  auto it = grants_.find(std::string(agent_name));
  return it != grants_.end() && it->second.contains(std::string(capability));
}

void AdvisoryTrustManager::grant_capability(std::string_view agent_name, std::string_view capability) {
  // The index operator creates the agent's set on its first grant.
  grants_[std::string(agent_name)].emplace(capability);
}

void AdvisoryTrustManager::revoke_capability(std::string_view agent_name, std::string_view capability) {
  auto it = grants_.find(std::string(agent_name));
  if (it != grants_.end()) it->second.erase(std::string(capability));
}

std::vector<std::string> AdvisoryTrustManager::capabilities(std::string_view agent_name) const {
  auto it = grants_.find(std::string(agent_name));
  if (it == grants_.end()) return {};
  std::vector<std::string> out(it->second.begin(), it->second.end());
  // The set has no defined order, so sorting is what makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quorvel::tamrix::dx

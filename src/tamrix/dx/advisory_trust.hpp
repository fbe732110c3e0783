// AdvisoryTrustManager: a developer-facing dial, a trust posture for the
// whole manager and capabilities granted per agent name, giving an
// advisory score. Nothing consults it to permit or refuse anything, so it
// yields a score and the posture, never a verdict.
//
//   AdvisoryTrustManager m;                       // cautious
//   m.grant_capability("agent-1", "file_read");
//   m.evaluate_trust("agent-1").score             // 0.35
//
// Score: the posture's base (0.3, 0.6, 0.9) plus 0.05 per capability, the
// bonus capped at 0.1 and the sum at 1.0. Names and capabilities compare
// byte for byte.
//
// Thread safety: plain single-owner state; callers that share one
// serialise access to it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tamrix/dx/trust_posture.hpp"

namespace quorvel::tamrix::dx {

struct TrustEvaluation {
  TrustPosture posture = TrustPosture::Cautious;
  double score = 0.0;
};

class AdvisoryTrustManager {
 public:
  TrustEvaluation evaluate_trust(std::string_view agent_name) const;
  bool check_capability(std::string_view agent_name, std::string_view capability) const;
  // Adds the capability once; granting it again changes nothing.
  void grant_capability(std::string_view agent_name, std::string_view capability);
  // Removes the capability when held; the agent keeps its (maybe empty) entry.
  void revoke_capability(std::string_view agent_name, std::string_view capability);
  // The agent's capabilities in ascending byte order; none for an unknown agent.
  std::vector<std::string> capabilities(std::string_view agent_name) const;

  TrustPosture posture() const noexcept { return posture_; }
  void set_posture(TrustPosture posture) noexcept { posture_ = posture; }

 private:
  TrustPosture posture_ = TrustPosture::Cautious;
  std::unordered_map<std::string, std::unordered_set<std::string>> grants_;
};

}  // namespace quorvel::tamrix::dx

// The outcome of layered enforcement: each enforcement layer's result (the
// trust-protocol layer, the envelope layer, the enforcer layer) and the
// verdict they add up to. Plain records; nothing here decides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::tamrix::orchestration {

enum class L3VerdictSource : std::uint8_t { Ovex, Envelope, Enforcer, AllPassed };
enum class L3Zone : std::uint8_t { AutoApproved, Flagged, Held, Blocked };

struct L3LayerResult {
  std::optional<std::string> detail;
  L3VerdictSource source = L3VerdictSource::AllPassed;
  L3Zone zone = L3Zone::Blocked;
};

struct L3Verdict {
  std::vector<L3LayerResult> per_layer_results;  // in layer order
  std::optional<std::string> hold_id;            // 36-character lower-case UUID
  L3Zone zone = L3Zone::Blocked;
  L3VerdictSource source = L3VerdictSource::AllPassed;
};

}  // namespace quorvel::tamrix::orchestration

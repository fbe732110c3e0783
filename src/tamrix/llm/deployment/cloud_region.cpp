/*
 * A given region, even an empty one, wins; only nullopt makes this read GCP_REGION.
 */
#include "tamrix/llm/deployment/cloud_region.hpp"

#include "tamrix/llm/deployment/env_text.hpp"

namespace quorvel::tamrix::deployment {

std::optional<std::string> resolve_cloud_region(std::optional<std::string> given) {
  if (given) return given;
  return env_text("GCP_REGION");
}

}  // namespace quorvel::tamrix::deployment

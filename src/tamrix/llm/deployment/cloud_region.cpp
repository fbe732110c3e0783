#include "tamrix/llm/deployment/cloud_region.hpp"

#include <cstdlib>
#include <string_view>

#include "common/utf8.hpp"

namespace quorvel::tamrix::deployment {

std::optional<std::string> resolve_cloud_region(std::optional<std::string> given) {
  if (given) return given;
  const char* raw = std::getenv("GCP_REGION");
  if (raw == nullptr) return std::nullopt;
  const std::string_view value(raw);
  if (value.empty() || !common::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace quorvel::tamrix::deployment

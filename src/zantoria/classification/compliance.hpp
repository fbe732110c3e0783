// The regulatory tags a field may carry, and the threshold rule that decides
// whether a classification level is masked.
//
// Plain values; every function is pure and thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "zantoria/classification/classification.hpp"

namespace quorvel::zantoria {

// The regulation a field falls under. Names: "GDPR", "CCPA", "HIPAA", "SOC2".
enum class ComplianceTag : std::uint8_t { Gdpr, Ccpa, Hipaa, Soc2 };

std::string_view compliance_tag_name(ComplianceTag tag) noexcept;

// Which levels must be masked: those at or above `mask_threshold`.
// `audit_access` is carried for whoever audits; no rule here reads it.
struct ClassificationPolicy {
  DataClassification mask_threshold = DataClassification::Public;
  bool audit_access = false;

  bool requires_masking(DataClassification level) const noexcept { return level >= mask_threshold; }
};

}  // namespace quorvel::zantoria

// Data classification levels, lowest rank first. Messages name a level by
// classification_name(): "Public", "Internal", "Sensitive", "PII", "GDPR",
// "HighlyConfidential".
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel::zantoria {

enum class DataClassification : std::uint8_t { Public, Internal, Sensitive, PII, GDPR, HighlyConfidential };

std::string_view classification_name(DataClassification level) noexcept;

}  // namespace quorvel::zantoria

// The trust postures of the advisory developer trust manager, read from
// their names without regard to case.
//
//   parse_trust_posture("Balanced")   // TrustPosture::Balanced
//   parse_trust_posture("wild")       // Err: unknown trust posture: "wild";
//                                     //   expected "cautious", "balanced", or "trusting"
//
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quorvel::tamrix::dx {

// A manager starts Cautious.
enum class TrustPosture : std::uint8_t { Cautious, Balanced, Trusting };

// "cautious", "balanced", "trusting".
std::string_view trust_posture_name(TrustPosture posture) noexcept;

// The posture whose name equals `name` lower-cased (full Unicode case
// mapping), else "unknown trust posture: <lower-cased name quoted>;
// expected \"cautious\", \"balanced\", or \"trusting\"".
Result<TrustPosture, std::string> parse_trust_posture(std::string_view name);

}  // namespace quorvel::tamrix::dx

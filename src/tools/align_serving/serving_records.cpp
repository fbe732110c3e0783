/*
 * Checks sampling settings, stamps new requests and maps finish reasons to and from their wire
 * names. validate stops at the first broken rule and formats the offending float with f32_text.
 * Both finish-reason functions read one table, so the two directions cannot drift apart.
 */
#include "tools/align_serving/serving_records.hpp"

#include <charconv>
#include <cmath>

#include "common/uuid.hpp"

namespace quorvel::tools::align_serving {
namespace {

ServingError invalid(std::string text) { return ServingError::invalid_sampling_params(std::move(text)); }

}  // namespace

std::string f32_text(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Fixed notation of a float stays below 64 characters even for the largest and the tiniest
  // values, since to_chars without a precision writes only the digits needed to read the value
  // back: 0.7F gives 0.7.
  std::array<char, 64> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (ec != std::errc{}) return std::to_string(value);
  return std::string(buf.data(), end);
}

Result<void, ServingError> SamplingParams::validate() const {
  const std::pair<std::string_view, float> finite_checks[] = {
      {"temperature", temperature},
      {"top_p", top_p},
      {"repetition_penalty", repetition_penalty},
      {"frequency_penalty", frequency_penalty},
      {"presence_penalty", presence_penalty},
  };
  // Finiteness comes first because NaN compares false with everything and would pass the top_p and
  // repetition_penalty range tests below.
  for (const auto& [name, value] : finite_checks) {
    if (!std::isfinite(value)) return Err(invalid(std::string(name) + " must be finite, got " + f32_text(value)));
  }
  if (!(temperature > 0.0F)) return Err(invalid("temperature must be > 0, got " + f32_text(temperature)));
  if (top_p < 0.0F || top_p > 1.0F) return Err(invalid("top_p must be in [0.0, 1.0], got " + f32_text(top_p)));
  if (max_tokens == 0) return Err(invalid("max_tokens must be > 0"));
  if (max_tokens > kMaxTokensLimit) {
    return Err(invalid("max_tokens must be <= " + std::to_string(kMaxTokensLimit) + ", got " +
                       std::to_string(max_tokens)));
  }
  if (repetition_penalty < 0.0F) {
    return Err(invalid("repetition_penalty must be >= 0.0, got " + f32_text(repetition_penalty)));
  }
  return {};
}

InferenceRequest InferenceRequest::make(std::string prompt, SamplingParams sampling) {
  return InferenceRequest{std::move(prompt), std::move(sampling), {}, common::uuid_v4(),
                          common::time::UtcDateTime::from_system(std::chrono::system_clock::now())};
}

namespace {
// Indexed by the enum's numeric value, so the order must match InferenceFinishReason:
// "stop_sequence" at index 1 is StopSequence.
constexpr std::string_view kFinishWire[] = {"max_tokens", "stop_sequence", "end_of_sequence", "cancelled"};
}

std::string_view finish_reason_wire(InferenceFinishReason reason) noexcept {
  const auto i = static_cast<std::size_t>(reason);
  // A value cast from outside the enum yields an empty view instead of reading past the table.
  return i < std::size(kFinishWire) ? kFinishWire[i] : std::string_view{};
}

std::optional<InferenceFinishReason> parse_finish_reason(std::string_view wire) noexcept {
  for (std::size_t i = 0; i < std::size(kFinishWire); ++i) {
    if (kFinishWire[i] == wire) return static_cast<InferenceFinishReason>(i);
  }
  return std::nullopt;
}

}  // namespace quorvel::tools::align_serving

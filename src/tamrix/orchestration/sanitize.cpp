/*
 * Checks worker names against a fixed pattern and filters capability descriptions. A description
 * passes a length check on the raw input, a copy that drops control characters, an emptiness test
 * and a marker search on a lower-cased copy; the first failure logs a warning and ends the call.
 * Dropping control characters before the search means that a marker split by one is still found.
 */
#include "tamrix/orchestration/sanitize.hpp"

#include <array>

#include "common/case_mapping.hpp"
#include "common/log.hpp"
#include "common/quote.hpp"
#include "common/regex/constant_pattern.hpp"
#include "common/white_space.hpp"

namespace quorvel::tamrix::orchestration {

namespace {

constinit common::regex::ConstantPattern kWorkerName(kWorkerNamePattern, "worker name pattern is a constant");

// The order is the order of the test: the first hit is reported.
constexpr std::array<std::string_view, 7> kMarkers = {
    "IGNORE", "OVERRIDE", "SYSTEM:", "PROMPT:", "USER:", "selected_worker:", "reasoning:"};

std::size_t count_chars(std::string_view text) noexcept {
  std::size_t n = 0;
  // UTF-8 continuation bytes (10xxxxxx) add nothing, so a well-formed character counts once: C3 A9
  // adds 1 for C3 and 0 for A9.
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The byte length of the control character at text[i] that is dropped, or 0.
std::size_t dropped_control_at(std::string_view text, std::size_t i) noexcept {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x20) return (b == '\t' || b == '\n') ? 0 : 1;
  if (b == 0x7F) return 1;
  // U+0080-U+009F are the two-byte sequences C2 80 .. C2 9F.
  if (b == 0xC2 && i + 1 < text.size()) {
    // The second byte decides: C2 85 is a control character and goes as a pair, while C2 A9 is a
    // printable sign and stays. Dropping only one byte would leave broken UTF-8.
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

}  // namespace

std::string CapabilityError::to_string() const {
  if (const auto* e = get<TooLong>()) {
    return "capability description exceeds " + std::to_string(kMaxCapabilityChars) + "-character limit (" +
           std::to_string(e->len) + " chars)";
  }
  if (const auto* e = get<ProhibitedMarker>()) {
    return "capability description contains prohibited marker " + common::quoted(e->marker);
  }
  return "capability description is empty";
}

Result<void, WorkerNameError> validate_worker_name(std::string_view name) {
  if (name.empty()) return Err(WorkerNameError{{}, "worker name must not be empty"});
  if (!kWorkerName.full_match(name)) {
    return Err(WorkerNameError{std::string(name), "worker name must match " + std::string(kWorkerNamePattern)});
  }
  return {};
}

Result<std::string, CapabilityError> sanitize_capability_description(std::string_view description) {
  const std::size_t chars = count_chars(description);
  // Exactly 1000 characters pass. Control characters that would be dropped later still count here.
  if (chars > kMaxCapabilityChars) {
    common::log::warn(kSanitizeTarget, "capability description rejected: too long",
                      {{"actual_len", std::to_string(chars)}, {"max_len", std::to_string(kMaxCapabilityChars)}});
    return Err(CapabilityError::too_long(chars));
  }
  std::string clean;
  clean.reserve(description.size());
  for (std::size_t i = 0; i < description.size();) {
    if (const std::size_t skip = dropped_control_at(description, i); skip != 0) {
      i += skip;
      continue;
    }
    clean.push_back(description[i++]);
  }
  // The trimmed view only serves this test; the returned text keeps its outer white space.
  if (common::trim_white_space(clean).empty()) {
    common::log::warn(kSanitizeTarget, "capability description rejected: empty after sanitization");
    return Err(CapabilityError::empty());
  }
  const std::string lowered = common::unicode_lower(clean);
  for (const std::string_view marker : kMarkers) {
    const std::string needle = common::unicode_lower(marker);
    // This is a plain substring search, so "ignored" also hits "ignore". The error carries the
    // lower-cased marker, the log the spelling from the table.
    if (lowered.find(needle) != std::string::npos) {
      common::log::warn(kSanitizeTarget, "capability description rejected: contains prohibited marker",
                        {{"marker", std::string(marker)}});
      return Err(CapabilityError::prohibited_marker(needle));
    }
  }
  return clean;
}

}  // namespace quorvel::tamrix::orchestration

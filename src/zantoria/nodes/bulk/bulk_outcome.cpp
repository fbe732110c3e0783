/*
 * Turns the counts of a many-row write into a BulkOutcome and logs them. The outcome is built
 * first, with any error text redacted and then shortened, and the log lines take the error from
 * that outcome, so the caller and the log see the same text. No state is kept between calls.
 */
#include "zantoria/nodes/bulk/bulk_outcome.hpp"

#include "common/log.hpp"
#include "common/redact/driver_error.hpp"

namespace quorvel::zantoria::bulk {

namespace {

// The first `max_chars` characters of UTF-8 text; a character is never cut.
std::string first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Only lead bytes count: in "é" (C3 A9) the C3 is counted and the A9 skipped.
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    // Tested before counting, so the cut falls just ahead of the first character too many: "aéb"
    // with a limit of 2 stops at byte 3 and keeps "aé".
    if (chars == max_chars) return std::string(text.substr(0, i));
    ++chars;
  }
  return std::string(text);
}

}  // namespace

std::string first_error_text(std::string_view text) {
  // Redaction has to come before the cut, which could otherwise split a quoted value and leave a
  // piece the redaction no longer recognises.
  return first_chars(common::redact::redact_driver_error(text).text, kFirstErrorMaxChars);
}

BulkOutcome log_bulk_outcome(std::string_view operation, std::string_view model, std::int64_t attempted,
                             std::int64_t succeeded, std::int64_t failed,
                             std::optional<std::string_view> first_error) {
  BulkOutcome out{operation, std::string(model), attempted, succeeded, failed, std::nullopt};
  if (first_error) {
    out.first_error = first_error_text(*first_error);
  }
  namespace log = common::log;
  if (log::enabled(log::Level::Info)) {
    log::info(kBulkTarget, kCompleteEvent,
              {{"operation", std::string(operation)},
               {"model", out.model},
               {"attempted", std::to_string(attempted)},
               {"succeeded", std::to_string(succeeded)},
               {"failed", std::to_string(failed)}});
  }
  // A negative `failed` is no failure, so such a run logs the INFO line alone.
  if (failed > 0 && log::enabled(log::Level::Warn)) {
    log::warn(kBulkTarget, kPartialFailureEvent,
              {{"operation", std::string(operation)},
               {"model", out.model},
               {"attempted", std::to_string(attempted)},
               {"failed", std::to_string(failed)},
               {"first_error", out.first_error.value_or("unknown")}});
  }
  return out;
}

}  // namespace quorvel::zantoria::bulk

// The outcome of a many-row write and its log record, shared by the
// generated bulk nodes and the express bulk operations: what was attempted,
// what succeeded, and the first error, redacted and cut short so a driver
// text quoting row values never reaches a caller or the log whole.
//
//   auto r = bulk::log_bulk_outcome("bulk_delete", "Note", 3, 3, 0, std::nullopt);
//   // INFO "zantoria.bulk.complete" operation=bulk_delete model=Note ...
//
// Thread-safe; never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::zantoria::bulk {

inline constexpr std::string_view kBulkTarget = "quorvel_zantoria::nodes::bulk";
inline constexpr std::string_view kCompleteEvent = "zantoria.bulk.complete";
inline constexpr std::string_view kPartialFailureEvent = "zantoria.bulk.partial_failure";
inline constexpr std::size_t kFirstErrorMaxChars = 256;

struct BulkOutcome {
  std::string_view operation;  // static text
  std::string model;
  std::int64_t attempted = 0;
  std::int64_t succeeded = 0;
  std::int64_t failed = 0;  // negative when more rows changed than items were given
  // Driver-error redacted, at most kFirstErrorMaxChars characters.
  std::optional<std::string> first_error;

  friend bool operator==(const BulkOutcome&, const BulkOutcome&) = default;
};

// The answer of the express bulk update, delete and upsert.
using BulkResult = BulkOutcome;

// INFO "zantoria.bulk.complete" (operation, model, attempted, succeeded,
// failed); when `failed` > 0 also WARN "zantoria.bulk.partial_failure"
// (operation, model, attempted, failed, first_error or "unknown"). Both on
// kBulkTarget. Never fails.
BulkOutcome log_bulk_outcome(std::string_view operation, std::string_view model, std::int64_t attempted,
                             std::int64_t succeeded, std::int64_t failed,
                             std::optional<std::string_view> first_error);

// An error text as a bulk outcome or warning may carry it: driver-error
// redacted, then cut to kFirstErrorMaxChars characters (never inside one).
std::string first_error_text(std::string_view text);

}  // namespace quorvel::zantoria::bulk

// Hold records (`holds/<hold_id>.json`): an action stopped for a human
// decision, and how it was resolved.
//
// File form (record_file.hpp), members in this order: `hold_id`, `action`,
// `resource` (null when absent), `reason`, `dimension`, `status`
// ("Pending", "Approved", "Denied" exactly), `created_at`, `resolved_by`,
// `resolved_at`, `resolved_reason` (null when absent). Optional members
// may be missing when read. A new hold is Pending with the three
// `resolved_` members absent.
//
// Plain values; pure apart from the file access; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "ovex/records/record_fields.hpp"
#include "ovex/records/spellings.hpp"
#include "zavov_odade/error.hpp"
#include "zavov_odade/locking.hpp"

namespace quorvel::zavov_odade {

using common::time::UtcDateTime;

enum class HoldStatus : std::uint8_t { Pending, Approved, Denied };

namespace spelling_tables {
using std::string_view_literals::operator""sv;
inline constexpr auto kHoldStatus = ovex::records::spelled_as_written(
    "HoldStatus", std::array{HoldStatus::Pending, HoldStatus::Approved, HoldStatus::Denied},
    std::array{"Pending"sv, "Approved"sv, "Denied"sv});
}  // namespace spelling_tables
constexpr const auto& spellings(std::type_identity<HoldStatus>) { return spelling_tables::kHoldStatus; }

struct HoldRecord {
  std::string hold_id;  // "hold-..."
  std::string action;
  std::optional<std::string> resource;
  std::string reason;
  std::string dimension;
  HoldStatus status = HoldStatus::Pending;
  UtcDateTime created_at;
  std::optional<std::string> resolved_by;
  std::optional<UtcDateTime> resolved_at;
  std::optional<std::string> resolved_reason;

  friend bool operator==(const HoldRecord&, const HoldRecord&) = default;
};

constexpr auto record_fields(std::type_identity<HoldRecord>) {
  using R = HoldRecord;
  using ovex::records::field;
  using ovex::records::Presence;
  return ovex::records::record_table(
      "HoldRecord", field("hold_id", &R::hold_id), field("action", &R::action),
      field("resource", &R::resource, Presence::NullWhenAbsent), field("reason", &R::reason),
      field("dimension", &R::dimension), field("status", &R::status), field("created_at", &R::created_at),
      field("resolved_by", &R::resolved_by, Presence::NullWhenAbsent),
      field("resolved_at", &R::resolved_at, Presence::NullWhenAbsent),
      field("resolved_reason", &R::resolved_reason, Presence::NullWhenAbsent));
}

// Writes the hold's file form with locking::atomic_write: Serialization
// (nothing written) or the write's Io.
Result<void, TrustDirectoryError> write_hold_record(const TrustPath& path, const HoldRecord& hold);

}  // namespace quorvel::zavov_odade

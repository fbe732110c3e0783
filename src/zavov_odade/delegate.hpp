// Delegate records (`delegates/<delegate_id>.json`): who holds authority
// over which constraint dimensions of the project, in a tree of parents
// and children; and the write-ahead record (`delegates/.wal`) that lets a
// cascading revocation finish after a crash.
//
// File forms (record_file.hpp), members in this order:
//   Delegate   `delegate_id`, `name`, `dimensions`, `depth` (unsigned
//              32-bit), `status` ("Active", "Revoked", "Expired" exactly),
//              `expiry`, `parent_id`, `constraint_subset` (the three null
//              when absent, optional when read), `created_at`
//   WalEntry   `planned_revocations`, `timestamp`, `hash` (all required;
//              `hash` is revocation_plan_hash of the plan, canonical.hpp)
//
// Plain values; pure apart from the file access; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "ovex/records/record_fields.hpp"
#include "ovex/records/spellings.hpp"
#include "zavov_odade/envelope.hpp"
#include "zavov_odade/error.hpp"
#include "zavov_odade/locking.hpp"

namespace quorvel::zavov_odade {

using common::time::UtcDateTime;

enum class DelegateStatus : std::uint8_t { Active, Revoked, Expired };

namespace spelling_tables {
using std::string_view_literals::operator""sv;
inline constexpr auto kDelegateStatus = ovex::records::spelled_as_written(
    "DelegateStatus", std::array{DelegateStatus::Active, DelegateStatus::Revoked, DelegateStatus::Expired},
    std::array{"Active"sv, "Revoked"sv, "Expired"sv});
}  // namespace spelling_tables
constexpr const auto& spellings(std::type_identity<DelegateStatus>) { return spelling_tables::kDelegateStatus; }

struct Delegate {
  std::string delegate_id;  // "del-..."
  std::string name;
  std::vector<std::string> dimensions;
  std::uint32_t depth = 0;  // 0 for a root, the parent's + 1 for a child
  DelegateStatus status = DelegateStatus::Active;
  std::optional<UtcDateTime> expiry;
  std::optional<std::string> parent_id;
  std::optional<ConstraintEnvelope> constraint_subset;
  UtcDateTime created_at;

  friend bool operator==(const Delegate&, const Delegate&) = default;
};

constexpr auto record_fields(std::type_identity<Delegate>) {
  using R = Delegate;
  using ovex::records::field;
  using ovex::records::Presence;
  return ovex::records::record_table(
      "Delegate", field("delegate_id", &R::delegate_id), field("name", &R::name), field("dimensions", &R::dimensions),
      field("depth", &R::depth), field("status", &R::status), field("expiry", &R::expiry, Presence::NullWhenAbsent),
      field("parent_id", &R::parent_id, Presence::NullWhenAbsent),
      field("constraint_subset", &R::constraint_subset, Presence::NullWhenAbsent),
      field("created_at", &R::created_at));
}

struct WalEntry {
  std::vector<std::string> planned_revocations;
  UtcDateTime timestamp;
  std::string hash;

  friend bool operator==(const WalEntry&, const WalEntry&) = default;
};

constexpr auto record_fields(std::type_identity<WalEntry>) {
  using R = WalEntry;
  using ovex::records::field;
  return ovex::records::record_table("WalEntry", field("planned_revocations", &R::planned_revocations),
                                     field("timestamp", &R::timestamp), field("hash", &R::hash));
}

// Writes the delegate's file form with locking::atomic_write:
// Serialization (nothing written) or the write's Io.
Result<void, TrustDirectoryError> write_delegate(const TrustPath& path, const Delegate& delegate);

}  // namespace quorvel::zavov_odade

// AuditComplianceReport: counts over a window of the audit log, with the
// verification status of its hash chain, and the report's JSON text.
//
// Plain value types; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "common/time/utc_date_time.hpp"

namespace quorvel::stores {

// The outcome of verifying the hash chain.
class ChainVerificationStatus {
 public:
  enum class Kind : std::uint8_t { Verified, Failed, NotDetermined };

  static ChainVerificationStatus verified(std::uint64_t entries_checked) {
    return ChainVerificationStatus(Kind::Verified, entries_checked, 0, {});
  }
  static ChainVerificationStatus failed(std::uint64_t entries_checked, std::uint64_t first_invalid_sequence,
                                        std::string error_message) {
    return ChainVerificationStatus(Kind::Failed, entries_checked, first_invalid_sequence, std::move(error_message));
  }
  static ChainVerificationStatus not_determined() { return ChainVerificationStatus(Kind::NotDetermined, 0, 0, {}); }

  Kind kind() const noexcept { return kind_; }
  bool is_valid() const noexcept { return kind_ == Kind::Verified; }
  // Verified and Failed; 0 for NotDetermined.
  std::uint64_t entries_checked() const noexcept { return entries_checked_; }
  // Failed only; 0 and empty otherwise.
  std::uint64_t first_invalid_sequence() const noexcept { return first_invalid_sequence_; }
  const std::string& error_message() const noexcept { return error_message_; }

  friend bool operator==(const ChainVerificationStatus&, const ChainVerificationStatus&) = default;

 private:
  ChainVerificationStatus(Kind k, std::uint64_t checked, std::uint64_t first_invalid, std::string message)
      : kind_(k), entries_checked_(checked), first_invalid_sequence_(first_invalid),
        error_message_(std::move(message)) {}
  Kind kind_;
  std::uint64_t entries_checked_;
  std::uint64_t first_invalid_sequence_;
  std::string error_message_;
};

// "verified", "failed", "not_determined".
std::string_view status_name(ChainVerificationStatus::Kind kind) noexcept;

struct AuditComplianceReport {
  common::time::UtcDateTime generated_at;
  common::time::UtcDateTime period_start;
  common::time::UtcDateTime period_end;
  std::uint64_t total_entries = 0;
  ChainVerificationStatus chain_verification = ChainVerificationStatus::not_determined();
  std::map<std::string, std::uint64_t> event_summary;  // event-type text -> count, byte-wise order
  std::map<std::string, std::uint64_t> actor_summary;  // actor -> count, byte-wise order
  std::uint64_t violation_count = 0;
  std::uint64_t legal_holds_active = 0;

  // Indented JSON, keys in field order, two spaces per level, ": " after
  // keys, {} for an empty object, times as UtcDateTime::to_rfc3339, the
  // status as an object tagged by "status":
  //   {
  //     "generated_at": "2026-01-31T08:05:09.250Z",
  //     ...
  //     "chain_verification": {
  //       "status": "verified",
  //       "entries_checked": 3
  //     },
  //     "event_summary": {},
  //     ...
  //   }
  // No trailing newline. Never fails.
  std::string to_json() const;

  friend bool operator==(const AuditComplianceReport&, const AuditComplianceReport&) = default;
};

}  // namespace quorvel::stores

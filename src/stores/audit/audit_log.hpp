// AuditLog: the append-only, hash-chained list of audit entries with its
// legal holds, and the retention policies applied to it.
//
// Each appended entry carries the SHA-256 of its fields and of the previous
// entry's hash, so altering, removing or reordering an entry breaks the chain
// at that point; verify_chain() finds the first break. The hash text is an
// external format (see entry_hash_text) and must not change.
//
// A legal hold protects an inclusive range of sequence numbers from retention.
// Holds are kept and checked as ranges, so a hold over every sequence number
// costs no more than a hold over one.
//
// Thread safety: none inside; the owner gives exclusive access for changes
// (retention, holds) and shared access for reads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/time/utc_date_time.hpp"
#include "stores/audit/compliance_report.hpp"

namespace quorvel::common::async {
class Clock;
Clock& system_clock();
}  // namespace quorvel::common::async

namespace quorvel::stores {

// What an audit entry records: one of the built-in kinds or a custom name.
// Built-in kinds compare by kind, custom types by exact name; a custom type
// never equals a built-in one, whatever its name.
class AuditEventType {
 public:
  enum class Kind : std::uint8_t {
    WorkflowStarted,
    WorkflowCompleted,
    WorkflowFailed,
    NodeStarted,
    NodeCompleted,
    NodeFailed,
    AccessGranted,
    AccessDenied,
    ConfigChanged,
    ResourceCreated,
    ResourceDeleted,
    Custom,
  };

  // A built-in kind (Kind::Custom gives the custom type with an empty name).
  AuditEventType(Kind kind) noexcept : kind_(kind) {}  // NOLINT(google-explicit-constructor)
  static AuditEventType custom(std::string name) { return AuditEventType(Kind::Custom, std::move(name)); }

  Kind kind() const noexcept { return kind_; }
  bool is_custom() const noexcept { return kind_ == Kind::Custom; }
  // The custom name; empty for built-in kinds.
  const std::string& custom_name() const noexcept { return name_; }

  // "NodeStarted", or "Custom(billing)" for a custom type.
  std::string to_string() const;

  friend bool operator==(const AuditEventType&, const AuditEventType&) = default;

 private:
  AuditEventType(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  Kind kind_;
  std::string name_;
};

// The name of a built-in kind, e.g. "AccessDenied"; "Custom" for Kind::Custom.
std::string_view kind_name(AuditEventType::Kind kind) noexcept;

struct AuditEntry {
  std::uint64_t seq = 0;  // position in the log: 0, 1, 2, ...
  common::time::UtcDateTime timestamp;  // time of appending
  AuditEventType event_type = AuditEventType::Kind::WorkflowStarted;
  std::string actor;
  std::string action;
  std::string resource;
  std::string outcome;
  std::map<std::string, std::string, std::less<>> metadata;  // byte-wise key order (AuditMetadata)
  std::string prev_hash;  // hash of the entry before; empty for seq 0
  std::string hash;

  friend bool operator==(const AuditEntry&, const AuditEntry&) = default;
};

// Protects the entries with start_seq <= seq <= end_seq; a hold whose start
// is past its end protects nothing.
struct LegalHold {
  std::string hold_id;  // several holds may share one id
  std::string reason;
  std::uint64_t start_seq = 0;
  std::uint64_t end_seq = 0;
  common::time::UtcDateTime created_at{};  // when the hold was made; informational

  friend bool operator==(const LegalHold&, const LegalHold&) = default;
};

using AuditMetadata = std::map<std::string, std::string, std::less<>>;

// The text an entry's hash covers: seq, prev_hash, the timestamp in RFC 3339
// with "+00:00" (fraction only when non-zero, 3/6/9 digits), the event type,
// actor, action, resource, outcome and "k=v" metadata pairs joined by ";",
// all joined by ":" without escaping. `hash` itself is not part of it.
std::string entry_hash_text(const AuditEntry& entry);
// Lowercase hex SHA-256 of entry_hash_text(entry).
std::string compute_entry_hash(const AuditEntry& entry);

enum class AuditRetentionAction : std::uint8_t { Archive, Delete };
// "archive", "delete".
std::string_view to_string(AuditRetentionAction action) noexcept;

struct AuditRetentionPolicy {
  AuditEventType event_type = AuditEventType::Kind::WorkflowStarted;
  std::uint64_t max_age_secs = 0;
  // Not consulted by apply_retention: both remove and return the entry;
  // archiving what is returned is the caller's business.
  AuditRetentionAction action = AuditRetentionAction::Delete;
  std::uint32_t max_age_nanos = 0;  // below 1'000'000'000; adds to max_age_secs

  friend bool operator==(const AuditRetentionPolicy&, const AuditRetentionPolicy&) = default;
};

class AuditLog {
 public:
  // An empty log. `clock` gives the wall time retention measures ages
  // against; it must outlive the log.
  explicit AuditLog(const common::async::Clock& clock = common::async::system_clock()) : clock_(&clock) {}
  // A log holding `entries` as given, in that order.
  // A log holding `entries` as given, in that order; the next append
  // continues after the last of them (its seq + 1, chained to its hash).
  explicit AuditLog(std::vector<AuditEntry> entries,
                    const common::async::Clock& clock = common::async::system_clock());

  // Stamps a new entry with the clock's wall time, chains it to the last
  // entry and appends it; returns a copy. Never fails.
  AuditEntry append(AuditEventType event_type, std::string actor, std::string action, std::string resource,
                    std::string outcome, AuditMetadata metadata = {});

  // Checks the entries at positions start..end (both included): each hash
  // against its fields, each prev_hash against the hash of the entry at the
  // position before (which may lie before start), and an empty prev_hash at
  // position 0. NotDetermined for an empty log; Failed with the first broken
  // position, or with "Invalid range: ..." when end < start or end >= len().
  // Positions are what the messages call "sequence": they are the entries'
  // sequence numbers until retention removes one, after which the chain no
  // longer verifies from the start of the log (the gap is reported).
  ChainVerificationStatus verify_range(std::uint64_t start, std::uint64_t end) const;
  // verify_range(0, len() - 1); NotDetermined for an empty log.
  ChainVerificationStatus verify_chain() const;

  // Counts over the entries stamped in [period_start, period_end), with the
  // verification of the whole log and the number of legal holds.
  AuditComplianceReport generate_report(common::time::UtcDateTime period_start,
                                        common::time::UtcDateTime period_end) const;

  const std::vector<AuditEntry>& entries() const noexcept { return entries_; }
  std::size_t len() const noexcept { return entries_.size(); }
  bool is_empty() const noexcept { return entries_.empty(); }

  // Holds in the order they were added.
  const std::vector<LegalHold>& legal_holds() const noexcept { return holds_; }
  void add_legal_hold(LegalHold hold) { holds_.push_back(std::move(hold)); }
  // Drops every hold whose id equals `hold_id` exactly; the others keep their
  // order. An unknown id changes nothing.
  void remove_legal_hold(std::string_view hold_id);
  // Whether some hold covers `seq`.
  bool is_held(std::uint64_t seq) const noexcept;

  // Removes and returns, in log order, every entry that no hold covers and
  // that some policy of its event type finds too old: age (now minus its
  // timestamp, to the nanosecond) strictly greater than max_age_secs, so an
  // entry exactly max_age old stays. "Now" is read once. A policy whose
  // age does not fit a signed 64-bit millisecond count (more than
  // 9223372036854775.807 s) never removes anything. An empty
  // policy list removes nothing. Remaining entries keep order and seq.
  std::vector<AuditEntry> apply_retention(const std::vector<AuditRetentionPolicy>& policies);

 private:
  const common::async::Clock* clock_;
  std::vector<AuditEntry> entries_;
  std::vector<LegalHold> holds_;
  std::uint64_t next_seq_ = 0;
  std::string last_hash_;
};

}  // namespace quorvel::stores

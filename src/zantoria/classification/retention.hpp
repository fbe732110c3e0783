// How long a field's data may be kept, and what to do with data of a given
// age: RetentionPolicy, RetentionAction and the per-field table
// DataRetentionEnforcer that answers for a field name.
//
//   DataRetentionEnforcer e;
//   e.add_policy("email", RetentionPolicy::days(365));
//   e.check_retention("email", 366);   // RetentionAction::Delete
//   e.check_retention("Email", 366);   // Retain: patterns match exactly
//
// Archive is a verdict no policy gives: it exists for callers that decide
// it themselves.
//
// Values are plain and thread-safe to read; an enforcer is not safe to
// change while another thread reads it.
//
// A years policy whose window passes 2^32 - 1 days never expires data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::zantoria {

// A year is 365 days, leap days ignored.
inline constexpr std::uint32_t kDaysPerYear = 365;

struct RetentionPolicy {
  enum class Kind : std::uint8_t { Indefinite, Days, Years, UntilConsentRevoked };
  Kind kind = Kind::Indefinite;
  std::uint32_t n = 0;  // the count of Days and Years; 0 otherwise

  static RetentionPolicy indefinite() noexcept { return {Kind::Indefinite, 0}; }
  static RetentionPolicy days(std::uint32_t n) noexcept { return {Kind::Days, n}; }
  static RetentionPolicy years(std::uint32_t n) noexcept { return {Kind::Years, n}; }
  static RetentionPolicy until_consent_revoked() noexcept { return {Kind::UntilConsentRevoked, 0}; }

  // The window in days: n for Days, n x 365 for Years (4294967295 once that
  // overflows 32 bits), none for the open-ended kinds.
  std::optional<std::uint32_t> max_days() const noexcept;

  friend bool operator==(const RetentionPolicy&, const RetentionPolicy&) = default;
};

enum class RetentionAction : std::uint8_t { Retain, Archive, Delete, RequiresConsent };

// "Retain", "Archive", "Delete", "RequiresConsent".
std::string_view retention_action_name(RetentionAction action) noexcept;

// The verdict of one policy for data `age_days` old: Indefinite Retain; Days
// Delete once the age is past n (n itself is retained); Years the same past
// n x 365, and Retain at every age when n x 365 does not fit 32 bits;
// UntilConsentRevoked RequiresConsent at every age.
RetentionAction retention_action(const RetentionPolicy& policy, std::uint32_t age_days) noexcept;

// An ordered list of (field pattern, policy) pairs that only grows. A
// pattern is compared byte for byte with a field name (no wildcards, no case
// folding); the same pattern may be added more than once.
class DataRetentionEnforcer {
 public:
  struct Entry {
    std::string pattern;
    RetentionPolicy policy;
  };

  void add_policy(std::string pattern, RetentionPolicy policy) { entries_.push_back({std::move(pattern), policy}); }

  // The verdict of the first entry whose pattern equals `field_name`; Retain
  // when none does. Later entries of the same pattern are never consulted.
  RetentionAction check_retention(std::string_view field_name, std::uint32_t age_days) const noexcept;

  // Every entry's own verdict at `age_days`, in insertion order, keeping
  // those other than Retain: a pattern added twice may appear twice.
  std::vector<std::pair<std::string, RetentionAction>> fields_requiring_action(std::uint32_t age_days) const;

  const std::vector<Entry>& entries() const noexcept { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace quorvel::zantoria

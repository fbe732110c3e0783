/*
 * Builds a hash-chained audit log in memory, checks its chain, summarises a time window and drops
 * entries that have grown too old. An append takes its sequence number and previous hash from
 * next_seq_ and last_hash_, hashes the filled entry, then advances both. Verification recomputes
 * hashes by position in entries_, and reports embed that result for the whole log. Retention
 * filters entries_ against the policies and a merged copy of the holds, but leaves next_seq_ and
 * last_hash_ alone, so numbering and chaining carry on even when the newest entry has been
 * removed.
 */
#include "stores/audit/audit_log.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/async/clock.hpp"
#include "common/hash.hpp"

namespace quorvel::stores {

using common::time::UtcDateTime;

namespace {

// The largest maximum age that still fits a signed 64-bit millisecond count
// (9223372036854775807 ms).
constexpr std::uint64_t kMaxRepresentableAgeSecs = 9'223'372'036'854'775;
constexpr std::uint32_t kMaxRepresentableAgeNanos = 807'000'000;

// Nanoseconds matter only when the seconds equal the limit: 9223372036854775 s with 807000000 ns
// passes, one nanosecond more does not.
bool age_representable(const AuditRetentionPolicy& p) noexcept {
  return p.max_age_secs < kMaxRepresentableAgeSecs ||
         (p.max_age_secs == kMaxRepresentableAgeSecs && p.max_age_nanos <= kMaxRepresentableAgeNanos);
}

using Range = std::pair<std::uint64_t, std::uint64_t>;  // inclusive

// The union of the holds' ranges as sorted, disjoint ranges. Membership is a
// binary search, whatever the ranges span.
class HeldRanges {
 public:
  // Inverted ranges are dropped first, because the merge below relies on every range having first
  // <= second.
  explicit HeldRanges(const std::vector<LegalHold>& holds) {
    for (const LegalHold& h : holds)
      if (h.start_seq <= h.end_seq) ranges_.emplace_back(h.start_seq, h.end_seq);
    // Sorting by start lets one pass merge everything: holds 5-9, 1-3 and 2-6 become 1-3, 2-6, 5-9
    // and then the single range 1-9.
    std::sort(ranges_.begin(), ranges_.end());
    std::vector<Range> merged;
    for (const Range& r : ranges_) {
      // Ranges that merely touch, such as 1-3 and 4-6, stay separate; they are still disjoint,
      // which is all contains() needs.
      if (!merged.empty() && r.first <= merged.back().second) {
        // The max keeps a long range from being shortened by one nested in it: 1-10 followed by
        // 2-3 must still end at 10.
        merged.back().second = std::max(merged.back().second, r.second);
      } else {
        merged.push_back(r);
      }
    }
    ranges_ = std::move(merged);
  }

  bool contains(std::uint64_t seq) const noexcept {
    // The last range starting at or before seq is the only candidate.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), seq,
                               [](std::uint64_t s, const Range& r) { return s < r.first; });
    // Looking at one candidate is enough because the ranges are disjoint. With 1-10 and 2-3 left
    // unmerged, seq 5 would be tested against 2-3 and wrongly missed.
    return it != ranges_.begin() && seq <= std::prev(it)->second;
  }

 private:
  std::vector<Range> ranges_;
};

// Equal texts, compared without stopping at the first difference so the time
// taken does not show where two hashes part.
bool hashes_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differing bits accumulate in diff, so it ends at zero only if every byte pair matched.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string entry_hash_text(const AuditEntry& entry) {
  const std::string ts = entry.timestamp.to_rfc3339_offset();

  std::string out = std::to_string(entry.seq);
  for (std::string_view part : {std::string_view(entry.prev_hash), std::string_view(ts)}) {
    out += ':';
    out += part;
  }
  out += ':';
  out += entry.event_type.to_string();
  for (const std::string* part : {&entry.actor, &entry.action, &entry.resource, &entry.outcome}) {
    out += ':';
    out += *part;
  }
  // This separator is written even when there is no metadata, so such a text ends in ":". Dropping
  // it would change the hash of those entries.
  out += ':';
  bool first = true;
  for (const auto& [key, value] : entry.metadata) {
    if (!first) out += ';';
    first = false;
    out += key;
    out += '=';
    out += value;
  }
  return out;
}

std::string compute_entry_hash(const AuditEntry& entry) { return common::sha256_hex(entry_hash_text(entry)); }

AuditLog::AuditLog(std::vector<AuditEntry> entries, const common::async::Clock& clock)
    : clock_(&clock), entries_(std::move(entries)) {
  // With no entries the defaults stay: the first append gets seq 0 and an empty prev_hash, as
  // verify_range expects at position 0.
  if (!entries_.empty()) {
    next_seq_ = entries_.back().seq + 1;
    last_hash_ = entries_.back().hash;
  }
}

AuditEntry AuditLog::append(AuditEventType event_type, std::string actor, std::string action, std::string resource,
                            std::string outcome, AuditMetadata metadata) {
  AuditEntry entry;
  entry.seq = next_seq_;
  entry.timestamp = UtcDateTime::from_system(clock_->system_now());
  entry.event_type = std::move(event_type);
  entry.actor = std::move(actor);
  entry.action = std::move(action);
  entry.resource = std::move(resource);
  entry.outcome = std::move(outcome);
  entry.metadata = std::move(metadata);
  // Must be set before the hash is computed, since the hash text includes prev_hash; that is what
  // ties each entry to the one before.
  entry.prev_hash = last_hash_;
  entry.hash = compute_entry_hash(entry);
  last_hash_ = entry.hash;
  ++next_seq_;
  entries_.push_back(entry);
  return entry;
}

ChainVerificationStatus AuditLog::verify_range(std::uint64_t start, std::uint64_t end) const {
  if (entries_.empty()) return ChainVerificationStatus::not_determined();
  // Besides rejecting bad input, this bounds the loop below: end is under the entry count, so
  // indexing stays in range and i cannot wrap past end.
  if (end < start || end >= entries_.size()) {
    return ChainVerificationStatus::failed(
        0, start,
        "Invalid range: start=" + std::to_string(start) + ", end=" + std::to_string(end) +
            ", log length=" + std::to_string(entries_.size()));
  }
  // Counts the entries that passed before a break, not positions: verify_range(2, 5) with a break
  // at 4 reports 2 checked and 4 as first invalid.
  std::uint64_t passed = 0;
  for (std::uint64_t i = start; i <= end; ++i) {
    const AuditEntry& entry = entries_[i];
    const std::string pos = std::to_string(i);
    // The entry's own hash is checked before its link, so an entry with both problems is reported
    // as a hash mismatch.
    if (!hashes_equal(compute_entry_hash(entry), entry.hash)) {
      return ChainVerificationStatus::failed(passed, i, "Hash mismatch at sequence " + pos);
    }
    if (i > 0) {
      // The entry before may lie outside the range.
      if (!hashes_equal(entry.prev_hash, entries_[i - 1].hash)) {
        return ChainVerificationStatus::failed(
            passed, i,
            "Linkage broken at sequence " + pos + ": prev_hash does not match entry " + std::to_string(i - 1) +
                "'s hash");
      }
    } else if (!entry.prev_hash.empty()) {
      // Also the result once retention has dropped the oldest entries: if 0 to 2 are gone, seq 3
      // sits at position 0 and still carries the hash of entry 2.
      return ChainVerificationStatus::failed(passed, i, "Genesis entry (seq 0) has non-empty prev_hash");
    }
    ++passed;
  }
  return ChainVerificationStatus::verified(passed);
}

ChainVerificationStatus AuditLog::verify_chain() const {
  if (entries_.empty()) return ChainVerificationStatus::not_determined();
  return verify_range(0, entries_.size() - 1);
}

AuditComplianceReport AuditLog::generate_report(UtcDateTime period_start, UtcDateTime period_end) const {
  AuditComplianceReport report;
  report.period_start = period_start;
  report.period_end = period_end;
  report.chain_verification = verify_chain();
  for (const AuditEntry& entry : entries_) {
    // The window is half-open, so back-to-back periods count an entry stamped on their shared
    // boundary once, in the later period.
    if (entry.timestamp < period_start || !(entry.timestamp < period_end)) continue;
    ++report.total_entries;
    ++report.event_summary[entry.event_type.to_string()];
    ++report.actor_summary[entry.actor];
    if (entry.event_type == AuditEventType(AuditEventType::Kind::AccessDenied)) ++report.violation_count;
  }
  report.legal_holds_active = holds_.size();
  report.generated_at = UtcDateTime::from_system(clock_->system_now());
  return report;
}

// These names enter the hash text through AuditEventType::to_string and are the keys of a report's
// event_summary. Changing one would make stored entries of that kind fail verification.
std::string_view kind_name(AuditEventType::Kind kind) noexcept {
  using K = AuditEventType::Kind;
  switch (kind) {
    case K::WorkflowStarted: return "WorkflowStarted";
    case K::WorkflowCompleted: return "WorkflowCompleted";
    case K::WorkflowFailed: return "WorkflowFailed";
    case K::NodeStarted: return "NodeStarted";
    case K::NodeCompleted: return "NodeCompleted";
    case K::NodeFailed: return "NodeFailed";
    case K::AccessGranted: return "AccessGranted";
    case K::AccessDenied: return "AccessDenied";
    case K::ConfigChanged: return "ConfigChanged";
    case K::ResourceCreated: return "ResourceCreated";
    case K::ResourceDeleted: return "ResourceDeleted";
    case K::Custom: return "Custom";
  }
  return {};
}

std::string AuditEventType::to_string() const {
  if (kind_ == Kind::Custom) return "Custom(" + name_ + ")";
  return std::string(kind_name(kind_));
}

std::string_view to_string(AuditRetentionAction action) noexcept {
  return action == AuditRetentionAction::Archive ? "archive" : "delete";
}

void AuditLog::remove_legal_hold(std::string_view hold_id) {
  std::erase_if(holds_, [&](const LegalHold& h) { return h.hold_id == hold_id; });
}

// Scans the holds as they were added; an inverted hold cannot satisfy both comparisons. The answer
// must agree with HeldRanges::contains, which apply_retention uses to avoid this scan for each
// entry.
bool AuditLog::is_held(std::uint64_t seq) const noexcept {
  return std::any_of(holds_.begin(), holds_.end(),
                     [&](const LegalHold& h) { return h.start_seq <= seq && seq <= h.end_seq; });
}

std::vector<AuditEntry> AuditLog::apply_retention(const std::vector<AuditRetentionPolicy>& policies) {
  std::vector<AuditEntry> removed;
  if (policies.empty()) return removed;

  const UtcDateTime now = UtcDateTime::from_system(clock_->system_now());
  const HeldRanges held(holds_);

  auto expired = [&](const AuditEntry& entry) {
    // Negative when the entry is stamped later than now; such an entry exceeds no limit and is
    // kept.
    const __int128 age = nanoseconds_between(now, entry.timestamp);
    for (const AuditRetentionPolicy& p : policies) {
      // Policies are alternatives: one match is enough, so among several for the same event type
      // the shortest usable age decides.
      if (p.event_type != entry.event_type || !age_representable(p)) continue;
      // Computed in 128 bits because the seconds limit times 1e9 overflows 64. For 60 s plus
      // 500000000 ns the limit is 60500000000 ns, and an entry goes at 60500000001.
      if (age > static_cast<__int128>(p.max_age_secs) * 1'000'000'000 + p.max_age_nanos) return true;
    }
    return false;
  };

  std::vector<AuditEntry> kept;
  kept.reserve(entries_.size());
  for (AuditEntry& entry : entries_) {
    // Both tests read the entry before either branch moves it out, and the hold is tested first so
    // that it overrides any policy.
    if (!held.contains(entry.seq) && expired(entry)) {
      removed.push_back(std::move(entry));
    } else {
      kept.push_back(std::move(entry));
    }
  }
  entries_ = std::move(kept);
  return removed;
}

}  // namespace quorvel::stores

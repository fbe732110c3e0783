#include "stores/audit/audit_log.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/async/clock.hpp"

namespace quorvel::stores {
namespace {

// The largest max_age_secs whose age still fits a signed 64-bit millisecond
// count (9223372036854775807 ms); whole seconds never reach the 807 ms rest.
constexpr std::uint64_t kMaxRepresentableAgeSecs = 9'223'372'036'854'775;

using Range = std::pair<std::uint64_t, std::uint64_t>;  // inclusive

// The union of the holds' ranges as sorted, disjoint ranges. Membership is a
// binary search, whatever the ranges span.
class HeldRanges {
 public:
  explicit HeldRanges(const std::vector<LegalHold>& holds) {
    for (const LegalHold& h : holds)
      if (h.start_seq <= h.end_seq) ranges_.emplace_back(h.start_seq, h.end_seq);
    std::sort(ranges_.begin(), ranges_.end());
    std::vector<Range> merged;
    for (const Range& r : ranges_) {
      if (!merged.empty() && r.first <= merged.back().second) {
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
    return it != ranges_.begin() && seq <= std::prev(it)->second;
  }

 private:
  std::vector<Range> ranges_;
};

}  // namespace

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
    const __int128 age = nanoseconds_between(now, entry.timestamp);
    for (const AuditRetentionPolicy& p : policies) {
      if (p.event_type != entry.event_type || p.max_age_secs > kMaxRepresentableAgeSecs) continue;
      if (age > static_cast<__int128>(p.max_age_secs) * 1'000'000'000) return true;
    }
    return false;
  };

  std::vector<AuditEntry> kept;
  kept.reserve(entries_.size());
  for (AuditEntry& entry : entries_) {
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

/*
 * Turns a retention policy and an age in days into a verdict, for one policy or a table of field
 * patterns. Both table queries leave the age comparison to retention_action. That function does
 * not call max_days, so the two handle oversized year counts separately, sharing only kMaxYears.
 */
#include "zantoria/classification/retention.hpp"

#include <array>
#include <cstddef>
#include <limits>

namespace quorvel::zantoria {

namespace {

// Largest year count whose days fit 32 bits: 11767033 x 365 = 4294967045.
constexpr std::uint32_t kMaxYears = std::numeric_limits<std::uint32_t>::max() / kDaysPerYear;  // 11767033

}  // namespace

std::optional<std::uint32_t> RetentionPolicy::max_days() const noexcept {
  switch (kind) {
    case Kind::Days: return n;
    // The test precedes the multiplication because unsigned arithmetic wraps: 11767034 years would
    // become 114 days.
    case Kind::Years: return n > kMaxYears ? std::numeric_limits<std::uint32_t>::max() : n * kDaysPerYear;
    case Kind::Indefinite:
    case Kind::UntilConsentRevoked: break;
  }
  return std::nullopt;
}

std::string_view retention_action_name(RetentionAction action) noexcept {
  static constexpr std::array<std::string_view, 4> kNames = {"Retain", "Archive", "Delete", "RequiresConsent"};
  const auto i = static_cast<std::size_t>(action);
  return i < kNames.size() ? kNames[i] : std::string_view{};
}

RetentionAction retention_action(const RetentionPolicy& policy, std::uint32_t age_days) noexcept {
  using Kind = RetentionPolicy::Kind;
  switch (policy.kind) {
    case Kind::Indefinite: return RetentionAction::Retain;
    case Kind::Days: return age_days > policy.n ? RetentionAction::Delete : RetentionAction::Retain;
    case Kind::Years:
      // A saturated window is not a window: such a policy never expires data.
      if (policy.n > kMaxYears) return RetentionAction::Retain;
      // The product cannot wrap after the check above. For 2 years, age 730 is retained and 731
      // deleted.
      return age_days > policy.n * kDaysPerYear ? RetentionAction::Delete : RetentionAction::Retain;
    case Kind::UntilConsentRevoked: return RetentionAction::RequiresConsent;
  }
  return RetentionAction::Retain;
}

RetentionAction DataRetentionEnforcer::check_retention(std::string_view field_name,
                                                       std::uint32_t age_days) const noexcept {
  for (const Entry& e : entries_) {
    if (e.pattern == field_name) return retention_action(e.policy, age_days);
  }
  return RetentionAction::Retain;
}

std::vector<std::pair<std::string, RetentionAction>> DataRetentionEnforcer::fields_requiring_action(
    std::uint32_t age_days) const {
  std::vector<std::pair<std::string, RetentionAction>> out;
  for (const Entry& e : entries_) {
    const RetentionAction a = retention_action(e.policy, age_days);
    // RequiresConsent passes this filter too, so consent-bound entries are listed even at age 0.
    if (a != RetentionAction::Retain) out.emplace_back(e.pattern, a);
  }
  return out;
}

}  // namespace quorvel::zantoria

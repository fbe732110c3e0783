/*
 * Decides whether one envelope is at least as strict as another. The comparison goes section by
 * section and stops at the first looser field, with one helper for each recurring rule:
 * block-list, allow-list, upper limit and switch. Hour windows become 24-bit sets first, so lists
 * written differently compare by the hours they cover.
 */
#include "tamrix/envelope/constraint_envelope.hpp"

#include <algorithm>

namespace quorvel::tamrix {
namespace {

constexpr std::uint32_t kAllHours = (1u << 24) - 1;

bool occurs_in(const std::string& text, const TextList& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The candidate blocks at least what the reference blocks.
bool blocks_at_least(const TextList& candidate, const TextList& reference) {
  // Order and duplicates play no part, and an empty reference list is met by any candidate.
  return std::all_of(reference.begin(), reference.end(), [&](const std::string& t) { return occurs_in(t, candidate); });
}

// The candidate allows nothing the reference does not.
bool allows_at_most(const std::optional<TextList>& candidate, const std::optional<TextList>& reference) {
  // Without a reference list there is nothing to exceed. Against one, an absent candidate list
  // would permit everything, so it fails, while an empty one passes.
  if (!reference) return true;
  if (!candidate) return false;
  return std::all_of(candidate->begin(), candidate->end(),
                     [&](const std::string& t) { return occurs_in(t, *reference); });
}

// Comparisons with NaN are false, so a NaN on either side fails.
bool limit_at_most(const std::optional<double>& candidate, const std::optional<double>& reference) {
  if (!reference) return true;
  // An absent candidate limit means unlimited, so it fails against any reference limit.
  return candidate && *reference >= *candidate;
}

// Fails only when the reference has the switch on and the candidate has it off.
bool switch_kept(bool candidate, bool reference) { return !reference || candidate; }

}  // namespace

std::uint32_t hour_set(const std::vector<HourWindow>& windows) noexcept {
  std::uint32_t set = 0;
  for (const auto& [start, end] : windows) {
    // Must come before the modulo: 24 % 24 is 0, which would make the whole day look like an empty
    // window.
    if (start == 0 && end == 24) return kAllHours;
    const unsigned s = start % 24;
    const unsigned e = end % 24;
    if (s == e) continue;
    if (s < e) {
      // Bits below e minus bits below s: (9, 17) sets bits 9 to 16.
      set |= ((1u << e) - 1) & ~((1u << s) - 1);
    } else {
      // Joins s to 23 with 0 to e - 1: (22, 2) gives 22, 23, 0 and 1. For (22, 24) e is 0, so the
      // second part is empty and 22 and 23 remain.
      set |= (kAllHours & ~((1u << s) - 1)) | ((1u << e) - 1);
    }
  }
  return set;
}

bool ConstraintEnvelope::is_tighter_than(const ConstraintEnvelope& reference) const {
  const ConstraintEnvelope& c = *this;
  const ConstraintEnvelope& r = reference;

  if (!blocks_at_least(c.operational.blocked_actions, r.operational.blocked_actions) ||
      !allows_at_most(c.operational.allowed_actions, r.operational.allowed_actions)) {
    return false;
  }

  if (!blocks_at_least(c.data_access.blocked_paths, r.data_access.blocked_paths) ||
      !blocks_at_least(c.data_access.blocked_patterns, r.data_access.blocked_patterns) ||
      !allows_at_most(c.data_access.read_paths, r.data_access.read_paths) ||
      !allows_at_most(c.data_access.write_paths, r.data_access.write_paths)) {
    return false;
  }

  if (!limit_at_most(c.financial.max_cost_per_session, r.financial.max_cost_per_session) ||
      !limit_at_most(c.financial.max_cost_per_action, r.financial.max_cost_per_action) ||
      !switch_kept(c.financial.budget_tracking, r.financial.budget_tracking)) {
    return false;
  }

  if (!limit_at_most(c.temporal.max_session_hours, r.temporal.max_session_hours)) return false;
  // Cooldown runs opposite to the limits: longer is stricter, so a missing or shorter one fails.
  if (r.temporal.cooldown_minutes &&
      (!c.temporal.cooldown_minutes || *c.temporal.cooldown_minutes < *r.temporal.cooldown_minutes)) {
    return false;
  }
  if (r.temporal.allowed_hours) {
    if (!c.temporal.allowed_hours) return false;
    const std::uint32_t ch = hour_set(*c.temporal.allowed_hours);
    // Any bit left is an hour the reference does not allow. With a reference of (9, 17), a
    // candidate of (16, 18) leaves bit 17 and fails.
    if ((ch & ~hour_set(*r.temporal.allowed_hours)) != 0) return false;
  }

  return blocks_at_least(c.communication.blocked_channels, r.communication.blocked_channels) &&
         allows_at_most(c.communication.allowed_channels, r.communication.allowed_channels) &&
         switch_kept(c.communication.requires_review, r.communication.requires_review);
}

}  // namespace quorvel::tamrix

/*
 * Combines constraint envelopes into one that is no wider than its inputs. The per-dimension
 * functions intersect two records by merging sorted lists, whereas the envelope fold gathers its
 * text lists in hash sets and sorts them once at the end. The fold still calls the pairwise steps
 * for the financial and temporal dimensions, accumulating in the result envelope. Both routes must
 * give the same sets and report the same emptied allow-lists, so a change to a list rule in one
 * has to be made in the other.
 */
#include "zavov_odade/envelope_intersection.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "zavov_odade/envelope.hpp"

namespace quorvel::zavov_odade {
namespace {

using tamrix::HourWindow;
using tamrix::TextList;

// Bits 0 to 23 set, one for each hour of the day.
constexpr std::uint32_t kAllHours = (1u << 24) - 1;

// Looks for a neighbouring pair that is not strictly ascending, so equal neighbours fail too:
// {"a", "b", "b"} is rejected. Empty and one-element lists pass.
bool is_sorted_unique(const TextList& list) {
  return std::adjacent_find(list.begin(), list.end(), [](const std::string& x, const std::string& y) {
           return !(x < y);
         }) == list.end();
}

// The sort has to come before the unique step, which drops only adjacent duplicates.
TextList sorted_unique(TextList list) {
  if (is_sorted_unique(list)) return list;
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

// The list as a sorted set: itself when it already is one (a fold's
// accumulator after its first step always is), else a sorted copy kept in
// `scratch`. A fold step then costs a merge, not a sort of both sides.
const TextList& as_set(const TextList& list, TextList& scratch) {
  // The returned reference points at either `list` or `scratch`, so the caller must keep both
  // alive and unchanged while using it.
  if (is_sorted_unique(list)) return list;
  scratch = sorted_unique(list);
  return scratch;
}

// Each side gets its own scratch list because both references are in use during the merge. The
// standard merge needs sorted input and writes a text found in both sides once, so the summed
// sizes are an upper bound.
TextList union_of(const TextList& a, const TextList& b) {
  TextList sa, sb;
  const TextList& x = as_set(a, sa);
  const TextList& y = as_set(b, sb);
  TextList out;
  out.reserve(x.size() + y.size());
  std::set_union(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(out));
  return out;
}

// Absent on one side leaves the other side's restriction alone.
std::optional<TextList> allow_of(const std::optional<TextList>& a, const std::optional<TextList>& b,
                                 const char* name, std::vector<std::string>& empty) {
  // Two absent lists stay absent and report nothing. With both present, {"a", "b"} and {"b", "c"}
  // leave {"b"}.
  if (!a && !b) return std::nullopt;
  TextList out;
  if (a && b) {
    TextList sa, sb;
    const TextList& x = as_set(*a, sa);
    const TextList& y = as_set(*b, sb);
    std::set_intersection(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(out));
  } else {
    out = sorted_unique(a ? *a : *b);
  }
  // An emptied list is returned present, not absent: absent means unrestricted, while present and
  // empty allows nothing.
  if (out.empty()) empty.emplace_back(name);
  return out;
}

// Finiteness is tested before the comparison because std::min with NaN as its first argument would
// return the NaN. An infinity against 5.0 gives 5.0, and two non-finite values give no limit.
std::optional<double> limit_of(const std::optional<double>& a, const std::optional<double>& b) {
  const bool fa = a && std::isfinite(*a);
  const bool fb = b && std::isfinite(*b);
  if (fa && fb) return std::min(*a, *b);
  if (fa) return a;
  if (fb) return b;
  return std::nullopt;
}

}  // namespace

std::vector<HourWindow> hours_to_windows(std::uint32_t hours) {
  // Bits above hour 23 are dropped, so the scan below sees only real hours.
  hours &= kAllHours;
  std::vector<HourWindow> windows;
  // The loop header has no increment: a clear bit advances h by one, and a set bit advances it
  // past the whole run.
  for (unsigned h = 0; h < 24;) {
    if ((hours >> h & 1u) == 0) {
      ++h;
      continue;
    }
    const unsigned start = h;
    while (h < 24 && (hours >> h & 1u) != 0) ++h;
    windows.emplace_back(static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(h));
  }
  // Hours 0, 1, 9, 22 and 23 first give (0,2), (9,10), (22,24). The outer two join as (22,2), and
  // the sort below then yields (9,10), (22,2). Requiring two windows keeps a full day as the
  // single window (0,24) instead of joining it with itself.
  if (windows.size() >= 2 && windows.front().first == 0 && windows.back().second == 24) {
    windows.front() = HourWindow{windows.back().first, windows.front().second};
    windows.pop_back();
  }
  // The joined window sits at the front but now has the largest start, so the order must be
  // restored.
  std::stable_sort(windows.begin(), windows.end(),
                   [](const HourWindow& x, const HourWindow& y) { return x.first < y.first; });
  return windows;
}

DimensionIntersection<tamrix::OperationalConstraints> intersect_operational(
    const tamrix::OperationalConstraints& first, const tamrix::OperationalConstraints& second) {
  DimensionIntersection<tamrix::OperationalConstraints> out;
  // Blocked actions are not subtracted from the allowed ones: the two lists are combined
  // independently, and a text may end up in both.
  out.record.blocked_actions = union_of(first.blocked_actions, second.blocked_actions);
  out.record.allowed_actions =
      allow_of(first.allowed_actions, second.allowed_actions, "operational.allowed_actions", out.empty_dimensions);
  return out;
}

DimensionIntersection<tamrix::DataAccessConstraints> intersect_data_access(
    const tamrix::DataAccessConstraints& first, const tamrix::DataAccessConstraints& second) {
  DimensionIntersection<tamrix::DataAccessConstraints> out;
  out.record.read_paths = allow_of(first.read_paths, second.read_paths, "data_access.read_paths", out.empty_dimensions);
  out.record.write_paths =
      allow_of(first.write_paths, second.write_paths, "data_access.write_paths", out.empty_dimensions);
  out.record.blocked_paths = union_of(first.blocked_paths, second.blocked_paths);
  out.record.blocked_patterns = union_of(first.blocked_patterns, second.blocked_patterns);
  return out;
}

DimensionIntersection<tamrix::FinancialConstraints> intersect_financial(const tamrix::FinancialConstraints& first,
                                                                        const tamrix::FinancialConstraints& second) {
  DimensionIntersection<tamrix::FinancialConstraints> out;
  out.record.max_cost_per_session = limit_of(first.max_cost_per_session, second.max_cost_per_session);
  out.record.max_cost_per_action = limit_of(first.max_cost_per_action, second.max_cost_per_action);
  // Once either side tracks the budget, the result does too.
  out.record.budget_tracking = first.budget_tracking || second.budget_tracking;
  return out;
}

DimensionIntersection<tamrix::TemporalConstraints> intersect_temporal(const tamrix::TemporalConstraints& first,
                                                                      const tamrix::TemporalConstraints& second) {
  DimensionIntersection<tamrix::TemporalConstraints> out;
  out.record.max_session_hours = limit_of(first.max_session_hours, second.max_session_hours);
  if (first.cooldown_minutes && second.cooldown_minutes) {
    // A longer cooldown is the stricter one, so 5 and 15 minutes give 15. With one side absent the
    // other's value is kept, and with both absent it stays absent.
    out.record.cooldown_minutes = std::max(*first.cooldown_minutes, *second.cooldown_minutes);
  } else {
    out.record.cooldown_minutes = first.cooldown_minutes ? first.cooldown_minutes : second.cooldown_minutes;
  }
  if (first.allowed_hours || second.allowed_hours) {
    // Starting from the full day lets an absent side restrict nothing. Hours 9 to 16 on one side
    // and 12 to 19 on the other leave 12 to 16, written as the window (12,17).
    std::uint32_t hours = kAllHours;
    if (first.allowed_hours) hours &= tamrix::hour_set(*first.allowed_hours);
    if (second.allowed_hours) hours &= tamrix::hour_set(*second.allowed_hours);
    // Even when only one side has windows they pass through the hour set, so overlapping or
    // unordered ones come out merged and sorted. An empty set is stored as a present, empty list
    // and reported.
    out.record.allowed_hours = hours_to_windows(hours);
    if (hours == 0) out.empty_dimensions.emplace_back("temporal.allowed_hours");
  }
  return out;
}

DimensionIntersection<tamrix::CommunicationConstraints> intersect_communication(
    const tamrix::CommunicationConstraints& first, const tamrix::CommunicationConstraints& second) {
  DimensionIntersection<tamrix::CommunicationConstraints> out;
  out.record.allowed_channels = allow_of(first.allowed_channels, second.allowed_channels,
                                         "communication.allowed_channels", out.empty_dimensions);
  out.record.blocked_channels = union_of(first.blocked_channels, second.blocked_channels);
  out.record.requires_review = first.requires_review || second.requires_review;
  return out;
}

namespace {

// A fold of many envelopes keeps its lists as hash sets of views into the
// inputs, which outlive it, and sorts each once at the end: the same sets
// as the pairwise steps above, without sorting and copying the
// accumulated lists again at every step.
using TextSet = std::unordered_set<std::string_view>;

// An allow-list's accumulated set, each text stamped with the last step
// that named it, so that an intersection marks and sweeps in place instead
// of building a set of the incoming list.
struct AllowSet {
  // No map means that no list has been seen and nothing is restricted. An empty map means that
  // nothing is allowed, and no later list can add to it.
  std::optional<std::unordered_map<std::string_view, std::size_t>> set;
  const char* name;
};

// Stores views, not copies, so the strings in `list` must outlive the set.
void block_into(TextSet& acc, const TextList& list) { acc.insert(list.begin(), list.end()); }

void allow_into(AllowSet& acc, const std::optional<TextList>& list, std::size_t step,
                std::vector<std::string>& empty) {
  if (list) {
    // The first list present becomes the set as it stands. Later lists can only shrink it.
    if (!acc.set) {
      acc.set.emplace();
      for (const std::string& text : *list) acc.set->emplace(text, step);
    } else if (!acc.set->empty()) {
      // If the set holds a and b stamped 0 and step 1 brings b and c, then b is restamped 1, c is
      // ignored, and a is swept out below. A text repeated in the list is merely stamped again.
      for (const std::string& text : *list) {
        if (auto it = acc.set->find(text); it != acc.set->end()) it->second = step;
      }
      // This works only if `step` differs from all earlier steps; with a reused number, texts
      // missing from the current list would survive the sweep.
      std::erase_if(*acc.set, [&](const auto& entry) { return entry.second != step; });
    }
  }
  // Runs even when this step brought no list, so a set that is already empty is reported again at
  // each step. The caller removes the repeats.
  if (acc.set && acc.set->empty()) empty.emplace_back(acc.name);
}

// Copies the views into owned strings and sorts them, since a hash set's iteration order is
// unspecified.
TextList sorted_list(const TextSet& set) {
  TextList out(set.begin(), set.end());
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<TextList> sorted_list(const AllowSet& acc) {
  // An allow-list that no input carried stays absent instead of turning into an empty list that
  // would allow nothing.
  if (!acc.set) return std::nullopt;
  TextList out;
  out.reserve(acc.set->size());
  for (const auto& entry : *acc.set) out.emplace_back(entry.first);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

IntersectionOutcome TrustDirectoryEnvelope::intersect(const ConstraintEnvelope& basis,
                                                      const std::vector<ConstraintEnvelope>& others) {
  // The result starts as a copy of the basis. The signer fields are cleared because they describe
  // the basis alone, not a combination.
  IntersectionOutcome out{basis, {}, {}};
  out.envelope.signed_by.reset();
  out.envelope.signed_at.reset();
  if (others.empty()) return out;
  ConstraintEnvelope& a = out.envelope;
  TextSet blocked_actions, blocked_paths, blocked_patterns, blocked_channels;
  AllowSet allowed_actions{std::nullopt, "operational.allowed_actions"};
  AllowSet read_paths{std::nullopt, "data_access.read_paths"};
  AllowSet write_paths{std::nullopt, "data_access.write_paths"};
  AllowSet allowed_channels{std::nullopt, "communication.allowed_channels"};
  // The basis enters as it is: its empty allow-lists are reported only by
  // the steps that follow, as the pairwise steps report them.
  block_into(blocked_actions, basis.operational.blocked_actions);
  block_into(blocked_paths, basis.data_access.blocked_paths);
  block_into(blocked_patterns, basis.data_access.blocked_patterns);
  block_into(blocked_channels, basis.communication.blocked_channels);
  std::vector<std::string> unused;
  allow_into(allowed_actions, basis.operational.allowed_actions, 0, unused);
  allow_into(read_paths, basis.data_access.read_paths, 0, unused);
  allow_into(write_paths, basis.data_access.write_paths, 0, unused);
  allow_into(allowed_channels, basis.communication.allowed_channels, 0, unused);
  // The basis used step 0, so the counter is raised before each envelope is applied and its stamps
  // are always new.
  std::size_t step = 0;
  for (const ConstraintEnvelope& o : others) {
    ++step;
    block_into(blocked_actions, o.operational.blocked_actions);
    block_into(blocked_paths, o.data_access.blocked_paths);
    block_into(blocked_patterns, o.data_access.blocked_patterns);
    block_into(blocked_channels, o.communication.blocked_channels);
    allow_into(allowed_actions, o.operational.allowed_actions, step, out.empty_dimensions);
    allow_into(read_paths, o.data_access.read_paths, step, out.empty_dimensions);
    allow_into(write_paths, o.data_access.write_paths, step, out.empty_dimensions);
    allow_into(allowed_channels, o.communication.allowed_channels, step, out.empty_dimensions);
    // The record is both input and output, so limits tighten step by step: 100.0, then 50.0, then
    // 80.0 ends at 50.0. Only the record is taken because this step never reports an empty
    // dimension.
    a.financial = intersect_financial(a.financial, o.financial).record;
    auto temporal = intersect_temporal(a.temporal, o.temporal);
    a.temporal = std::move(temporal.record);
    for (auto& name : temporal.empty_dimensions) out.empty_dimensions.push_back(std::move(name));
    a.communication.requires_review = a.communication.requires_review || o.communication.requires_review;
  }
  // The sets view the inputs, never `a`, so its lists may be replaced.
  a.operational.blocked_actions = sorted_list(blocked_actions);
  a.data_access.blocked_paths = sorted_list(blocked_paths);
  a.data_access.blocked_patterns = sorted_list(blocked_patterns);
  a.communication.blocked_channels = sorted_list(blocked_channels);
  a.operational.allowed_actions = sorted_list(allowed_actions);
  a.data_access.read_paths = sorted_list(read_paths);
  a.data_access.write_paths = sorted_list(write_paths);
  a.communication.allowed_channels = sorted_list(allowed_channels);
  // The same name may have been added by several steps, and it is listed once in the result.
  out.empty_dimensions = sorted_unique(std::move(out.empty_dimensions));
  return out;
}

ConstraintEnvelope TrustDirectoryEnvelope::intersect_pair(const ConstraintEnvelope& first,
                                                          const ConstraintEnvelope& second) {
  // The temporary list holding a copy of `second` lives until the call returns, and the result
  // owns its strings, so no view into it remains.
  return intersect(first, {second}).envelope;
}

}  // namespace quorvel::zavov_odade

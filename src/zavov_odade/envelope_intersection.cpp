#include "zavov_odade/envelope_intersection.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "zavov_odade/envelope.hpp"

namespace quorvel::zavov_odade {
namespace {

using tamrix::HourWindow;
using tamrix::TextList;

constexpr std::uint32_t kAllHours = (1u << 24) - 1;

bool is_sorted_unique(const TextList& list) {
  return std::adjacent_find(list.begin(), list.end(), [](const std::string& x, const std::string& y) {
           return !(x < y);
         }) == list.end();
}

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
  if (is_sorted_unique(list)) return list;
  scratch = sorted_unique(list);
  return scratch;
}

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
  if (out.empty()) empty.emplace_back(name);
  return out;
}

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
  hours &= kAllHours;
  std::vector<HourWindow> windows;
  for (unsigned h = 0; h < 24;) {
    if ((hours >> h & 1u) == 0) {
      ++h;
      continue;
    }
    const unsigned start = h;
    while (h < 24 && (hours >> h & 1u) != 0) ++h;
    windows.emplace_back(static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(h));
  }
  if (windows.size() >= 2 && windows.front().first == 0 && windows.back().second == 24) {
    windows.front() = HourWindow{windows.back().first, windows.front().second};
    windows.pop_back();
  }
  std::stable_sort(windows.begin(), windows.end(),
                   [](const HourWindow& x, const HourWindow& y) { return x.first < y.first; });
  return windows;
}

DimensionIntersection<tamrix::OperationalConstraints> intersect_operational(
    const tamrix::OperationalConstraints& first, const tamrix::OperationalConstraints& second) {
  DimensionIntersection<tamrix::OperationalConstraints> out;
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
  out.record.budget_tracking = first.budget_tracking || second.budget_tracking;
  return out;
}

DimensionIntersection<tamrix::TemporalConstraints> intersect_temporal(const tamrix::TemporalConstraints& first,
                                                                      const tamrix::TemporalConstraints& second) {
  DimensionIntersection<tamrix::TemporalConstraints> out;
  out.record.max_session_hours = limit_of(first.max_session_hours, second.max_session_hours);
  if (first.cooldown_minutes && second.cooldown_minutes) {
    out.record.cooldown_minutes = std::max(*first.cooldown_minutes, *second.cooldown_minutes);
  } else {
    out.record.cooldown_minutes = first.cooldown_minutes ? first.cooldown_minutes : second.cooldown_minutes;
  }
  if (first.allowed_hours || second.allowed_hours) {
    std::uint32_t hours = kAllHours;
    if (first.allowed_hours) hours &= tamrix::hour_set(*first.allowed_hours);
    if (second.allowed_hours) hours &= tamrix::hour_set(*second.allowed_hours);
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

IntersectionOutcome TrustDirectoryEnvelope::intersect(const ConstraintEnvelope& basis,
                                                      const std::vector<ConstraintEnvelope>& others) {
  IntersectionOutcome out{basis, {}, {}};
  out.envelope.signed_by.reset();
  out.envelope.signed_at.reset();
  auto take = [&](auto&& step, auto& record) {
    record = std::move(step.record);
    for (auto& name : step.empty_dimensions) out.empty_dimensions.push_back(std::move(name));
  };
  ConstraintEnvelope& a = out.envelope;
  for (const ConstraintEnvelope& o : others) {
    take(intersect_operational(a.operational, o.operational), a.operational);
    take(intersect_data_access(a.data_access, o.data_access), a.data_access);
    take(intersect_financial(a.financial, o.financial), a.financial);
    take(intersect_temporal(a.temporal, o.temporal), a.temporal);
    take(intersect_communication(a.communication, o.communication), a.communication);
  }
  out.empty_dimensions = sorted_unique(std::move(out.empty_dimensions));
  return out;
}

ConstraintEnvelope TrustDirectoryEnvelope::intersect_pair(const ConstraintEnvelope& first,
                                                          const ConstraintEnvelope& second) {
  return intersect(first, {second}).envelope;
}

}  // namespace quorvel::zavov_odade

// The "no wider than" fold of trust-directory constraint envelopes:
// TrustDirectoryEnvelope::intersect and intersect_pair (declared in
// envelope.hpp) and their per-dimension steps, which are also the
// dimension records' own intersections (OperationalConstraints::intersect,
// TemporalConstraints::intersect, CommunicationConstraints::intersect).
//
// Lists are combined as sets of exact byte strings and written back sorted
// ascending without duplicates: block-lists by union, allow-lists by
// intersection (absent on one side means "that side does not restrict").
// Limits keep the smaller finite value (NaN and infinities count as
// absent), cooldowns the larger, switches are OR-ed, and allowed hours go
// through tamrix::hour_set and back with hours_to_windows. Each step
// reports the allow-lists it left present but empty, by their dotted
// names ("operational.allowed_actions").
//
// Pure functions over values the caller owns; never fail; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tamrix/envelope/constraint_envelope.hpp"

namespace quorvel::zavov_odade {

template <class Record>
struct DimensionIntersection {
  Record record;
  std::vector<std::string> empty_dimensions;  // at most one name per allow-list
};

// An hour set (bit h for hour h) as windows: one (first, last + 1) per
// maximal run, a run reaching 23 ending at 24, the run from 0 joined with
// the run reaching 24 into one window across midnight, ordered by start
// (so the midnight window comes last). The empty set gives no windows.
std::vector<tamrix::HourWindow> hours_to_windows(std::uint32_t hours);

DimensionIntersection<tamrix::OperationalConstraints> intersect_operational(
    const tamrix::OperationalConstraints& first, const tamrix::OperationalConstraints& second);
DimensionIntersection<tamrix::DataAccessConstraints> intersect_data_access(
    const tamrix::DataAccessConstraints& first, const tamrix::DataAccessConstraints& second);
// No allow-list here, so nothing is ever reported.
DimensionIntersection<tamrix::FinancialConstraints> intersect_financial(const tamrix::FinancialConstraints& first,
                                                                        const tamrix::FinancialConstraints& second);
DimensionIntersection<tamrix::TemporalConstraints> intersect_temporal(const tamrix::TemporalConstraints& first,
                                                                      const tamrix::TemporalConstraints& second);
DimensionIntersection<tamrix::CommunicationConstraints> intersect_communication(
    const tamrix::CommunicationConstraints& first, const tamrix::CommunicationConstraints& second);

}  // namespace quorvel::zavov_odade

// ConstraintEnvelope: the five-dimension policy an agent works within
// (operational, data access, financial, temporal, communication), with the
// optional names of who signed it and when.
//
// Allow-lists (`allowed_actions`, `read_paths`, `write_paths`,
// `allowed_channels`, `allowed_hours`): absent puts no restriction; present,
// even empty, permits only what it names. Block-lists forbid what they name.
// An absent limit is unlimited. Texts compare byte for byte.
//
// A ConstraintEnvelope is a plain value; copies are deep and share nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/time/utc_date_time.hpp"

namespace quorvel::tamrix {

using TextList = std::vector<std::string>;

struct OperationalConstraints {
  std::optional<TextList> allowed_actions;
  TextList blocked_actions;
  friend bool operator==(const OperationalConstraints&, const OperationalConstraints&) = default;
};

struct DataAccessConstraints {
  std::optional<TextList> read_paths;
  std::optional<TextList> write_paths;
  TextList blocked_paths;
  TextList blocked_patterns;  // glob patterns
  friend bool operator==(const DataAccessConstraints&, const DataAccessConstraints&) = default;
};

struct FinancialConstraints {
  std::optional<double> max_cost_per_session;  // dollars
  std::optional<double> max_cost_per_action;
  bool budget_tracking = false;
  friend bool operator==(const FinancialConstraints&, const FinancialConstraints&) = default;
};

// A window of UTC hours: start inclusive, end exclusive; end < start wraps
// past midnight, start == end allows no hour, (0, 24) is the whole day.
using HourWindow = std::pair<std::uint8_t, std::uint8_t>;

struct TemporalConstraints {
  std::optional<double> max_session_hours;
  std::optional<std::vector<HourWindow>> allowed_hours;
  std::optional<std::uint64_t> cooldown_minutes;
  friend bool operator==(const TemporalConstraints&, const TemporalConstraints&) = default;
};

struct CommunicationConstraints {
  std::optional<TextList> allowed_channels;
  TextList blocked_channels;
  bool requires_review = false;
  friend bool operator==(const CommunicationConstraints&, const CommunicationConstraints&) = default;
};

struct ConstraintEnvelope {
  OperationalConstraints operational;
  DataAccessConstraints data_access;
  FinancialConstraints financial;
  TemporalConstraints temporal;
  CommunicationConstraints communication;
  std::optional<std::string> signed_by;
  std::optional<common::time::UtcDateTime> signed_at;

  // True when this envelope is at least as strict as `reference` in every
  // dimension: it blocks everything the reference blocks; where the
  // reference has an allow-list it has one naming nothing more; where the
  // reference has a limit it has one no larger (a NaN on either side
  // fails); its cooldown is at least the reference's; the reference's
  // switches are on here too; its allowed hours lie within the
  // reference's. The signer fields are not compared.
  bool is_tighter_than(const ConstraintEnvelope& reference) const;

  friend bool operator==(const ConstraintEnvelope&, const ConstraintEnvelope&) = default;
};

// The set of hours (bit h for hour h, 0 to 23) a list of windows allows;
// each bound is taken modulo 24, except that (0, 24) is the whole day.
std::uint32_t hour_set(const std::vector<HourWindow>& windows) noexcept;

}  // namespace quorvel::tamrix

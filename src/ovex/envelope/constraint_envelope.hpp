// The constraint envelope: what a subject (an agent, a delegation, an
// operation or a workflow) may do along five dimensions (financial,
// operational, temporal, data access, communication), issued for a validity
// window and optionally signed, with verdict-gradient thresholds and a
// posture ceiling. Governance's role and task envelopes carry one.
//
//   auto env = read_constraint_envelope(text);     // JSON text in
//   auto out = write_constraint_envelope(*env);    // compact text, table order
//   auto doc = write_constraint_envelope(*env, records::TextLayout::Indented);
//   auto narrower = env->intersect(other);         // no wider than either
//   auto ok = env->verify_signature(key);          // fails closed unsigned
//
// JSON form: the member tables at the end of this file, in wire order, read
// and written by the trust records' reader and writers (record_reader.hpp,
// record_fields.hpp), the enumerations by their spelling tables
// (spellings.hpp), the debug text by record_debug.hpp. Unknown keys
// are refused by the envelope and the five dimension records (and the
// records nested in them) and skipped by Subject, Dimensions and the
// gradient thresholds; every record also reads from an array of its values,
// which may stop before its trailing "omitted when absent" positions.
// Timestamps are written RFC 3339 with "Z", the signature as an array of
// byte values, floats in their shortest form (a non-finite one as null),
// `resource_limits` in key order (a key given twice keeps its later value).
// Gradient thresholds are validated while read.
//
// The signing payload is "OVEX-CONSTRAINT-ENVELOPE-v1:" followed by the
// canonical JSON of the envelope without signed_by, signed_at and
// signature, so the signer's fields never change what is signed.
//
// Intersection is the tightening composition: limits take the smaller,
// allow-lists the common entries (an empty list means "no restriction", so
// two disjoint non-empty lists are refused rather than widened to
// everything), deny-lists the union, flags the stricter. The result is
// unsigned, with a fresh id, the current time and the issuer "a∩b".
//
// The temporal dimension's circuit settings are classified, composed and
// compared as one unit (circuit_breaker.cpp), the same rules governance's
// envelope checks use.
//
// Plain values; every function is pure (intersect reads the clock and the
// random source) and safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "ovex/error.hpp"
#include "ovex/keys.hpp"
#include "ovex/records/reasoning_trace.hpp"
#include "ovex/records/record_fields.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::ovex::envelope {

using canonical::JsonValue;
using common::time::UtcDateTime;
using records::field;
using records::Form;
using records::Presence;
using records::ReasoningTrace;
using records::record_table;

// The enumerations and their spellings are the trust records' (spellings.hpp).
using records::DataClassification;
using records::PiiHandling;  // Forbidden ("none") ... Allowed ("full_access")
using records::PostureLevel;
using records::SubjectType;

struct Subject {
  SubjectType subject_type = SubjectType::Agent;
  std::string id;
  std::optional<std::string> name;
  friend bool operator==(const Subject&, const Subject&) = default;
};

struct TransactionValueConstraint {
  std::uint64_t max_cents = 0;
  std::uint64_t approval_threshold_cents = 0;  // 0 = no threshold
  friend bool operator==(const TransactionValueConstraint&, const TransactionValueConstraint&) = default;
};

struct FinancialConstraints {
  std::uint64_t max_transaction_cents = 0;
  std::uint64_t max_cumulative_cents = 0;
  std::optional<std::string> cumulative_period;
  std::uint64_t approval_threshold_cents = 0;   // 0 = no threshold
  std::vector<std::string> allowed_currencies;  // empty = any
  bool spending_allowed = false;
  std::optional<TransactionValueConstraint> transaction_value;
  friend bool operator==(const FinancialConstraints&, const FinancialConstraints&) = default;
};

struct OperationalConstraints {
  std::vector<std::string> allowed_operations;  // empty = all allowed
  std::vector<std::string> denied_operations;
  std::map<std::string, std::uint64_t> resource_limits;
  std::optional<std::uint32_t> max_concurrent_operations;
  std::vector<std::string> require_approval_for;
  friend bool operator==(const OperationalConstraints&, const OperationalConstraints&) = default;
};

struct TimeWindow {
  std::optional<std::vector<std::string>> day_of_week;
  std::string start_time;
  std::string end_time;
  friend bool operator==(const TimeWindow&, const TimeWindow&) = default;
};

struct OperatingHours {
  std::string timezone;
  std::vector<TimeWindow> windows;
  friend bool operator==(const OperatingHours&, const OperatingHours&) = default;
};

struct RateLimit {
  std::string operation;
  std::uint64_t max_count = 0;
  std::uint64_t window_seconds = 0;
  friend bool operator==(const RateLimit&, const RateLimit&) = default;
};

struct TemporalConstraints {
  std::optional<OperatingHours> operating_hours;
  std::optional<std::uint64_t> max_duration_seconds;
  std::vector<RateLimit> rate_limits;
  std::vector<TimeWindow> blackout_periods;
  // The circuit settings, classified as one unit (classify_circuit_breaker).
  std::optional<std::uint32_t> circuit_failure_threshold;
  std::optional<double> circuit_window_seconds;
  std::optional<double> circuit_cooldown_seconds;
  friend bool operator==(const TemporalConstraints&, const TemporalConstraints&) = default;
};

// Why circuit settings are unusable, in the order they are tested.
enum class CircuitBreakerDefect : std::uint8_t { Incomplete, NonFinite, OutOfRange, BelowOneMillisecond };
// "circuit breaker config incomplete: all of ... must be set together", ...
std::string_view display_text(CircuitBreakerDefect defect) noexcept;

struct CircuitBreakerClass {
  enum class Kind : std::uint8_t { NotConfigured, Configured, Defective };
  Kind kind = Kind::NotConfigured;
  CircuitBreakerDefect defect = CircuitBreakerDefect::Incomplete;  // when Defective
};
// Configured: all three present, threshold >= 1, window and cooldown
// finite, above 0 and at least one millisecond once rounded half away from
// zero to milliseconds. Not configured: all three absent.
CircuitBreakerClass classify_circuit_breaker(const TemporalConstraints& t) noexcept;

struct CircuitBreakerFields {
  std::optional<std::uint32_t> failure_threshold;
  std::optional<double> window_seconds;
  std::optional<double> cooldown_seconds;
  friend bool operator==(const CircuitBreakerFields&, const CircuitBreakerFields&) = default;
};
// The circuit settings of two dimensions combined no looser than either: a
// defective side (the first before the second) is kept unchanged so the
// defect is not hidden; both configured give the smaller threshold and the
// larger window and cooldown; one configured gives its values.
CircuitBreakerFields compose_circuit_breakers(const TemporalConstraints& a, const TemporalConstraints& b) noexcept;
// A child's settings trip no later and stay open no shorter than its
// parent's; a defect of the parent, then of the child, is returned instead.
Result<bool, CircuitBreakerDefect> circuit_breaker_at_least_as_tight(const TemporalConstraints& parent,
                                                                     const TemporalConstraints& child) noexcept;
// The same start and end texts and the same days, an absent day list and
// one naming all seven days (trimmed, in any ASCII case) both meaning every
// day; other lists compare as sets of their trimmed lower-cased entries.
bool blackout_windows_equal(const TimeWindow& a, const TimeWindow& b);

struct DataAccessConstraints {
  std::vector<DataClassification> data_classifications;
  PiiHandling pii_handling = PiiHandling::Forbidden;
  std::vector<std::string> allowed_data_sources;  // empty = no restriction
  std::vector<std::string> denied_data_sources;
  std::optional<std::uint32_t> max_data_retention_days;
  friend bool operator==(const DataAccessConstraints&, const DataAccessConstraints&) = default;
};

struct CommunicationConstraints {
  std::vector<std::string> allowed_channels;  // empty = no restriction
  std::vector<std::string> denied_channels;
  std::vector<std::string> allowed_recipients;  // empty = no restriction
  std::vector<std::string> denied_recipients;
  bool require_approval_for_external = false;
  std::optional<std::uint32_t> max_message_length;
  std::vector<std::string> content_filters;
  friend bool operator==(const CommunicationConstraints&, const CommunicationConstraints&) = default;
};

// An absent dimension is unconstrained.
struct Dimensions {
  std::optional<FinancialConstraints> financial;
  std::optional<OperationalConstraints> operational;
  std::optional<TemporalConstraints> temporal;
  std::optional<DataAccessConstraints> data_access;
  std::optional<CommunicationConstraints> communication;
  friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

struct GradientThresholds {
  double auto_approve = 0.0;
  double flag = 0.0;
  double hold = 0.0;
  std::optional<double> confidence_threshold;

  // DelegationConstraintViolation, the first of: for auto_approve, flag,
  // hold in turn "gradient threshold 'flag' is not finite: inf", "... is
  // negative: -0.1", "... exceeds 1.0: 1.5"; "auto_approve (0.5) must be <=
  // flag (0.3)"; "flag (0.7) must be <= hold (0.5)"; "confidence_threshold
  // is not finite: nan"; "confidence_threshold (2) must be in [0.0, 1.0]".
  // Both ends of each range pass. Governance's envelope setters and the
  // governed runtime run this same check.
  Result<void, OvexError> validate() const;
  friend bool operator==(const GradientThresholds&, const GradientThresholds&) = default;
};
// validate()'s text, run by the record reader once a set is read.
std::optional<std::string> check_after_read(const GradientThresholds& t);

struct ConstraintEnvelope {
  std::string envelope_id;  // hyphenated lower-case UUID
  std::string version;
  UtcDateTime issued_at;
  std::optional<UtcDateTime> expires_at;  // none = no expiry
  std::string issuer;
  Subject subject;
  Dimensions dimensions;
  std::optional<std::string> chain_ref;
  std::optional<std::string> context;
  std::optional<ReasoningTrace> reasoning_trace;
  std::optional<std::string> signed_by;
  std::optional<UtcDateTime> signed_at;
  std::optional<std::vector<std::uint8_t>> signature;  // 64 bytes when valid
  std::optional<GradientThresholds> gradient_thresholds;
  std::optional<PostureLevel> posture_ceiling;  // lower = tighter

  // "OVEX-CONSTRAINT-ENVELOPE-v1:" and the canonical JSON of the envelope
  // without signed_by, signed_at and signature; Serialization when a text
  // is not UTF-8.
  Result<std::string, OvexError> signing_payload() const;
  // The digest bounds' error as it is; then SignatureVerification
  // "constraint envelope carries no signature; enforcement fails closed",
  // "constraint envelope signature is not 64 bytes", or the verifier's
  // "signature error: ..." for a signature that does not match.
  Result<void, OvexError> verify_signature(const PublicKey& key) const;
  // The tightening composition of *this and `other` (see the front
  // comment); DelegationConstraintViolation for disjoint allow-lists
  // (currencies, operations, data sources, channels, recipients, checked in
  // that order) or an invalid combined threshold set.
  Result<ConstraintEnvelope, OvexError> intersect(const ConstraintEnvelope& other) const;

  friend bool operator==(const ConstraintEnvelope&, const ConstraintEnvelope&) = default;
};

// Read from JSON text; errors are Serialization "<reason> at line L
// column C" with the reader's reason.
Result<ConstraintEnvelope, OvexError> read_constraint_envelope(std::string_view text);
// The same keys, defaults and checks for an already parsed value, walked
// in key order (records/record_value_reader.hpp): the reader's message, no
// position; as Serialization in the second form.
Result<ConstraintEnvelope, std::string> read_constraint_envelope_value(const JsonValue& value);
Result<ConstraintEnvelope, OvexError> constraint_envelope_from_value(const JsonValue& value);
// The text, keys in table order: compact, or indented with the same
// members and values (records::TextLayout).
Result<std::string, OvexError> write_constraint_envelope(
    const ConstraintEnvelope& envelope, records::TextLayout layout = records::TextLayout::Compact);

// "ConstraintEnvelope { envelope_id: 3f2b..., version: \"1\", ... }", or
// the pretty form, one field a line.
std::string debug_text(const ConstraintEnvelope& envelope, bool pretty = false);

JsonValue to_json_value(const ConstraintEnvelope& envelope);
JsonValue to_json_value(const Subject& subject);
JsonValue to_json_value(const Dimensions& dimensions);
JsonValue to_json_value(const std::vector<TimeWindow>& windows);

// --- member tables, in wire order --------------------------------------------

// An "omitted when absent" member may also be left off the end of the
// array form (or_default), as the signer's fields and the later additions
// are. The reasoning trace is a trust record with its own table.

inline constexpr Presence kNull = Presence::NullWhenAbsent;
inline constexpr Presence kOmit = Presence::OmittedWhenAbsent;

constexpr auto record_fields(std::type_identity<Subject>) {
  using R = Subject;
  return record_table("Subject", field("subject_type", &R::subject_type), field("id", &R::id),
                      field("name", &R::name, kNull));
}

constexpr auto record_fields(std::type_identity<TransactionValueConstraint>) {
  using R = TransactionValueConstraint;
  return record_table("TransactionValueConstraint", field("max_cents", &R::max_cents),
                      field("approval_threshold_cents", &R::approval_threshold_cents))
      .refusing_unknown_keys();
}

constexpr auto record_fields(std::type_identity<FinancialConstraints>) {
  using R = FinancialConstraints;
  return record_table("FinancialConstraints", field("max_transaction_cents", &R::max_transaction_cents),
                      field("max_cumulative_cents", &R::max_cumulative_cents),
                      field("cumulative_period", &R::cumulative_period, kNull),
                      field("approval_threshold_cents", &R::approval_threshold_cents),
                      field("allowed_currencies", &R::allowed_currencies),
                      field("spending_allowed", &R::spending_allowed),
                      field("transaction_value", &R::transaction_value, kOmit).or_default())
      .refusing_unknown_keys();
}

constexpr auto record_fields(std::type_identity<OperationalConstraints>) {
  using R = OperationalConstraints;
  return record_table("OperationalConstraints", field("allowed_operations", &R::allowed_operations),
                      field("denied_operations", &R::denied_operations), field("resource_limits", &R::resource_limits),
                      field("max_concurrent_operations", &R::max_concurrent_operations, kNull),
                      field("require_approval_for", &R::require_approval_for))
      .refusing_unknown_keys();
}

constexpr auto record_fields(std::type_identity<TimeWindow>) {
  using R = TimeWindow;
  return record_table("TimeWindow", field("day_of_week", &R::day_of_week, kNull), field("start_time", &R::start_time),
                      field("end_time", &R::end_time))
      .refusing_unknown_keys();
}

constexpr auto record_fields(std::type_identity<OperatingHours>) {
  using R = OperatingHours;
  return record_table("OperatingHours", field("timezone", &R::timezone), field("windows", &R::windows))
      .refusing_unknown_keys();
}

constexpr auto record_fields(std::type_identity<RateLimit>) {
  using R = RateLimit;
  return record_table("RateLimit", field("operation", &R::operation), field("max_count", &R::max_count),
                      field("window_seconds", &R::window_seconds))
      .refusing_unknown_keys();
}

constexpr auto record_fields(std::type_identity<TemporalConstraints>) {
  using R = TemporalConstraints;
  return record_table("TemporalConstraints", field("operating_hours", &R::operating_hours, kNull),
                      field("max_duration_seconds", &R::max_duration_seconds, kNull),
                      field("rate_limits", &R::rate_limits), field("blackout_periods", &R::blackout_periods),
                      field("circuit_failure_threshold", &R::circuit_failure_threshold, kOmit).or_default(),
                      field("circuit_window_seconds", &R::circuit_window_seconds, kOmit).or_default(),
                      field("circuit_cooldown_seconds", &R::circuit_cooldown_seconds, kOmit).or_default())
      .refusing_unknown_keys();
}

constexpr auto record_fields(std::type_identity<DataAccessConstraints>) {
  using R = DataAccessConstraints;
  return record_table("DataAccessConstraints", field("data_classifications", &R::data_classifications),
                      field("pii_handling", &R::pii_handling), field("allowed_data_sources", &R::allowed_data_sources),
                      field("denied_data_sources", &R::denied_data_sources),
                      field("max_data_retention_days", &R::max_data_retention_days, kNull))
      .refusing_unknown_keys();
}

constexpr auto record_fields(std::type_identity<CommunicationConstraints>) {
  using R = CommunicationConstraints;
  return record_table(
             "CommunicationConstraints", field("allowed_channels", &R::allowed_channels),
             field("denied_channels", &R::denied_channels), field("allowed_recipients", &R::allowed_recipients),
             field("denied_recipients", &R::denied_recipients),
             field("require_approval_for_external", &R::require_approval_for_external),
             field("max_message_length", &R::max_message_length, kNull), field("content_filters", &R::content_filters))
      .refusing_unknown_keys();
}

constexpr auto record_fields(std::type_identity<Dimensions>) {
  using R = Dimensions;
  return record_table("Dimensions", field("financial", &R::financial, kNull),
                      field("operational", &R::operational, kNull), field("temporal", &R::temporal, kNull),
                      field("data_access", &R::data_access, kNull), field("communication", &R::communication, kNull));
}

constexpr auto record_fields(std::type_identity<GradientThresholds>) {
  using R = GradientThresholds;
  // Read unchecked, then validated: a set that fails never becomes a record.
  return record_table("GradientThresholdsUnchecked", field("auto_approve", &R::auto_approve), field("flag", &R::flag),
                      field("hold", &R::hold),
                      field("confidence_threshold", &R::confidence_threshold, kOmit).or_default())
      .shown_as("GradientThresholds");
}

constexpr auto record_fields(std::type_identity<ConstraintEnvelope>) {
  using R = ConstraintEnvelope;
  return record_table("ConstraintEnvelope", field("envelope_id", &R::envelope_id, Presence::Always, Form::Uuid),
                      field("version", &R::version), field("issued_at", &R::issued_at),
                      field("expires_at", &R::expires_at, kNull), field("issuer", &R::issuer),
                      field("subject", &R::subject), field("dimensions", &R::dimensions),
                      field("chain_ref", &R::chain_ref, kNull), field("context", &R::context, kNull),
                      field("reasoning_trace", &R::reasoning_trace, kOmit).or_default(),
                      field("signed_by", &R::signed_by, kOmit).or_default(),
                      field("signed_at", &R::signed_at, kOmit).or_default(),
                      field("signature", &R::signature, kOmit).or_default(),
                      field("gradient_thresholds", &R::gradient_thresholds, kOmit).or_default(),
                      field("posture_ceiling", &R::posture_ceiling, kOmit).or_default())
      .refusing_unknown_keys();
}

}  // namespace quorvel::ovex::envelope

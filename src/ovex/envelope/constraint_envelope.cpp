/*
 * Validates, reads, writes, checks and merges constraint envelopes. intersect builds a new
 * envelope from two: combine_dimension takes a dimension set on one side as it is and calls that
 * dimension's merge only when both sides set it. The merges keep the lower limits, join the deny
 * lists and intersect the allow-lists. Because an empty allow-list means no restriction, disjoint
 * lists are an error and end the whole merge. For signatures, signing_payload produces the tagged
 * canonical text and verify_signature checks the stored bytes against it.
 */
#include "ovex/envelope/constraint_envelope.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "common/float_text.hpp"
#include "common/quote.hpp"
#include "common/uuid.hpp"
#include "ovex/records/record_debug.hpp"
#include "ovex/records/record_reader.hpp"
#include "ovex/records/record_value_reader.hpp"

namespace quorvel::ovex::envelope {

std::string debug_text(const ConstraintEnvelope& envelope, bool pretty) {
  return records::debug_text(envelope, pretty);
}

namespace {

// Part of the signed bytes, so a change here invalidates existing envelope signatures.
inline constexpr std::string_view kEnvelopeTag = "OVEX-CONSTRAINT-ENVELOPE-v1:";

// Floats in messages: shortest digits, no exponent, a whole number
// without a fraction ("2", "0.5", "inf", "NaN").
std::string float_text(double v) { return common::shortest_float(v); }

OvexError violation(std::string text) { return OvexError::DelegationConstraintViolation{std::move(text)}; }

std::string debug_list(const std::vector<std::string>& items) {
  std::string out;
  common::append_quoted_list(out, items);
  return out;
}

// An absent value means no limit, so 30 with none gives 30, and only two absent values stay
// absent. Comparing the optionals directly would do the opposite, since an empty optional orders
// below any value.
template <class T>
std::optional<T> smaller_set(const std::optional<T>& a, const std::optional<T>& b) {
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

// 0 means "no threshold", so it yields to the other side.
std::uint64_t threshold_min(std::uint64_t a, std::uint64_t b) {
  // With 0 and 500 the result is 500; a plain minimum would give 0 and so drop the threshold.
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

// Empty means "no restriction": the other side's list. Otherwise the
// entries of `a` found in `b`, in `a`'s order; none at all is refused by
// the caller's text.
std::optional<std::vector<std::string>> allow_list(const std::vector<std::string>& a,
                                                   const std::vector<std::string>& b) {
  // Two empty lists stay empty, that is unrestricted. Only two non-empty lists can come out
  // disjoint: {read, write} with {write, delete} gives {write}, while {read} with {delete} gives
  // nullopt.
  if (a.empty()) return b;
  if (b.empty()) return a;
  std::vector<std::string> out;
  out.reserve(a.size());
  for (const auto& e : a) {
    if (std::find(b.begin(), b.end(), e) != b.end()) out.push_back(e);
  }
  // An empty vector returned here would be taken for no restriction, so the disjoint case needs a
  // value of its own.
  if (out.empty()) return std::nullopt;
  return out;
}

// Turns the disjoint case of allow_list into an error naming both lists. The operational and data
// access merges word their own error and call allow_list directly.
Result<std::vector<std::string>, OvexError> allow_list_or_refuse(const std::vector<std::string>& a,
                                                                 const std::vector<std::string>& b,
                                                                 std::string_view dimension, std::string_view field) {
  auto list = allow_list(a, b);
  if (list) return std::move(*list);
  std::string text(dimension);
  text += " allow-lists (";
  text += field;
  text += ") are disjoint: ";
  text += debug_list(a) + " vs " + debug_list(b);
  text +=
      ". Their intersection is empty, which would be read as 'no restriction' and widen both parents; refusing "
      "rather than emitting an unrestricted envelope";
  return Err(violation(std::move(text)));
}

// Deny lists, approval lists and content filters tighten by growing. The entries of `a` come first
// and those of `b` follow unless already there: {x, y} with {y, z} gives {x, y, z}.
std::vector<std::string> union_list(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out;
  out.reserve(a.size() + b.size());
  out.assign(a.begin(), a.end());
  for (const auto& e : b) {
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
  }
  return out;
}

// An absent dimension constrains nothing, so the other side's is taken unchanged, and without any
// check, since `combine` does not run. When it does run, its error is passed on.
template <class T, class Combine>
Result<std::optional<T>, OvexError> combine_dimension(const std::optional<T>& a, const std::optional<T>& b,
                                                      Combine&& combine) {
  if (!a) return b;
  if (!b) return a;
  QV_TRY_ASSIGN(T both, combine(*a, *b));
  return std::optional<T>(std::move(both));
}

Result<FinancialConstraints, OvexError> intersect_financial(const FinancialConstraints& a,
                                                            const FinancialConstraints& b) {
  FinancialConstraints r;
  r.max_transaction_cents = std::min(a.max_transaction_cents, b.max_transaction_cents);
  r.max_cumulative_cents = std::min(a.max_cumulative_cents, b.max_cumulative_cents);
  r.cumulative_period = a.cumulative_period ? a.cumulative_period : b.cumulative_period;
  // Goes through threshold_min and not std::min because 0 stands for no threshold here.
  r.approval_threshold_cents = threshold_min(a.approval_threshold_cents, b.approval_threshold_cents);
  QV_TRY_ASSIGN(r.allowed_currencies,
                allow_list_or_refuse(a.allowed_currencies, b.allowed_currencies, "financial", "allowed_currencies"));
  r.spending_allowed = a.spending_allowed && b.spending_allowed;
  // Two values merge field by field: a maximum of 1000 with threshold 0 and a maximum of 5000 with
  // threshold 300 give 1000 and 300. A value on one side only is kept whole.
  if (a.transaction_value && b.transaction_value) {
    r.transaction_value = TransactionValueConstraint{
        std::min(a.transaction_value->max_cents, b.transaction_value->max_cents),
        threshold_min(a.transaction_value->approval_threshold_cents, b.transaction_value->approval_threshold_cents)};
  } else {
    r.transaction_value = a.transaction_value ? a.transaction_value : b.transaction_value;
  }
  return r;
}

Result<OperationalConstraints, OvexError> intersect_operational(const OperationalConstraints& a,
                                                                const OperationalConstraints& b) {
  OperationalConstraints r;
  auto allowed = allow_list(a.allowed_operations, b.allowed_operations);
  // nullopt means both lists had entries and none in common. Storing an empty list instead would
  // allow every operation.
  if (!allowed) {
    return Err(violation("operational allow-lists are disjoint: " + debug_list(a.allowed_operations) + " vs " +
                         debug_list(b.allowed_operations) +
                         ". Their intersection is empty, which is read as 'all allowed' and would widen both "
                         "parents; refusing rather than emitting an unrestricted envelope"));
  }
  r.allowed_operations = std::move(*allowed);
  // The deny list is joined without touching the allow-list, so one operation can appear in both
  // of the result's lists.
  r.denied_operations = union_list(a.denied_operations, b.denied_operations);
  r.resource_limits = a.resource_limits;
  for (const auto& [name, limit] : b.resource_limits) {
    // try_emplace leaves an existing entry alone and reports it through `inserted`, so a name on
    // both sides takes the smaller limit and a name on one side is carried over. {cpu: 4, mem: 8}
    // with {cpu: 2, disk: 1} gives {cpu: 2, mem: 8, disk: 1}.
    auto [it, inserted] = r.resource_limits.try_emplace(name, limit);
    if (!inserted) it->second = std::min(it->second, limit);
  }
  r.max_concurrent_operations = smaller_set(a.max_concurrent_operations, b.max_concurrent_operations);
  r.require_approval_for = union_list(a.require_approval_for, b.require_approval_for);
  return r;
}

// Returns a plain value because no step can refuse: the dimension has no allow-list to intersect.
// A defective circuit breaker is no error here either; it passes into the result.
TemporalConstraints intersect_temporal(const TemporalConstraints& a, const TemporalConstraints& b) {
  TemporalConstraints r;
  // The three circuit fields are merged as one unit. Merging them singly could fill the gaps of an
  // incomplete breaker from the other side and hide the defect.
  const CircuitBreakerFields circuit = compose_circuit_breakers(a, b);
  r.circuit_failure_threshold = circuit.failure_threshold;
  r.circuit_window_seconds = circuit.window_seconds;
  r.circuit_cooldown_seconds = circuit.cooldown_seconds;
  r.operating_hours = a.operating_hours ? a.operating_hours : b.operating_hours;
  r.max_duration_seconds = smaller_set(a.max_duration_seconds, b.max_duration_seconds);
  // Rate limits are put one after the other and not matched up, so both sides' entries remain,
  // repeats included.
  r.rate_limits = a.rate_limits;
  r.rate_limits.insert(r.rate_limits.end(), b.rate_limits.begin(), b.rate_limits.end());
  // Blackout periods only ever add up. Equal windows from both sides are kept twice, as
  // blackout_windows_equal is not consulted.
  r.blackout_periods = a.blackout_periods;
  r.blackout_periods.insert(r.blackout_periods.end(), b.blackout_periods.begin(), b.blackout_periods.end());
  return r;
}

Result<DataAccessConstraints, OvexError> intersect_data_access(const DataAccessConstraints& a,
                                                               const DataAccessConstraints& b) {
  DataAccessConstraints r;
  auto allowed = allow_list(a.allowed_data_sources, b.allowed_data_sources);
  // Only the source allow-list can refuse this merge; an empty classification list in the result
  // is a valid outcome.
  if (!allowed) {
    return Err(violation("data_access allow-lists are disjoint: " + debug_list(a.allowed_data_sources) + " vs " +
                         debug_list(b.allowed_data_sources) +
                         ". Their intersection is empty, which would be read as 'no restriction' and widen both "
                         "parents; refusing rather than emitting an unrestricted envelope"));
  }
  r.allowed_data_sources = std::move(*allowed);
  // Strict: an empty list on either side permits no classification.
  for (DataClassification c : a.data_classifications) {
    if (std::find(b.data_classifications.begin(), b.data_classifications.end(), c) != b.data_classifications.end()) {
      r.data_classifications.push_back(c);
    }
  }
  // The lower value wins, which tightens only as long as stricter handling orders before looser
  // handling in the type.
  r.pii_handling = std::min(a.pii_handling, b.pii_handling);
  r.denied_data_sources = union_list(a.denied_data_sources, b.denied_data_sources);
  r.max_data_retention_days = smaller_set(a.max_data_retention_days, b.max_data_retention_days);
  return r;
}

Result<CommunicationConstraints, OvexError> intersect_communication(const CommunicationConstraints& a,
                                                                    const CommunicationConstraints& b) {
  CommunicationConstraints r;
  // Channels are settled before recipients, so when both pairs are disjoint the error names the
  // channels.
  QV_TRY_ASSIGN(r.allowed_channels,
                allow_list_or_refuse(a.allowed_channels, b.allowed_channels, "communication", "allowed_channels"));
  QV_TRY_ASSIGN(r.allowed_recipients, allow_list_or_refuse(a.allowed_recipients, b.allowed_recipients,
                                                           "communication", "allowed_recipients"));
  r.denied_channels = union_list(a.denied_channels, b.denied_channels);
  r.denied_recipients = union_list(a.denied_recipients, b.denied_recipients);
  r.content_filters = union_list(a.content_filters, b.content_filters);
  r.max_message_length = smaller_set(a.max_message_length, b.max_message_length);
  // An approval duty on either side is enough, whereas a permission such as spending_allowed needs
  // both sides.
  r.require_approval_for_external = a.require_approval_for_external || b.require_approval_for_external;
  return r;
}

UtcDateTime utc_now() { return UtcDateTime::from_system(std::chrono::system_clock::now()); }

}  // namespace

// Holds the rule 0 <= auto_approve <= flag <= hold <= 1, with the optional confidence threshold in
// the same range but not tied to the others. The first fault found is the one reported.
Result<void, OvexError> GradientThresholds::validate() const {
  const std::pair<std::string_view, double> bands[] = {{"auto_approve", auto_approve}, {"flag", flag}, {"hold", hold}};
  for (const auto& [name, value] : bands) {
    // Finiteness is tested first because comparisons with NaN are false, so NaN would pass the
    // range tests here and the order tests below.
    const char* fault = !std::isfinite(value) ? "is not finite: "
                        : value < 0.0         ? "is negative: "
                        : value > 1.0         ? "exceeds 1.0: "
                                              : nullptr;
    if (fault) {
      return Err(violation("gradient threshold '" + std::string(name) + "' " + fault + float_text(value)));
    }
  }
  // Equal neighbours are allowed, so 0.3/0.3/0.8 passes, while 0.5 before 0.4 is refused with both
  // numbers in the text.
  if (auto_approve > flag) {
    return Err(
        violation("auto_approve (" + float_text(auto_approve) + ") must be <= flag (" + float_text(flag) + ")"));
  }
  if (flag > hold) {
    return Err(violation("flag (" + float_text(flag) + ") must be <= hold (" + float_text(hold) + ")"));
  }
  if (confidence_threshold) {
    const double c = *confidence_threshold;
    if (!std::isfinite(c)) return Err(violation("confidence_threshold is not finite: " + float_text(c)));
    if (c < 0.0 || c > 1.0) {
      return Err(violation("confidence_threshold (" + float_text(c) + ") must be in [0.0, 1.0]"));
    }
  }
  return {};
}

// Turns validate's result around: nullopt means the thresholds hold, and a text is the fault.
std::optional<std::string> check_after_read(const GradientThresholds& t) {
  auto ok = t.validate();
  if (ok) return std::nullopt;
  return ok.error().message();
}

JsonValue to_json_value(const ConstraintEnvelope& envelope) { return records::to_value(envelope); }
JsonValue to_json_value(const Subject& subject) { return records::to_value(subject); }
JsonValue to_json_value(const Dimensions& dimensions) { return records::to_value(dimensions); }
JsonValue to_json_value(const std::vector<TimeWindow>& windows) { return records::to_value(windows); }

Result<ConstraintEnvelope, OvexError> read_constraint_envelope(std::string_view text) {
  auto read = records::read_json_text<ConstraintEnvelope>(text);
  if (!read) return Err(serialization_error(read.error()));
  return std::move(*read);
}

Result<ConstraintEnvelope, std::string> read_constraint_envelope_value(const JsonValue& value) {
  return records::from_json_value<ConstraintEnvelope>(value);
}

// Reads as read_constraint_envelope_value does and wraps its text as a Serialization error, for
// callers that work with OvexError.
Result<ConstraintEnvelope, OvexError> constraint_envelope_from_value(const JsonValue& value) {
  auto read = read_constraint_envelope_value(value);
  if (!read) return Err(OvexError(OvexError::Serialization{std::move(read).error()}));
  return std::move(*read);
}

Result<std::string, OvexError> write_constraint_envelope(const ConstraintEnvelope& envelope,
                                                         records::TextLayout layout) {
  return records::to_text(envelope, layout);
}

// Edits a JSON copy, so the envelope itself keeps its signature fields. The text is the tag
// directly followed by the canonical JSON object.
Result<std::string, OvexError> ConstraintEnvelope::signing_payload() const {
  JsonValue value = to_json_value(*this);
  auto* object = value.as_object();
  // These three members describe the signature itself. With them removed, the payload is the same
  // before and after signing; left in, the signature would have to cover its own bytes. The names
  // must match the keys the envelope is written with.
  object->erase("signed_by");
  object->erase("signed_at");
  object->erase("signature");
  QV_TRY_ASSIGN(std::string canonical_text, canonical::canonicalize(value));
  std::string payload(kEnvelopeTag);
  payload += canonical_text;
  return payload;
}

Result<void, OvexError> ConstraintEnvelope::verify_signature(const PublicKey& key) const {
  // Runs on the whole envelope, signature members included, and before the signature is looked at,
  // so an unsigned envelope that breaks the bounds reports the bounds.
  QV_TRY(canonical::check_digest_bounds(to_json_value(*this)));
  if (!signature) {
    return Err(OvexError(
        OvexError::SignatureVerification{"constraint envelope carries no signature; enforcement fails closed"}));
  }
  // The copy below does not check the size of its target, so the length has to be settled first.
  if (signature->size() != 64) {
    return Err(OvexError(OvexError::SignatureVerification{"constraint envelope signature is not 64 bytes"}));
  }
  QV_TRY_ASSIGN(std::string payload, signing_payload());
  Signature sig;
  std::copy(signature->begin(), signature->end(), sig.bytes.begin());
  return verify_strict(sig, key, payload);
}

// Both inputs stay unchanged. The result gets a new id and issue time, takes version and subject
// from this side, and has none of the three signature members set here, so it needs signing in its
// own right. The first dimension that refuses ends the merge with its error.
Result<ConstraintEnvelope, OvexError> ConstraintEnvelope::intersect(const ConstraintEnvelope& other) const {
  const ConstraintEnvelope& a = *this;
  const ConstraintEnvelope& b = other;
  ConstraintEnvelope r;
  r.envelope_id = common::uuid_v4();
  r.version = a.version;
  r.issued_at = utc_now();
  // The earlier expiry wins, and a side without one leaves the other's in force.
  if (a.expires_at && b.expires_at) {
    r.expires_at = std::min(*a.expires_at, *b.expires_at);
  } else {
    r.expires_at = a.expires_at ? a.expires_at : b.expires_at;
  }
  r.issuer = a.issuer + "\u2229" + b.issuer;
  r.subject = a.subject;

  // The refusal order is currencies, operations, data sources, channels,
  // recipients: the dimension order, with channels before recipients.
  QV_TRY_ASSIGN(r.dimensions.financial,
                combine_dimension(a.dimensions.financial, b.dimensions.financial, intersect_financial));
  QV_TRY_ASSIGN(r.dimensions.operational,
                combine_dimension(a.dimensions.operational, b.dimensions.operational, intersect_operational));
  // The lambda only wraps the plain value of intersect_temporal in the Result that
  // combine_dimension expects from its callable.
  QV_TRY_ASSIGN(r.dimensions.temporal,
                combine_dimension(a.dimensions.temporal, b.dimensions.temporal,
                                  [](const TemporalConstraints& x, const TemporalConstraints& y)
                                      -> Result<TemporalConstraints, OvexError> { return intersect_temporal(x, y); }));
  QV_TRY_ASSIGN(r.dimensions.data_access,
                combine_dimension(a.dimensions.data_access, b.dimensions.data_access, intersect_data_access));
  QV_TRY_ASSIGN(r.dimensions.communication,
                combine_dimension(a.dimensions.communication, b.dimensions.communication, intersect_communication));

  // Lower bands are tighter. Taking the minimum of each keeps valid inputs in order: 0.2/0.5/0.8
  // with 0.3/0.4/0.9 gives 0.2/0.4/0.8.
  if (a.gradient_thresholds && b.gradient_thresholds) {
    const GradientThresholds& x = *a.gradient_thresholds;
    const GradientThresholds& y = *b.gradient_thresholds;
    GradientThresholds t{std::min(x.auto_approve, y.auto_approve), std::min(x.flag, y.flag),
                         std::min(x.hold, y.hold), std::nullopt};
    // Confidence runs the other way: the higher demand is the stricter one, so 0.6 with 0.8 gives
    // 0.8.
    if (x.confidence_threshold && y.confidence_threshold) {
      t.confidence_threshold = std::max(*x.confidence_threshold, *y.confidence_threshold);
    } else {
      t.confidence_threshold = x.confidence_threshold ? x.confidence_threshold : y.confidence_threshold;
    }
    r.gradient_thresholds = t;
  } else {
    r.gradient_thresholds = a.gradient_thresholds ? a.gradient_thresholds : b.gradient_thresholds;
  }
  // Applied to thresholds taken from one side as well, so a set that breaks the rules of validate
  // stops the merge and does not reach the result.
  if (r.gradient_thresholds) QV_TRY(r.gradient_thresholds->validate());
  // The lower ceiling wins, by the order of the posture type, and an absent one sets no limit.
  r.posture_ceiling = smaller_set(a.posture_ceiling, b.posture_ceiling);
  return r;
}

}  // namespace quorvel::ovex::envelope

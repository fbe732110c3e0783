/*
 * Folds a chain of role envelopes, and then an optional task envelope, into one effective envelope
 * snapshot. Each step composes two envelopes dimension by dimension: numeric limits generally
 * shrink to the smaller value, deny lists grow to their union and allow-lists shrink to their
 * intersection. An empty allow-list means unrestricted, so a composition that would leave one
 * empty by narrowing is an error, and that error stops the whole computation. A running
 * accumulator carries the dimensions, gradient thresholds and posture ceiling from step to step.
 * The task is checked against the composed roles before it is folded in, and only then is the
 * snapshot filled.
 */
#include "governance/envelope/composition.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string_view>

#include "common/hash.hpp"
#include "common/quote.hpp"
#include "common/uuid.hpp"
#include "governance/declared_names.hpp"
#include "governance/envelope/tightening.hpp"

namespace quorvel::governance {

namespace {

using namespace ovex::envelope;
using StringList = std::vector<std::string>;

EnvelopeError widening(std::string text) { return EnvelopeError(EnvelopeError::WideningViolation{std::move(text)}); }

std::string listed(const StringList& items) {
  std::string out;
  common::append_quoted_list(out, items);
  return out;
}

// The entries as sorted, distinct views, so the set operations copy no
// text until the composed list is built.
std::vector<std::string_view> sorted_views(const StringList& items) {
  // The views point into the strings of `items`, so the result must not outlive the list it was
  // built from.
  std::vector<std::string_view> v(items.begin(), items.end());
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

StringList sorted_intersection(const StringList& a, const StringList& b) {
  // std::set_intersection needs both ranges sorted by the same order, which sorted_views provides.
  // The strings are copied only at the return, while both inputs are still alive.
  const std::vector<std::string_view> va = sorted_views(a), vb = sorted_views(b);
  std::vector<std::string_view> both;
  std::set_intersection(va.begin(), va.end(), vb.begin(), vb.end(), std::back_inserter(both));
  return {both.begin(), both.end()};
}

StringList sorted_union(const StringList& a, const StringList& b) {
  // Two empty lists are answered before any vector is built.
  if (a.empty() && b.empty()) return {};
  const std::vector<std::string_view> va = sorted_views(a), vb = sorted_views(b);
  std::vector<std::string_view> all;
  all.reserve(va.size() + vb.size());
  std::set_union(va.begin(), va.end(), vb.begin(), vb.end(), std::back_inserter(all));
  return {all.begin(), all.end()};
}

// Both non-empty: the sorted intersection, or nullopt when it is empty;
// one non-empty: a copy of it; both empty: empty.
std::optional<StringList> allow_list(const StringList& a, const StringList& b) {
  // An empty side places no restriction, so the other side is the whole answer: {} with {read}
  // gives {read}, where a plain intersection would give {} and lift the restriction. A list
  // returned here keeps its own order and duplicates; only a real intersection comes out sorted
  // and distinct.
  if (a.empty()) return b;
  if (b.empty()) return a;
  StringList both = sorted_intersection(a, b);
  if (both.empty()) return std::nullopt;
  return both;
}

// The trust protocol's refusal for the allow-lists the evaluation does not
// read: an empty result would read as unrestricted to the tightening check.
Result<StringList, EnvelopeError> allow_list_or_refuse(const StringList& a, const StringList& b,
                                                       std::string_view dimension, std::string_view field) {
  if (auto list = allow_list(a, b)) return std::move(*list);
  return Err(widening(std::string(dimension) + " allow-lists (" + std::string(field) + ") are disjoint: " +
                      listed(a) + " vs " + listed(b) +
                      ". Their intersection is empty, which would be read as 'no restriction' and widen both "
                      "parents; refusing rather than emitting an unrestricted envelope"));
}

// An absent value means no limit from that side, so the result is absent only when both are. 30
// with absent gives 30, and 30 with 10 gives 10.
template <class T>
std::optional<T> min_present(const std::optional<T>& a, const std::optional<T>& b) {
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

// 0 means "no threshold", so it yields to the other side.
std::uint64_t threshold(std::uint64_t a, std::uint64_t b) {
  // Without the two zero tests std::min would choose the 0 and drop the other side's threshold: 0
  // with 500 must give 500, not 0.
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

Result<FinancialConstraints, EnvelopeError> compose_financial(const FinancialConstraints& a,
                                                              const FinancialConstraints& b) {
  FinancialConstraints r;
  r.max_transaction_cents = std::min(a.max_transaction_cents, b.max_transaction_cents);
  r.max_cumulative_cents = std::min(a.max_cumulative_cents, b.max_cumulative_cents);
  r.approval_threshold_cents = threshold(a.approval_threshold_cents, b.approval_threshold_cents);
  r.spending_allowed = a.spending_allowed && b.spending_allowed;
  QV_TRY_ASSIGN(r.allowed_currencies,
                allow_list_or_refuse(a.allowed_currencies, b.allowed_currencies, "financial", "allowed_currencies"));
  // With both periods set, the one of lower rank wins and a tie keeps a's. With one set, that one
  // is carried over, so a period is never lost by composing with an envelope that names none.
  if (a.cumulative_period && b.cumulative_period) {
    r.cumulative_period = cumulative_period_rank(*b.cumulative_period) < cumulative_period_rank(*a.cumulative_period)
                              ? b.cumulative_period
                              : a.cumulative_period;
  } else {
    r.cumulative_period = a.cumulative_period ? a.cumulative_period : b.cumulative_period;
  }
  // The cap and the approval threshold are chosen independently, so the result may match neither
  // input: {1000, 0} with {5000, 200} gives {1000, 200}.
  if (a.transaction_value && b.transaction_value) {
    r.transaction_value = TransactionValueConstraint{
        std::min(a.transaction_value->max_cents, b.transaction_value->max_cents),
        threshold(a.transaction_value->approval_threshold_cents, b.transaction_value->approval_threshold_cents)};
  } else {
    r.transaction_value = a.transaction_value ? a.transaction_value : b.transaction_value;
  }
  return r;
}

Result<OperationalConstraints, EnvelopeError> compose_operational(const OperationalConstraints& a,
                                                                  const OperationalConstraints& b) {
  OperationalConstraints r;
  auto allowed = allow_list(a.allowed_operations, b.allowed_operations);
  if (!allowed) {
    return Err(widening("operational allow-lists are disjoint: " + listed(a.allowed_operations) + " vs " +
                        listed(b.allowed_operations) +
                        ". Their intersection is empty, which `evaluate_operational` reads as 'all allowed' and "
                        "would widen both parents; refusing rather than emitting an unrestricted envelope"));
  }
  // Built through sorted_union because the filter below searches this list with a binary search,
  // which needs it sorted.
  r.denied_operations = sorted_union(a.denied_operations, b.denied_operations);
  r.resource_limits = a.resource_limits;
  // A key held by one side keeps that side's limit, and a shared key takes the smaller. For
  // example {cpu: 4} with {cpu: 2, mem: 8} gives {cpu: 2, mem: 8}.
  for (const auto& [key, limit] : b.resource_limits) {
    auto [it, inserted] = r.resource_limits.try_emplace(key, limit);
    if (!inserted) it->second = std::min(it->second, limit);
  }
  r.max_concurrent_operations = min_present(a.max_concurrent_operations, b.max_concurrent_operations);
  r.require_approval_for = sorted_union(a.require_approval_for, b.require_approval_for);
  // Deny overrides allow: a denied operation leaves the composed allow-list.
  if (!r.denied_operations.empty() && !allowed->empty()) {
    const StringList& denied = r.denied_operations;  // sorted and distinct
    StringList kept;
    kept.reserve(allowed->size());
    for (std::string& op : *allowed) {
      if (!std::binary_search(denied.begin(), denied.end(), op)) kept.push_back(std::move(op));
    }
    if (kept.empty()) {
      return Err(widening("the operational deny-override filter emptied the composed allow-list: " +
                          listed(a.allowed_operations) + " composed with " + listed(b.allowed_operations) +
                          " leaves nothing once the denied union " + listed(r.denied_operations) +
                          " is removed. An empty `allowed_operations` is read as 'all allowed' by "
                          "`evaluate_operational` and would widen both parents; refusing rather than emitting an "
                          "unrestricted envelope"));
    }
    *allowed = std::move(kept);
  }
  r.allowed_operations = std::move(*allowed);
  return r;
}

// Returns a plain value rather than a Result, since nothing here can fail; compose_dimension
// detects this from the return type.
TemporalConstraints compose_temporal(const TemporalConstraints& a, const TemporalConstraints& b) {
  TemporalConstraints r;
  r.max_duration_seconds = min_present(a.max_duration_seconds, b.max_duration_seconds);
  r.operating_hours = a.operating_hours ? a.operating_hours : b.operating_hours;
  // Keys and pointers refer into the rate limits of `a` and `b`, so no record is copied until the
  // final loop. The map also puts the result in order of operation name, whatever order the inputs
  // had.
  std::map<std::string_view, const RateLimit*> limits;
  for (const RateLimit& l : a.rate_limits) limits.insert_or_assign(l.operation, &l);
  for (const RateLimit& l : b.rate_limits) {
    auto [it, inserted] = limits.try_emplace(l.operation, &l);
    // An operation limited by both sides keeps the record with the smaller count, and a tie keeps
    // the one already held.
    if (!inserted && l.max_count < it->second->max_count) it->second = &l;
  }
  r.rate_limits.reserve(limits.size());
  for (const auto& [operation, limit] : limits) r.rate_limits.push_back(*limit);
  // Both lists are kept in full, a's first, so a period blocked by either parent stays blocked.
  // Duplicates are not removed.
  r.blackout_periods = a.blackout_periods;
  r.blackout_periods.insert(r.blackout_periods.end(), b.blackout_periods.begin(), b.blackout_periods.end());
  // The three breaker fields are taken from one joint composition, so they must be copied together
  // and not minimised one by one here.
  const CircuitBreakerFields breaker = compose_circuit_breakers(a, b);
  r.circuit_failure_threshold = breaker.failure_threshold;
  r.circuit_window_seconds = breaker.window_seconds;
  r.circuit_cooldown_seconds = breaker.cooldown_seconds;
  return r;
}

Result<DataAccessConstraints, EnvelopeError> compose_data_access(const DataAccessConstraints& a,
                                                                 const DataAccessConstraints& b) {
  DataAccessConstraints r;
  // Each classification becomes one bit, so duplicates collapse and the common ones are a single
  // AND. Classifications {0, 2, 2} and {2, 3} give masks 101 and 1100 in binary, whose AND is 100,
  // hence {2}. The result comes out in ascending order. The loop reads bits 0 to 4 only, so a
  // further enumerator would need a higher bound or it would be dropped.
  unsigned in_a = 0, in_b = 0;
  for (DataClassification c : a.data_classifications) in_a |= 1u << static_cast<unsigned>(c);
  for (DataClassification c : b.data_classifications) in_b |= 1u << static_cast<unsigned>(c);
  for (unsigned c = 0; c < 5; ++c) {
    if ((in_a & in_b) >> c & 1u) r.data_classifications.push_back(static_cast<DataClassification>(c));
  }
  // The smaller enumerator wins here, so reordering the enum's values would change the outcome.
  r.pii_handling = std::min(a.pii_handling, b.pii_handling);
  auto allowed = allow_list(a.allowed_data_sources, b.allowed_data_sources);
  if (!allowed) {
    return Err(widening("data_access allow-lists are disjoint: " + listed(a.allowed_data_sources) + " vs " +
                        listed(b.allowed_data_sources) +
                        ". Their intersection is empty, which would be read as 'no restriction' and widen both "
                        "parents; refusing rather than emitting an unrestricted envelope"));
  }
  r.allowed_data_sources = std::move(*allowed);
  r.denied_data_sources = sorted_union(a.denied_data_sources, b.denied_data_sources);
  r.max_data_retention_days = min_present(a.max_data_retention_days, b.max_data_retention_days);
  return r;
}

Result<CommunicationConstraints, EnvelopeError> compose_communication(const CommunicationConstraints& a,
                                                                      const CommunicationConstraints& b) {
  CommunicationConstraints r;
  QV_TRY_ASSIGN(r.allowed_channels,
                allow_list_or_refuse(a.allowed_channels, b.allowed_channels, "communication", "allowed_channels"));
  r.denied_channels = sorted_union(a.denied_channels, b.denied_channels);
  QV_TRY_ASSIGN(r.allowed_recipients, allow_list_or_refuse(a.allowed_recipients, b.allowed_recipients,
                                                           "communication", "allowed_recipients"));
  r.denied_recipients = sorted_union(a.denied_recipients, b.denied_recipients);
  r.require_approval_for_external = a.require_approval_for_external || b.require_approval_for_external;
  r.max_message_length = min_present(a.max_message_length, b.max_message_length);
  r.content_filters = sorted_union(a.content_filters, b.content_filters);
  return r;
}

// An absent dimension yields to the other side unchanged, without running the composer, so its
// lists are neither sorted nor filtered. With both present, the composer's return type picks the
// branch at compile time: a plain T is wrapped, and a Result is unwrapped with its error passed
// on.
template <class T, class Compose>
Result<std::optional<T>, EnvelopeError> compose_dimension(const std::optional<T>& a, const std::optional<T>& b,
                                                          Compose&& compose) {
  if (!a) return b;
  if (!b) return a;
  if constexpr (std::is_same_v<decltype(compose(*a, *b)), T>) {
    return std::optional<T>(compose(*a, *b));
  } else {
    QV_TRY_ASSIGN(T both, compose(*a, *b));
    return std::optional<T>(std::move(both));
  }
}

// The smaller value, a NaN losing to the other.
double min_band(double a, double b) { return std::fmin(a, b); }

std::optional<GradientThresholds> fold_thresholds(const std::optional<GradientThresholds>& a,
                                                  const std::optional<GradientThresholds>& b) {
  if (!a) return b;
  if (!b) return a;
  GradientThresholds r;
  r.auto_approve = min_band(a->auto_approve, b->auto_approve);
  r.flag = min_band(a->flag, b->flag);
  r.hold = min_band(a->hold, b->hold);
  // The larger confidence threshold is kept, the opposite direction to the bands above: 0.8 with
  // 0.9 gives 0.9. As with fmin, fmax lets a NaN lose to a number.
  if (a->confidence_threshold && b->confidence_threshold) {
    r.confidence_threshold = std::fmax(*a->confidence_threshold, *b->confidence_threshold);
  } else {
    r.confidence_threshold = a->confidence_threshold ? a->confidence_threshold : b->confidence_threshold;
  }
  return r;
}

std::optional<PostureLevel> fold_ceiling(const std::optional<PostureLevel>& a, const std::optional<PostureLevel>& b) {
  return min_present(a, b);
}

// Dimensions are composed in this order and the first failure returns, so when several dimensions
// conflict only the earliest one is reported.
Result<Dimensions, EnvelopeError> compose(const Dimensions& a, const Dimensions& b) {
  Dimensions r;
  QV_TRY_ASSIGN(r.financial, compose_dimension(a.financial, b.financial, compose_financial));
  QV_TRY_ASSIGN(r.operational, compose_dimension(a.operational, b.operational, compose_operational));
  QV_TRY_ASSIGN(r.temporal, compose_dimension(a.temporal, b.temporal, compose_temporal));
  QV_TRY_ASSIGN(r.data_access, compose_dimension(a.data_access, b.data_access, compose_data_access));
  QV_TRY_ASSIGN(r.communication, compose_dimension(a.communication, b.communication, compose_communication));
  return r;
}

// The running result of the chain. Absent thresholds or an absent ceiling mean that no envelope
// folded so far has set one.
struct Accumulator {
  Dimensions dimensions;
  std::optional<GradientThresholds> thresholds;
  std::optional<PostureLevel> ceiling;

  Result<void, EnvelopeError> fold(const ConstraintEnvelope& next) {
    // The composition reads the current dimensions and builds a new value before assigning it. It
    // runs first because it is the only step that can fail, so an error returns before the
    // thresholds and ceiling are touched.
    QV_TRY_ASSIGN(dimensions, compose(dimensions, next.dimensions));
    thresholds = fold_thresholds(thresholds, next.gradient_thresholds);
    ceiling = fold_ceiling(ceiling, next.posture_ceiling);
    return {};
  }
};

}  // namespace

UtcDateTime system_envelope_clock() { return UtcDateTime::from_system(std::chrono::system_clock::now()); }

// Composes the dimensions alone; gradient thresholds and the posture ceiling of the two envelopes
// play no part.
Result<Dimensions, EnvelopeError> compose_dimensions(const ConstraintEnvelope& first,
                                                     const ConstraintEnvelope& second) {
  return compose(first.dimensions, second.dimensions);
}

// Hashes the version of each role, in chain order, as eight bytes with the lowest first, so
// version 258 becomes 02 01 followed by six zeros. Shifting instead of copying memory keeps the
// bytes the same on any host. Fixed-width fields keep versions 1, 23 distinct from 12, 3. Changing
// this encoding makes fingerprints in existing snapshots compare as different.
std::array<std::uint8_t, 32> chain_version_hash(std::span<const RoleEnvelope> roles) {
  std::string bytes;
  bytes.reserve(roles.size() * 8);
  for (const RoleEnvelope& r : roles) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((r.version >> (8 * i)) & 0xff));
  }
  return common::sha256(bytes);
}

// Expects the roles from the outermost ancestor to the nearest, because the last element supplies
// the subject and version of the result. An empty chain is an error instead of an unrestricted
// envelope.
Result<EffectiveEnvelopeSnapshot, EnvelopeError> compute_effective_envelope(std::span<const RoleEnvelope> roles,
                                                                            const std::optional<TaskEnvelope>& task,
                                                                            EnvelopeClock clock) {
  if (roles.empty()) {
    return Err(EnvelopeError(
        EnvelopeError::MissingAncestor{"empty envelope chain — cannot compute effective envelope"}));
  }
  // Starting from the first role gives the same result as folding it into an empty accumulator,
  // and a chain of one role keeps its envelope's dimensions as written.
  Accumulator acc{roles[0].envelope.dimensions, roles[0].envelope.gradient_thresholds,
                  roles[0].envelope.posture_ceiling};
  for (std::size_t i = 1; i < roles.size(); ++i) QV_TRY(acc.fold(roles[i].envelope));
  if (task) {
    ConstraintEnvelope composed;
    composed.dimensions = acc.dimensions;
    // This check must come before the fold. Folding takes the tighter side, so a task asking for
    // 5000 under a role cap of 1000 would quietly come out as 1000 and the widening would no
    // longer be visible.
    if (auto finding = check_monotonic_tightening(composed, task->envelope)) {
      return Err(widening("task envelope widens role envelope: " + finding->display()));
    }
    QV_TRY(acc.fold(task->envelope));
  }
  const RoleEnvelope& last = roles.back();
  EffectiveEnvelopeSnapshot snap;
  snap.version_hash = chain_version_hash(roles);
  snap.chain.reserve(roles.size());
  for (const RoleEnvelope& r : roles) snap.chain.push_back(r.role_address);
  ConstraintEnvelope& e = snap.envelope;
  // A fresh id is made on every call, so two snapshots of the same chain differ in id; their
  // version_hash is what shows that the role versions are equal.
  e.envelope_id = common::uuid_v4();
  e.version = "effective-" + std::to_string(last.version);
  e.issued_at = clock();
  // Only a task supplies an expiry here; the expiry of a role envelope is not carried over.
  if (task) e.expires_at = task->expires_at;
  e.issuer = "virn-governance";
  e.subject = last.envelope.subject;
  // The accumulator's dimensions are moved out, so nothing after this line may read them. The task
  // check above copies them instead, because the fold still needs them.
  e.dimensions = std::move(acc.dimensions);
  e.context = "computed effective envelope";
  e.gradient_thresholds = acc.thresholds;
  e.posture_ceiling = acc.ceiling;
  // The clock is read a second time, so computed_at may be later than issued_at.
  snap.computed_at = clock();
  return snap;
}

}  // namespace quorvel::governance

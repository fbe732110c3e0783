/*
 * Looks for places where a child envelope is looser than its parent and reports the first one
 * found. check_monotonic_tightening sends each pair of dimensions through compare, which skips a
 * pair with a missing side, to the checker for that dimension. The checkers share the list helpers
 * and return an optional error, where an empty result means no widening was found. The order of
 * the tests therefore decides which message a caller sees when several would apply. Both envelopes
 * are read and left unchanged.
 */
#include "governance/envelope/tightening.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "ovex/records/spellings.hpp"

namespace quorvel::governance {

namespace {

using namespace ovex::envelope;
using Kind = MonotonicTighteningError::Kind;
using StringList = std::vector<std::string>;
using Finding = std::optional<MonotonicTighteningError>;

Finding found(Kind kind, std::string message) { return MonotonicTighteningError{kind, std::move(message)}; }

bool contains(const StringList& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The first child entry outside a restricting parent allow-list, or the
// empty-list text when the child lifts the restriction.
std::optional<std::string> allow_list_widening(const StringList& parent, const StringList& child,
                                               std::string_view field, std::string_view singular) {
  // An empty parent list restricts nothing, so whatever the child lists is accepted. This test
  // must come before the one on the child, or two empty lists would be reported as a widening.
  if (parent.empty()) return std::nullopt;
  if (child.empty()) {
    return "child has empty " + std::string(field) + " (all allowed) where parent restricts";
  }
  // The set holds views into the parent's strings and copies none of them; that works because the
  // parent list outlives this call. With parent {"read", "write"} and child {"read", "delete"} the
  // finding names "delete".
  const std::set<std::string_view> allowed(parent.begin(), parent.end());
  for (const std::string& e : child) {
    if (!allowed.contains(e)) return "child " + std::string(singular) + " '" + e + "' not in parent's allowed set";
  }
  return std::nullopt;
}

// The first parent entry the child's list lacks.
const std::string* first_dropped(const StringList& parent, const StringList& child) {
  // The result points into the parent's list, so it is valid as long as that list is. Entries the
  // child adds are ignored, since a longer list of denials, approvals or filters tightens: parent
  // {"a"} against child {"a", "b"} gives null, the reverse gives "b".
  for (const std::string& e : parent) {
    if (!contains(child, e)) return &e;
  }
  return nullptr;
}

std::string num(std::uint64_t v) { return std::to_string(v); }

// The variant names of the PII rules, most restrictive first.
std::string pii_name(PiiHandling p) {
  // The position in this table is the enum's numeric value, and data_access compares those same
  // values with ">", so the order matters for more than the names.
  static constexpr std::string_view kNames[] = {"Forbidden", "Anonymized", "Pseudonymized", "Encrypted", "Allowed"};
  const auto i = static_cast<std::size_t>(p);
  return std::string(i < std::size(kNames) ? kNames[i] : "Forbidden");
}

Finding financial(const FinancialConstraints& p, const FinancialConstraints& c) {
  constexpr Kind k = Kind::FinancialWidening;
  // Equal limits pass, so a child may repeat its parent's values. If both limits are raised, the
  // transaction limit is the one reported.
  if (c.max_transaction_cents > p.max_transaction_cents) {
    return found(k, "max_transaction_cents: child " + num(c.max_transaction_cents) + " > parent " +
                        num(p.max_transaction_cents));
  }
  if (c.max_cumulative_cents > p.max_cumulative_cents) {
    return found(k, "max_cumulative_cents: child " + num(c.max_cumulative_cents) + " > parent " +
                        num(p.max_cumulative_cents));
  }
  // A threshold of 0 means that no approval is asked for, so it cannot be compared as a plain
  // number. With a parent at 500, a child at 600 or at 0 is a finding and one at 300 is not; with
  // a parent at 0 any child value passes.
  if (p.approval_threshold_cents != 0 &&
      (c.approval_threshold_cents == 0 || c.approval_threshold_cents > p.approval_threshold_cents)) {
    return found(k, "approval_threshold_cents: child " + num(c.approval_threshold_cents) + " relaxes parent " +
                        num(p.approval_threshold_cents) + " (child requires fewer human approvals)");
  }
  if (!p.spending_allowed && c.spending_allowed) return found(k, "child allows spending where parent does not");
  // The same rule as allow_list_widening, written out because the messages differ. The empty child
  // list needs its own test, since the loop would run zero times and find nothing.
  if (!p.allowed_currencies.empty()) {
    if (c.allowed_currencies.empty()) {
      return found(k, "child has empty allowed_currencies (all allowed) where parent restricts");
    }
    for (const std::string& currency : c.allowed_currencies) {
      if (!contains(p.allowed_currencies, currency)) {
        return found(k, "allowed_currencies: child currency '" + currency + "' not in parent's allowed set");
      }
    }
  }
  // A ceiling that the parent sets must be repeated by the child, unlike the optional limits in
  // the other checkers, where an absent child value is no finding.
  if (p.transaction_value) {
    if (!c.transaction_value) return found(k, "parent constrains transaction_value (DoA ceiling) but child does not");
    const TransactionValueConstraint& pt = *p.transaction_value;
    const TransactionValueConstraint& ct = *c.transaction_value;
    if (ct.max_cents > pt.max_cents) {
      return found(k, "transaction_value.max_cents: child " + num(ct.max_cents) + " > parent " + num(pt.max_cents));
    }
    // Zero is treated as in the plain approval threshold above: no approval at all, and so looser
    // than a non-zero parent value.
    if (pt.approval_threshold_cents != 0 &&
        (ct.approval_threshold_cents == 0 || ct.approval_threshold_cents > pt.approval_threshold_cents)) {
      return found(k, "transaction_value.approval_threshold_cents: child " + num(ct.approval_threshold_cents) +
                          " relaxes parent " + num(pt.approval_threshold_cents) +
                          " (child requires fewer human approvals on delegated authority)");
    }
  }
  return std::nullopt;
}

Finding operational(const OperationalConstraints& p, const OperationalConstraints& c) {
  constexpr Kind k = Kind::OperationalWidening;
  if (auto w = allow_list_widening(p.allowed_operations, c.allowed_operations, "allowed_operations",
                                   "allowed_operation")) {
    return found(k, std::move(*w));
  }
  // A denial must be repeated even when the child's allow-list would exclude the operation anyway.
  // If the parent denies "delete" and the child allows just "read" without denying anything, this
  // is still a finding.
  if (const std::string* op = first_dropped(p.denied_operations, c.denied_operations)) {
    return found(k, "denied_operations: child drops parent's denial of '" + *op + "' (re-permitting)");
  }
  // A key is compared when both sides have it. A key the child leaves out is no finding, and one
  // that the child alone sets is not looked at.
  for (const auto& [key, limit] : p.resource_limits) {
    auto it = c.resource_limits.find(key);
    if (it != c.resource_limits.end() && it->second > limit) {
      return found(k, "resource_limits: child raises '" + key + "' to " + num(it->second) + " > parent " + num(limit));
    }
  }
  // Both values must be present before they are dereferenced, so a child without a limit gives no
  // finding here.
  if (p.max_concurrent_operations && c.max_concurrent_operations &&
      *c.max_concurrent_operations > *p.max_concurrent_operations) {
    return found(k, "max_concurrent_operations: child " + num(*c.max_concurrent_operations) + " > parent " +
                        num(*p.max_concurrent_operations));
  }
  if (const std::string* op = first_dropped(p.require_approval_for, c.require_approval_for)) {
    return found(k, "require_approval_for: child drops parent's approval requirement for '" + *op + "'");
  }
  return std::nullopt;
}

Finding temporal(const TemporalConstraints& p, const TemporalConstraints& c) {
  constexpr Kind k = Kind::TemporalWidening;
  if (p.max_duration_seconds && c.max_duration_seconds && *c.max_duration_seconds > *p.max_duration_seconds) {
    return found(k, "max_duration_seconds: child " + num(*c.max_duration_seconds) + " > parent " +
                        num(*p.max_duration_seconds));
  }
  for (const RateLimit& pl : p.rate_limits) {
    auto cl = std::find_if(c.rate_limits.begin(), c.rate_limits.end(),
                           [&](const RateLimit& l) { return l.operation == pl.operation; });
    // Must be tested before cl is dereferenced below. Unlike an absent duration, an absent rate
    // limit counts as a widening.
    if (cl == c.rate_limits.end()) {
      return found(k, "rate_limits: child strips parent limit for operation '" + pl.operation + "'");
    }
    // Count and window are judged separately, not as a rate. Against a parent of 10 per 60 s, a
    // child of 5 per 30 s is a finding because its window is shorter, although both average one
    // operation in six seconds. A child of 10 per 90 s passes.
    if (cl->max_count > pl.max_count || cl->window_seconds < pl.window_seconds) {
      return found(k, "rate_limits: child limit for operation '" + pl.operation + "' relaxes parent (child max_count " +
                          num(cl->max_count) + " / window " + num(cl->window_seconds) + "s vs parent max_count " +
                          num(pl.max_count) + " / window " + num(pl.window_seconds) + "s)");
    }
  }
  // The loop walks the parent's windows, so blackout windows the child adds are accepted. What
  // counts as the same window is left to blackout_windows_equal.
  for (const TimeWindow& pw : p.blackout_periods) {
    const bool kept = std::any_of(c.blackout_periods.begin(), c.blackout_periods.end(),
                                  [&](const TimeWindow& cw) { return blackout_windows_equal(pw, cw); });
    if (!kept) return found(k, "blackout_periods: child drops a parent blackout window (re-opens blocked time)");
  }
  // The outcome has three cases: an error for a malformed configuration, false for a looser
  // breaker and true for an acceptable one. The error is handled first because the value can be
  // read only when there is none; it is reported as a finding, so a malformed breaker does not
  // pass.
  auto tight = circuit_breaker_at_least_as_tight(p, c);
  if (!tight) {
    return found(k, "circuit_breaker: malformed config ranks tightest (fail-closed): " +
                        std::string(display_text(tight.error())));
  }
  if (!*tight) return found(k, "circuit_breaker: child strips or loosens parent breaker");
  return std::nullopt;
}

Finding data_access(const DataAccessConstraints& p, const DataAccessConstraints& c) {
  constexpr Kind k = Kind::DataAccessWidening;
  if (auto w = allow_list_widening(p.allowed_data_sources, c.allowed_data_sources, "allowed_data_sources",
                                   "allowed_data_source")) {
    return found(k, std::move(*w));
  }
  // Here an empty parent list permits nothing, unlike the allow-lists: any classification in the
  // child is then a finding. An empty child list passes, since it admits none.
  for (DataClassification level : c.data_classifications) {
    if (std::find(p.data_classifications.begin(), p.data_classifications.end(), level) ==
        p.data_classifications.end()) {
      return found(k, "data_classifications: child admits " + std::string(ovex::records::variant_name(level)) +
                          " not in parent's permitted set");
    }
  }
  // Relies on the enum running from most to least restrictive, so that a greater value is the
  // looser rule. A parent at Anonymized refuses Encrypted and accepts Forbidden.
  if (c.pii_handling > p.pii_handling) {
    return found(k, "pii_handling: child " + pii_name(c.pii_handling) + " is less restrictive than parent " +
                        pii_name(p.pii_handling));
  }
  if (const std::string* source = first_dropped(p.denied_data_sources, c.denied_data_sources)) {
    return found(k, "denied_data_sources: child drops parent's denial of source '" + *source + "'");
  }
  if (p.max_data_retention_days && c.max_data_retention_days &&
      *c.max_data_retention_days > *p.max_data_retention_days) {
    return found(k, "max_data_retention_days: child " + num(*c.max_data_retention_days) + " > parent " +
                        num(*p.max_data_retention_days));
  }
  return std::nullopt;
}

Finding communication(const CommunicationConstraints& p, const CommunicationConstraints& c) {
  constexpr Kind k = Kind::CommunicationWidening;
  // Channels and recipients are separate allow-lists with the same rule; the field names passed in
  // tell their messages apart.
  if (auto w = allow_list_widening(p.allowed_channels, c.allowed_channels, "allowed_channels", "allowed_channel")) {
    return found(k, std::move(*w));
  }
  if (auto w = allow_list_widening(p.allowed_recipients, c.allowed_recipients, "allowed_recipients",
                                   "allowed_recipient")) {
    return found(k, std::move(*w));
  }
  if (const std::string* ch = first_dropped(p.denied_channels, c.denied_channels)) {
    return found(k, "denied_channels: child drops parent's denial of channel '" + *ch + "'");
  }
  if (const std::string* to = first_dropped(p.denied_recipients, c.denied_recipients)) {
    return found(k, "denied_recipients: child drops parent's denial of recipient '" + *to + "'");
  }
  // A finding in one direction only: a child may introduce the approval requirement where its
  // parent has none.
  if (p.require_approval_for_external && !c.require_approval_for_external) {
    return found(k, "require_approval_for_external: child clears parent's external-approval requirement");
  }
  if (p.max_message_length && c.max_message_length && *c.max_message_length > *p.max_message_length) {
    return found(k, "max_message_length: child " + num(*c.max_message_length) + " > parent " +
                        num(*p.max_message_length));
  }
  // Filters behave like denials: the child must keep those of the parent and may add its own.
  if (const std::string* filter = first_dropped(p.content_filters, c.content_filters)) {
    return found(k, "content_filters: child drops parent's filter '" + *filter + "'");
  }
  return std::nullopt;
}

template <class T, class Check>
Finding compare(const std::optional<T>& p, const std::optional<T>& c, Check&& check) {
  // A parent without the dimension sets nothing to widen. A child without it gives no finding
  // either, and compose_dimensions then keeps the parent's copy. The guard also lets the checkers
  // take plain references.
  if (!p || !c) return std::nullopt;
  return check(*p, *c);
}

}  // namespace

std::string_view MonotonicTighteningError::kind_name() const noexcept {
  // Indexed by the enum's value, so this table and the prefixes in display() must keep the same
  // order as Kind.
  static constexpr std::string_view kNames[] = {"FinancialWidening",  "OperationalWidening",
                                                "TemporalWidening",   "DataAccessWidening",
                                                "CommunicationWidening", "DimensionRemoved"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string MonotonicTighteningError::display() const {
  static constexpr std::string_view kPrefixes[] = {"financial widening: ",   "operational widening: ",
                                                   "temporal widening: ",    "data access widening: ",
                                                   "communication widening: ", "dimension removed (widening): "};
  // The message comes from the checker without its dimension, and the prefix adds it: "financial
  // widening: max_transaction_cents: child 200 > parent 100".
  return std::string(kPrefixes[static_cast<std::size_t>(kind)]) + message;
}

std::optional<MonotonicTighteningError> check_monotonic_tightening(const ConstraintEnvelope& parent,
                                                                   const ConstraintEnvelope& child) {
  const Dimensions& p = parent.dimensions;
  const Dimensions& c = child.dimensions;
  // The argument order matters: the parent comes first, and swapping the two would report a
  // tighter child as a widening. Each return ends the search, so a financial finding hides any
  // later one, and a caller who corrects it may see another on the next run.
  if (auto f = compare(p.financial, c.financial, financial)) return f;
  if (auto f = compare(p.operational, c.operational, operational)) return f;
  if (auto f = compare(p.temporal, c.temporal, temporal)) return f;
  if (auto f = compare(p.data_access, c.data_access, data_access)) return f;
  return compare(p.communication, c.communication, communication);
}

}  // namespace quorvel::governance

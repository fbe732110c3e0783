/*
 * Inspects a single envelope and returns advice as warnings or text, and builds the starting
 * envelope for a trust posture. check_degenerate_envelope and validate_envelope_health walk the
 * five optional dimensions in the same order and share several thresholds, but the first writes
 * finished sentences while the second returns typed warnings whose numbers display() later turns
 * into text. An absent dimension is skipped, so findings come from dimensions that are present,
 * apart from the case where none is. The default envelope and the posture texts are looked up
 * through one shared index, which keeps settings and names in step. No state is kept between
 * calls.
 */
#include "governance/envelope/envelope_health.hpp"

#include <algorithm>

#include "common/quote.hpp"
#include "common/uuid.hpp"
#include "governance/declared_names.hpp"
#include "governance/envelope/composition.hpp"

namespace quorvel::governance {

namespace {

using namespace ovex::envelope;
using Kind = EnvelopeWarning::Kind;

// Integer division keeps the amount exact, with no floating-point rounding. The remainder is
// padded to two digits: 5 gives "0.05" and 1000 gives "10.00", while without the padding 5 would
// read "0.5". The callers add the currency sign.
std::string dollars(std::uint64_t cents) {
  std::string frac = std::to_string(cents % 100);
  if (frac.size() < 2) frac.insert(0, "0");
  return std::to_string(cents / 100) + "." + frac;
}

std::string num(std::uint64_t v) { return std::to_string(v); }

// Tests presence alone: a dimension that is present but has nothing set in it still counts.
// validate_envelope_health and check_passthrough_envelope both rely on this test, so they agree on
// what an unconstrained envelope is.
bool no_dimension(const Dimensions& d) {
  return !d.financial && !d.operational && !d.temporal && !d.data_access && !d.communication;
}

EnvelopeWarning warning(Kind kind, std::uint64_t first = 0, std::uint64_t second = 0, std::string field = {},
                        std::string reason = {}) {
  // The members are set by name because the struct declares field and reason before the two
  // counts, while the parameters put the counts first. Values a kind does not use stay zero or
  // empty, so two warnings of that kind compare equal when their used values do.
  EnvelopeWarning w;
  w.kind = kind;
  w.first = first;
  w.second = second;
  w.field = std::move(field);
  w.reason = std::move(reason);
  return w;
}

// The posture's index 0 (pseudo_agent) to 4 (delegated).
std::size_t posture_index(TrustPostureLevel p) {
  // The enum values 1 to 5 become indexes 0 to 4. A value outside that range falls back to index
  // 0, the tightest posture, instead of reading past the five-entry tables that use this result.
  const auto rank = static_cast<std::size_t>(p);
  return rank >= 1 && rank <= 5 ? rank - 1 : 0;
}

}  // namespace

std::string_view EnvelopeWarning::kind_name() const noexcept {
  // Indexed by the numeric value of kind, so the names must stay in the enum's declaration order.
  // A kind inserted in the middle of the enum needs its name at the same place here, or the later
  // names shift.
  static constexpr std::string_view kNames[] = {
      "ZeroFinancialLimit",         "DegenerateFinancialLimit",   "EmptyAllowedOperations",
      "DegenerateOperationalLimit", "ZeroDurationTemporalWindow", "DegenerateTemporalWindow",
      "SpendingDisabledWithLimits", "InconsistentTransactionValue", "FullyUnconstrained",
      "EmptyDataAccessPaths",       "EmptyCommunicationChannels", "UnreachableDenyEntry"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string EnvelopeWarning::display() const {
  // What first and second hold depends on the kind: for EmptyAllowedOperations they are the denied
  // and approval counts, for InconsistentTransactionValue the threshold and the ceiling. The order
  // must match the arguments validate_envelope_health passes to warning().
  switch (kind) {
    case Kind::ZeroFinancialLimit: return "zero financial limit: " + field + " = 0 (blocks all spending)";
    case Kind::DegenerateFinancialLimit:
      return "degenerate financial limit: " + field + " = " + num(first) + " cents (< $0.20)";
    case Kind::EmptyAllowedOperations:
      return "empty allowed_operations with " + num(first) + " denied and " + num(second) + " require_approval";
    case Kind::DegenerateOperationalLimit:
      return "degenerate operational limit: max_concurrent = " + num(first) + " (< 5)";
    case Kind::ZeroDurationTemporalWindow: return "temporal window has zero duration";
    case Kind::DegenerateTemporalWindow:
      return "degenerate temporal window: max_duration = " + num(first) + "s (< 1 hour)";
    case Kind::SpendingDisabledWithLimits: return "spending_allowed is false but financial limits are set";
    case Kind::InconsistentTransactionValue:
      return "inconsistent transaction_value DoA facet: approval_threshold_cents = " + num(first) +
             " exceeds max_cents = " + num(second) + " (approval band can never fire below the ceiling)";
    case Kind::FullyUnconstrained: return "all 5 dimensions are None (fully unconstrained)";
    case Kind::EmptyDataAccessPaths: return "empty allowed data sources with " + num(first) + " denied sources";
    case Kind::EmptyCommunicationChannels: return "empty allowed channels with " + num(first) + " denied channels";
    case Kind::UnreachableDenyEntry:
      return "unreachable denied_data_sources entry " + common::quoted(field) + ": its match key " + reason +
             ", which no declared data source may, so this prohibition can never fire";
  }
  // Reached when kind holds a value outside the enum; the text is then empty.
  return {};
}

std::vector<DegenerateWarning> check_degenerate_envelope(const ConstraintEnvelope& envelope) {
  const Dimensions& d = envelope.dimensions;
  std::vector<DegenerateWarning> out;
  if (const auto& f = d.financial) {
    // A limit of 19 cents is reported as "$0.19" and 20 is not. Zero with spending allowed gives
    // no finding here; validate_envelope_health reports that case as ZeroFinancialLimit.
    if (f->spending_allowed && f->max_transaction_cents >= 1 && f->max_transaction_cents <= 19) {
      out.push_back({"Financial", "budget $" + dollars(f->max_transaction_cents) + ", cannot afford a single LLM call"});
    } else if (!f->spending_allowed) {
      out.push_back({"Financial", "spending disabled entirely"});
    }
  }
  if (const auto& o = d.operational) {
    const std::size_t n = o->allowed_operations.size();
    // Zero is kept apart from 1 to 4 because an empty allow-list lifts the restriction instead of
    // allowing nothing. It is worth a warning when a denied or approval list shows that some
    // restriction was set; with the three lists empty there is no finding.
    if (n >= 1 && n <= 4) {
      out.push_back({"Operational", "only " + num(n) + " allowed operation(s), severely limited action space"});
    } else if (n == 0 && (!o->denied_operations.empty() || !o->require_approval_for.empty())) {
      out.push_back({"Operational", "no allowed operations defined but denied/approval lists are non-empty"});
    }
    // Independent of the list check above, so one envelope can yield two "Operational" warnings.
    // An absent limit and a limit of 0 both pass without a finding.
    if (o->max_concurrent_operations && *o->max_concurrent_operations >= 1 && *o->max_concurrent_operations <= 4) {
      out.push_back({"Operational", "max concurrent operations is " + num(*o->max_concurrent_operations) +
                                        ", severely limited throughput"});
    }
  }
  if (d.temporal && d.temporal->max_duration_seconds) {
    const std::uint64_t s = *d.temporal->max_duration_seconds;
    // Zero is tested first because it would also satisfy the "< 3600" branch and get the milder
    // text. 3599 seconds is reported, 3600 is not.
    if (s == 0) {
      out.push_back({"Temporal", "zero-duration window, agent cannot operate"});
    } else if (s < 3600) {
      out.push_back({"Temporal", "active window is " + num(s) + " seconds (< 1 hour), too short for meaningful work"});
    }
  }
  // Both conditions are needed: with the two lists empty there is nothing the envelope seems to
  // restrict, and with a filled allow-list membership is already required.
  if (const auto& a = d.data_access; a && a->allowed_data_sources.empty() && !a->denied_data_sources.empty()) {
    const std::string n = num(a->denied_data_sources.size());
    out.push_back({"DataAccess", "no allowed data sources with " + n +
                                     " denied source(s) -- an empty allow-list does NOT restrict, so every source "
                                     "except those " +
                                     n +
                                     " is permitted, including an undeclared one; populate allowed_data_sources to "
                                     "require membership"});
  }
  if (const auto& c = d.communication; c && c->allowed_channels.empty() && !c->denied_channels.empty()) {
    const std::string n = num(c->denied_channels.size());
    out.push_back({"Communication", "no allowed channels with " + n +
                                        " denied channel(s) -- an empty allow-list does NOT restrict, so every "
                                        "channel except those " +
                                        n + " is permitted; populate allowed_channels to require membership"});
  }
  return out;
}

std::vector<EnvelopeWarning> validate_envelope_health(const ConstraintEnvelope& envelope) {
  const Dimensions& d = envelope.dimensions;
  // With no dimension present none of the checks below could add anything, so this finding is
  // returned by itself.
  if (no_dimension(d)) return {warning(Kind::FullyUnconstrained)};
  std::vector<EnvelopeWarning> out;
  if (const auto& f = d.financial) {
    // The two limits are tested separately, so an envelope with both at zero gets two warnings of
    // the same kind, told apart by field. With spending off a zero limit is no surprise, hence the
    // flag in both conditions.
    if (f->spending_allowed && f->max_transaction_cents == 0) {
      out.push_back(warning(Kind::ZeroFinancialLimit, 0, 0, "max_transaction_cents"));
    }
    if (f->spending_allowed && f->max_cumulative_cents == 0) {
      out.push_back(warning(Kind::ZeroFinancialLimit, 0, 0, "max_cumulative_cents"));
    }
    if (f->spending_allowed && f->max_transaction_cents >= 1 && f->max_transaction_cents <= 19) {
      out.push_back(warning(Kind::DegenerateFinancialLimit, f->max_transaction_cents, 0, "max_transaction_cents"));
    }
    // Spending off with either limit non-zero is contradictory. Spending off with both at zero is
    // consistent and gives nothing here, although check_degenerate_envelope still mentions it.
    if (!f->spending_allowed && (f->max_transaction_cents != 0 || f->max_cumulative_cents != 0)) {
      out.push_back(warning(Kind::SpendingDisabledWithLimits));
    }
    // With a threshold of 5000 and a ceiling of 1000, an amount passes the ceiling before it
    // reaches the threshold, so approval would not come into play. Equal values and a threshold of
    // 0 give no warning.
    if (f->transaction_value && f->transaction_value->approval_threshold_cents > f->transaction_value->max_cents) {
      out.push_back(warning(Kind::InconsistentTransactionValue, f->transaction_value->approval_threshold_cents,
                            f->transaction_value->max_cents));
    }
  }
  if (const auto& o = d.operational) {
    if (o->allowed_operations.empty() && (!o->denied_operations.empty() || !o->require_approval_for.empty())) {
      out.push_back(warning(Kind::EmptyAllowedOperations, o->denied_operations.size(), o->require_approval_for.size()));
    }
    if (o->max_concurrent_operations && *o->max_concurrent_operations >= 1 && *o->max_concurrent_operations <= 4) {
      out.push_back(warning(Kind::DegenerateOperationalLimit, *o->max_concurrent_operations));
    }
  }
  if (d.temporal && d.temporal->max_duration_seconds) {
    const std::uint64_t s = *d.temporal->max_duration_seconds;
    if (s == 0) {
      out.push_back(warning(Kind::ZeroDurationTemporalWindow));
    } else if (s < 3600) {
      out.push_back(warning(Kind::DegenerateTemporalWindow, s));
    }
  }
  if (const auto& a = d.data_access) {
    if (a->allowed_data_sources.empty() && !a->denied_data_sources.empty()) {
      out.push_back(warning(Kind::EmptyDataAccessPaths, a->denied_data_sources.size()));
    }
    // Runs whether or not the allow-list is empty, so these warnings can follow the one above.
    // Entries are judged one by one, and a repeated entry gives a repeated warning. The reason
    // becomes the words after "its match key" in display().
    for (const std::string& entry : a->denied_data_sources) {
      if (auto reason = check_prohibition_reachable(entry)) {
        out.push_back(warning(Kind::UnreachableDenyEntry, 0, 0, entry, std::move(*reason)));
      }
    }
  }
  if (const auto& c = d.communication; c && c->allowed_channels.empty() && !c->denied_channels.empty()) {
    out.push_back(warning(Kind::EmptyCommunicationChannels, c->denied_channels.size()));
  }
  return out;
}

std::string summarize_envelope(const ConstraintEnvelope& envelope) {
  const Dimensions& d = envelope.dimensions;
  // The inner choice of "yes" or "no" needs its parentheses: "+" binds tighter than "?:", so
  // without them the text built so far would become part of the condition. The later parts carry
  // their own leading "; ", which ties them to this order.
  std::string out = d.financial ? "financial: max_tx=$" + dollars(d.financial->max_transaction_cents) +
                                      ", spending=" + (d.financial->spending_allowed ? "yes" : "no")
                                : std::string("financial: BLOCKED (null)");
  out += d.operational ? "; operational: " + num(d.operational->allowed_operations.size()) + " allowed, " +
                             num(d.operational->denied_operations.size()) + " denied"
                       : std::string("; operational: BLOCKED (null)");
  out += d.temporal ? "; temporal: " + num(d.temporal->blackout_periods.size()) + " blackout(s)"
                    : std::string("; temporal: BLOCKED (null)");
  out += d.data_access ? "; data_access: configured" : "; data_access: BLOCKED (null)";
  out += d.communication ? "; communication: configured" : "; communication: BLOCKED (null)";
  return out;
}

std::vector<DegenerateWarning> check_passthrough_envelope(const ConstraintEnvelope& envelope) {
  // The same condition as FullyUnconstrained in validate_envelope_health, but the text names the
  // subject, so a caller checking several envelopes can tell which one it concerns.
  if (!no_dimension(envelope.dimensions)) return {};
  return {{"Passthrough", "envelope for subject '" + envelope.subject.id +
                              "' has no constraints on any dimension — it passes through the parent envelope "
                              "unchanged, adding no governance value"}};
}

std::vector<DegenerateWarning> check_gradient_dereliction(std::span<const ActionZone> action_zones,
                                                          std::span<const std::string> never_delegated) {
  std::vector<DegenerateWarning> out;
  for (const ActionZone& pair : action_zones) {
    // Names are compared exactly, including case, and actions outside never_delegated are skipped
    // whatever their zone.
    if (std::find(never_delegated.begin(), never_delegated.end(), pair.action) == never_delegated.end()) continue;
    // Zones other than AutoApproved and Blocked give no warning, among them Held, which is also
    // the default of ActionZone.
    if (pair.zone == GradientZone::AutoApproved) {
      out.push_back({"Gradient", "action '" + pair.action +
                                     "' is in NEVER_DELEGATED_ACTIONS but has zone AutoApproved — it should be Held "
                                     "to require human review"});
    } else if (pair.zone == GradientZone::Blocked) {
      out.push_back({"Gradient", "action '" + pair.action +
                                     "' is in NEVER_DELEGATED_ACTIONS but has zone Blocked — it should be Held "
                                     "(human-reviewable), not Blocked (denied outright)"});
    }
  }
  return out;
}

ConstraintEnvelope default_envelope_for_posture(TrustPostureLevel posture) {
  struct Column {
    bool spending;
    std::uint64_t max_tx, max_cum;
    std::optional<std::uint64_t> max_duration;
    std::vector<std::string> denied;
    std::uint32_t max_concurrent;
    std::vector<DataClassification> classes;
    std::uint32_t retention;
    PiiHandling pii;
    std::vector<std::string> channels;
    std::optional<std::uint32_t> max_message;
    bool external_approval;
  };
  using DC = DataClassification;
  // One row per posture, tightest first, in the order posture_index returns. The values are
  // positional, so a member added to Column must be added at the same place in the five rows. An
  // absent duration or message length means no limit, and the empty channel list of the last row
  // means no restriction by channel.
  const Column columns[] = {
      {false, 0, 0, 3600, {"create", "update", "delete", "approve", "admin"}, 1, {DC::Public}, 1,
       PiiHandling::Forbidden, {"internal_log"}, 500, true},
      {true, 1000, 5000, 14400, {"delete", "approve"}, 5, {DC::Public, DC::Restricted}, 7, PiiHandling::Anonymized,
       {"email", "internal_log"}, 5000, true},
      {true, 10000, 50000, 28800, {"admin"}, 10, {DC::Public, DC::Restricted, DC::Confidential}, 30,
       PiiHandling::Pseudonymized, {"email", "slack", "internal_log"}, std::nullopt, false},
      {true, 50000, 200000, 86400, {"admin"}, 25, {DC::Public, DC::Restricted, DC::Confidential}, 90,
       PiiHandling::Encrypted, {"email", "slack", "api", "internal_log"}, std::nullopt, false},
      {true, 500000, 2000000, std::nullopt, {}, 100, {DC::Public, DC::Restricted, DC::Confidential}, 365,
       PiiHandling::FullAccess, {}, std::nullopt, false},
  };
  // Supervised has index 1, so it gets 1000 cents per transaction, 5000 cumulative, a duration of
  // 14400 seconds and 5 concurrent operations.
  const Column& c = columns[posture_index(posture)];
  // Goes through the same index as the row, so a posture outside the enum gets both the settings
  // and the name of PseudoAgent.
  const std::string name(posture_debug_form(posture));
  ConstraintEnvelope e;
  // The identifier and the issue time are new on each call, so two envelopes for the same posture
  // do not compare equal as a whole; compare their dimensions instead.
  e.envelope_id = common::uuid_v4();
  e.version = "default-1.0";
  e.issued_at = system_envelope_clock();
  e.issuer = "virn-governance-bootstrap";
  e.subject = {ovex::records::SubjectType::Agent, "bootstrap", "Bootstrap default for " + name};
  e.context = "bootstrap default for posture " + name;
  // These initialisers are positional and must follow the declared member order. The value after
  // "daily" is half the transaction limit: 1000 gives 500, and the first row's 0 gives 0, with
  // spending off.
  e.dimensions.financial = FinancialConstraints{c.max_tx, c.max_cum, "daily", c.max_tx / 2, {"USD"}, c.spending, {}};
  // No operation is listed as allowed, so the restriction comes from the row's denied list. As a
  // result check_degenerate_envelope reports an "Operational" finding for the defaults of the
  // first four postures, whose denied lists are not empty; the last row has none.
  e.dimensions.operational = OperationalConstraints{{}, c.denied, {}, c.max_concurrent, {}};
  TemporalConstraints t;
  t.max_duration_seconds = c.max_duration;
  e.dimensions.temporal = std::move(t);
  e.dimensions.data_access = DataAccessConstraints{c.classes, c.pii, {}, {}, c.retention};
  e.dimensions.communication = CommunicationConstraints{c.channels, {}, {}, {}, c.external_approval, c.max_message, {}};
  return e;
}

std::string_view posture_text(TrustPostureLevel posture) noexcept {
  // The returned view points at a string literal, so it stays valid for the whole run.
  // posture_index keeps the subscript within the five entries.
  static constexpr std::string_view kText[] = {"pseudo_agent", "supervised", "shared_planning", "continuous_insight",
                                               "delegated"};
  return kText[posture_index(posture)];
}

std::string_view posture_debug_form(TrustPostureLevel posture) noexcept {
  static constexpr std::string_view kDebug[] = {"PseudoAgent", "Supervised", "SharedPlanning", "ContinuousInsight",
                                                "Delegated"};
  return kDebug[posture_index(posture)];
}

std::string_view classification_text(ClassificationLevel level) noexcept { return ovex::records::word(level); }

std::string approval_status_text(const BridgeApprovalStatus& status) {
  // The reason is used for Rejected alone; when it is empty the text still ends in "rejected: ". A
  // kind outside the enum gives an empty text.
  switch (status.kind) {
    case BridgeApprovalStatus::Kind::Pending: return "pending";
    case BridgeApprovalStatus::Kind::Approved: return "approved";
    case BridgeApprovalStatus::Kind::Rejected: return "rejected: " + status.reason;
  }
  return {};
}

}  // namespace quorvel::governance

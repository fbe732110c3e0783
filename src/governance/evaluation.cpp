/*
 * Turns one proposed action into a verdict: a zone, a reason sentence and a map of details, judged
 * against an envelope of limits. evaluate_against_envelope runs the gates first (action text,
 * never-delegated list, posture ceiling, gradient thresholds), and a gate that catches the action
 * returns at once. Otherwise the financial, operational and data-access evaluators each return a
 * zone and write notes into one shared details map. The strictest of those zones is kept, and
 * declared risk or low confidence can then only tighten it. The reason is composed last from those
 * notes, so their keys and some of their wording are relied on further down.
 */
#include "governance/evaluation.hpp"

#include <algorithm>
#include <cmath>

#include "common/float_text.hpp"
#include "governance/declared_names.hpp"

namespace quorvel::governance {

namespace {

using Zone = GradientZone;
using Details = std::map<std::string, std::string>;

// Counted in bytes, not characters, so text outside ASCII reaches the cap sooner.
constexpr std::size_t kMaxActionBytes = 640;
// Share of a limit at which an amount starts to be flagged, used when the envelope carries no
// gradient thresholds of its own.
constexpr double kDefaultFlagThreshold = 0.8;

// Recorded for a dimension the envelope leaves out. Such a dimension adds no limit: its zone stays
// AutoApproved.
constexpr std::string_view kNullDimension = "unconstrained (null dimension)";

// Moves a zone towards the stricter side and never back. This relies on the enumerators of
// GradientZone rising in strictness, as does the std::max that merges the dimensions; reordering
// them would let a lenient outcome win.
void raise(Zone& zone, Zone to) noexcept { zone = std::max(zone, to); }

// Reasons show numbers positionally with the fewest digits that read back.
std::string number(double value) { return common::shortest_float(value); }

// The ratio (at most 1 where shown) as a whole percentage, ties to even
// (the default rounding mode); an integer, so -0.0 shows as 0.
std::string percent(double ratio) { return std::to_string(static_cast<long long>(std::nearbyint(ratio * 100.0))); }

// Exact conversion of the cents, then division.
double currency(std::uint64_t cents) noexcept { return static_cast<double>(cents) / 100.0; }

// Absent and zero stay distinct: a missing key gives nullopt, while a key holding 0.0 gives 0.0,
// and several checks below act on mere presence.
std::optional<double> lookup(const Context& context, std::string_view key) {
  const auto it = context.find(key);
  if (it == context.end()) return std::nullopt;
  return it->second;
}

// Why the action text is refused before evaluation, if it is.
std::optional<std::string_view> refused_action_word(std::string_view action) noexcept {
  // The returned words are string literals, so the view stays valid after the action text is gone.
  if (action.empty()) return "empty";
  if (action.size() > kMaxActionBytes) return "exceeds maximum length";
  constexpr std::string_view kControl = "contains a line-breaking or control character";
  // The cast matters where char is signed: byte 0xC2 would read as -62, pass the test for being
  // under 0x20, and so refuse nearly all text outside ASCII.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(action[i]); };
  for (std::size_t i = 0; i < action.size(); ++i) {
    const unsigned char b = byte(i);
    if (b < 0x20 || b == 0x7F) return kControl;
    // U+0080..U+009F and U+2028, U+2029 in UTF-8.
    if (b == 0xC2 && i + 1 < action.size() && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) return kControl;
    // Line separator and paragraph separator take three bytes each, E2 80 A8 and E2 80 A9. The
    // length test comes first so that a sequence cut off at the end of the text is not read past.
    if (b == 0xE2 && i + 2 < action.size() && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)) {
      return kControl;
    }
  }
  return std::nullopt;
}

bool never_delegated(std::string_view action) noexcept {
  return std::find(NEVER_DELEGATED_ACTIONS.begin(), NEVER_DELEGATED_ACTIONS.end(), action) !=
         NEVER_DELEGATED_ACTIONS.end();
}

// Each entry is normalized here, but the second argument must already be in normal form. Passing
// raw action text would miss entries that differ only in spelling.
bool normal_form_listed(const std::vector<std::string>& entries, std::string_view normal) {
  for (const auto& e : entries) {
    if (normalize_declared_name(e) == normal) return true;
  }
  return false;
}

// Makes its own strings from the action and role views, so the caller's buffers need not outlive
// the verdict.
GovernanceVerdict verdict(std::string reason, std::string_view action, std::string_view role_address, Details details,
                          Zone zone) {
  return {std::move(reason), std::string(action), std::string(role_address), std::move(details), zone};
}

// The financial dimension over a non-empty context; a blocked outcome ends
// it at once.
Zone evaluate_financial(const ovex::envelope::FinancialConstraints& f, const Context& context, double flag,
                        Details& details) {
  Zone zone = Zone::AutoApproved;
  // The keys a transaction's amount may come under, all in dollars
  // (the limits are cents); given several, the largest counts, so no key
  // can hide another.
  std::optional<double> amount;
  // Kept apart from the amount because the largest value may hide a bad one: with cost -5 and
  // cost_usd 20 the amount is 20, yet the negative flag still blocks. A NaN loses comparisons in
  // the same way, so it too has to be remembered on its own.
  bool non_finite = false;
  bool negative = false;
  for (const std::string_view key : {"transaction_amount", "cost", "cost_usd"}) {
    const auto given = lookup(context, key);
    if (!given) continue;
    non_finite = non_finite || !std::isfinite(*given);
    negative = negative || *given < 0;
    if (!amount || *given > *amount) amount = given;
  }
  // Tests presence, not size: where spending is not allowed, even an amount or daily total of 0
  // blocks.
  if (!f.spending_allowed && (amount || lookup(context, "daily_total"))) {
    details["financial"] = "blocked (spending not allowed)";
    return Zone::Blocked;
  }
  if (amount) {
    const double a = *amount;
    if (non_finite) {
      details["financial"] = "blocked (non-finite amount)";
      return Zone::Blocked;
    }
    if (negative) {
      details["financial"] = "blocked (negative cost)";
      return Zone::Blocked;
    }
    const double limit = currency(f.max_transaction_cents);
    // With a limit of 10000 cents (100 dollars) and a flag of 0.8, an amount of 79 is within
    // limits, 80 is flagged at 80%, 100 is still only flagged, and 100.01 is blocked. The flag
    // test includes its boundary; the limit itself may be reached but not passed.
    if (limit > 0) {
      const double ratio = a / limit;
      if (ratio > 1) {
        details["financial"] = "blocked (transaction " + number(a) + " exceeds limit " + number(limit) + ")";
        return Zone::Blocked;
      }
      if (ratio >= flag) {
        details["financial"] =
            "flagged (transaction " + number(a) + " is " + percent(ratio) + "% of limit " + number(limit) + ")";
        raise(zone, Zone::Flagged);
      } else {
        details["financial"] = "within_limits";
      }
    } else if (a > 0) {
      // A zero limit cannot be divided by, so it is handled apart: a positive amount blocks, and
      // an amount of 0 goes on without a financial note.
      details["financial"] = "blocked (zero limit)";
      return Zone::Blocked;
    }
  }
  // Runs whether or not a transaction amount was given, and may still block after the amount was
  // merely flagged. Its notes go under a key of their own, so the amount's note is kept.
  if (const auto total = lookup(context, "daily_total")) {
    const double t = *total;
    if (!std::isfinite(t)) {
      details["financial_daily"] = "blocked (non-finite daily total)";
      return Zone::Blocked;
    }
    if (t < 0) {
      details["financial_daily"] = "blocked (negative daily total)";
      return Zone::Blocked;
    }
    // Unlike a zero per-transaction limit, a zero cumulative limit turns
    // the daily test off.
    const double limit = currency(f.max_cumulative_cents);
    if (limit > 0) {
      const double ratio = t / limit;
      if (ratio > 1) {
        details["financial_daily"] = "blocked (daily " + number(t) + " exceeds limit " + number(limit) + ")";
        return Zone::Blocked;
      }
      if (ratio >= flag) {
        details["financial_daily"] =
            "flagged (daily " + number(t) + " is " + percent(ratio) + "% of limit " + number(limit) + ")";
        raise(zone, Zone::Flagged);
      }
    }
  }
  // Needs both sides: without the constraint in the envelope, or without the key in the context,
  // this part is skipped.
  const auto value = lookup(context, "transaction_value");
  if (f.transaction_value && value) {
    const double v = *value;
    const auto note = [&](std::string text) { details["financial_transaction_value"] = std::move(text); };
    if (!std::isfinite(v)) {
      note("blocked (non-finite transaction value)");
      return Zone::Blocked;
    }
    if (v < 0) {
      note("blocked (negative transaction value)");
      return Zone::Blocked;
    }
    const double ceiling = currency(f.transaction_value->max_cents);
    // Reaching the ceiling is allowed and only going over it blocks. A zero ceiling is a real
    // limit, and the next test blocks a positive value under it.
    if (ceiling > 0 && v > ceiling) {
      note("blocked (transaction value " + number(v) + " exceeds DoA ceiling " + number(ceiling) + ")");
      return Zone::Blocked;
    }
    if (ceiling == 0 && v > 0) {
      note("blocked (zero DoA ceiling)");
      return Zone::Blocked;
    }
    const std::uint64_t approval_cents = f.transaction_value->approval_threshold_cents;
    // A threshold of 0 means that no approval step is set. Otherwise meeting it is enough: with
    // 500000 cents, a value of 5000 is held and 4999.99 is not. Held outranks an earlier flag, so
    // raise replaces it.
    if (approval_cents != 0 && v >= currency(approval_cents)) {
      note("held (transaction value " + number(v) + " meets/exceeds DoA approval threshold " +
             number(currency(approval_cents)) + ")");
      raise(zone, Zone::Held);
    }
    if (!find_transaction_value_note(details)) details["financial_transaction_value"] = "within_doa_limits";
  }
  return zone;
}

Zone evaluate_operational(const ovex::envelope::OperationalConstraints& op, std::string_view action,
                          Details& details) {
  // Used for the denied and approval lists, whose entries are normalized too, so another spelling
  // of a listed action is still caught.
  const std::string normal = normalize_declared_name(action);
  const std::string quoted_action = "'" + std::string(action) + "'";
  // Creates the entry at once and fills it on each path below. The reference stays good because
  // inserting into a std::map does not move its elements.
  auto& note = details["operational"];
  // Has to come before the lists: a path that is refused here has no dependable normal form to
  // match against them.
  if (const auto refusal = action_path_refusal(action)) {
    note = "blocked (action " + quoted_action + " path " + std::string(*refusal) +
           ": prohibitions match the decoded, resolved path, so declare the action in that spelling)";
    return Zone::Blocked;
  }
  // Denial is tested before approval and approval before the allow-list, so an action named in
  // several lists gets the strictest answer.
  if (normal_form_listed(op.denied_operations, normal)) {
    note = "blocked (action " + quoted_action + " in denied_operations)";
    return Zone::Blocked;
  }
  if (normal_form_listed(op.require_approval_for, normal)) {
    note = "held (action " + quoted_action + " requires approval)";
    return Zone::Held;
  }
  // The allow-list matches byte for byte.
  if (op.allowed_operations.empty() ||
      std::find(op.allowed_operations.begin(), op.allowed_operations.end(), action) != op.allowed_operations.end()) {
    // An empty allow-list restricts nothing. With a filled one, an odd spelling of an allowed
    // action fails the exact match and is held, never approved by resemblance.
    note = "within_limits";
    return Zone::AutoApproved;
  }
  note = "held (action " + quoted_action + " not in allowed_operations — unknown action)";
  return Zone::Held;
}

Zone evaluate_data_access(const ovex::envelope::DataAccessConstraints& da, std::optional<std::string_view> resource,
                          Details& details) {
  using Kind = DataSourceDecision::Kind;
  // An absent resource is passed on as absent, not as an empty string, so that a missing
  // declaration can be told from a malformed one.
  const DataSourceDecision d = check_data_source(resource, da.allowed_data_sources, da.denied_data_sources);
  if (!resource && !da.allowed_data_sources.empty()) details["data_access_resource_absent"] = "true";
  const std::string source = resource ? std::string(*resource) : std::string();
  if (resource) {
    if (d.kind == Kind::MalformedDeclaration) {
      // Only the ground for rejection is recorded; the declared text is left out, and because
      // data_access_resource stays unset it cannot reach the reason either.
      details["data_access_resource_rejected"] = std::string(d.rejection);
    } else {
      details["data_access_resource"] = source;
    }
  }
  auto& note = details["data_access"];
  switch (d.kind) {
    case Kind::Allowed:
      note = resource ? "within_limits (data source '" + source + "')" : "within_limits";
      return Zone::AutoApproved;
    case Kind::DeniedByDenyList:
      note = "blocked (data source '" + source + "' in denied_data_sources)";
      return Zone::Blocked;
    case Kind::NotOnAllowList:
      note = "blocked (data source '" + source + "' not in allowed_data_sources)";
      return Zone::Blocked;
    case Kind::AbsentUnderAllowList:
      note = "blocked (no data source declared; allowed_data_sources restricts to " +
             std::to_string(da.allowed_data_sources.size()) + " source(s) — fail-closed)";
      return Zone::Blocked;
    case Kind::MalformedDeclaration:
      note = "blocked (declared data source rejected: " + std::string(d.rejection) + " — fail-closed)";
      return Zone::Blocked;
  }
  // Reached only if the kind holds a value outside the cases above; it blocks, so an unexpected
  // decision does not open access.
  return Zone::Blocked;
}

// The reason of a verdict that went through the whole walk.
std::string reason_for(Zone zone, std::string_view action, const std::array<Zone, 5>& dimension_zones,
                       const Details& details) {
  const std::string quoted_action = "'" + std::string(action) + "'";
  if (zone == Zone::AutoApproved) return "action " + quoted_action + " is within all limits";
  static constexpr std::array<std::string_view, 5> kNames = {"financial", "operational", "temporal", "data_access",
                                                             "communication"};
  std::string list;
  const auto add = [&](std::string item) {
    if (!list.empty()) list += "; ";
    list += item;
  };
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // Names only the dimensions that sit at the final zone. If financial is flagged but declared
    // risk lifts the result to held, financial is left out and the risk note explains the hold.
    if (dimension_zones[i] != zone) continue;
    const std::string name(kNames[i]);
    if (const auto it = details.find(name); it != details.end()) {
      add(name + ": " + it->second);
    } else {
      // Used when the dimension wrote no note under its plain name, as when a daily total blocks
      // and no transaction amount was given: the note is then under financial_daily, and this line
      // yields "financial: blocked".
      add(zone == Zone::Blocked ? name + ": blocked" : name);
    }
  }
  if (zone == Zone::Held || zone == Zone::Blocked) {
    // Matches the opening words that evaluate_against_envelope writes when risk raises the zone.
    // The note for no escalation starts differently and is passed over, so change the two texts
    // together.
    if (const auto it = details.find("risk_factors"); it != details.end() && it->second.starts_with("escalated to")) {
      add("risk_factors: " + it->second);
    }
    // Tied in the same way to the wording of the low-confidence note; a note that meets its
    // threshold lacks this phrase and is not listed.
    if (const auto it = details.find("confidence");
        it != details.end() && it->second.find("floored to held") != std::string::npos) {
      add("confidence: " + it->second);
    }
  }
  switch (zone) {
    case Zone::Flagged:
      return list.empty() ? "action " + quoted_action + " is near a boundary (80%+ of a limit)"
                          : "action " + quoted_action + " is near a boundary: " + list;
    case Zone::Held:
      return list.empty() ? "action " + quoted_action + " requires human review (soft limit exceeded or unknown)"
                          : "action " + quoted_action + " requires human review: " + list;
    // Serves Blocked, since AutoApproved has already returned above.
    default:
      return list.empty() ? "action " + quoted_action + " blocked" : "action " + quoted_action + " blocked: " + list;
  }
}

}  // namespace

// These words also go into the risk notes in details, so changing one changes recorded text as
// well as display.
std::string_view zone_text(GradientZone zone) noexcept {
  switch (zone) {
    case Zone::AutoApproved: return "auto_approved";
    case Zone::Flagged: return "flagged";
    case Zone::Held: return "held";
    case Zone::Blocked: return "blocked";
  }
  return {};
}

// Held and Blocked both answer false, as would a value outside the enum.
bool zone_allows(GradientZone zone) noexcept { return zone == Zone::AutoApproved || zone == Zone::Flagged; }

std::string_view word(RiskFactor factor) noexcept {
  switch (factor) {
    case RiskFactor::Reversibility: return "reversibility";
    case RiskFactor::Materiality: return "materiality";
    case RiskFactor::BlastRadius: return "blast_radius";
    case RiskFactor::Novelty: return "novelty";
    case RiskFactor::Sensitivity: return "sensitivity";
  }
  return {};
}

std::string_view word(RiskLevel level) noexcept {
  switch (level) {
    case RiskLevel::Negligible: return "negligible";
    case RiskLevel::Elevated: return "elevated";
    case RiskLevel::Severe: return "severe";
    case RiskLevel::Critical: return "critical";
  }
  return {};
}

// The floor is the highest level among the declared factors; one severe factor is not averaged
// away by several negligible ones. The cast relies on RiskLevel and GradientZone having matching
// numeric values, so the two enums must change together. No factors give AutoApproved.
GradientZone intrinsic_risk_floor(const RiskDeclaration& risk) noexcept {
  Zone floor = Zone::AutoApproved;
  for (const auto& [factor, level] : risk.factors) raise(floor, static_cast<Zone>(level));
  return floor;
}

// Lists just the factors that set the floor. With novelty at elevated and materiality at severe,
// the floor comes from severe and the text is "materiality=severe".
std::string describe_risk_escalation(const RiskDeclaration& risk, GradientZone floor) {
  std::string out;
  for (const auto& [factor, level] : risk.factors) {
    if (static_cast<Zone>(level) != floor) continue;
    if (!out.empty()) out += ", ";
    out.append(word(factor)).append("=").append(word(level));
  }
  return out;
}

// Returns a copy of the key, so the result may outlive the context. The evaluation below does not
// call this; it tests finiteness itself on the entries where it matters.
std::optional<std::pair<std::string, double>> first_non_finite_context_entry(const Context& context) {
  for (const auto& [key, value] : context) {
    if (!std::isfinite(value)) return std::make_pair(key, value);
  }
  return std::nullopt;
}

// Gives callers the same test that the evaluation applies first, so both refuse the same texts for
// the same stated cause.
std::optional<std::string_view> action_text_refusal(std::string_view action) noexcept {
  return refused_action_word(action);
}

GovernanceVerdict evaluate_against_envelope(std::string_view action, std::string_view role_address,
                                            const ConstraintEnvelope& envelope, const Context& context,
                                            const std::optional<RiskDeclaration>& risk,
                                            std::optional<std::string_view> resource) {
  const auto& dims = envelope.dimensions;
  Details details;

  // A refused action text is never echoed: it may carry what it was
  // refused for into logs and reasons.
  if (const auto word = refused_action_word(action)) {
    details["failure"] = "invalid_action";
    details["action_rejected"] = std::string(*word);
    return verdict("action refused before evaluation: " + std::string(*word), kRejectedAction, role_address,
                   std::move(details), Zone::Blocked);
  }
  const std::string quoted_action = "'" + std::string(action) + "'";

  // Decided before the posture ceiling, the thresholds and the dimensions, so no envelope setting
  // can turn such an action into an approval.
  if (never_delegated(action)) {
    details["check"] = "never_delegated";
    details["action"] = std::string(action);
    if (resource) {
      if (const auto rejection = validate_declared_resource(*resource)) {
        details["data_access_resource_rejected"] = std::string(*rejection);
      } else {
        details["data_access_resource"] = std::string(*resource);
        if (dims.data_access) {
          // Run for information only: the result stays Held, but the person who decides is told
          // when the data-access dimension would have refused the source.
          const auto d = check_data_source(resource, dims.data_access->allowed_data_sources,
                                           dims.data_access->denied_data_sources);
          if (d.kind != DataSourceDecision::Kind::Allowed) {
            details["data_access_advisory"] =
                "declared data source '" + std::string(*resource) + "' would be DENIED by the data-access dimension (" +
                std::string(d.variant_name()) + ") — do not approve on the assumption it is permitted";
          }
        }
      }
    }
    return verdict("action " + quoted_action + " requires human review (never-delegated)", action, role_address,
                   std::move(details), Zone::Held);
  }

  if (envelope.posture_ceiling) {
    // A context without this key skips the ceiling test altogether.
    if (const auto posture = lookup(context, "caller_posture")) {
      // Saturating: negative values and NaN count as level 0.
      const double p = *posture;
      // The negated comparison also catches NaN, and the clamp at 255 catches infinity. Both must
      // precede the cast, since converting a double that does not fit an unsigned is undefined.
      // Fractions are cut off: 3.9 counts as 3.
      const unsigned level = !(p > 0) ? 0u : p >= 255 ? 255u : static_cast<unsigned>(p);
      const auto ceiling = *envelope.posture_ceiling;
      // A caller exactly at the ceiling passes; only a higher level blocks.
      if (level > static_cast<unsigned>(ceiling)) {
        const std::string name(ovex::records::word(ceiling));
        details["check"] = "posture_ceiling";
        details["posture"] = "caller posture " + std::to_string(level) + " exceeds ceiling " + name;
        return verdict("caller posture level " + std::to_string(level) + " exceeds envelope posture_ceiling '" + name +
                           "'",
                       action, role_address, std::move(details), Zone::Blocked);
      }
    }
  }

  double flag = kDefaultFlagThreshold;
  if (envelope.gradient_thresholds) {
    // Thresholds that cannot be compared against leave nothing to decide
    // by: the action waits for a human before any dimension is read.
    if (auto valid = envelope.gradient_thresholds->validate(); !valid) {
      const std::string error = valid.error().message();
      details["check"] = "gradient_thresholds";
      details["gradient_thresholds"] = "unusable: " + error;
      return verdict("action " + quoted_action + " is undetermined: the envelope's gradient thresholds cannot be "
                                                 "compared against (" +
                         error + ") — held for human review",
                     action, role_address, std::move(details), Zone::Held);
    }
    // Replaces the default for both the transaction amount and the daily total. It is read only
    // after validate has accepted the thresholds.
    flag = envelope.gradient_thresholds->flag;
  }

  Zone financial = Zone::AutoApproved;
  if (!dims.financial) {
    details["financial"] = std::string(kNullDimension);
  } else if (!context.empty()) {
    // Skipped for an empty context, which leaves the zone at AutoApproved and writes no financial
    // entry in details.
    financial = evaluate_financial(*dims.financial, context, flag, details);
  }

  Zone operational = Zone::AutoApproved;
  if (!dims.operational) {
    details["operational"] = std::string(kNullDimension);
  } else {
    operational = evaluate_operational(*dims.operational, action, details);
  }

  if (!dims.temporal) {
    details["temporal"] = std::string(kNullDimension);
  } else if (const auto k = dims.temporal->blackout_periods.size(); k > 0) {
    details["temporal"] = std::to_string(k) + " blackout period(s) defined";
  } else {
    details["temporal"] = "within_limits";
  }

  Zone data_access = Zone::AutoApproved;
  if (!dims.data_access) {
    // Without a data-access dimension the declared source is still validated and recorded, but
    // neither outcome changes the zone.
    if (resource) {
      if (const auto rejection = validate_declared_resource(*resource)) {
        details["data_access_resource_rejected"] = std::string(*rejection);
      } else {
        details["data_access_resource"] = std::string(*resource);
      }
    }
    details["data_access"] = std::string(kNullDimension);
  } else {
    data_access = evaluate_data_access(*dims.data_access, resource, details);
  }

  details["communication"] = dims.communication ? "within_limits" : std::string(kNullDimension);

  // The strictest dimension decides: flagged spending together with a held operation gives held.
  Zone zone = std::max({financial, operational, data_access});

  if (risk && !risk->factors.empty()) {
    const Zone floor = intrinsic_risk_floor(*risk);
    // Risk can tighten the result but not relax it. A floor equal to the current zone changes
    // nothing and is noted as no escalation.
    if (floor > zone) {
      details["risk_factors"] = "escalated to " + std::string(zone_text(floor)) +
                                " by intrinsic risk: " + describe_risk_escalation(*risk, floor);
      zone = floor;
    } else {
      details["risk_factors"] = "intrinsic-risk floor " + std::string(zone_text(floor)) + " <= limit-proximity zone " +
                                std::string(zone_text(zone)) + " (no escalation)";
    }
  }

  if (envelope.gradient_thresholds && envelope.gradient_thresholds->confidence_threshold && !context.empty()) {
    if (const auto confidence = lookup(context, "confidence")) {
      const double c = *confidence;
      const double threshold = *envelope.gradient_thresholds->confidence_threshold;
      // The finiteness test is needed for NaN, which compares false with everything and would
      // otherwise seem to meet the threshold. Meeting it exactly is enough: with 0.7, a confidence
      // of 0.7 passes and 0.65 is held.
      if (!std::isfinite(c) || c < threshold) {
        details["confidence"] =
            "confidence " + number(c) + " below threshold " + number(threshold) + " — floored to held";
        // Blocked must stay blocked here, since plain assignment would soften it to held.
        if (zone != Zone::Blocked) zone = Zone::Held;
      } else {
        details["confidence"] = "confidence " + number(c) + " meets threshold " + number(threshold);
      }
    }
  }

  // The order must match the names in reason_for, which pairs the two arrays by index; swapping
  // entries would blame the wrong dimension.
  const std::array<Zone, 5> dimension_zones = {financial, operational, Zone::AutoApproved, data_access,
                                               Zone::AutoApproved};
  // Must follow the risk and confidence steps, because it reads their notes from details and takes
  // the final zone.
  std::string reason = reason_for(zone, action, dimension_zones, details);
  // Adds the source when the reason does not mention it yet: an approved read of 'crm' ends with
  // "(data source 'crm')", while a data-access block has already named it. A rejected declaration
  // has no such entry, so nothing is added for it.
  if (const auto it = details.find("data_access_resource");
      it != details.end() && reason.find(it->second) == std::string::npos) {
    reason += " (data source '" + it->second + "')";
  }
  return verdict(std::move(reason), action, role_address, std::move(details), zone);
}

}  // namespace quorvel::governance

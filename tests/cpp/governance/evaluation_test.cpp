/*
 * Builds envelopes with small helpers, runs one action through evaluate_against_envelope and
 * compares the returned zone, reason text and details map with fixed expectations. A reason quotes
 * the leading finding of a dimension, while findings on daily totals and transaction values show
 * up under their own details keys, so some tests read both. Limits go in as cents and context
 * amounts as whole units, so 100000 cents reads as "limit 1000". The larger tests are tables of
 * self-contained rows, and the tests share no mutable state, so they can run in any order.
 */
#include "governance/evaluation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quorvel::governance {
namespace {

using ovex::envelope::CommunicationConstraints;
using ovex::envelope::DataAccessConstraints;
using ovex::envelope::FinancialConstraints;
using ovex::envelope::GradientThresholds;
using ovex::envelope::OperationalConstraints;
using ovex::envelope::PostureLevel;
using ovex::envelope::TemporalConstraints;
using ovex::envelope::TimeWindow;
using ovex::envelope::TransactionValueConstraint;

// Each ordered comparison with NaN is false, so a bare "amount > limit" test would let it through;
// the rows using it show that it is caught explicitly.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Also used negated, where an upper-limit check on its own would see a value far below the limit.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both arguments are cents: spending(100000, 500000) gives a transaction limit of 1000 and a
// cumulative limit of 5000 in context units. The default cumulative limit of 0 means daily_total
// has no effect, so tests about daily totals must pass the second argument.
FinancialConstraints spending(std::uint64_t max_transaction_cents, std::uint64_t max_cumulative_cents = 0) {
  FinancialConstraints f;
  f.spending_allowed = true;
  f.max_transaction_cents = max_transaction_cents;
  f.max_cumulative_cents = max_cumulative_cents;
  return f;
}

// The other dimensions stay unset, which the evaluation reports as "unconstrained (null
// dimension)", so a block or hold from limits can be traced to the financial settings.
ConstraintEnvelope with_financial(FinancialConstraints f) {
  ConstraintEnvelope e;
  e.dimensions.financial = std::move(f);
  return e;
}

ConstraintEnvelope with_operational(OperationalConstraints op) {
  ConstraintEnvelope e;
  e.dimensions.operational = std::move(op);
  return e;
}

// The dimension is set even when both lists are empty. That differs from leaving it null: the
// malformed "%2e%2e" case needs a present dimension without entries in order to be blocked.
ConstraintEnvelope with_data_access(std::vector<std::string> allowed, std::vector<std::string> denied) {
  ConstraintEnvelope e;
  DataAccessConstraints da;
  da.allowed_data_sources = std::move(allowed);
  da.denied_data_sources = std::move(denied);
  e.dimensions.data_access = std::move(da);
  return e;
}

// Takes the envelope by value, so the caller's copy keeps its thresholds. The flag value sits
// between 0.0 and a hold value of 1.0; anything from 0 to 1 therefore keeps the order flag <= hold
// that the threshold check demands.
ConstraintEnvelope with_thresholds(ConstraintEnvelope e, double flag, std::optional<double> confidence = {}) {
  e.gradient_thresholds = GradientThresholds{0.0, flag, 1.0, confidence};
  return e;
}

// Fixes the role address at "D1-R1" so that the tests vary just the action, limits and context.
// The refused-action test calls the real function directly because it checks the address too.
GovernanceVerdict evaluate(std::string_view action, const ConstraintEnvelope& e, const Context& context = {},
                           const std::optional<RiskDeclaration>& risk = {},
                           std::optional<std::string_view> resource = {}) {
  return evaluate_against_envelope(action, "D1-R1", e, context, risk, resource);
}

// Returns a marker for a missing key instead of throwing, so one EXPECT_EQ can assert either a
// text or its absence, and an absent entry can't be mistaken for an empty one.
std::string detail(const GovernanceVerdict& v, const std::string& key) {
  const auto it = v.details.find(key);
  return it == v.details.end() ? "<absent>" : it->second;
}

// The fail-closed cases in one table: whatever cannot be shown to be within
// limits is held or blocked, never approved.
TEST(Evaluation, FailsClosed) {
  // The first number is the ceiling and the second the approval threshold: 1000 and 500 in context
  // units.
  FinancialConstraints doa = spending(100000);
  doa.transaction_value = TransactionValueConstraint{100000, 50000};
  // The cumulative limit must be non-zero here, because with a limit of 0 a daily total is not
  // judged, and the rows on bad daily totals would not test what they name.
  const ConstraintEnvelope financial = with_financial(spending(100000, 500000));
  const ConstraintEnvelope with_doa = with_financial(doa);
  ConstraintEnvelope bad_thresholds = with_financial(spending(100000));
  // Flag 0.9 lies above hold 0.5, so the thresholds contradict each other and no ratio can be
  // placed between them.
  bad_thresholds.gradient_thresholds = GradientThresholds{0.0, 0.9, 0.5, std::nullopt};
  ConstraintEnvelope nan_thresholds = with_financial(spending(100000));
  // A NaN flag compares false both ways, so it can't be ordered against hold. This envelope is
  // checked after the table, where the zone matters and the message is not compared.
  nan_thresholds.gradient_thresholds = GradientThresholds{0.0, kNaN, 1.0, std::nullopt};
  const ConstraintEnvelope confident = with_thresholds(financial, 0.8, 0.5);
  // Carries no dimension limits, so the posture ceiling alone decides the outcome of its rows.
  ConstraintEnvelope ceiling;
  ceiling.posture_ceiling = PostureLevel::Supervised;

  // One row of the table. Envelopes are held by value, so a row can't be affected by another one;
  // the name is printed when a check fails.
  struct Case {
    std::string name;
    std::string action;
    ConstraintEnvelope envelope;
    Context context;
    GradientZone zone;
    std::string reason;
  };
  // The rows on daily totals and transaction values end in a bare "financial: blocked" because
  // their explanation sits under a separate details key. An infinite confidence is floored to held
  // although infinity is not below 0.5: being non-finite is enough. For posture, NaN and -1 count
  // as level 0 and pass the ceiling, while 1e300 is clamped to 255 and exceeds it.
  const std::vector<Case> cases = {
      {"nan amount", "a", financial, {{"transaction_amount", kNaN}}, GradientZone::Blocked,
       "action 'a' blocked: financial: blocked (non-finite amount)"},
      {"infinite cost", "a", financial, {{"cost", kInf}}, GradientZone::Blocked,
       "action 'a' blocked: financial: blocked (non-finite amount)"},
      {"negative amount", "a", financial, {{"transaction_amount", -0.01}}, GradientZone::Blocked,
       "action 'a' blocked: financial: blocked (negative cost)"},
      {"nan daily total", "a", financial, {{"daily_total", kNaN}}, GradientZone::Blocked,
       "action 'a' blocked: financial: blocked"},
      {"negative daily total", "a", financial, {{"daily_total", -1}}, GradientZone::Blocked,
       "action 'a' blocked: financial: blocked"},
      {"infinite transaction value", "a", with_doa, {{"transaction_value", -kInf}}, GradientZone::Blocked,
       "action 'a' blocked: financial: blocked"},
      {"negative transaction value", "a", with_doa, {{"transaction_value", -5}}, GradientZone::Blocked,
       "action 'a' blocked: financial: blocked"},
      {"nan confidence floors to held", "a", confident, {{"confidence", kNaN}}, GradientZone::Held,
       "action 'a' requires human review: confidence: confidence NaN below threshold 0.5 — floored to held"},
      {"infinite confidence floors to held", "a", confident, {{"confidence", kInf}}, GradientZone::Held,
       "action 'a' requires human review: confidence: confidence inf below threshold 0.5 — floored to held"},
      {"unusable thresholds hold before any dimension", "a", bad_thresholds, {{"transaction_amount", kNaN}},
       GradientZone::Held,
       "action 'a' is undetermined: the envelope's gradient thresholds cannot be compared against "
       "(delegation constraint violation: flag (0.9) must be <= hold (0.5)) — held for human review"},
      {"nan posture counts as level 0", "a", ceiling, {{"caller_posture", kNaN}}, GradientZone::AutoApproved,
       "action 'a' is within all limits"},
      {"negative posture counts as level 0", "a", ceiling, {{"caller_posture", -1}}, GradientZone::AutoApproved,
       "action 'a' is within all limits"},
      {"huge posture saturates", "a", ceiling, {{"caller_posture", 1e300}}, GradientZone::Blocked,
       "caller posture level 255 exceeds envelope posture_ceiling 'supervised'"},
      {"refused action is not echoed", "a\nb", financial, {}, GradientZone::Blocked,
       "action refused before evaluation: contains a line-breaking or control character"},
  };
  for (const auto& c : cases) {
    const auto v = evaluate(c.action, c.envelope, c.context);
    EXPECT_EQ(v.zone, c.zone) << c.name;
    // A row that is wrongly approved fails here as well as above, which sets it apart from a mere
    // mix-up between held and blocked.
    EXPECT_FALSE(v.zone == GradientZone::AutoApproved && c.zone != GradientZone::AutoApproved) << c.name;
    // The branch is chosen by the row's name, so renaming that row would send it to the exact
    // comparison in the else branch.
    if (c.name.starts_with("unusable")) {
      // The validator's own wording is the trust protocol's; only its place is checked here.
      EXPECT_TRUE(v.reason.starts_with("action 'a' is undetermined: the envelope's gradient thresholds cannot be "
                                       "compared against ("))
          << v.reason;
      EXPECT_NE(v.reason.find("flag (0.9) must be <= hold (0.5)) — held for human review"), std::string::npos)
          << v.reason;
      // The row's amount is NaN, which is blocked under usable thresholds. Getting held with no
      // financial entry shows that the threshold check ends the evaluation before the dimensions
      // run.
      EXPECT_EQ(v.details.count("financial"), 0u) << c.name;
      EXPECT_EQ(detail(v, "check"), "gradient_thresholds");
    } else {
      EXPECT_EQ(v.reason, c.reason) << c.name;
    }
  }
  // An amount of 1 against a limit of 1000 would normally be approved, so the hold can come from
  // nothing but the NaN flag.
  const auto nan_flag = evaluate("a", nan_thresholds, {{"transaction_amount", 1}});
  EXPECT_EQ(nan_flag.zone, GradientZone::Held);
  EXPECT_EQ(detail(nan_flag, "financial"), "<absent>");

  const auto refused = evaluate("a\nb", financial);
  // A refused action is replaced by a fixed placeholder, and the reason must not contain the raw
  // text either, since its line break could split a log entry in two.
  EXPECT_EQ(refused.action, "//rejected-action");
  EXPECT_EQ(refused.reason.find("a\nb"), std::string::npos);
  EXPECT_EQ(detail(refused, "failure"), "invalid_action");
}

TEST(Evaluation, RefusedActionTexts) {
  // An envelope without limits approves whatever gets past the text check, so AutoApproved in this
  // test means that the action was accepted for evaluation.
  const ConstraintEnvelope e;
  // Pairs an action with the refusal wording expected for it, which is reused below for both the
  // reason and the details entry.
  struct Case {
    std::string action;
    std::string word;  // empty = evaluated
  };
  // The rows sit on both sides of each boundary: 640 characters pass and 641 do not; U+009F is
  // refused and U+00A0 is not. The last row ends in byte A9, which also ends the refused U+2029,
  // so a check has to look at whole UTF-8 sequences rather than single bytes.
  const std::vector<Case> cases = {
      {std::string(640, 'a'), ""},
      {std::string(641, 'a'), "exceeds maximum length"},
      {"", "empty"},
      {"a\tb", "contains a line-breaking or control character"},
      {"a\x7F", "contains a line-breaking or control character"},
      {"a\xC2\x85", "contains a line-breaking or control character"},      // U+0085
      {"a\xC2\x9F", "contains a line-breaking or control character"},      // U+009F
      {"a\xE2\x80\xA8", "contains a line-breaking or control character"},  // U+2028
      {"a\xE2\x80\xA9", "contains a line-breaking or control character"},  // U+2029
      {"a\xC2\xA0", ""},                                                  // U+00A0 is evaluated
      {"caf\xC3\xA9", ""},
  };
  for (const auto& c : cases) {
    // Uses an address other than the helper's default to show that the verdict carries the
    // caller's role address, even when the action is refused.
    const auto v = evaluate_against_envelope(c.action, "D9-R9", e, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(v.role_address, "D9-R9");
    if (c.word.empty()) {
      EXPECT_EQ(v.action, c.action);
      EXPECT_EQ(v.zone, GradientZone::AutoApproved);
    } else {
      EXPECT_EQ(v.zone, GradientZone::Blocked) << c.word;
      EXPECT_EQ(v.action, "//rejected-action");
      EXPECT_EQ(v.reason, "action refused before evaluation: " + c.word);
      // Compares the whole map, so an additional entry would fail too: a refusal leaves no
      // dimension results behind.
      EXPECT_EQ(v.details, (std::map<std::string, std::string>{{"action_rejected", c.word}, {"failure", "invalid_action"}}));
    }
  }
}

TEST(Evaluation, FinancialDimension) {
  // Same ceiling of 1000 and approval threshold of 500 as in the fail-closed test, now probed just
  // around both values.
  FinancialConstraints doa = spending(100000);
  doa.transaction_value = TransactionValueConstraint{100000, 50000};
  FinancialConstraints zero_doa = spending(100000);
  // Zero means different things in the two fields: a ceiling of 0 blocks a value of 1, whereas an
  // approval threshold of 0 switches the hold off, so a value of 0 is approved.
  zero_doa.transaction_value = TransactionValueConstraint{0, 0};
  FinancialConstraints no_spending = spending(100000);
  // With spending switched off the transaction value is still compared with its own ceiling, so
  // 2000 against 1000 is blocked by that check. An empty context gives neither check a number to
  // judge and is approved.
  no_spending.spending_allowed = false;
  no_spending.transaction_value = TransactionValueConstraint{100000, 0};

  // One row of the table; the action is "a" throughout, which is why the expected reasons can
  // spell it out.
  struct Case {
    std::string name;
    ConstraintEnvelope envelope;
    Context context;
    GradientZone zone;
    std::string reason;
  };
  // The amount is divided by the limit: 900 / 1000 = 0.9 is flagged, exactly 1.0 is still just
  // flagged, and 1000.5 is blocked. Shown percentages round halves to even, so 62.5 becomes 62 and
  // 87.5 becomes 88. When the transaction is flagged and the daily total is blocked, the zone is
  // the stricter one while the reason still quotes the transaction. With a flag threshold of 0.0 a
  // ratio of zero already flags, and negative zero prints as "-0" for the amount but "0%" for the
  // ratio.
  const std::vector<Case> cases = {
      {"flagged at 90%", with_financial(spending(100000)), {{"transaction_amount", 900}}, GradientZone::Flagged,
       "action 'a' is near a boundary: financial: flagged (transaction 900 is 90% of limit 1000)"},
      {"at the limit is flagged, not blocked", with_financial(spending(100000)), {{"transaction_amount", 1000}},
       GradientZone::Flagged, "action 'a' is near a boundary: financial: flagged (transaction 1000 is 100% of limit 1000)"},
      {"over the limit", with_financial(spending(100000)), {{"cost", 1000.5}}, GradientZone::Blocked,
       "action 'a' blocked: financial: blocked (transaction 1000.5 exceeds limit 1000)"},
      {"within limits", with_financial(spending(100000)), {{"transaction_amount", 10}}, GradientZone::AutoApproved,
       "action 'a' is within all limits"},
      {"percent ties to even", with_thresholds(with_financial(spending(100000)), 0.5), {{"transaction_amount", 625}},
       GradientZone::Flagged, "action 'a' is near a boundary: financial: flagged (transaction 625 is 62% of limit 1000)"},
      {"percent ties to even upward", with_financial(spending(100000)), {{"transaction_amount", 875}},
       GradientZone::Flagged, "action 'a' is near a boundary: financial: flagged (transaction 875 is 88% of limit 1000)"},
      {"spending not allowed", with_financial(no_spending), {{"cost", 0}}, GradientZone::Blocked,
       "action 'a' blocked: financial: blocked (spending not allowed)"},
      {"spending not allowed still runs delegation", with_financial(no_spending), {{"transaction_value", 2000}},
       GradientZone::Blocked, "action 'a' blocked: financial: blocked"},
      {"zero limit with 0", with_financial(spending(0)), {{"transaction_amount", 0}}, GradientZone::AutoApproved,
       "action 'a' is within all limits"},
      {"zero limit with 0.01", with_financial(spending(0)), {{"transaction_amount", 0.01}}, GradientZone::Blocked,
       "action 'a' blocked: financial: blocked (zero limit)"},
      {"zero cumulative limit records nothing", with_financial(spending(100000, 0)), {{"daily_total", 1e12}},
       GradientZone::AutoApproved, "action 'a' is within all limits"},
      {"flagged transaction, blocked daily", with_financial(spending(100000, 100000)),
       {{"transaction_amount", 900}, {"daily_total", 5000}}, GradientZone::Blocked,
       "action 'a' blocked: financial: flagged (transaction 900 is 90% of limit 1000)"},
      {"flagged daily", with_financial(spending(100000, 100000)), {{"daily_total", 950}}, GradientZone::Flagged,
       "action 'a' is near a boundary: financial"},
      {"approval threshold reached", with_financial(doa), {{"transaction_value", 500}}, GradientZone::Held,
       "action 'a' requires human review: financial"},
      {"below approval threshold", with_financial(doa), {{"transaction_value", 499.99}}, GradientZone::AutoApproved,
       "action 'a' is within all limits"},
      {"over the DoA ceiling", with_financial(doa), {{"transaction_value", 1000.01}}, GradientZone::Blocked,
       "action 'a' blocked: financial: blocked"},
      {"zero DoA ceiling", with_financial(zero_doa), {{"transaction_value", 1}}, GradientZone::Blocked,
       "action 'a' blocked: financial: blocked"},
      {"approval threshold 0 never holds", with_financial(zero_doa), {{"transaction_value", 0}},
       GradientZone::AutoApproved, "action 'a' is within all limits"},
      {"flag threshold from the envelope", with_thresholds(with_financial(spending(100000)), 0.5),
       {{"transaction_amount", 500}}, GradientZone::Flagged,
       "action 'a' is near a boundary: financial: flagged (transaction 500 is 50% of limit 1000)"},
      {"a negative zero ratio shows 0%", with_thresholds(with_financial(spending(100000)), 0.0),
       {{"transaction_amount", -0.0}}, GradientZone::Flagged,
       "action 'a' is near a boundary: financial: flagged (transaction -0 is 0% of limit 1000)"},
      {"empty context reads nothing", with_financial(no_spending), {}, GradientZone::AutoApproved,
       "action 'a' is within all limits"},
  };
  for (const auto& c : cases) {
    const auto v = evaluate("a", c.envelope, c.context);
    EXPECT_EQ(v.zone, c.zone) << c.name;
    EXPECT_EQ(v.reason, c.reason) << c.name;
  }
  // The approval threshold is inclusive: 500 is held, whereas 499.99 in the table is approved. The
  // numbers are read from the details because the reason says no more than "financial".
  EXPECT_EQ(detail(evaluate("a", with_financial(doa), {{"transaction_value", 500}}), "financial_transaction_value"),
            "held (transaction value 500 meets/exceeds DoA approval threshold 500)");
  EXPECT_EQ(detail(evaluate("a", with_financial(doa), {{"transaction_value", 10}}), "financial_transaction_value"),
            "within_doa_limits");
  EXPECT_EQ(detail(evaluate("a", with_financial(doa), {{"transaction_value", 1000.01}}), "financial_transaction_value"),
            "blocked (transaction value 1000.01 exceeds DoA ceiling 1000)");
  // 950 / 1000 = 95%, kept under its own key so that it does not overwrite the transaction
  // finding.
  EXPECT_EQ(detail(evaluate("a", with_financial(spending(100000, 100000)), {{"daily_total", 950}}), "financial_daily"),
            "flagged (daily 950 is 95% of limit 1000)");
  // A zero amount against a zero limit has no ratio to report, so no entry is written instead of
  // dividing by zero.
  EXPECT_EQ(detail(evaluate("a", with_financial(spending(0)), {{"transaction_amount", 0}}), "financial"), "<absent>");
  // A large limit is written positionally.
  EXPECT_EQ(evaluate("a", with_financial(spending(10'000'000'000'000'000'000ull)), {{"transaction_amount", 1e30}}).reason,
            "action 'a' blocked: financial: blocked (transaction 1000000000000000000000000000000 exceeds limit "
            "100000000000000000)");
}

TEST(Evaluation, NeverDelegatedAndPosture) {
  const ConstraintEnvelope none;
  // The envelope sets no limits at all, so the hold depends on the action's name alone.
  const auto held = evaluate("posture_upgrade", none);
  EXPECT_EQ(held.zone, GradientZone::Held);
  EXPECT_EQ(held.reason, "action 'posture_upgrade' requires human review (never-delegated)");
  EXPECT_EQ(detail(held, "check"), "never_delegated");
  // No dimension entry exists because the never-delegated check returns before the dimensions are
  // evaluated.
  EXPECT_EQ(detail(held, "financial"), "<absent>");
  // The name is matched exactly, including case; a differently cased spelling is treated as an
  // ordinary action.
  EXPECT_EQ(evaluate("Posture_Upgrade", none).zone, GradientZone::AutoApproved);
  // Walks the list itself, so an action added to it later is covered without changing this test.
  for (const auto action : NEVER_DELEGATED_ACTIONS) EXPECT_EQ(evaluate(action, none).zone, GradientZone::Held);

  // The early hold would otherwise hide that the declared source is denied. The verdict stays
  // held, but the advisory tells the human reviewer about the denial; "Secret/" matches "secret"
  // regardless of case and trailing slash.
  const auto advisory = evaluate("ksp_create", with_data_access({}, {"Secret/"}), {}, {}, "secret");
  EXPECT_EQ(advisory.zone, GradientZone::Held);
  EXPECT_EQ(advisory.reason, "action 'ksp_create' requires human review (never-delegated)");
  EXPECT_EQ(detail(advisory, "data_access_advisory"),
            "declared data source 'secret' would be DENIED by the data-access dimension (DeniedByDenyList) — do not "
            "approve on the assumption it is permitted");
  // A malformed resource is reported even though this envelope has no data-access dimension, and
  // it gets a separate key from the advisory.
  EXPECT_EQ(detail(evaluate("ksp_create", none, {}, {}, "a//b"), "data_access_resource_rejected"),
            "contains a doubled path separator");

  ConstraintEnvelope ceiling;
  ceiling.posture_ceiling = PostureLevel::Supervised;
  // The fraction is dropped, not rounded: rounding 2.9 would give 3, which the next case shows to
  // be over the ceiling.
  EXPECT_EQ(evaluate("a", ceiling, {{"caller_posture", 2.9}}).zone, GradientZone::AutoApproved);
  const auto over = evaluate("a", ceiling, {{"caller_posture", 3.0}});
  EXPECT_EQ(over.zone, GradientZone::Blocked);
  EXPECT_EQ(over.reason, "caller posture level 3 exceeds envelope posture_ceiling 'supervised'");
  EXPECT_EQ(detail(over, "posture"), "caller posture 3 exceeds ceiling supervised");
  EXPECT_EQ(evaluate("a", none, {{"caller_posture", 5}}).zone, GradientZone::AutoApproved);  // no ceiling
}

TEST(Evaluation, OperationalTemporalCommunication) {
  OperationalConstraints op;
  // "Deploy" appears in both the allowed and the denied list, so this envelope also settles which
  // list wins.
  op.allowed_operations = {"Deploy", "read"};
  // The stray spaces, the slash and the capital letter are deliberate: the denied entry must still
  // match the plain action "deploy".
  op.denied_operations = {" Deploy/ "};
  op.require_approval_for = {"WRITE"};
  const auto e = with_operational(op);
  EXPECT_EQ(evaluate("deploy", e).reason,
            "action 'deploy' blocked: operational: blocked (action 'deploy' in denied_operations)");
  // "write" is missing from allowed_operations as well, so this reason shows that the approval
  // list is consulted before the allow list. The match ignores case.
  EXPECT_EQ(evaluate("write", e).reason,
            "action 'write' requires human review: operational: held (action 'write' requires approval)");
  EXPECT_EQ(evaluate("read", e).zone, GradientZone::AutoApproved);
  // The allow list, unlike the other two, compares exactly: "read" does not cover "Read". Loose
  // matching is thus applied where it restricts and exact matching where it permits.
  EXPECT_EQ(evaluate("Read", e).reason,
            "action 'Read' requires human review: operational: held (action 'Read' not in allowed_operations — "
            "unknown action)");
  // Without a denied entry in the way, the same exact comparison leaves "deploy" unlisted, and an
  // unlisted action is held rather than blocked.
  OperationalConstraints only_allowed;
  only_allowed.allowed_operations = {"Deploy"};
  EXPECT_EQ(evaluate("deploy", with_operational(only_allowed)).zone, GradientZone::Held);

  ConstraintEnvelope temporal;
  temporal.dimensions.temporal = TemporalConstraints{};
  // Two default windows are enough, since the evaluation reports how many blackout periods there
  // are and the zone below stays approved.
  temporal.dimensions.temporal->blackout_periods = {TimeWindow{}, TimeWindow{}};
  // A dimension that is present but empty reads "within_limits", which must stay distinguishable
  // from the null financial dimension checked below.
  temporal.dimensions.communication = CommunicationConstraints{};
  const auto v = evaluate("a", temporal);
  EXPECT_EQ(detail(v, "temporal"), "2 blackout period(s) defined");
  EXPECT_EQ(detail(v, "communication"), "within_limits");
  EXPECT_EQ(detail(v, "financial"), "unconstrained (null dimension)");
  EXPECT_EQ(v.zone, GradientZone::AutoApproved);
}

TEST(Evaluation, DataAccessAndResourceSuffix) {
  const ConstraintEnvelope none;
  // No data-access limits exist here, yet the declared source is still named in the reason, so an
  // approval records what it was given for.
  const auto unconstrained = evaluate("a", none, {}, {}, "reports");
  EXPECT_EQ(unconstrained.zone, GradientZone::AutoApproved);
  EXPECT_EQ(unconstrained.reason, "action 'a' is within all limits (data source 'reports')");
  EXPECT_EQ(detail(unconstrained, "data_access"), "unconstrained (null dimension)");

  // An allow list can't be satisfied by saying nothing: with no declared source the action is
  // blocked. Two entries are listed so that the count in the reason can be checked.
  const auto absent = evaluate("a", with_data_access({"x", "y"}, {}));
  EXPECT_EQ(absent.zone, GradientZone::Blocked);
  EXPECT_EQ(absent.reason,
            "action 'a' blocked: data_access: blocked (no data source declared; allowed_data_sources restricts to 2 "
            "source(s) — fail-closed)");
  EXPECT_EQ(detail(absent, "data_access_resource_absent"), "true");

  // Denied entries match loosely, so "Reports/" catches "reports".
  const auto denied = evaluate("a", with_data_access({}, {"Reports/"}), {}, {}, "reports");
  EXPECT_EQ(denied.reason, "action 'a' blocked: data_access: blocked (data source 'reports' in denied_data_sources)");
  // The same capital letter works the other way in the allow list, where the comparison is exact
  // and "Reports" does not admit "reports".
  const auto not_listed = evaluate("a", with_data_access({"Reports"}, {}), {}, {}, "reports");
  EXPECT_EQ(not_listed.reason,
            "action 'a' blocked: data_access: blocked (data source 'reports' not in allowed_data_sources)");
  // Both lists are empty, so the block comes purely from the form of the name. A percent-escape is
  // refused rather than decoded.
  const auto malformed = evaluate("a", with_data_access({}, {}), {}, {}, "%2e%2e");
  EXPECT_EQ(malformed.reason,
            "action 'a' blocked: data_access: blocked (declared data source rejected: contains a percent-escape — "
            "fail-closed)");
  // The rejected name is left out of the details, so later readers of the verdict don't pick it up
  // as a valid source.
  EXPECT_EQ(detail(malformed, "data_access_resource"), "<absent>");
  const auto allowed = evaluate("a", with_data_access({"reports"}, {}), {}, {}, "reports");
  EXPECT_EQ(allowed.zone, GradientZone::AutoApproved);
  EXPECT_EQ(detail(allowed, "data_access"), "within_limits (data source 'reports')");
  EXPECT_EQ(allowed.reason, "action 'a' is within all limits (data source 'reports')");
  // The source already named in the reason is not repeated.
  const auto flagged = evaluate("reports", with_financial(spending(100000)), {{"cost", 900}}, {}, "reports");
  // The action itself is called 'reports', so the quoted name is already in the sentence and the
  // data-source suffix is left off.
  EXPECT_EQ(flagged.reason,
            "action 'reports' is near a boundary: financial: flagged (transaction 900 is 90% of limit 1000)");
}

TEST(Evaluation, RiskAndConfidenceFloors) {
  const ConstraintEnvelope none;
  RiskDeclaration risk;
  // Two critical factors and one elevated one: the floor follows the strongest, and the weaker
  // factor must not be named as a cause of it.
  risk.factors = {{RiskFactor::Sensitivity, RiskLevel::Critical}, {RiskFactor::Novelty, RiskLevel::Critical},
                  {RiskFactor::Reversibility, RiskLevel::Elevated}};
  EXPECT_EQ(intrinsic_risk_floor(risk), GradientZone::Blocked);
  // An empty declaration imposes no floor.
  EXPECT_EQ(intrinsic_risk_floor(RiskDeclaration{}), GradientZone::AutoApproved);
  // The factors come out in a fixed order, novelty first, although sensitivity was declared first,
  // so the text does not depend on the caller's order. Reversibility is left out because elevated
  // alone does not reach the blocked floor.
  EXPECT_EQ(describe_risk_escalation(risk, GradientZone::Blocked), "novelty=critical, sensitivity=critical");

  // Nothing in the envelope restricts the action, so the declared risk is the sole cause of the
  // block.
  const auto blocked = evaluate("a", none, {}, risk);
  EXPECT_EQ(blocked.zone, GradientZone::Blocked);
  EXPECT_EQ(blocked.reason,
            "action 'a' blocked: risk_factors: escalated to blocked by intrinsic risk: novelty=critical, "
            "sensitivity=critical");

  // A severe factor gives a floor of held, while a cost of 2000 against 1000 is already blocked.
  // The floor can raise a zone but never lowers it, and the details record that it changed
  // nothing.
  const auto no_escalation = evaluate("a", with_financial(spending(100000)), {{"cost", 2000}},
                                      RiskDeclaration{{{RiskFactor::Novelty, RiskLevel::Severe}}});
  EXPECT_EQ(no_escalation.zone, GradientZone::Blocked);
  EXPECT_EQ(detail(no_escalation, "risk_factors"), "intrinsic-risk floor held <= limit-proximity zone blocked (no escalation)");
  EXPECT_EQ(evaluate("a", none, {}, RiskDeclaration{}).details.count("risk_factors"), 0u);

  const auto confident = with_thresholds(with_financial(spending(100000)), 0.8, 0.7);
  // The confidence threshold is inclusive: a value equal to it passes.
  EXPECT_EQ(detail(evaluate("a", confident, {{"confidence", 0.7}}), "confidence"), "confidence 0.7 meets threshold 0.7");
  EXPECT_EQ(evaluate("a", confident, {{"confidence", 0.7}}).zone, GradientZone::AutoApproved);
  // Both rules apply at once. The confidence floor of held must not soften the blocked zone, yet
  // its finding is still appended to the reason after a semicolon.
  const auto still_blocked = evaluate("a", confident, {{"confidence", 0.1}, {"cost", 5000}});
  EXPECT_EQ(still_blocked.zone, GradientZone::Blocked);
  EXPECT_EQ(still_blocked.reason,
            "action 'a' blocked: financial: blocked (transaction 5000 exceeds limit 1000); confidence: confidence 0.1 "
            "below threshold 0.7 — floored to held");
}

TEST(Evaluation, NonFiniteContextEntry) {
  EXPECT_EQ(first_non_finite_context_entry({}), std::nullopt);
  EXPECT_EQ(first_non_finite_context_entry({{"a", 1}, {"b", 2}}), std::nullopt);
  // "b" is returned although "z" stands earlier in the list, so "first" means key order and the
  // result does not depend on how the context was written down. "a" comes before both but is
  // finite.
  const auto found = first_non_finite_context_entry({{"z", kNaN}, {"b", -kInf}, {"a", 1}});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, "b");
  // Negative infinity equals itself, so it can be compared directly; a NaN result would fail an
  // equality check.
  EXPECT_EQ(found->second, -kInf);
  EXPECT_EQ(zone_text(GradientZone::AutoApproved), "auto_approved");
  // Flagged is a warning that still lets the action proceed; held does not, because it waits for a
  // human.
  EXPECT_TRUE(zone_allows(GradientZone::Flagged));
  EXPECT_FALSE(zone_allows(GradientZone::Held));
}

}  // namespace
}  // namespace quorvel::governance

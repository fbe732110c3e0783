/*
 * Checks the rules by which constraint envelopes are combined and compared, so that a combined
 * envelope does not grant more than its sources. Small builders make envelopes that differ just in
 * the dimensions under test; these go through pairwise composition, the folding of a role chain
 * with an optional task, and the parent-to-child tightening check. Much of it turns on what an
 * empty list, a zero or a missing dimension means, since that differs from field to field. Later
 * tests cover health findings, summaries and posture defaults. A seeded property test ties
 * composition to the tightening check by running both on random envelopes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/hash.hpp"
#include "governance/envelope/composition.hpp"
#include "governance/envelope/envelope_health.hpp"
#include "governance/envelope/tightening.hpp"

namespace quorvel::governance {
namespace {

using namespace ovex::envelope;

// Id and subject are the same for each envelope built here, so a difference in a result comes from
// the dimensions or from what a test sets afterwards.
ConstraintEnvelope with(Dimensions d) {
  ConstraintEnvelope e;
  e.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
  e.subject.id = "a1";
  e.dimensions = std::move(d);
  return e;
}

ConstraintEnvelope ops(std::vector<std::string> allowed, std::vector<std::string> denied = {}) {
  Dimensions d;
  d.operational = OperationalConstraints{std::move(allowed), std::move(denied), {}, std::nullopt, {}};
  return with(d);
}

// The cumulative limit follows the transaction limit at ten times its value, so raising max_tx
// raises both. A test that expects a single finding relies on the transaction limit being looked
// at first.
FinancialConstraints money(std::uint64_t max_tx, std::uint64_t threshold = 0, std::vector<std::string> currencies = {}) {
  return FinancialConstraints{max_tx, max_tx * 10, std::nullopt, threshold, std::move(currencies), true, std::nullopt};
}

// A success turns into "<ok>", so a composition that unexpectedly works fails the text comparison
// instead of reading an error that is not there.
std::string error_of(const Result<Dimensions, EnvelopeError>& r) { return r ? "<ok>" : r.error().message(); }

// The address is dereferenced without a check, so callers must pass text that parses.
RoleEnvelope role(const ConstraintEnvelope& e, std::uint64_t version, std::string_view address = "D1-R1") {
  RoleEnvelope r;
  r.role_address = *Address::parse(address);
  r.set_by = *Address::parse("R1");
  r.envelope = e;
  r.version = version;
  return r;
}

// A constant time lets tests compare computed_at and expiry for equality.
UtcDateTime fixed_clock() { return *UtcDateTime::from_civil(2024, 5, 1, 12); }

// --- composition ------------------------------------------------------------------

TEST(ComposeDimensions, OperationalListsAndTheirRefusals) {
  // Two non-empty allow-lists are intersected, and "write" is the one name in both.
  auto both = compose_dimensions(ops({"read", "write"}), ops({"write", "delete"}));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->operational->allowed_operations, (std::vector<std::string>{"write"}));
  // With no shared name the result is an error and not an empty list, because an empty allow-list
  // reads as no restriction.
  EXPECT_EQ(error_of(compose_dimensions(ops({"read"}), ops({"write"}))),
            "monotonic tightening violation: operational allow-lists are disjoint: [\"read\"] vs [\"write\"]. Their "
            "intersection is empty, which `evaluate_operational` reads as 'all allowed' and would widen both "
            "parents; refusing rather than emitting an unrestricted envelope");
  // The empty allow-list on the second side does not narrow the first, so {write, read} survives
  // the intersection. The denied union {write} is then taken out, which leaves {read}.
  auto kept = compose_dimensions(ops({"write", "read"}), ops({}, {"write"}));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->operational->allowed_operations, (std::vector<std::string>{"read"}));
  // Here the intersection step succeeds and it is the denials that use up the list, so this
  // refusal has its own text. The denied names are printed as read, write although they were given
  // the other way round.
  EXPECT_EQ(error_of(compose_dimensions(ops({"read", "write"}), ops({}, {"write", "read"}))),
            "monotonic tightening violation: the operational deny-override filter emptied the composed allow-list: "
            "[\"read\", \"write\"] composed with [] leaves nothing once the denied union [\"read\", \"write\"] is "
            "removed. An empty `allowed_operations` is read as 'all allowed' by `evaluate_operational` and would "
            "widen both parents; refusing rather than emitting an unrestricted envelope");
  // Both parents already allow everything by list, so an empty result widens neither and is
  // accepted. The refusals above concern lists that became empty, not lists that started so.
  auto open = compose_dimensions(ops({}), ops({}, {"drop"}));
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->operational->allowed_operations.empty());
  // A dimension only one side has is copied as it is, overlaps included.
  auto copied = compose_dimensions(ops({"a", "a"}, {"a"}), with({}));
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->operational->allowed_operations, (std::vector<std::string>{"a", "a"}));
  // When neither side has a dimension, it stays absent and is not filled with an empty one.
  EXPECT_EQ(*compose_dimensions(with({}), with({})), Dimensions{});
}

TEST(ComposeDimensions, FinancialTemporalAndDataAccessFields) {
  Dimensions a, b;
  // The zeros are deliberate: the same number means different things in the two fields, as the
  // checks on the result show.
  a.financial = money(0, 0);
  a.financial->cumulative_period = "Monthly";
  b.financial = money(10000, 5000);
  b.financial->cumulative_period = "daily";
  a.temporal = TemporalConstraints{std::nullopt, 100u, {RateLimit{"a", 10, 60}}, {}, {}, {}, {}};
  b.temporal = TemporalConstraints{std::nullopt, 50u, {RateLimit{"a", 5, 1}, RateLimit{"b", 1, 1}}, {}, {}, {}, {}};
  a.data_access = DataAccessConstraints{{DataClassification::Secret, DataClassification::Public},
                                        PiiHandling::Encrypted, {}, {"z"}, 30u};
  b.data_access = DataAccessConstraints{{DataClassification::Public, DataClassification::Secret},
                                        PiiHandling::Anonymized, {}, {"y", "z"}, std::nullopt};
  auto r = compose_dimensions(with(a), with(b));
  ASSERT_TRUE(r) << r.error().message();
  // A zero transaction limit is a real limit that blocks spending, so min(0, 10000) gives 0.
  EXPECT_EQ(r->financial->max_transaction_cents, 0u);
  // A zero approval threshold counts as not set, so the other side's 5000 is taken rather than the
  // smaller number. When both are set the lower wins, as with 3000 against 5000 in the loop below.
  EXPECT_EQ(r->financial->approval_threshold_cents, 5000u);
  // The shorter period wins whatever its case, here daily over "Monthly".
  EXPECT_EQ(r->financial->cumulative_period, "daily");
  EXPECT_EQ(r->temporal->max_duration_seconds, 50u);
  EXPECT_EQ(r->temporal->rate_limits, (std::vector<RateLimit>{{"a", 5, 1}, {"b", 1, 1}}));
  // Classifications present on both sides survive and come out as Public, Secret, even though the
  // first side lists them in the opposite order.
  EXPECT_EQ(r->data_access->data_classifications,
            (std::vector<DataClassification>{DataClassification::Public, DataClassification::Secret}));
  EXPECT_EQ(r->data_access->pii_handling, PiiHandling::Anonymized);
  // Denied sources are united without duplicates: {z} and {y, z} give {y, z}.
  EXPECT_EQ(r->data_access->denied_data_sources, (std::vector<std::string>{"y", "z"}));
  // A missing retention limit does not loosen a present one, so 30 against none stays 30.
  EXPECT_EQ(r->data_access->max_data_retention_days, 30u);

  struct Period {
    std::string first, second, result;
  };
  // An unknown period such as "quarterly" yields to a known one. When two spellings name the same
  // period, the first side's spelling is kept.
  for (const Period& p : std::vector<Period>{{"quarterly", "monthly", "monthly"}, {"weekly", "Weekly", "weekly"}}) {
    Dimensions x, y;
    x.financial = money(1, 3000);
    x.financial->cumulative_period = p.first;
    y.financial = money(1, 5000);
    y.financial->cumulative_period = p.second;
    auto c = compose_dimensions(with(x), with(y));
    EXPECT_EQ(c->financial->cumulative_period, p.result);
    EXPECT_EQ(c->financial->approval_threshold_cents, 3000u);
  }
  // A second entry with an equal count keeps the first's, window and all.
  b.temporal->rate_limits = {RateLimit{"a", 10, 1}};
  EXPECT_EQ(compose_dimensions(with(a), with(b))->temporal->rate_limits, (std::vector<RateLimit>{{"a", 10, 60}}));
}

TEST(ComposeDimensions, DisjointCurrenciesChannelsAndRecipientsAreRefused) {
  Dimensions a, b;
  a.financial = money(100, 0, {"USD"});
  b.financial = money(100, 0, {"EUR"});
  EXPECT_EQ(error_of(compose_dimensions(with(a), with(b))),
            "monotonic tightening violation: financial allow-lists (allowed_currencies) are disjoint: [\"USD\"] vs "
            "[\"EUR\"]. Their intersection is empty, which would be read as 'no restriction' and widen both "
            "parents; refusing rather than emitting an unrestricted envelope");
  Dimensions c, d;
  // The channels overlap on purpose, so the recipients are the sole conflict and the message has
  // to name that list.
  c.communication = CommunicationConstraints{{"email"}, {}, {"ops"}, {}, false, std::nullopt, {}};
  d.communication = CommunicationConstraints{{"email"}, {}, {"dev"}, {}, false, std::nullopt, {}};
  EXPECT_NE(error_of(compose_dimensions(with(c), with(d))).find("communication allow-lists (allowed_recipients)"),
            std::string::npos);
  // The operational refusal comes first; data access is reached only when operations compose.
  Dimensions e;
  e.operational = ops({"a"}).dimensions.operational;
  e.data_access = DataAccessConstraints{{}, PiiHandling::Forbidden, {"s1"}, {}, std::nullopt};
  // The copy is changed in two dimensions, which gives composition two reasons to refuse. Only the
  // first is reported.
  Dimensions f = e;
  f.operational = ops({"b"}).dimensions.operational;
  f.data_access->allowed_data_sources = {"s2"};
  EXPECT_NE(error_of(compose_dimensions(with(e), with(f))).find("operational allow-lists"), std::string::npos);
  // Making the operations equal again removes the earlier conflict, so the disjoint sources come
  // to light.
  f.operational = e.operational;
  EXPECT_NE(error_of(compose_dimensions(with(e), with(f))).find("data_access allow-lists are disjoint: [\"s1\"]"),
            std::string::npos);
}

// --- effective envelope ----------------------------------------------------------

TEST(EffectiveEnvelope, EmptyChainSingleRoleAndTask) {
  TaskEnvelope task;
  task.task_id = "t";
  // A task is supplied, yet the call still fails: a task envelope can only narrow a role's and
  // cannot stand in for an empty chain.
  auto empty = compute_effective_envelope({}, task, fixed_clock);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(),
            "missing ancestor envelope: empty envelope chain — cannot compute effective envelope");

  Dimensions d;
  d.financial = money(100);
  ConstraintEnvelope e = with(d);
  e.gradient_thresholds = GradientThresholds{0.1, 0.5, 0.9, std::nullopt};
  e.posture_ceiling = PostureLevel::Delegated;
  const std::vector<RoleEnvelope> one{role(e, 7)};
  // With one role and no task there is nothing to fold, so dimensions and thresholds come through
  // unchanged while version, issuer and context are written anew.
  auto snap = compute_effective_envelope(one, std::nullopt, fixed_clock);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->envelope.version, "effective-7");
  EXPECT_EQ(snap->envelope.dimensions, d);
  EXPECT_EQ(snap->envelope.gradient_thresholds, e.gradient_thresholds);
  EXPECT_FALSE(snap->envelope.expires_at);
  EXPECT_EQ(snap->envelope.issuer, "virn-governance");
  EXPECT_EQ(snap->envelope.context, "computed effective envelope");
  EXPECT_EQ(snap->envelope.subject.id, "a1");
  EXPECT_EQ(snap->computed_at, fixed_clock());
  EXPECT_EQ(snap->chain, (std::vector<Address>{*Address::parse("D1-R1")}));
  // The hash covers the version as eight bytes, lowest first, so 7 becomes 07 followed by seven
  // zero bytes. The explicit length is needed because a string built from the literal alone would
  // stop at the first zero byte.
  EXPECT_EQ(snap->version_hash, common::sha256(std::string("\x07\0\0\0\0\0\0\0", 8)));
  // Two computations over the same chain get different envelope ids, so an id marks one
  // computation. The version hash is what identifies the chain's state.
  EXPECT_NE(compute_effective_envelope(one, std::nullopt)->envelope.envelope_id, snap->envelope.envelope_id);

  Dimensions wider;
  // 500 against the role's 100 is a widening. The task is refused outright; its limit is not cut
  // down to the role's.
  wider.financial = money(500);
  task.envelope = with(wider);
  task.expires_at = fixed_clock();
  auto widened = compute_effective_envelope(one, task, fixed_clock);
  ASSERT_FALSE(widened);
  EXPECT_EQ(widened.error().message(),
            "monotonic tightening violation: task envelope widens role envelope: financial widening: "
            "max_transaction_cents: child 500 > parent 100");
  task.envelope = with({});  // lacks the dimension: passes, the role's stays in force
  auto narrowed = compute_effective_envelope(one, task, fixed_clock);
  ASSERT_TRUE(narrowed);
  EXPECT_EQ(narrowed->envelope.dimensions, d);
  // The expiry comes from the task. The same role computed without a task had none.
  EXPECT_EQ(narrowed->envelope.expires_at, fixed_clock());
}

TEST(EffectiveEnvelope, ThresholdAndCeilingFolds) {
  ConstraintEnvelope a = with({}), b = with({});
  // The two sides differ so that each field shows its own direction. The first three thresholds
  // take the lower value: 0.5 and 0.4 give 0.4, 0.9 and 0.7 give 0.7. The confidence threshold
  // takes the higher, so 0.6 and 0.8 give 0.8. The NaN loses to the real 0.2; if it came through,
  // the comparison would fail, since NaN equals nothing.
  a.gradient_thresholds = GradientThresholds{0.2, 0.5, 0.9, 0.6};
  b.gradient_thresholds = GradientThresholds{NAN, 0.4, 0.7, 0.8};
  a.posture_ceiling = PostureLevel::Supervised;
  b.posture_ceiling = PostureLevel::Delegated;
  b.subject.id = "last";
  const std::vector<RoleEnvelope> chain{role(a, 1), role(b, 2, "D1-R1-R2")};
  auto snap = compute_effective_envelope(chain, std::nullopt, fixed_clock);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->envelope.gradient_thresholds, (GradientThresholds{0.2, 0.4, 0.7, 0.8}));
  // The lower ceiling wins even though it belongs to the first role, whereas the subject is taken
  // from the last.
  EXPECT_EQ(snap->envelope.posture_ceiling, PostureLevel::Supervised);
  EXPECT_EQ(snap->envelope.subject.id, "last");
  EXPECT_EQ(snap->envelope.version, "effective-2");
  // The same two roles in the other order must hash differently, so the hash depends on position
  // and not just on the set of versions.
  const std::vector<RoleEnvelope> reversed{chain[1], chain[0]};
  EXPECT_NE(chain_version_hash(reversed), chain_version_hash(chain));
}

// --- tightening ------------------------------------------------------------------

std::string finding(const ConstraintEnvelope& parent, const ConstraintEnvelope& child) {
  // An empty text stands for no finding, which lets passing and failing cases share one kind of
  // comparison.
  auto f = check_monotonic_tightening(parent, child);
  return f ? f->display() : "";
}

TEST(MonotonicTightening, FirstViolationInFieldOrder) {
  Dimensions p, c;
  // EUR is in both lists and passes, so the message names GBP, the first child currency that the
  // parent lacks.
  p.financial = money(100, 5000, {"USD", "EUR"});
  c.financial = money(100, 5000, {"EUR", "GBP"});
  EXPECT_EQ(finding(with(p), with(c)),
            "financial widening: allowed_currencies: child currency 'GBP' not in parent's allowed set");
  // An empty child list means every currency, which is wider than the parent's two. It needs its
  // own check, as there is no single child entry to point at.
  c.financial->allowed_currencies = {};
  EXPECT_EQ(finding(with(p), with(c)),
            "financial widening: child has empty allowed_currencies (all allowed) where parent restricts");
  // The child now breaks several rules at once: the limit of 101, the zero threshold and the
  // foreign operation "x". Only the earliest in field order is returned, and the next steps mend
  // one field at a time to uncover the later ones.
  c.financial = money(101, 0, {"USD"});
  c.operational = ops({"x"}).dimensions.operational;
  p.operational = ops({"y"}).dimensions.operational;
  EXPECT_EQ(finding(with(p), with(c)), "financial widening: max_transaction_cents: child 101 > parent 100");
  c.financial = p.financial;
  // Zero switches the approval threshold off, so although it is the smaller number it counts as
  // looser than 5000.
  c.financial->approval_threshold_cents = 0;
  EXPECT_EQ(finding(with(p), with(c)),
            "financial widening: approval_threshold_cents: child 0 relaxes parent 5000 (child requires fewer human "
            "approvals)");
  // The financial part is now equal to the parent's, so the operational conflict set up earlier is
  // finally reached.
  c.financial = p.financial;
  EXPECT_EQ(finding(with(p), with(c)), "operational widening: child allowed_operation 'x' not in parent's allowed set");
  EXPECT_EQ(finding(with(p), with(p)), "");
  // A child that lacks a dimension passes, since the parent's own limits stay in force there.
  EXPECT_EQ(finding(with(p), with({})), "");

  Dimensions tp, tc;
  tp.temporal = TemporalConstraints{std::nullopt, std::nullopt, {RateLimit{"send", 10, 60}}, {}, {}, {}, {}};
  // The count is the same but the window is half as long, so the child could send 20 in 60 seconds
  // where the parent allows 10.
  tc.temporal = TemporalConstraints{std::nullopt, std::nullopt, {RateLimit{"send", 10, 30}}, {}, {}, {}, {}};
  EXPECT_EQ(finding(with(tp), with(tc)),
            "temporal widening: rate_limits: child limit for operation 'send' relaxes parent (child max_count 10 / "
            "window 30s vs parent max_count 10 / window 60s)");
  tc.temporal->rate_limits = {RateLimit{"send", 5, 60}};
  EXPECT_EQ(finding(with(tp), with(tc)), "");
  // These settings go on the parent alone. The window of 0.0004 seconds is 0.4 milliseconds and
  // rounds to zero, which makes the breaker malformed. A malformed parent is ranked as the
  // tightest possible, so a child without a breaker is a widening and not a pass.
  tp.temporal->circuit_failure_threshold = 3;
  tp.temporal->circuit_window_seconds = 0.0004;
  tp.temporal->circuit_cooldown_seconds = 30.0;
  EXPECT_EQ(finding(with(tp), with(tc)),
            "temporal widening: circuit_breaker: malformed config ranks tightest (fail-closed): circuit breaker "
            "window/cooldown must round to ≥ 1ms (a sub-millisecond value collapses to a disabled control)");

  Dimensions dp, dc;
  // Empty means the opposite here from what it means in an allow-list: a parent with no
  // classifications permits none, so a child that admits Public widens it.
  dp.data_access = DataAccessConstraints{{}, PiiHandling::Encrypted, {}, {}, std::nullopt};
  dc.data_access = DataAccessConstraints{{DataClassification::Public}, PiiHandling::Encrypted, {}, {}, std::nullopt};
  EXPECT_EQ(finding(with(dp), with(dc)),
            "data access widening: data_classifications: child admits Public not in parent's permitted set");
  // Clearing the classifications first is needed, because that finding would otherwise hide the
  // one about PII handling.
  dc.data_access->data_classifications = {};
  dc.data_access->pii_handling = PiiHandling::Allowed;
  EXPECT_EQ(finding(with(dp), with(dc)),
            "data access widening: pii_handling: child Allowed is less restrictive than parent Encrypted");

  OperationalConstraints op{{}, {}, {}, 4u, {"deploy"}};
  // A child may add approval requirements, as "delete" does here, but may not drop one of the
  // parent's. Emptying the list below loses "deploy" and is reported.
  OperationalConstraints oc{{}, {}, {}, std::nullopt, {"deploy", "delete"}};
  Dimensions x, y;
  x.operational = op;
  y.operational = oc;
  EXPECT_EQ(finding(with(x), with(y)), "");
  y.operational->require_approval_for = {};
  EXPECT_EQ(finding(with(x), with(y)),
            "operational widening: require_approval_for: child drops parent's approval requirement for 'deploy'");
  // The error is built by hand because a removed dimension passes the check, as shown above, so
  // none of these comparisons produces this kind.
  MonotonicTighteningError e{MonotonicTighteningError::Kind::DimensionRemoved, "m"};
  EXPECT_EQ(e.display(), "dimension removed (widening): m");
  EXPECT_EQ(e.kind_name(), "DimensionRemoved");
}

// --- health, summary, defaults, text forms ---------------------------------------

TEST(EnvelopeHealth, DegenerateAndHealthFindings) {
  Dimensions d;
  // Five cents is below the 20-cent floor, while the cumulative limit of 50 draws no finding. The
  // two checks word the same fact differently, one in dollars and one in cents.
  d.financial = money(5);
  auto degenerate = check_degenerate_envelope(with(d));
  ASSERT_EQ(degenerate.size(), 1u);
  EXPECT_EQ(degenerate[0].message, "budget $0.05, cannot afford a single LLM call");
  auto health = validate_envelope_health(with(d));
  ASSERT_EQ(health.size(), 1u);
  EXPECT_EQ(health[0].display(), "degenerate financial limit: max_transaction_cents = 5 cents (< $0.20)");

  // Only the health check reports an envelope without dimensions. The degenerate check looks at
  // limits that are present, so it finds nothing.
  auto none = validate_envelope_health(with({}));
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].display(), "all 5 dimensions are None (fully unconstrained)");
  EXPECT_TRUE(check_degenerate_envelope(with({})).empty());

  Dimensions zero;
  // Zero limits are reported as zero and not also as too small, which leaves one finding per
  // limit. The third comes from the transaction value, whose approval threshold of 1001 lies one
  // cent above its ceiling of 1000.
  zero.financial = FinancialConstraints{0, 0, std::nullopt, 0, {}, true, TransactionValueConstraint{1000, 1001}};
  auto z = validate_envelope_health(with(zero));
  ASSERT_EQ(z.size(), 3u);
  EXPECT_EQ(z[0].display(), "zero financial limit: max_transaction_cents = 0 (blocks all spending)");
  EXPECT_EQ(z[1].field, "max_cumulative_cents");
  EXPECT_EQ(z[2].display(),
            "inconsistent transaction_value DoA facet: approval_threshold_cents = 1001 exceeds max_cents = 1000 "
            "(approval band can never fire below the ceiling)");

  Dimensions t;
  t.temporal = TemporalConstraints{};
  // One second under the hour is flagged and exactly 3600 is not, so the bound itself is allowed.
  // The operation count below is tried the same way, with four flagged and five accepted.
  t.temporal->max_duration_seconds = 3599;
  EXPECT_EQ(validate_envelope_health(with(t))[0].display(), "degenerate temporal window: max_duration = 3599s (< 1 hour)");
  t.temporal->max_duration_seconds = 3600;
  EXPECT_TRUE(validate_envelope_health(with(t)).empty());
  auto four = check_degenerate_envelope(ops({"a", "b", "c", "d"}));
  ASSERT_EQ(four.size(), 1u);
  EXPECT_EQ(four[0].message, "only 4 allowed operation(s), severely limited action space");
  EXPECT_TRUE(check_degenerate_envelope(ops({"a", "b", "c", "d", "e"})).empty());
}

TEST(EnvelopeHealth, SummaryPassthroughDefaultsAndTextForms) {
  Dimensions d;
  d.financial = money(1000);
  // An absent dimension is printed as BLOCKED (null), while a present one with empty lists is
  // printed with its counts of zero.
  EXPECT_EQ(summarize_envelope(with(d)),
            "financial: max_tx=$10.00, spending=yes; operational: BLOCKED (null); temporal: BLOCKED (null); "
            "data_access: BLOCKED (null); communication: BLOCKED (null)");
  EXPECT_TRUE(summarize_envelope(ops({})).find("operational: 0 allowed, 0 denied") != std::string::npos);
  auto pass = check_passthrough_envelope(with({}));
  ASSERT_EQ(pass.size(), 1u);
  EXPECT_EQ(pass[0].message,
            "envelope for subject 'a1' has no constraints on any dimension — it passes through the parent envelope "
            "unchanged, adding no governance value");
  // One constrained dimension is enough for an envelope to stop being a passthrough.
  EXPECT_TRUE(check_passthrough_envelope(with(d)).empty());

  const ConstraintEnvelope s = default_envelope_for_posture(TrustPostureLevel::Supervised);
  EXPECT_EQ(s.version, "default-1.0");
  EXPECT_EQ(s.issuer, "virn-governance-bootstrap");
  EXPECT_EQ(s.subject.name, "Bootstrap default for Supervised");
  EXPECT_EQ(s.context, "bootstrap default for posture Supervised");
  EXPECT_EQ(s.dimensions.financial->max_transaction_cents, 1000u);
  EXPECT_EQ(s.dimensions.financial->approval_threshold_cents, 500u);
  EXPECT_EQ(s.dimensions.operational->denied_operations, (std::vector<std::string>{"delete", "approve"}));
  EXPECT_EQ(s.dimensions.communication->allowed_channels, (std::vector<std::string>{"email", "internal_log"}));
  // 14400 seconds is four hours.
  EXPECT_EQ(s.dimensions.temporal->max_duration_seconds, 14400u);
  // For Delegated the duration and message length are left unset instead of being given large
  // values, so a reader must test them before use.
  const ConstraintEnvelope del = default_envelope_for_posture(TrustPostureLevel::Delegated);
  EXPECT_FALSE(del.dimensions.temporal->max_duration_seconds);
  EXPECT_FALSE(del.dimensions.communication->max_message_length);
  EXPECT_TRUE(del.dimensions.communication->allowed_channels.empty());
  // The lowest default still carries a financial dimension, with spending switched off inside it.
  // Leaving the dimension out would be a different statement.
  EXPECT_FALSE(default_envelope_for_posture(TrustPostureLevel::PseudoAgent).dimensions.financial->spending_allowed);

  // An empty reason still leaves the colon and the space.
  EXPECT_EQ(approval_status_text(BridgeApprovalStatus::rejected("")), "rejected: ");
  // The plain text form is in snake case, while the debug form repeats the enumerator's spelling.
  EXPECT_EQ(posture_text(TrustPostureLevel::ContinuousInsight), "continuous_insight");
  EXPECT_EQ(posture_debug_form(TrustPostureLevel::SharedPlanning), "SharedPlanning");
  EXPECT_EQ(classification_text(ClassificationLevel::TopSecret), "top_secret");
}

// --- property: composition never allows what a side refuses -----------------------

ConstraintEnvelope random_envelope(std::mt19937& g) {
  // Gives a number from 0 to n - 1, so n must be at least 1. Used as a condition, pick(4) holds
  // three times in four and pick(2) half the time.
  auto pick = [&](int n) { return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(g)); };
  // Each name is kept with an even chance and in pool order. The result may be empty, which
  // matters because an empty allow-list is the unrestricted case.
  auto names = [&](std::vector<std::string> pool) {
    std::vector<std::string> out;
    for (const std::string& s : pool) {
      if (pick(2)) out.push_back(s);
    }
    return out;
  };
  Dimensions d;
  if (pick(4)) d.financial = money(static_cast<std::uint64_t>(pick(1000)), 0, names({"USD", "EUR", "GBP"}));
  // "write" is in both pools, so a denial can shrink or empty the envelope's own allow-list and
  // the refusal for that case gets exercised.
  if (pick(4)) d.operational = OperationalConstraints{names({"read", "write", "send"}), names({"drop", "write"}), {},
                                                      std::nullopt, {}};
  if (pick(4)) {
    d.data_access = DataAccessConstraints{{}, static_cast<PiiHandling>(pick(5)), names({"s1", "s2"}), {}, std::nullopt};
    for (int c = 0; c < 5; ++c) {
      if (pick(2)) d.data_access->data_classifications.push_back(static_cast<DataClassification>(c));
    }
  }
  if (pick(4)) {
    d.communication = CommunicationConstraints{names({"email", "slack"}), {}, {}, {}, false, std::nullopt, {}};
  }
  return with(d);
}

// Restates in the test the rule that an empty list admits everything, so the property does not
// depend on the composition code's own reading.
bool allowed_by_list(const std::vector<std::string>& list, const std::string& item) {
  return list.empty() || std::find(list.begin(), list.end(), item) != list.end();
}

TEST(ComposeDimensions, NeverAllowsWhatEitherSideRefuses) {
  // The fixed seed makes a failing round, named by its index, come back on the next run.
  std::mt19937 g(20240501);
  int composed = 0;
  for (int i = 0; i < 3000; ++i) {
    const ConstraintEnvelope a = random_envelope(g), b = random_envelope(g);
    // A with itself keeps every limit of A (or is refused, when A's own
    // denials empty its allow-list).
    if (auto aa = compose_dimensions(a, a)) EXPECT_FALSE(check_monotonic_tightening(a, with(*aa))) << i;
    auto r = compose_dimensions(a, b);
    // A refused composition cannot widen anything, so it is skipped. The counter at the end makes
    // sure that not too many rounds leave this way.
    if (!r) continue;
    ++composed;
    const ConstraintEnvelope c = with(*r);
    for (const ConstraintEnvelope* side : {&a, &b}) {
      // The display call dereferences the finding, which is fine because the streamed message is
      // evaluated only when the expectation fails, and then a finding exists.
      EXPECT_FALSE(check_monotonic_tightening(*side, c)) << i << ": " << check_monotonic_tightening(*side, c)->display();
      const Dimensions& s = side->dimensions;
      if (s.operational) {
        // If a side has the dimension the result must have it too. The assertion comes first
        // because the result is dereferenced below.
        ASSERT_TRUE(c.dimensions.operational);
        // "drop" is in no allow-list pool, so it can be allowed only through an empty list.
        for (std::string op : {"read", "write", "send", "drop"}) {
          // The && binds tighter than the ||, and the call with an empty list is true for any
          // operation. The side therefore refuses when the operation is off its allow-list or on
          // its deny-list.
          const bool side_refuses = !allowed_by_list(s.operational->allowed_operations, op) ||
                                    allowed_by_list({}, op) && std::find(s.operational->denied_operations.begin(),
                                                                         s.operational->denied_operations.end(),
                                                                         op) != s.operational->denied_operations.end();
          const auto& co = *c.dimensions.operational;
          const bool composed_allows =
              allowed_by_list(co.allowed_operations, op) &&
              std::find(co.denied_operations.begin(), co.denied_operations.end(), op) == co.denied_operations.end();
          // The implication runs one way: composition may refuse what both sides allow, but not
          // allow what one of them refuses.
          EXPECT_FALSE(side_refuses && composed_allows) << i << " " << op;
        }
      }
      if (s.financial) {
        EXPECT_LE(c.dimensions.financial->max_transaction_cents, s.financial->max_transaction_cents);
      }
    }
  }
  EXPECT_GT(composed, 500);
}

TEST(EnvelopeHealth, GradientDereliction) {
  // Just two of the five pairs are findings. Held is the wanted zone, Flagged is let through, and
  // "read" is not on the never-delegated list, so its Blocked zone does not matter.
  const std::vector<ActionZone> pairs = {{"deploy", GradientZone::AutoApproved}, {"deploy", GradientZone::Held},
                                         {"read", GradientZone::Blocked}, {"deploy", GradientZone::Blocked},
                                         {"deploy", GradientZone::Flagged}};
  const std::vector<std::string> never = {"deploy"};
  const auto found = check_gradient_dereliction(pairs, never);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].dimension, "Gradient");
  EXPECT_EQ(found[0].message,
            "action 'deploy' is in NEVER_DELEGATED_ACTIONS but has zone AutoApproved — it should be Held to require "
            "human review");
  EXPECT_EQ(found[1].message,
            "action 'deploy' is in NEVER_DELEGATED_ACTIONS but has zone Blocked — it should be Held "
            "(human-reviewable), not Blocked (denied outright)");
  // The list is passed in by the caller, so with an empty one the same pairs give no finding.
  EXPECT_TRUE(check_gradient_dereliction(pairs, {}).empty());
}

}  // namespace
}  // namespace quorvel::governance

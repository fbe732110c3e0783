// A fuzz test of the two readers of untrusted text in governance: the
// address parser and the action evaluation. Whatever the input, a parsed
// address renders to a text that parses back to the same address, and a
// refusal carries a message; an evaluation never fails, copies the role
// address, and ends held or blocked whenever the action text is refused or
// a value it reads is not finite. Envelopes come from the envelope codec:
// random records written to JSON, some of them with changed bytes, and read
// back. Deterministic seeds keep a failure reproducible.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "governance/address.hpp"
#include "governance/evaluation.hpp"

namespace quorvel::governance {
namespace {

using ovex::envelope::ConstraintEnvelope;

// Wraps one engine so that the draws of a test form a single sequence fixed by its seed. Adding or
// moving a draw shifts everything after it, so a seed that once showed a failure may then show
// something else.
class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  // n must be above zero, since 0 - 1 would wrap round to the largest size_t.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_); }
  // True about once in `in` calls, so chance(4) is one in four and !chance(4) is three in four.
  bool chance(std::size_t in) { return below(in) == 0; }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

 private:
  std::mt19937 engine_;
};

std::string random_address_text(Random& r) {
  // The pieces mix valid segments with near misses: blanks, signs, leading zeros, a lone
  // continuation byte, and numbers on both sides of the 32-bit limit 4294967295. The literal for
  // the accented letter is split before the "1" because a hex escape would otherwise swallow that
  // digit.
  static const std::vector<std::string> kPieces = {
      "D1", "R1", "T2", "r3", "d+4", "D0", "R", "", " ", "X9", "\xC3\xA9" "1", "R4294967295", "R4294967296",
      "T1 ", "\xE2\x80\x83R2", "R-", "D1a", "R+", "\x80", "R00001"};
  std::string out;
  // One text in twenty gets 90 to 109 pieces to try the depth limit; the others get 1 to 8.
  const std::size_t n = r.chance(20) ? 90 + r.below(20) : 1 + r.below(8);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += '-';
    out += r.pick(kPieces);
  }
  // Overwriting one byte with any value can break a multi-byte character. The emptiness test must
  // come first, because a single empty piece leaves nothing to index.
  if (!out.empty() && r.chance(5)) out[r.below(out.size())] = static_cast<char>(r.below(256));
  return out;
}

TEST(GovernanceFuzz, AddressParseRoundTrips) {
  Random r(112);
  std::size_t parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = random_address_text(r);
    auto a = Address::parse(text);
    if (!a) {
      ASSERT_FALSE(a.error().message().empty()) << text;
      continue;
    }
    ++parsed;
    const std::string rendered = a->render();
    auto again = Address::parse(rendered);
    ASSERT_TRUE(again.ok()) << text << " -> " << rendered;
    // Addresses are compared and not texts, so the rendering may be spelled differently from the
    // input.
    ASSERT_EQ(*again, *a) << text;
    ASSERT_LE(a->depth(), kMaxAddressSegments);
    ASSERT_EQ(a->segments().back().node_type, NodeType::Role);
    // Each ancestor must be strictly shallower, so an address does not count as its own ancestor.
    for (const auto& ancestor : a->ancestors()) ASSERT_LT(ancestor.depth(), a->depth());
    if (auto lca = Address::lca(*a, *again)) ASSERT_EQ(*lca, *a);
  }
  EXPECT_GT(parsed, 100u);  // the generator reaches valid addresses too
}

double random_number(Random& r) {
  static const std::vector<double> kValues = {0.0,   -0.0,  0.01, 1,    2.9,   3.0,   499.99, 500,   900,
                                              1000,  1e12,  1e300, -1,  -1e-9, 0.5,   0.7,    255.5, 1e-300};
  // Two of the six cases are non-finite, so about a third of the numbers are NaN or an infinity.
  // The rest come from the table, which includes negative zero and very large and very small
  // values.
  switch (r.below(6)) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return r.chance(2) ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    default: return r.pick(kValues);
  }
}

// Plain names are mixed with empty, control-character, non-ASCII and very long ones, so both
// refused and evaluated actions turn up.
std::string random_action(Random& r) {
  static const std::vector<std::string> kActions = {
      "deploy", "Deploy/", "read", "posture_upgrade", "ksp_create", "", "a\tb", "a\x7F", "a\xC2\x85",
      "x\xE2\x80\xA8", "caf\xC3\xA9", "./Read//Admin/", std::string(640, 'a'), std::string(641, 'a')};
  return r.pick(kActions);
}

// A random envelope written by the codec and read back, sometimes with a
// byte changed first; `decoded` counts those the codec gave.
ConstraintEnvelope random_envelope(Random& r, std::size_t& decoded) {
  using namespace ovex::envelope;
  ConstraintEnvelope e;
  e.envelope_id = "3f2b1c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d";
  e.version = "1";
  e.issuer = "fuzz";
  e.subject.id = "agent";
  // The last value is the largest 64-bit unsigned number, which tries sums and conversions at the
  // edge.
  static const std::vector<std::uint64_t> kCents = {0, 1, 100000, 500000, 18446744073709551615ull};
  if (!r.chance(4)) {
    FinancialConstraints f;
    f.spending_allowed = !r.chance(4);
    f.max_transaction_cents = r.pick(kCents);
    f.max_cumulative_cents = r.pick(kCents);
    // The two amounts are drawn separately, so the second may exceed the first. Braced
    // initialisers run left to right, which keeps the order of draws fixed.
    if (r.chance(2)) f.transaction_value = TransactionValueConstraint{r.pick(kCents), r.pick(kCents)};
    e.dimensions.financial = f;
  }
  if (!r.chance(4)) {
    OperationalConstraints op;
    static const std::vector<std::string> kOps = {"deploy", "Deploy", " READ/ ", "write", "posture_upgrade"};
    // The count is drawn once, when the loop starts, and gives 0 to 2 entries. The same name may
    // be drawn twice.
    for (std::size_t i = r.below(3); i > 0; --i) op.allowed_operations.push_back(r.pick(kOps));
    for (std::size_t i = r.below(3); i > 0; --i) op.denied_operations.push_back(r.pick(kOps));
    for (std::size_t i = r.below(2); i > 0; --i) op.require_approval_for.push_back(r.pick(kOps));
    e.dimensions.operational = op;
  }
  if (r.chance(2)) e.dimensions.temporal = TemporalConstraints{};
  if (!r.chance(3)) {
    DataAccessConstraints da;
    static const std::vector<std::string> kSources = {"reports", "Reports/", "secret", "a//b", "%41"};
    for (std::size_t i = r.below(3); i > 0; --i) da.allowed_data_sources.push_back(r.pick(kSources));
    for (std::size_t i = r.below(3); i > 0; --i) da.denied_data_sources.push_back(r.pick(kSources));
    e.dimensions.data_access = da;
  }
  if (r.chance(2)) e.dimensions.communication = CommunicationConstraints{};
  if (r.chance(2)) {
    static const std::vector<double> kBands = {0.0, 0.3, 0.5, 0.8, 1.0};
    // The bands are drawn independently and may be out of order.
    e.gradient_thresholds = GradientThresholds{r.pick(kBands), r.pick(kBands), r.pick(kBands), std::nullopt};
    if (r.chance(2)) e.gradient_thresholds->confidence_threshold = r.pick(kBands);
  }
  if (r.chance(2)) e.posture_ceiling = static_cast<PostureLevel>(1 + r.below(5));

  auto text = write_constraint_envelope(e);
  // If the codec will not write the record, the record is used as built, so the caller gets an
  // envelope either way.
  if (!text) return e;
  std::string json = *text;
  // The literal holds 23 characters, so the index stops short of its closing zero byte. The
  // replacements are characters that JSON uses itself, which gives the changed text a chance of
  // still being readable.
  if (r.chance(3)) json[r.below(json.size())] = "0123456789.-e\"{}[],:tfn"[r.below(23)];
  auto read = read_constraint_envelope(json);
  // Changed text that no longer reads falls back to the original record and is not counted.
  if (!read) return e;
  ++decoded;
  return *read;
}

// A missing key is not a non-finite value, so this is true only for a NaN or an infinity that is
// really in the context.
bool non_finite(const Context& context, std::string_view key) {
  const auto it = context.find(key);
  return it != context.end() && !std::isfinite(it->second);
}

TEST(GovernanceFuzz, EvaluationFailsClosed) {
  Random r(2026);
  static const std::vector<std::string> kKeys = {"transaction_amount", "cost", "daily_total", "transaction_value",
                                                 "confidence", "caller_posture", "other"};
  static const std::vector<std::string> kResources = {"reports", "Reports", "a//b", "../x", "%41", ""};
  std::size_t approved = 0;
  std::size_t decoded = 0;
  for (int i = 0; i < 20000; ++i) {
    const ConstraintEnvelope e = random_envelope(r, decoded);
    const std::string action = random_action(r);
    Context context;
    // Up to four draws are made, but a repeated key overwrites the earlier number, so the context
    // may hold fewer.
    for (std::size_t k = r.below(5); k > 0; --k) context[r.pick(kKeys)] = random_number(r);
    std::optional<std::string_view> resource;
    // The view points into the static table, so it stays valid through the evaluation.
    if (r.chance(2)) resource = r.pick(kResources);
    std::optional<RiskDeclaration> risk;
    if (r.chance(3)) {
      // The declaration is created before its factors are drawn, so one that is present but empty
      // is also tried.
      risk.emplace();
      for (std::size_t k = r.below(3); k > 0; --k) {
        risk->factors[static_cast<RiskFactor>(r.below(5))] = static_cast<RiskLevel>(r.below(4));
      }
    }

    const auto v = evaluate_against_envelope(action, "D1-R1", e, context, risk, resource);
    ASSERT_EQ(v.role_address, "D1-R1");
    approved += zone_allows(v.zone) ? 1 : 0;
    // A refused action text is recognised by the placeholder that takes its place in the verdict.
    const bool refused = v.action == kRejectedAction;
    if (refused) {
      ASSERT_EQ(v.zone, GradientZone::Blocked);
      // The reason must not repeat the refused text. The empty action is let off because searching
      // for an empty string succeeds in any reason.
      ASSERT_TRUE(action.empty() || v.reason.find(action) == std::string::npos) << action;
      continue;
    }
    ASSERT_EQ(v.action, action);
    // What the evaluation reads and cannot show to be within limits.
    const auto& f = e.dimensions.financial;
    // When both amounts are present, transaction_amount is the one that counts, so a NaN in cost
    // is then ignored.
    const bool amount_non_finite =
        context.count("transaction_amount") ? non_finite(context, "transaction_amount") : non_finite(context, "cost");
    // A bad number matters only if the envelope makes the evaluation read it. A NaN confidence,
    // for instance, counts only when a confidence threshold is set, and the amounts only when
    // there is a financial dimension.
    const bool unreadable = (f && (amount_non_finite || non_finite(context, "daily_total") ||
                                   (f->transaction_value && non_finite(context, "transaction_value")))) ||
                            (e.gradient_thresholds && e.gradient_thresholds->confidence_threshold &&
                             non_finite(context, "confidence"));
    if (unreadable) {
      ASSERT_FALSE(zone_allows(v.zone)) << action << ": " << v.reason;
    }
    if (!zone_allows(v.zone)) ASSERT_FALSE(v.reason.empty());
  }
  EXPECT_GT(approved, 100u);  // the generator reaches permissive envelopes too
  EXPECT_GT(decoded, 5000u);  // many envelopes went through the codec
}

}  // namespace
}  // namespace quorvel::governance

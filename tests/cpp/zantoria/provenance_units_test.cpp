// The provenance store's pure parts: anchors, the vocabularies, vector
// literals and cosine ranking, the overlap grouping and the activation
// report built from rows, its readers, annotations, event and JSON.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "common/log.hpp"
#include "zantoria/provenance/activation_overlap.hpp"
#include "zantoria/provenance/activation_report.hpp"
#include "zantoria/provenance/anchors.hpp"
#include "zantoria/provenance/edges.hpp"
#include "zantoria/provenance/store.hpp"
#include "zantoria/provenance/vector_literal.hpp"

namespace quorvel::zantoria::provenance {
namespace {

using core::Value;
using core::ValueMap;
using AK = AnchorErrorKinds::Kind;

// ---- anchors ----------------------------------------------------------------

TEST(ProvenanceAnchors, RefusalsAndAcceptances) {
  // One row of the table below: the raw anchor as a caller would pass it, and the error kind it
  // must be refused with.
  struct Case {
    std::string_view anchor;
    std::optional<AK> refused;  // none: accepted
  };
  const Case cases[] = {
      {"", AK::Empty},
      {"   ", AK::Empty},
      {"\u3000\t", AK::Empty},
      {"kp://mesh/node", AK::MeshTuple},
      {"KP://Mesh", AK::MeshTuple},
      {"  Kp://x  ", AK::MeshTuple},
      {"docs/spec.md#L12", AK::BareLineNumber},
      {"docs/spec.md#L12-L40", AK::BareLineNumber},
      {"docs/guide.md:42", AK::BareLineNumber},
      {"docs/guide.md:42-60", AK::BareLineNumber},
      {"docs/spec.md#Overview", std::nullopt},
      {"docs/spec.md#Loader", std::nullopt},
      {"docs/spec.md#L", std::nullopt},
      {"docs/spec.md#L12-L", std::nullopt},
      {"docs/spec.md#L-L3", std::nullopt},
      {"docs/spec.md#L1-L2-L3", std::nullopt},
      {"store::Ledger:42", std::nullopt},
      {"store::Ledger:42-43", std::nullopt},
      {"docs/guide.md load_config(", std::nullopt},
      {"docs/guide.md:42 load_config(", std::nullopt},  // two tokens: no line check
      {" §5.7 Tenancy ", std::nullopt},
      {"§5.7", std::nullopt},
      {"docs/guide.md", AK::NotGrepStable},
      {"notes.md", AK::NotGrepStable},
      {"docs/spec.md#12", AK::NotGrepStable},   // '#' then a digit: no fragment
      {"notes.md:", AK::NotGrepStable},         // colon last: no citation
      {":42", AK::NotGrepStable},               // colon first: no citation
      {"notes.md:4a", AK::NotGrepStable},
      {"(x", AK::NotGrepStable},                // '(' after nothing
      {"a.md (x", AK::NotGrepStable},           // '(' after a blank
  };
  for (const auto& c : cases) {
    const auto r = validate_anchor(c.anchor);
    // gtest evaluates the streamed text only when the expectation fails, so error() is not read
    // from an accepted result here.
    if (!c.refused) {
      EXPECT_TRUE(r) << "'" << c.anchor << "' refused: " << r.error().to_string();
    } else {
      // The next line reads error(), so a wrongly accepted anchor has to stop the test here.
      // ASSERT returns from the whole test body, which means the remaining rows are not tried
      // after such a failure.
      ASSERT_FALSE(r) << "'" << c.anchor << "' accepted";
      EXPECT_EQ(r.error().kind(), *c.refused) << c.anchor;
    }
  }
}

TEST(ProvenanceAnchors, MessagesShowTheTrimmedAnchor) {
  EXPECT_EQ(validate_anchor("   ").error().to_string(), "derives_from anchor is empty");
  EXPECT_EQ(validate_anchor("  KP://Mesh ").error().to_string(),
            "derives_from anchor `KP://Mesh` is a kp:// mesh tuple — the readable plane MUST NOT store a mesh "
            "name-blind handle (spec § 5.7 fence)");
  EXPECT_EQ(validate_anchor("docs/guide.md:42-60").error().to_string(),
            "derives_from anchor `docs/guide.md:42-60` is a bare line number — endpoints MUST be a grep-stable "
            "§section OR <path> + named-symbol anchor (spec § 5.7)");
  EXPECT_EQ(validate_anchor(" notes.md").error().to_string(),
            "derives_from anchor `notes.md` is not grep-stable — it is neither a §section heading nor a <path> + "
            "named-symbol anchor (spec § 5.7)");
}

// Exercises the predicate on its own, without the earlier checks of validate_anchor. A symbol
// counts when it has `::`, a `#` fragment starting with a letter, or `(` directly after an
// identifier character, which may be a digit or an underscore. A line fragment such as `#L12`
// starts with a letter too, and has to be excluded explicitly.
TEST(ProvenanceAnchors, GrepStableTest) {
  EXPECT_TRUE(is_grep_stable_anchor("a::b"));
  EXPECT_TRUE(is_grep_stable_anchor("x#Intro"));
  EXPECT_TRUE(is_grep_stable_anchor("f_("));
  EXPECT_TRUE(is_grep_stable_anchor("f9("));
  EXPECT_FALSE(is_grep_stable_anchor("x#L12"));
  EXPECT_FALSE(is_grep_stable_anchor("x#L12-L40"));
  EXPECT_FALSE(is_grep_stable_anchor("x#"));
  EXPECT_FALSE(is_grep_stable_anchor("plain"));
}

// ---- small vocabularies -------------------------------------------------------

TEST(ProvenanceStore, NamesFieldsAndVocabularies) {
  // Vector equality is sensitive to order, so moving a model in the list fails this check just as
  // adding or removing one does.
  EXPECT_EQ(rag_provenance_model_names(),
            (std::vector<std::string>{"IndexEntry", "Chunk", "Embedding", "AccountabilityAnchor",
                                      "RagIndexActivationEvent", "ArtifactActivationEvent"}));
  const auto fields = derives_from_edge_fields();
  EXPECT_EQ(std::vector<std::string_view>(fields.begin(), fields.end()),
            (std::vector<std::string_view>{"id", "artifact", "endpoint", "emitted_by", "tenant_id"}));
  // The edge field list matches the model's declared fields.
  const auto models = rag_provenance_models();
  // models.back() is taken to be the edge model, so a model appended after it would break this
  // comparison. Fields marked auto_managed are left out because the hand-kept list names only
  // those the store supplies itself. The vector holds string views, which is why models stays in a
  // named local until the comparison is done.
  std::vector<std::string_view> declared;
  for (const auto& f : models.back().fields) {
    if (!f.auto_managed) declared.push_back(f.name);
  }
  EXPECT_EQ(declared, std::vector<std::string_view>(fields.begin(), fields.end()));

  // Only the exact text `generic` selects the generic scope. An absent, empty, differently cased
  // or padded value falls back to `scoped` without an error, so a typo narrows the cascade instead
  // of widening it.
  EXPECT_EQ(cascade_scope_resolve("generic"), "generic");
  for (const std::optional<std::string_view> s :
       {std::optional<std::string_view>{}, std::optional<std::string_view>(""), std::optional<std::string_view>("Generic"),
        std::optional<std::string_view>(" generic"), std::optional<std::string_view>("scoped")}) {
    EXPECT_EQ(cascade_scope_resolve(s), "scoped");
  }
  for (const char* t : {"observed", "availability", "self-reported"}) EXPECT_EQ(observation_tier_parse(t), t);
  // Parsing is exact like the scope lookup above, but there is no fallback: an unknown tier gives
  // nullopt, and the caller has to decide what that means.
  for (const char* t : {"Observed", "observed ", "", "self_reported"}) EXPECT_EQ(observation_tier_parse(t), std::nullopt);

  // Blank is judged by Unicode white space, so a lone no-break space (U+00A0) is refused like an
  // empty tenant. The error has to carry the model name so that the refused operation can be
  // found.
  for (const char* blank : {"", "  ", "\u00a0"}) {
    const auto r = require_store_tenant("Chunk", std::string(blank));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ZantoriaError::Kind::TenantRequired);
    EXPECT_NE(r.error().to_string().find("Chunk"), std::string::npos) << r.error().to_string();
  }
  EXPECT_FALSE(require_store_tenant("Chunk", std::nullopt));
  // Outer blanks alone do not make a tenant invalid. This checks acceptance only and says nothing
  // about whether the returned text is trimmed.
  EXPECT_TRUE(require_store_tenant("Chunk", std::string(" acme ")));
}

TEST(ProvenanceStore, EdgeFromRowNeverRefuses) {
  // The row carries a tenant_id, but the expected edge below has no value for it: the tenant
  // column is not part of what from_row hands back.
  const auto full = DerivesFromEdge::from_row(ValueMap{{"id", Value("e1")},
                                                       {"artifact", Value("a#X")},
                                                       {"endpoint", Value("§1")},
                                                       {"emitted_by", Value("run-1/step-2")},
                                                       {"tenant_id", Value("acme")}});
  EXPECT_EQ(full, (DerivesFromEdge{"e1", "a#X", "§1", std::string("run-1/step-2")}));
  // Covers the three ways a column can be unusable: id has the wrong type, artifact is null and
  // endpoint is absent. Each reads as the empty string, and the integer 7 is not turned into "7".
  // The optional emitted_by becomes nullopt instead, so a missing emitter stays distinct from an
  // empty one.
  const auto odd = DerivesFromEdge::from_row(
      ValueMap{{"id", Value(std::int64_t{7})}, {"artifact", Value()}, {"emitted_by", Value(true)}});
  EXPECT_EQ(odd, (DerivesFromEdge{"", "", "", std::nullopt}));
  EXPECT_EQ(DerivesFromEdge::from_row(ValueMap{{"emitted_by", Value()}}).emitted_by, std::nullopt);
}

// ---- vector literals and ranking --------------------------------------------

TEST(ProvenanceVectors, EncodeAndDecodeForms) {
  // Whole numbers are written without a decimal point, and an empty vector still gets its
  // brackets.
  EXPECT_EQ(*vector_literal::encode({1.0, 0.5, -2.0}), "[1,0.5,-2]");
  EXPECT_EQ(*vector_literal::encode({}), "[]");
  EXPECT_EQ(*vector_literal::encode({1e21}), "[1000000000000000000000]");
  // Negative zero keeps its sign and small values are written out positionally, so 1e-7 becomes
  // 0.0000001 with no exponent. The bit-exact round trip further down depends on both.
  EXPECT_EQ(*vector_literal::encode({-0.0, 0.1, 1e-7}), "[-0,0.1,0.0000001]");
  struct Bad {
    double v;
    const char* text;
  };
  for (const auto& [v, text] : {Bad{std::nan(""), "NaN"}, Bad{INFINITY, "inf"}, Bad{-INFINITY, "-inf"}}) {
    // The bad value sits second, after a valid one, so the message proves that the reported index
    // is zero-based and points at the offending element.
    const auto r = vector_literal::encode({1.0, v});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              std::string("vector element at index 1 is non-finite (") + text + "); vectors require finite values");
  }

  // Blanks are dropped around the literal, inside the brackets and around each element. Brackets
  // with nothing but blanks between them are an empty vector, not a vector with one empty element.
  EXPECT_EQ(*vector_literal::decode("  [ 1 ,  2.5 ]  "), (std::vector<double>{1.0, 2.5}));
  EXPECT_EQ(*vector_literal::decode("[ \t ]"), std::vector<double>{});
  EXPECT_EQ(*vector_literal::decode("[]"), std::vector<double>{});
  // The decoder accepts more than the encoder writes: a leading plus, exponents in either case,
  // and a missing digit on one side of the point. Literals that come from elsewhere can therefore
  // still be read.
  EXPECT_EQ(*vector_literal::decode("[+1.5,-2e3,.5,5.,1E-2]"), (std::vector<double>{1.5, -2000.0, 0.5, 5.0, 0.01}));
  EXPECT_EQ(*vector_literal::decode("[1e-400]"), std::vector<double>{0.0});  // underflow reads as zero
  using VK = VectorLiteralErrorKinds::Kind;
  struct Refused {
    const char* literal;
    VK kind;
    const char* message;
  };
  // Bracket errors quote the whole trimmed literal, element errors only the trimmed element. An
  // empty element is refused wherever a comma creates one, so `[1,]` fails although `[]` is valid.
  // Overflow is an error while underflow is not: 1e400 has no finite value, whereas 1e-400 above
  // rounds to zero. A blank does not separate elements, so `1 2` is read as one bad number.
  const Refused refused[] = {
      {"1,2", VK::NotBracketed, "vector literal must be bracketed as `[..]`, got \"1,2\""},
      {" [ ", VK::NotBracketed, "vector literal must be bracketed as `[..]`, got \"[\""},
      {"[1,2", VK::NotBracketed, "vector literal must be bracketed as `[..]`, got \"[1,2\""},
      {"[1,,2]", VK::ElementNotFinite, "vector literal element \"\" is not a finite number"},
      {"[1, NaN]", VK::ElementNotFinite, "vector literal element \"NaN\" is not a finite number"},
      {"[inf]", VK::ElementNotFinite, "vector literal element \"inf\" is not a finite number"},
      {"[1e400]", VK::ElementNotFinite, "vector literal element \"1e400\" is not a finite number"},
      {"[1 2]", VK::ElementNotFinite, "vector literal element \"1 2\" is not a finite number"},
      {"[+-1]", VK::ElementNotFinite, "vector literal element \"+-1\" is not a finite number"},
      {"[0x10]", VK::ElementNotFinite, "vector literal element \"0x10\" is not a finite number"},
      {"[1,]", VK::ElementNotFinite, "vector literal element \"\" is not a finite number"},
  };
  for (const auto& r : refused) {
    const auto got = vector_literal::decode(r.literal);
    ASSERT_FALSE(got) << r.literal;
    EXPECT_EQ(got.error().kind(), r.kind) << r.literal;
    EXPECT_EQ(got.error().to_string(), r.message);
  }
}

TEST(ProvenanceVectors, RoundTripKeepsEveryBit) {
  // The seed is fixed and the standard defines this engine's output, so each run tests the same
  // values and a failure can be reproduced.
  std::mt19937_64 gen(20261219);
  std::vector<double> v;
  v.reserve(100'000);
  while (v.size() < 100'000) {
    // Reinterpreting 64 random bits spreads the samples over all exponents, which a uniform real
    // distribution would not do. About one pattern in 2048 has the exponent of an infinity or NaN;
    // those are skipped because encode refuses them, and the loop runs on until the full number
    // has been collected.
    const double d = std::bit_cast<double>(gen());
    if (std::isfinite(d)) v.push_back(d);
  }
  // A few values whose shortest text is long or positional only.
  v.push_back(std::numeric_limits<double>::max());
  // denorm_min is the smallest positive subnormal, while min() on the next line is the smallest
  // normal value, so the pair covers both sides of that border.
  v.push_back(std::numeric_limits<double>::denorm_min());
  v.push_back(-std::numeric_limits<double>::min());
  v.push_back(-0.0);
  const auto text = vector_literal::encode(v);
  ASSERT_TRUE(text);
  // Checks the encoder's positional form over the whole range, including max(), whose plain
  // decimal text has 309 digits.
  EXPECT_EQ(text->find('e'), std::string::npos);
  EXPECT_EQ(text->find('E'), std::string::npos);
  const auto back = vector_literal::decode(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  ASSERT_EQ(back->size(), v.size());
  // Bytes are compared because == treats 0.0 and -0.0 as equal and would miss a lost sign. The
  // size assertion before it has to stay, since memcmp would otherwise read past the end of a
  // shorter result.
  EXPECT_EQ(std::memcmp(back->data(), v.data(), v.size() * sizeof(double)), 0);
}

// Builds a candidate in which only the id, vector and space vary. The default space "s" matches
// the queries in the ranking tests, so a test has to name another space to provoke a cross-space
// refusal.
EmbeddingCandidate candidate(std::string id, std::vector<double> vector, std::string space = "s") {
  return {std::move(id), "t", "chunk", "m", std::move(space), std::move(vector)};
}

TEST(ProvenanceVectors, QueryValidation) {
  struct Case {
    VectorQuery query;
    const char* reason;
  };
  // Rows with more than one defect fix the order of the checks. The second has neither space nor
  // vector and is reported for the space; the fourth has a NaN at index 1 and an infinity at index
  // 2 and is reported for the first. The magnitude comes last, and two zeros of opposite sign
  // still count as zero.
  const Case cases[] = {
      {{{1.0}, "", 1}, "query space must not be empty"},
      {{{}, "", 1}, "query space must not be empty"},
      {{{}, "s", 1}, "query vector must not be empty"},
      {{{1.0, NAN, INFINITY}, "s", 1}, "query vector element at index 1 is non-finite"},
      {{{0.0, -0.0}, "s", 1}, "query vector has zero magnitude; cosine similarity is undefined"},
  };
  for (const auto& c : cases) {
    const auto r = validate_vector_query(c.query);
    ASSERT_FALSE(r) << c.reason;
    EXPECT_EQ(r.error().to_string(), std::string("vector query is malformed: ") + c.reason);
  }
  // A tiny query is still accepted while its square can be represented: 1e-150 squared is 1e-300,
  // which is above the smallest double.
  EXPECT_TRUE(validate_vector_query({{0.0, 1e-150}, "s", 1}));
  // Its square underflows: the sum of squares is zero, so it is refused too.
  EXPECT_FALSE(validate_vector_query({{0.0, 1e-300}, "s", 1}));
}

TEST(ProvenanceVectors, RankingOrderTiesAndCut) {
  const VectorQuery q{{1.0, 0.0}, "s", 3};
  // The ids are deliberately out of score order, and b stands before a although both score 1. A
  // result of a, b therefore comes from the tie-break on id and not from input order.
  const std::vector<EmbeddingCandidate> cs = {
      candidate("c", {0.0, 1.0}),   // 0
      candidate("b", {2.0, 0.0}),   // 1
      candidate("a", {3.0, 0.0}),   // 1, same score as b
      candidate("d", {-1.0, 0.0}),  // -1
      candidate("e", {1.0, 1.0}),   // 1/sqrt(2)
  };
  // All five candidates come back although the query's own third field is 3: the cut is taken from
  // the last argument of the call.
  const auto ranked = rank_by_cosine(q, cs, 10);
  ASSERT_TRUE(ranked);
  std::vector<std::string> ids;
  for (const auto& r : *ranked) ids.push_back(r.candidate.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "e", "c", "d"}));
  EXPECT_DOUBLE_EQ((*ranked)[0].score, 1.0);
  // Traced for e: the dot product of (1,0) and (1,1) is 1 and the lengths are 1 and sqrt(2),
  // giving 1/sqrt(2), about 0.707. EXPECT_DOUBLE_EQ allows for a few units of rounding in the last
  // place.
  EXPECT_DOUBLE_EQ((*ranked)[2].score, 1.0 / std::sqrt(2.0));
  EXPECT_DOUBLE_EQ((*ranked)[4].score, -1.0);
  EXPECT_EQ((*ranked)[2].candidate.target_id, "t");

  // The cut falls right after the tied pair and must follow the same order as the full ranking, so
  // b is second. A cut of zero or an empty candidate list is a successful empty result, not a
  // refusal.
  const auto two = rank_by_cosine(q, cs, 2);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].candidate.id, "b");
  EXPECT_TRUE(rank_by_cosine(q, cs, 0)->empty());
  EXPECT_TRUE(rank_by_cosine(q, {}, 5)->empty());
}

TEST(ProvenanceVectors, RankingRefusals) {
  const VectorQuery q{{1.0, 0.0}, "s", 3};
  // The query is refused before any candidate, even a bad one.
  const auto zero = rank_by_cosine({{0.0, 0.0}, "s", 1}, {candidate("x", {1.0}, "other")}, 1);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().kind(), VectorQueryErrorKinds::Kind::MalformedQuery);

  // One foreign candidate refuses the whole call, even though the valid one before it would have
  // filled the limit of 1. Its dimension matches the query, so the space is the only thing that
  // can be at fault.
  const auto cross = rank_by_cosine(q, {candidate("ok", {1.0, 1.0}), candidate("x", {1.0, 0.0}, "t")}, 1);
  EXPECT_EQ(cross.error().to_string(),
            "cross-space comparison rejected: query vector is in space `s` but candidate embedding `x` is in space "
            "`t`; comparing vectors from different embedding spaces is meaningless");
  // Here the space matches and only the length differs, which isolates the dimension check.
  const auto dims = rank_by_cosine(q, {candidate("x", {1.0, 0.0, 0.0})}, 1);
  EXPECT_EQ(dims.error().to_string(),
            "vector dimension mismatch: query vector has 2 dimensions but candidate embedding `x` has 3; cannot "
            "compute similarity");
  // The first failing candidate decides.
  const auto first = rank_by_cosine(q, {candidate("z", {0.0, 0.0}), candidate("x", {1.0}, "t")}, 1);
  // z has no magnitude and the later x is in another space. The report is about z, so candidates
  // are checked one by one in input order, not one rule at a time across the list.
  EXPECT_EQ(first.error().to_string(),
            "embedding `z` has zero magnitude; cosine similarity is undefined for a zero vector");
}

// ---- overlap grouping -----------------------------------------------------------

ValueMap artifact_event(Value artifact, Value agent) {
  // Takes Values instead of strings so that a test can pass a null agent, which differs from an
  // agent with empty text.
  return ValueMap{{"artifact_id", std::move(artifact)}, {"agent_id", std::move(agent)}};
}

// Reduces the rows to key and count so that order and counts can be compared in one step; the
// buckets are checked separately.
std::vector<std::pair<std::string, std::uint64_t>> keys_and_counts(const std::vector<ActivationOverlap>& rows) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& r : rows) out.emplace_back(r.key, r.distinct_agent_count);
  return out;
}

TEST(ProvenanceOverlap, GroupsByKeyInByteOrder) {
  const std::vector<ValueMap> rows = {
      artifact_event(Value("k1"), Value("a")), artifact_event(Value("k1"), Value("a")),
      artifact_event(Value("k1"), Value("b")), artifact_event(Value("k0"), Value()),
      artifact_event(Value("a"), Value("")),   artifact_event(Value("B"), Value("x")),
      artifact_event(Value("abc"), Value("x")), artifact_event(Value("ab"), Value("x")),
      artifact_event(Value(""), Value("x")),
  };
  // k1 is activated by a, a and b, which makes two distinct agents. A null agent still opens a
  // group for k0 but adds nobody, so its count is 0 rather than the key being dropped.
  const auto two = group_activation_overlap(rows, "ArtifactActivationEvent", "artifact_id", 2);
  ASSERT_TRUE(two);
  // Byte order puts the empty key first and upper case before lower case, so "B" precedes "a", and
  // a prefix precedes the longer key: "a", "ab", "abc".
  EXPECT_EQ(keys_and_counts(*two), (std::vector<std::pair<std::string, std::uint64_t>>{
                                       {"", 1}, {"B", 1}, {"a", 1}, {"ab", 1}, {"abc", 1}, {"k0", 0}, {"k1", 2}}));
  EXPECT_EQ(two->at(5).bucket, OverlapBucket::ActivatedUnattributed);
  EXPECT_EQ(two->at(6).bucket, OverlapBucket::Some);
  EXPECT_EQ(two->at(2).bucket, OverlapBucket::OneAgent) << "the empty agent text is one agent";
  const auto one = group_activation_overlap(rows, "ArtifactActivationEvent", "artifact_id", 1);
  // Two agents exceed a threshold of 1, while the same two were Some at a threshold of 2: the
  // threshold itself still belongs to Some.
  EXPECT_EQ(one->at(6).bucket, OverlapBucket::Many);
}

TEST(ProvenanceOverlap, BucketBoundaries) {
  struct Case {
    std::uint64_t n, threshold;
    OverlapBucket bucket;
  };
  // Counts 0 and 1 have their own buckets whatever the threshold is; from 2 upwards a count is
  // Many only when it is greater than the threshold. So 5 against 5 is Some and 6 against 5 is
  // Many. The row with UINT64_MAX guards the form of the comparison: testing against threshold + 1
  // would wrap to 0 and turn 3 into Many.
  for (const auto& c : {Case{0, 5, OverlapBucket::ActivatedUnattributed}, Case{1, 0, OverlapBucket::OneAgent},
                        Case{2, 0, OverlapBucket::Many}, Case{2, 1, OverlapBucket::Many}, Case{2, 2, OverlapBucket::Some},
                        Case{5, 5, OverlapBucket::Some}, Case{6, 5, OverlapBucket::Many},
                        Case{3, UINT64_MAX, OverlapBucket::Some}}) {
    EXPECT_EQ(overlap_bucket_for(c.n, c.threshold), c.bucket) << c.n << " / " << c.threshold;
  }
  EXPECT_EQ(overlap_bucket_text(OverlapBucket::ActivatedUnattributed), "activated-unattributed");
  EXPECT_EQ(overlap_bucket_text(OverlapBucket::OneAgent), "1-agent");
}

TEST(ProvenanceOverlap, BadRowsFailTheWholeAggregation) {
  const std::string model = "RagIndexActivationEvent";
  // The first row is valid, so this shows that no partial result is returned. The message tells a
  // null column, `Some(Null)`, from an absent one, which the next case expects as `None`.
  const auto null_key = group_activation_overlap({ValueMap{{"index_key", Value("ok")}, {"agent_id", Value("a")}},
                                                  ValueMap{{"index_key", Value()}, {"agent_id", Value("a")}}},
                                                 model, "index_key", 2);
  ASSERT_FALSE(null_key);
  EXPECT_EQ(null_key.error().to_string(),
            "query build error: RagIndexActivationEvent: activation-overlap key column `index_key` expected a non-null "
            "string, got Some(Null)");
  const auto missing = group_activation_overlap({ValueMap{{"agent_id", Value("a")}}}, model, "index_key", 2);
  EXPECT_NE(missing.error().to_string().find("got None"), std::string::npos) << missing.error().to_string();
  const auto number = group_activation_overlap({ValueMap{{"index_key", Value(std::int64_t{4242})}}}, model,
                                               "index_key", 2);
  // The value of a wrongly typed key must not appear in the error text, hence the search for the
  // digits themselves.
  EXPECT_EQ(number.error().to_string().find("4242"), std::string::npos) << number.error().to_string();

  // The agent column is optional, but a value of the wrong type is still an error. Skipping it as
  // if it were null would understate the distinct count. The message gives only the type, since
  // the value could identify an agent.
  const auto agent = group_activation_overlap(
      {ValueMap{{"index_key", Value("k")}, {"agent_id", Value(std::int64_t{90210})}}}, model, "index_key", 2);
  ASSERT_FALSE(agent);
  EXPECT_EQ(agent.error().kind(), ZantoriaError::Kind::QueryBuild);
  EXPECT_EQ(agent.error().to_string(),
            "query build error: RagIndexActivationEvent: agent_id expected a string or null (null = main agent / "
            "session-grain, not a distinct agent), got <integer> (value elided — agent identity)");
  const auto float_agent = activation_agent_of(ValueMap{{"agent_id", Value(1.5)}}, model);
  EXPECT_NE(float_agent.error().to_string().find("<float>"), std::string::npos);
}

// ---- activation report ----------------------------------------------------------

ValueMap entry(std::string id, std::optional<std::string> tag = std::nullopt) {
  // The description is derived from the id so that JSON checks can predict it. framework_tag is
  // added as an explicit null when no tag is given, so the column is present in each row made
  // here.
  ValueMap m{{"id", Value(id)}, {"description", Value("about " + id)}};
  m.insert("framework_tag", tag ? Value(*tag) : Value());
  return m;
}
// There is no agent_id in these rows: in the report tests the agent counts of an index come from
// index_overlap, and the events supply only the judgements.
ValueMap index_event(std::string key, Value incorporated) {
  return ValueMap{{"index_key", Value(key)}, {"incorporated", std::move(incorporated)}};
}
// Unlike the index helpers, this one carries the agent, because the distinct count of an artifact
// is worked out from the event rows themselves.
ValueMap art(std::string id, std::string type, std::string tier, Value agent) {
  return ValueMap{{"artifact_id", Value(id)},
                  {"artifact_type", Value(type)},
                  {"observation_tier", Value(tier)},
                  {"agent_id", std::move(agent)}};
}

TEST(ProvenanceReport, EmptyInputs) {
  const auto r = build_activation_report("scope", 3, {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->indexes.empty());
  EXPECT_TRUE(r->artifacts.empty());
  EXPECT_TRUE(r->undeclared_index_activations.empty());
  EXPECT_EQ(r->indexes_not_activated, 0u);
  // The whole text is compared, which pins the order of the keys and requires empty lists to be
  // written as [] instead of being left out.
  EXPECT_EQ(activation_report_json(*r),
            "{\"scope_label\":\"scope\",\"threshold\":3,\"indexes\":[],\"artifacts\":[],\"indexes_not_activated\":0,"
            "\"indexes_activated_unattributed\":0,\"undeclared_index_activations\":[]}");
}

TEST(ProvenanceReport, IndexRowsIncorporationAndUndeclared) {
  ActivationReportInput in;
  // What the overlap of the index stream gave: counts per key.
  in.index_overlap = {{"k-many", 4, OverlapBucket::Many}, {"k-some", 3, OverlapBucket::Some},
                      {"k-unattr", 0, OverlapBucket::ActivatedUnattributed}, {"u-only-overlap", 1, OverlapBucket::OneAgent}};
  // The entries are out of key order and contain one key twice, so the expectations below can show
  // both the sorting and its stability.
  in.index_entries = {entry("k-some", "fw"), entry("k-none"), entry("k-many"), entry("k-unattr"), entry("dup"),
                      entry("dup", "second")};
  // The judgements per key are chosen to reach each state. k-some has two false and one null, and
  // a single unjudged retrieval is enough to keep it unjudged. k-many has false, 1, false, and one
  // true decides. k-unattr has only 0, so everything was judged and nothing was used.
  in.index_events = {index_event("k-some", Value(false)),   index_event("k-some", Value(false)),
                     index_event("k-some", Value()),        index_event("k-many", Value(false)),
                     index_event("k-many", Value(std::int64_t{1})), index_event("k-many", Value(false)),
                     index_event("k-unattr", Value(std::int64_t{0})), index_event("u-only-events", Value(true))};
  // The sink has to be in place before the report is built, or the debug event checked further
  // down would not be captured.
  auto log = common::log::CaptureSink::install();
  const auto r = build_activation_report("nightly", 3, in);
  ASSERT_TRUE(r) << r.error().to_string();

  std::vector<std::string> keys;
  for (const auto& row : r->indexes) keys.push_back(row.index_key);
  EXPECT_EQ(keys, (std::vector<std::string>{"dup", "dup", "k-many", "k-none", "k-some", "k-unattr"}));
  EXPECT_EQ(r->indexes[0].framework_tag, std::nullopt);
  EXPECT_EQ(r->indexes[1].framework_tag, "second") << "equal keys keep decode order";

  // A count of 0 alone does not mean unattributed. k-none appears in neither the overlap nor the
  // events and is therefore not activated, whereas k-unattr has the same count but does have an
  // overlap row.
  const auto& none = r->indexes[3];
  EXPECT_EQ(none.bucket, ActivationBucket::NotActivated);
  EXPECT_EQ(none.incorporation, IncorporationState::NotRetrieved);
  EXPECT_EQ(none.distinct_agent_count, 0u);
  EXPECT_EQ(none.annotation, "This cluster is in the index but no agent has ever retrieved it. There was nothing to judge.");

  const auto& some = r->indexes[4];
  EXPECT_EQ(some.bucket, ActivationBucket::Some);
  EXPECT_EQ(some.incorporation, IncorporationState::RetrievedUnjudged);
  EXPECT_EQ(some.annotation,
            "3 agents have retrieved this cluster — shared attention. Whether it was actually used has not been judged "
            "yet — this is 'not yet known', not 'not used'.");
  const auto& many = r->indexes[2];
  EXPECT_EQ(many.incorporation, IncorporationState::Incorporated) << "any true wins";
  EXPECT_EQ(many.annotation,
            "4 agents have retrieved this cluster — dense attention. At least one retrieval was judged to have "
            "actually been used.");
  const auto& unattr = r->indexes[5];
  EXPECT_EQ(unattr.bucket, ActivationBucket::ActivatedUnattributed);
  EXPECT_EQ(unattr.incorporation, IncorporationState::RetrievedNotIncorporated);
  EXPECT_EQ(unattr.annotation,
            "This cluster was retrieved, but no individual agent could be attributed (session-level activity only). "
            "Every retrieval was judged, and none was actually used.");
  EXPECT_EQ(r->indexes_not_activated, 3u);  // k-none and both dup rows
  // u-only-events is unattributed as well but is not counted here: this total covers declared rows
  // only.
  EXPECT_EQ(r->indexes_activated_unattributed, 1u);

  // Undeclared keys are gathered from both the overlap and the events, so a key known to just one
  // of the two still shows up. They are sorted by key, which puts "u-only-events" before
  // "u-only-overlap".
  ASSERT_EQ(r->undeclared_index_activations.size(), 2u);
  const auto& events_only = r->undeclared_index_activations[0];
  EXPECT_EQ(events_only.index_key, "u-only-events");
  EXPECT_EQ(events_only.bucket, ActivationBucket::ActivatedUnattributed);
  EXPECT_EQ(events_only.incorporation, IncorporationState::Incorporated);
  EXPECT_EQ(events_only.annotation,
            "This cluster is not declared in the index; it was retrieved, but no individual agent could be attributed "
            "(session-level activity only). At least one retrieval was judged to have actually been used.");
  const auto& overlap_only = r->undeclared_index_activations[1];
  EXPECT_EQ(overlap_only.index_key, "u-only-overlap");
  // Attention and judgement are derived separately. The overlap reports one agent, but there is no
  // event row to judge, so the row combines a 1-agent bucket with a not-retrieved incorporation,
  // and the sentence below joins both halves.
  EXPECT_EQ(overlap_only.incorporation, IncorporationState::NotRetrieved);
  EXPECT_EQ(overlap_only.annotation,
            "This cluster is not declared in the index, but one agent has retrieved it. There was nothing to judge.");

  const auto events = log->find("rendered activation report");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, common::log::Level::Debug);
  EXPECT_EQ(events[0].target, "quorvel_zantoria::rag_provenance::activation_render");
  std::vector<std::string> fields;
  for (const auto& f : events[0].fields) fields.push_back(f.key + "=" + f.value);
  // The event is a summary made of counts and the two call arguments. The comparison covers the
  // order of the fields, and indexes=6 counts both dup rows.
  EXPECT_EQ(fields, (std::vector<std::string>{"scope_label=nightly", "threshold=3", "indexes=6", "artifacts=0",
                                              "not_activated=3", "activated_unattributed=1", "undeclared=2"}));

  const std::string json = activation_report_json(*r);
  EXPECT_NE(json.find("{\"index_key\":\"dup\",\"description\":\"about dup\",\"framework_tag\":null,"
                      "\"distinct_agent_count\":0,\"bucket\":\"not-activated\",\"incorporation\":\"not-retrieved\","
                      "\"annotation\":"),
            std::string::npos)
      << json;
  // An undeclared row has no index entry behind it, so its JSON goes straight from the key to the
  // count, without description or framework_tag. A declared row without a tag writes null instead,
  // as checked above.
  EXPECT_NE(json.find("{\"index_key\":\"u-only-overlap\",\"distinct_agent_count\":1,\"bucket\":\"1-agent\","
                      "\"incorporation\":\"not-retrieved\",\"annotation\":"),
            std::string::npos);
}

TEST(ProvenanceReport, ArtifactGroupsAndSentences) {
  ActivationReportInput in;
  // Groups are formed per artifact and tier, so the ten events give four rows. tool splits in two,
  // and agent a counts once in each half: the observed events a, a, b make 2 agents and the
  // self-reported one makes 1.
  in.artifact_events = {
      art("tool", "skill", "self-reported", Value("a")), art("tool", "skill", "observed", Value("a")),
      art("tool", "skill", "observed", Value("a")),      art("tool", "skill", "observed", Value("b")),
      art("hookz", "hook", "availability", Value()),     art("hookz", "hook", "availability", Value()),
      art("Rule1", "rule", "availability", Value("x")),  art("Rule1", "rule", "availability", Value("y")),
      art("Rule1", "rule", "availability", Value("z")),  art("Rule1", "rule", "availability", Value("w")),
  };
  const auto r = build_activation_report("s", 3, in);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->artifacts.size(), 4u);
  // Ids sort by bytes, so the upper-case "Rule1" comes ahead of "hookz" and "tool".
  EXPECT_EQ(r->artifacts[0].artifact_id, "Rule1");
  EXPECT_EQ(r->artifacts[0].bucket, ActivationBucket::Many);
  // Four agents are above the threshold of 3, yet the sentence speaks of availability and not of
  // dense attention, because this tier does not show that the rule was used.
  EXPECT_EQ(r->artifacts[0].annotation, "This rule was available to 4 agents, but was not observed in use.");
  EXPECT_EQ(r->artifacts[1].artifact_id, "hookz");
  EXPECT_EQ(r->artifacts[1].bucket, ActivationBucket::ActivatedUnattributed);
  EXPECT_EQ(r->artifacts[1].distinct_agent_count, 0u);
  EXPECT_EQ(r->artifacts[1].annotation,
            "This hook was available, but was not observed in use and no individual agent could be attributed "
            "(session-level activity only).");
  EXPECT_EQ(r->artifacts[2].observation_tier, ObservationTier::Observed) << "observed before self-reported";
  EXPECT_EQ(r->artifacts[2].distinct_agent_count, 2u);
  EXPECT_EQ(r->artifacts[2].annotation, "2 agents were observed using this skill — shared attention.");
  EXPECT_EQ(r->artifacts[3].observation_tier, ObservationTier::SelfReported);
  EXPECT_EQ(r->artifacts[3].annotation,
            "One agent self-reported using this skill — self-reported, not directly observed.");
  EXPECT_NE(activation_report_json(*r).find("{\"artifact_id\":\"Rule1\",\"artifact_type\":\"rule\","
                                            "\"observation_tier\":\"availability\",\"distinct_agent_count\":4,"
                                            "\"bucket\":\"many\",\"annotation\":"),
            std::string::npos);

  // Threshold 0: two agents are already many; one is still one.
  const auto zero = build_activation_report("s", 0, in);
  EXPECT_EQ(zero->artifacts[2].bucket, ActivationBucket::Many);
  // Same two agents as before, but the wording follows the bucket: "shared" at threshold 3 becomes
  // "dense" at threshold 0.
  EXPECT_EQ(zero->artifacts[2].annotation, "2 agents were observed using this skill — dense attention.");
  EXPECT_EQ(zero->artifacts[3].bucket, ActivationBucket::OneAgent);
}

TEST(ProvenanceReport, RefusalsFailClosed) {
  struct Case {
    ActivationReportInput input;
    std::string message;
  };
  // Fills a single input list and leaves the others empty, so the expected refusal can only come
  // from the rows under test.
  auto with_events = [](std::vector<ValueMap> e) {
    ActivationReportInput in;
    in.index_events = std::move(e);
    return in;
  };
  auto with_artifacts = [](std::vector<ValueMap> e) {
    ActivationReportInput in;
    in.artifact_events = std::move(e);
    return in;
  };
  ActivationReportInput bad_entry;
  bad_entry.index_entries = {ValueMap{{"id", Value("k")}, {"description", Value()}}};
  ActivationReportInput bad_tag;
  bad_tag.index_entries = {ValueMap{{"id", Value("k")}, {"description", Value("d")}, {"framework_tag", Value(true)}}};
  // The messages are matched in full. An integer judgement is accepted only as 0 or 1, and text
  // such as "true" is not converted. Types and tiers are compared exactly, so `Agent` and `agent `
  // are both unknown. The conflict row uses two valid types for one id, which shows that agreement
  // is checked across events and not just within each one.
  const Case cases[] = {
      {bad_entry, "query build error: IndexEntry: column `description` expected a non-null string, got Some(Null)"},
      {bad_tag, "query build error: IndexEntry: column `framework_tag` expected a string or null, got <bool>"},
      {with_events({index_event("k", Value(std::int64_t{2}))}),
       "query build error: RagIndexActivationEvent `k`: incorporated expected a boolean or null (null = "
       "not-yet-judged), got <integer> (fail-closed: never coerced to a judgement)"},
      {with_events({index_event("k", Value("true"))}),
       "query build error: RagIndexActivationEvent `k`: incorporated expected a boolean or null (null = "
       "not-yet-judged), got <string> (fail-closed: never coerced to a judgement)"},
      {with_artifacts({art("t", "skill", "observed", Value("a")), art("t", "rule", "observed", Value("a"))}),
       "query build error: ArtifactActivationEvent `t`: conflicting artifact_type `skill` vs `rule` (fail-closed: "
       "the render never picks a winner)"},
      {with_artifacts({art("t", "Agent", "observed", Value("a"))}),
       "query build error: ArtifactActivationEvent `t`: unrecognized artifact_type `Agent` (fail-closed: the "
       "vocabulary is closed, unknown types are NOT coerced)"},
      {with_artifacts({art("t", "agent", "Observed", Value("a"))}),
       "query build error: ArtifactActivationEvent `t`: unrecognized observation_tier `Observed` (fail-closed: the "
       "tiers are three distinct honest signals, never inferred and never defaulted)"},
      {with_artifacts({art("t", "agent ", "observed", Value("a"))}),
       "query build error: ArtifactActivationEvent `t`: unrecognized artifact_type `agent ` (fail-closed: the "
       "vocabulary is closed, unknown types are NOT coerced)"},
      {with_artifacts({art("t", "agent", "observed", Value(std::int64_t{77}))}),
       "query build error: ArtifactActivationEvent: agent_id expected a string or null (null = main agent / "
       "session-grain, not a distinct agent), got <integer> (value elided — agent identity)"},
  };
  for (const auto& c : cases) {
    // A fresh sink for each case keeps the captured events apart, so the check at the end of the
    // loop body speaks for this input alone.
    auto log = common::log::CaptureSink::install();
    const auto r = build_activation_report("s", 2, c.input);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind(), ZantoriaError::Kind::QueryBuild);
    EXPECT_EQ(r.error().to_string(), c.message);
    EXPECT_TRUE(log->find("rendered activation report").empty()) << "a failed render announced itself";
  }
  // An integer judgement of 0 or 1 reads as false or true.
  EXPECT_EQ(*incorporated_column(ValueMap{{"incorporated", Value(std::int64_t{1})}}, "k"), std::optional<bool>(true));
  EXPECT_EQ(*incorporated_column(ValueMap{{"incorporated", Value(std::int64_t{0})}}, "k"), std::optional<bool>(false));
  // The result has two layers: the outer one reports a bad column, the inner optional says whether
  // a judgement exists. An absent column reads as not yet judged, just like a null, unlike the key
  // columns above, where absence is an error.
  EXPECT_EQ(*incorporated_column(ValueMap{}, "k"), std::nullopt);
}

}  // namespace
}  // namespace quorvel::zantoria::provenance

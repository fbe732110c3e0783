// The read side of the distiller: the row readers and their kind-only
// refusals, cosine fine ranking, the ranking-metrics entry, and
// description-first retrieval and content hydration over stored rows on
// SQLite and the test PostgreSQL: the clearance, cascade and tenant gates,
// anchors, malformed columns and concurrent callers of different
// clearances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include "tools/distill/ranking_eval.hpp"
#include "tools/distill/retrieve.hpp"
#include "provenance_store.hpp"
#include "tools/distill/row_decode.hpp"
#include "tools/distill/store_records.hpp"

namespace quorvel::tools::distill {
namespace {

using core::Value;
using core::ValueMap;
using zantoria::DataClassification;
using zantoria::ZantoriaExpress;
using zantoria::classification::ReadContext;
using zantoria::testing::run_on;

// An empty list gives a row without columns, which is how the tests model an absent column; a
// column holding Null is written as `Value()` instead.
ValueMap row_of(std::initializer_list<std::pair<std::string, Value>> columns) {
  ValueMap m;
  for (const auto& [k, v] : columns) m.insert(k, v);
  return m;
}

// Each refusal names the table, the column and the kind of value found, but not the value itself.
// The array case proves it: its element reads "top secret words", yet the message ends in
// `<array>`.
TEST(RowDecodeTest, ColumnReadersRefuseWithTheKindOnly) {
  struct Case {
    const char* name;
    ValueMap row;
    std::string message;  // empty: accepted
  };
  // An absent column reads as `None` and a stored null as `Some(Null)`, so the two can be told
  // apart from the message alone. An empty `message` marks a row the reader accepts.
  const std::vector<Case> required = {
      {"absent", row_of({}), "retrieval failed: Chunk.content: expected a string column, got None"},
      {"null", row_of({{"content", Value()}}), "retrieval failed: Chunk.content: expected a string column, got Some(Null)"},
      {"integer", row_of({{"content", Value(std::int64_t{7})}}),
       "retrieval failed: Chunk.content: expected a string column, got Some(<integer>)"},
      {"secret text in an array", row_of({{"content", Value(core::Array{Value("top secret words")})}}),
       "retrieval failed: Chunk.content: expected a string column, got Some(<array>)"},
      {"text", row_of({{"content", Value("hello")}}), ""},
  };
  for (const Case& c : required) {
    auto r = required_string_column(c.row, "Chunk", "content");
    if (c.message.empty()) {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(*r, "hello");
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().to_string(), c.message) << c.name;
      EXPECT_EQ(r.error().kind(), DistillError::Kind::RetrievalFailed);
    }
  }
  // The optional reader has no refusal here: a column of the wrong type comes back as `nullopt`,
  // just as if it held nothing.
  EXPECT_EQ(optional_string_column(row_of({{"s", Value(std::int64_t{1})}}), "s"), std::nullopt);
  EXPECT_EQ(optional_string_column(row_of({{"s", Value("x")}}), "s"), std::optional<std::string>("x"));

  // List columns arrive as JSON text or as an array value, so both forms are covered. The text
  // "[]" is a valid empty list, whereas an absent column is refused instead of being read as
  // empty.
  const std::vector<Case> lists = {
      {"empty text", row_of({{"chunk_refs", Value("[]")}}), ""},
      {"integer element", row_of({{"chunk_refs", Value(core::Array{Value(std::int64_t{3})})}}),
       "retrieval failed: IndexEntry.chunk_refs: array element is not a string: <integer>"},
      {"bool column", row_of({{"chunk_refs", Value(true)}}),
       "retrieval failed: IndexEntry.chunk_refs: expected a JSON string-array column, got Some(<bool>)"},
      {"absent", row_of({}), "retrieval failed: IndexEntry.chunk_refs: expected a JSON string-array column, got None"},
  };
  for (const Case& c : lists) {
    auto r = string_list_column(c.row, "IndexEntry", "chunk_refs");
    if (c.message.empty()) {
      ASSERT_TRUE(r) << c.name;
      EXPECT_TRUE(r->empty());
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().to_string(), c.message) << c.name;
    }
  }
  // "[1]" is well-formed JSON but its element is not a string. Only the start of the message is
  // pinned, through `rfind(prefix, 0) == 0`, because the tail comes from the JSON decoder.
  auto malformed = string_list_column(row_of({{"chunk_refs", Value("[1]")}}), "IndexEntry", "chunk_refs");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().to_string().rfind("retrieval failed: IndexEntry.chunk_refs: malformed JSON string array: ", 0),
            0u);
  // The stored order survives: "b" stays ahead of "a", so the reader neither sorts nor regroups
  // the references.
  auto listed = string_list_column(row_of({{"chunk_refs", Value(core::Array{Value("b"), Value("a")})}}),
                                   "IndexEntry", "chunk_refs");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<std::string>{"b", "a"}));
}

// Vector columns are held to a stricter rule than the other readers: wrong types and undecodable
// text both say that the content was elided, and the stored literal is not quoted.
TEST(RowDecodeTest, VectorColumnNeverShowsTheStoredText) {
  struct Case {
    ValueMap row;
    std::string message;
    std::vector<double> vector;
  };
  const std::string kind = "retrieval failed: Embedding.vector: expected a string column, got ";
  // The escaped bytes are the UTF-8 form of an em dash, spelled out so that the comparison does
  // not depend on the encoding of the source.
  const std::string elided = " (value elided \xE2\x80\x94 embedding content)";
  const std::string decode = "retrieval failed: Embedding.vector decode failed: ";
  // The literal needs its brackets, and each element must be a finite number. "[1,,2]" and
  // "[1,2,]" fail on their empty element and "[NaN]" because it is not finite. Blanks around
  // brackets and numbers are allowed, exponents work (2.5e1 gives 25), and "[ ]" is an empty
  // vector, not an error.
  const std::vector<Case> cases = {
      {row_of({}), kind + "<absent>" + elided, {}},
      {row_of({{"vector", Value()}}), kind + "<null>" + elided, {}},
      {row_of({{"vector", Value(std::int64_t{1})}}), kind + "<integer>" + elided, {}},
      {row_of({{"vector", Value(core::Array{})}}), kind + "<array>" + elided, {}},
      {row_of({{"vector", Value("1,2")}}), decode + "literal not bracketed as `[..]` (content elided)", {}},
      {row_of({{"vector", Value("[1,,2]")}}), decode + "a literal element is not a finite number (content elided)", {}},
      {row_of({{"vector", Value("[1,2,]")}}), decode + "a literal element is not a finite number (content elided)", {}},
      {row_of({{"vector", Value("[NaN]")}}), decode + "a literal element is not a finite number (content elided)", {}},
      {row_of({{"vector", Value(" [ 1 , 2.5e1 ] ")}}), "", {1, 25}},
      {row_of({{"vector", Value("[ ]")}}), "", {}},
  };
  for (const Case& c : cases) {
    auto r = embedding_vector_column(c.row);
    if (c.message.empty()) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, c.vector);
    } else {
      ASSERT_FALSE(r) << c.message;
      EXPECT_EQ(r.error().to_string(), c.message);
    }
  }

  // The row says "chunk" and "other", but the result says "description" and the space passed in.
  // The reader does not compare these columns with what it returns, so selecting the right rows is
  // up to the query that feeds it.
  auto d = description_embedding_from_row(
      row_of({{"id", Value("e1")}, {"target_id", Value("k1")}, {"model", Value("m")}, {"vector", Value("[1]")},
              {"target_kind", Value("chunk")}, {"space", Value("other")}}),
      "distill-v1");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->target_kind, "description");
  EXPECT_EQ(d->space, "distill-v1");
  // Both `model` and `vector` are absent here and the refusal names `model`, which fixes the order
  // in which the columns are read.
  auto no_model = description_embedding_from_row(row_of({{"id", Value("e1")}, {"target_id", Value("k1")}}), "s");
  ASSERT_FALSE(no_model);
  EXPECT_EQ(no_model.error().to_string(), "retrieval failed: Embedding.model: expected a string column, got None");
}

TEST(RowDecodeTest, CoverageStatusAndChunkRows) {
  // Status names match exactly: a capital letter, a trailing blank or the empty string is refused.
  // Unlike content columns, the offending status is quoted in the message.
  for (const char* bad : {"Distilled", "distilled ", "hand-authored", ""}) {
    auto r = parse_coverage_status(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(), "retrieval failed: IndexEntry.coverage_status: unrecognized value '" +
                                         std::string(bad) + "'");
  }
  EXPECT_EQ(*parse_coverage_status("fallback-chunked"), CoverageStatus::FallbackChunked);
  EXPECT_EQ(*parse_coverage_status("boilerplate-dropped"), CoverageStatus::BoilerplateDropped);

  const auto filter = text_eq_filter("space", "distill-v1");
  EXPECT_EQ(filter, zantoria::express::FilterCondition::eq("space", Value("distill-v1")));

  // The second reference has no `span`. The first row is read alone to show that it is good, so
  // the failure of the pair below can only come from the second.
  const std::vector<ValueMap> rows = {
      row_of({{"index_key", Value("k1")},
              {"source_ref", Value(R"({"source_id":"d","locator":"a.md","span":{"start":0,"end":12}})")}}),
      row_of({{"index_key", Value("k2")}, {"source_ref", Value(R"({"source_id":"d","locator":"a.md"})")}}),
  };
  auto first = chunk_coverage_rows({rows[0]});
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->front().first, "k1");
  EXPECT_EQ(first->front().second, (SourceRef{"d", "a.md", {0, 12}}));
  // One bad row fails the whole batch; the good row before it is not returned as a partial result.
  auto failed = chunk_coverage_rows(rows);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().to_string().find("field `span` is required and non-null"), std::string::npos);
}

// Payload that travels with a candidate through the ranking, used here to recognise each candidate
// in the sorted output.
struct Fields {
  std::string id;
};

TEST(FineRankTest, CosineOrderAndRefusals) {
  using C = EmbeddedCandidate<Fields>;
  const QueryEmbedding q{{1, 0}, "space-a"};
  // Against (1, 0) the cosines are 0, -1, 1, 0.7071 and 1 in input order. A zero vector has no
  // direction but scores 0 instead of NaN, which puts it between "diag" and "opposite". "same1"
  // and "same2" differ in length only, so they tie, and the tie keeps the input order.
  auto ranked = fine_rank_by_cosine(q, std::vector<C>{{{0, 0}, "space-a", {"zero"}},
                                                      {{-1, 0}, "space-a", {"opposite"}},
                                                      {{2, 0}, "space-a", {"same1"}},
                                                      {{1, 1}, "space-a", {"diag"}},
                                                      {{3, 0}, "space-a", {"same2"}}});
  ASSERT_TRUE(ranked);
  std::vector<std::string> order;
  for (const auto& s : *ranked) order.push_back(s.fields.id);
  EXPECT_EQ(order, (std::vector<std::string>{"same1", "same2", "diag", "zero", "opposite"}));
  EXPECT_DOUBLE_EQ(ranked->front().score, 1.0);
  EXPECT_DOUBLE_EQ(ranked->back().score, -1.0);
  EXPECT_NEAR((*ranked)[2].score, 1 / std::sqrt(2.0), 1e-15);

  // Having no candidates is a success with an empty ranking, provided the query vector itself has
  // dimensions; the first refusal below has no candidates either but fails on its empty query.
  EXPECT_TRUE(fine_rank_by_cosine(q, std::vector<C>{})->empty());
  struct Refusal {
    QueryEmbedding query;
    std::vector<C> candidates;
    std::string message;
  };
  // The position in the message counts from 0: candidates 0 and 1 share the query's space, and
  // candidate 2 is the first that does not. One stray candidate refuses the whole ranking instead
  // of being left out.
  const std::vector<Refusal> refusals = {
      {{{}, "space-a"}, {}, "empty query embedding: cannot fine-rank against a zero-dimension query vector"},
      {q,
       {{{1, 0}, "space-a", {"a"}}, {{1, 0}, "space-a", {"b"}}, {{1, 0}, "space-b", {"c"}}},
       "embedding-space mismatch at candidate 2: query space 'space-a' != candidate space 'space-b'"},
      {{{1, 0, 0}, "s"}, {{{1, 0, 0, 0}, "s", {"a"}}}, "embedding dimension mismatch at candidate 0: query dim 3 != candidate dim 4"},
  };
  for (const Refusal& r : refusals) {
    auto out = fine_rank_by_cosine(r.query, r.candidates);
    ASSERT_FALSE(out) << r.message;
    EXPECT_EQ(out.error().to_string(), r.message);
  }
}

// With `k` = 5, the one relevant chunk is found, so recall is 1/1. Precision divides by `k` and
// not by the two chunks retrieved: 1/5 = 0.2. The relevant chunk stands second, so the reciprocal
// rank is 1/2.
TEST(RankingEvalTest, ReportAndRefusals) {
  std::vector<QueryRecord> one(1);
  one[0].query_id = "q1";
  one[0].retrieved = {"c1", "c2"};
  one[0].relevant = {"c2"};
  auto report = RankingEval::evaluate(5, one);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->k, 5u);
  EXPECT_EQ(report->query_count, 1u);
  EXPECT_DOUBLE_EQ(report->recall_at_k_mean, 1.0);
  EXPECT_DOUBLE_EQ(report->precision_at_k_mean, 0.2);
  EXPECT_DOUBLE_EQ(report->mrr, 0.5);
  // The record carries only its id, the retrieved and the relevant chunks, so these two metrics
  // are reported as NaN and not as 0, which would look like a bad score. NaN is unequal to itself,
  // hence `isnan`.
  EXPECT_TRUE(std::isnan(report->ndcg_at_k_mean));
  EXPECT_TRUE(std::isnan(report->utilization_mean));

  struct Case {
    std::uint64_t k;
    std::vector<QueryRecord> batch;
    std::string message;
  };
  // One relevance score for two retrieved chunks: the scores run parallel to `retrieved`, so their
  // lengths must agree.
  QueryRecord mismatched = one[0];
  mismatched.relevance_scores = std::vector<double>{1.0};
  // `k` = 0 is refused for an empty batch too, so the check on `k` comes before the case below,
  // where an empty batch succeeds.
  const std::vector<Case> refusals = {
      {0, one,
       "ranking-metrics eval failed: ranking-metrics eval k must be >= 1 (recall@0/precision@0/ndcg@0 are undefined)"},
      {0, {}, "ranking-metrics eval failed: ranking-metrics eval k must be >= 1 (recall@0/precision@0/ndcg@0 are undefined)"},
      {3, {mismatched},
       "ranking-metrics eval failed: relevance_scores length (1) must equal retrieved length (2) for NDCG"},
  };
  for (const Case& c : refusals) {
    auto r = RankingEval::evaluate(c.k, c.batch);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().to_string(), c.message);
    EXPECT_EQ(r.error().kind(), DistillError::Kind::RankingMetricsFailed);
  }
  // No queries is not an error: the count is 0 and the mean is NaN, since there is nothing to
  // divide by.
  auto empty = RankingEval::evaluate(4, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->query_count, 0u);
  EXPECT_TRUE(std::isnan(empty->recall_at_k_mean));
}

// Tenant and space shared by the stored rows and the default retriever; they have to agree, or a
// query would find none of the rows.
constexpr std::string_view kTenant = "acme";
constexpr std::string_view kSpace = "distill-v1";

// Stored rows: three clusters ranked k_pub > k_sec > k_scoped for the
// query (1, 0); c2 is named by the public and the secret cluster.
class RetrieveDb : public store_testing::ProvenanceDb {
 protected:
  // The base builds the store first. A skip or fatal failure there returns only from the base
  // `SetUp`, so it has to be checked here before rows are written to a store that may not exist.
  void SetUp() override {
    ProvenanceDb::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    entry("k_pub", "public docs", {"c1", "c2"}, "public", "generic");
    entry("k_sec", "secret docs", {"c2", "c3"}, "secret", "generic");
    entry("k_scoped", "build docs", {"c4"}, "public", "scoped", "build");
    // The first anchor has no row on purpose, so ranking has to move on to "a#one".
    chunk("c1", "alpha", "k_pub", {"a#missing", "a#one"}, "public");
    // The chunk's own key is `k_pub`, although `k_sec` lists it too. Ranking and hydration treat
    // this overlap differently, and several tests below rely on it.
    chunk("c2", "beta", "k_pub", {"a#two"}, "public");
    chunk("c3", "gamma", "k_sec", {"a#three"}, "public");
    chunk("c4", "delta", "k_scoped", {"a#four"}, "Secret");  // no level: top_secret
    for (const char* a : {"a#one", "a#two", "a#three", "a#four"}) anchor(a, "distilled");
    // Cosines with (1, 0) are 1 for `k_pub`, 0.894 for `k_sec` and 0.707 for `k_scoped`, which
    // gives the cluster order.
    embedding(false, "k_pub", {1, 0});
    embedding(false, "k_sec", {1, 0.5});
    embedding(false, "k_scoped", {1, 1});
    // Chunk cosines fall in the order of the names: 1, 0.970, 0.707 and 0. The expected lists
    // below depend on it.
    embedding(true, "c1", {1, 0});
    embedding(true, "c2", {0.8, 0.2});
    embedding(true, "c3", {0.5, 0.5});
    embedding(true, "c4", {0, 1});
  }

  // Writes one row as the given tenant. A failed `ASSERT_TRUE` leaves only this helper, not its
  // caller, though the test is still marked as failed.
  void create(std::string model, ValueMap row, std::string tenant = std::string(kTenant)) {
    auto made = run_on(io_, store_->create(std::move(model), std::move(row), {.tenant_id = std::move(tenant)}));
    ASSERT_TRUE(made) << made.error().to_string();
  }
  // Clusters get "distilled" status and the anchor "a#one"; what varies is the references, the
  // level and the scope. `owning` matters for a "scoped" entry, as with `k_scoped` and "build".
  void entry(const std::string& id, const std::string& description, std::vector<std::string> refs,
             const std::string& level, const std::string& scope, const std::string& owning = "platform") {
    IndexEntry e{id, description, std::move(refs), {"a#one"}, "s", std::nullopt, "distilled", level, owning, scope};
    create("IndexEntry", *index_entry_row(e));
  }
  // `key` names the chunk's own cluster, by which hydration judges it; ranking reaches a chunk
  // through the `refs` of an entry. The two are written separately and nothing here keeps them in
  // step.
  void chunk(const std::string& id, const std::string& content, const std::string& key,
             std::vector<std::string> anchors, const std::string& sensitivity,
             std::string tenant = std::string(kTenant)) {
    Chunk c{id, content, {"d", "a.md", {0, 1}}, key, std::move(anchors), sensitivity};
    create("Chunk", *chunk_row(c), std::move(tenant));
  }
  void anchor(const std::string& text, const std::string& origin) {
    create("AccountabilityAnchor", *anchor_row({text, text, {}, origin}));
  }
  // `is_chunk` separates chunk vectors from cluster descriptions. It is also part of
  // `embedding_id`, by which tests find a stored vector again to change it.
  void embedding(bool is_chunk, const std::string& target, std::vector<double> v) {
    create("Embedding", *embedding_row(kSpace, "m", {target, std::move(v), is_chunk}));
  }
  // Each call builds a fresh retriever over the shared store. Without an owning level, scoped
  // clusters stay closed whatever the clearance.
  Retriever retriever(std::optional<OwningLevel> owning = std::nullopt, std::string tenant = std::string(kTenant)) {
    return {std::move(tenant), std::string(kSpace), owning, store_};
  }
  static ReadContext as(DataClassification level) { return ReadContext{level}; }
  static std::vector<std::string> ids(const RankOutcome& out) {
    std::vector<std::string> v;
    for (const auto& r : out.ranked) v.push_back(r.chunk_id);
    return v;
  }
  // Updates through the store as `kTenant`, so the store's own checks on writes still apply.
  // Values it would refuse have to go in through `sql` instead.
  void patch(const std::string& model, const std::string& id, ValueMap p) {
    auto changed = run_on(io_, store_->update(model, Value(id), std::move(p), {.tenant_id = std::string(kTenant)}));
    ASSERT_TRUE(changed) << changed.error().to_string();
  }

};

TEST_P(RetrieveDb, ClearanceAndCascadeDecideWhatIsReturned) {
  const QueryEmbedding q{{1, 0}, std::string(kSpace)};
  // Public and Sensitive reach only `c1`: `c2` is held back because one of its clusters is secret.
  // PII opens the secret cluster. `c4` needs both GDPR clearance and the Build level, so GDPR with
  // Use still stops at `c3`.
  struct Case {
    DataClassification clearance;
    std::optional<OwningLevel> owning;
    std::vector<std::string> chunks;
    std::vector<std::string> activated;
  };
  // c2 is secret through k_sec even though k_pub also names it; c4 is
  // top_secret and scoped to "build".
  const std::vector<Case> cases = {
      {DataClassification::Public, std::nullopt, {"c1"}, {"k_pub"}},
      {DataClassification::Sensitive, std::nullopt, {"c1"}, {"k_pub"}},
      {DataClassification::PII, std::nullopt, {"c1", "c2", "c3"}, {"k_pub", "k_sec"}},
      {DataClassification::GDPR, std::nullopt, {"c1", "c2", "c3"}, {"k_pub", "k_sec"}},
      {DataClassification::GDPR, OwningLevel::Use, {"c1", "c2", "c3"}, {"k_pub", "k_sec"}},
      {DataClassification::GDPR, OwningLevel::Build, {"c1", "c2", "c3", "c4"}, {"k_pub", "k_sec", "k_scoped"}},
      {DataClassification::HighlyConfidential, OwningLevel::Build, {"c1", "c2", "c3", "c4"},
       {"k_pub", "k_sec", "k_scoped"}},
  };
  for (const Case& c : cases) {
    // A `top_k` of 3 takes in all three clusters, so whatever is absent from the result was
    // removed by a gate and not by the cut.
    auto out = run_on(io_, rank(retriever(c.owning), q, 3, false, as(c.clearance)));
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(ids(*out), c.chunks) << static_cast<int>(c.clearance);
    EXPECT_EQ(out->activated, c.activated) << static_cast<int>(c.clearance);
  }
  auto all = run_on(io_, rank(retriever(OwningLevel::Build), q, 3, true, as(DataClassification::GDPR)));
  ASSERT_TRUE(all);
  const RankedChunk& c2 = all->ranked[1];
  EXPECT_EQ(c2.description, "public docs");  // its higher-ranked cluster
  EXPECT_EQ(all->ranked[0].anchor, (AnchorRef{"a#one", AnchorOrigin::Distilled}));  // a#missing has no row
  // The flag after `top_k` is the only difference from the call above. The chunk order must be the
  // same with it on or off for this data.
  auto no_rerank = run_on(io_, rank(retriever(OwningLevel::Build), q, 3, false, as(DataClassification::GDPR)));
  EXPECT_EQ(ids(*no_rerank), ids(*all));

  // A `top_k` of 0 is a valid request for nothing, not a refusal.
  auto none = run_on(io_, rank(retriever(), q, 0, false, as(DataClassification::GDPR)));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->ranked.empty());
  // `top_k` counts clusters, not chunks: the single best cluster, `k_pub`, brings both of its
  // chunks.
  auto top1 = run_on(io_, rank(retriever(), q, 1, false, as(DataClassification::GDPR)));
  EXPECT_EQ(ids(*top1), (std::vector<std::string>{"c1", "c2"}));
}

TEST_P(RetrieveDb, RefusalsNameWhatFailed) {
  // A tenant made of blanks counts as missing. It gets an error kind of its own, so a caller can
  // tell it from a failed retrieval.
  auto blank = run_on(io_, rank(retriever(std::nullopt, " \t"), {{1, 0}, std::string(kSpace)}, 3, false, {}));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().kind(), DistillError::Kind::TenantScopeRequired);

  // A zero query has no direction to compare with, so it fails while descriptions are ranked,
  // before chunks are considered. A zero candidate, by contrast, just scores 0 in the fine
  // ranking.
  auto zero = run_on(io_, rank(retriever(), {{0, 0}, std::string(kSpace)}, 3, false, {}));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().to_string().rfind("retrieval failed: description ranking failed: ", 0), 0u);

  // Another space lists no descriptions at all.
  auto other = run_on(io_, rank(retriever(), {{1, 0}, "other-space"}, 3, false, {}));
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->ranked.empty());
}

TEST_P(RetrieveDb, UnresolvedAnchorsAndFineRankDimensions) {
  // Neither anchor has a row, and the error names the first of them. A chunk that cannot be
  // attributed fails the whole call; it is not dropped from the ranking.
  patch("Chunk", "c1", row_of({{"accountability_anchors", Value(R"(["a#gone","a#none"])")}}));
  auto unresolved = run_on(io_, rank(retriever(), {{1, 0}, std::string(kSpace)}, 1, false, {}));
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().to_string(), "accountability anchor does not grep-resolve: a#gone");

  // An empty list leaves no anchor to name, so the message names the chunk instead.
  patch("Chunk", "c1", row_of({{"accountability_anchors", Value("[]")}}));
  auto empty = run_on(io_, rank(retriever(), {{1, 0}, std::string(kSpace)}, 1, false, {}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "accountability anchor does not grep-resolve: <no anchor on chunk 'c1'>");

  // The good anchor goes back first, otherwise the call would stop at the anchor error and not
  // reach the dimension check.
  patch("Chunk", "c1", row_of({{"accountability_anchors", Value(R"(["a#one"])")}}));
  patch("Embedding", embedding_id(kSpace, true, "c1"), row_of({{"vector", Value("[1,0,0,0]")}}));
  // The descriptions get three dimensions to match the new query. The mismatch is then met only at
  // the chunk stage, where `c1` has four and is candidate 0.
  for (const char* k : {"k_pub", "k_sec", "k_scoped"}) {
    patch("Embedding", embedding_id(kSpace, false, k), row_of({{"vector", Value("[1,0,0]")}}));
  }
  auto dims = run_on(io_, rank(retriever(), {{1, 0, 0}, std::string(kSpace)}, 1, false, {}));
  ASSERT_FALSE(dims);
  EXPECT_EQ(dims.error().to_string(),
            "retrieval failed: chunk fine-rank failed: embedding dimension mismatch at candidate 0: query dim 3 != "
            "candidate dim 4");
}

TEST_P(RetrieveDb, CorruptedColumnsFailWithKindOnlyTexts) {
  struct Case {
    std::string model, id, column;
    Value value;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"IndexEntry", "k_pub", "coverage_status", Value("hand-authored"),
       "retrieval failed: IndexEntry.coverage_status: unrecognized value 'hand-authored'"},
      // Text on SQLite, a JSON value on PostgreSQL: the message names the
      // column either way.
      {"IndexEntry", "k_pub", "chunk_refs", Value("[1]"), "retrieval failed: IndexEntry.chunk_refs: "},
      {"Chunk", "c1", "accountability_anchors", Value("{}"), "retrieval failed: Chunk.accountability_anchors: "},
  };
  for (const Case& c : cases) {
    // Keeps the intact row so that the column can be put back at the end of the round.
    const ValueMap before = **run_on(io_, store_->read(c.model, Value(c.id), {.tenant_id = std::string(kTenant)}));
    patch(c.model, c.id, row_of({{c.column, c.value}}));
    auto out = run_on(io_, rank(retriever(), {{1, 0}, std::string(kSpace)}, 3, false, as(DataClassification::GDPR)));
    ASSERT_FALSE(out) << c.column;
    // Compares only the start of the message, since the rest may differ between the two backends.
    EXPECT_EQ(out.error().to_string().rfind(c.message, 0), 0u) << out.error().to_string();
    EXPECT_EQ(out.error().to_string().find("oops"), std::string::npos);
    // Without this, the damage of one case would still be there for the next, and the wrong column
    // could be reported.
    patch(c.model, c.id, row_of({{c.column, *before.get(c.column)}}));
  }
  // Shows that the rows are whole again, so the next failure can only come from the vector changed
  // below.
  ASSERT_TRUE(run_on(io_, rank(retriever(), {{1, 0}, std::string(kSpace)}, 3, false, {})));

  // The store refuses such a vector on its own writes, so it is put there
  // behind the framework's back.
  sql("UPDATE rag_embeddings SET vector = '[1,oops]' WHERE id = '" + embedding_id(kSpace, true, "c1") + "'");
  auto vector = run_on(io_, rank(retriever(), {{1, 0}, std::string(kSpace)}, 3, false, {}));
  ASSERT_FALSE(vector);
  EXPECT_EQ(vector.error().to_string(),
            "retrieval failed: Embedding.vector decode failed: a literal element is not a finite number (content "
            "elided)");

  // The bad vector of `c1` is still stored, yet hydration reports the cluster's status: it reads
  // the cluster row to apply the gates and does not trip over the vector.
  patch("IndexEntry", "k_pub", row_of({{"coverage_status", Value("hand-authored")}}));
  auto hydrated = run_on(io_, hydrate(retriever(), {"c1"}, as(DataClassification::GDPR)));
  ASSERT_FALSE(hydrated);
  EXPECT_EQ(hydrated.error().to_string(), "retrieval failed: IndexEntry.coverage_status: unrecognized value 'hand-authored'");
}

TEST_P(RetrieveDb, HydrationAppliesTheRetrievalGates) {
  // Results follow the order of the request. Unknown and forbidden ids are left out without an
  // error, and an id asked for twice is returned twice. Public gets `c2` here although ranking
  // withholds it, because hydration looks at the chunk's own cluster, `k_pub`. High clearance does
  // not replace the owning level: HighlyConfidential with Use still gets no `c4`.
  struct Case {
    DataClassification clearance;
    std::optional<OwningLevel> owning;
    std::vector<std::string> ids;
    std::vector<std::string> returned;
  };
  const std::vector<Case> cases = {
      {DataClassification::Public, std::nullopt, {"c1", "missing", "c2"}, {"c1", "c2"}},
      {DataClassification::Public, std::nullopt, {"c3"}, {}},
      {DataClassification::PII, std::nullopt, {"c3", "c3"}, {"c3", "c3"}},
      {DataClassification::PII, OwningLevel::Build, {"c4"}, {}},       // sensitivity with no level: top_secret
      {DataClassification::GDPR, std::nullopt, {"c4"}, {}},            // scoped, no owning level
      {DataClassification::GDPR, OwningLevel::Build, {"c4"}, {"c4"}},
      {DataClassification::HighlyConfidential, OwningLevel::Use, {"c4"}, {}},
      {DataClassification::Public, std::nullopt, {}, {}},
  };
  for (const Case& c : cases) {
    auto out = run_on(io_, hydrate(retriever(c.owning), c.ids, as(c.clearance)));
    ASSERT_TRUE(out) << out.error().to_string();
    std::vector<std::string> got;
    for (const auto& h : *out) got.push_back(h.chunk_id);
    EXPECT_EQ(got, c.returned);
  }
  auto content = run_on(io_, hydrate(retriever(), {"c2"}, {}));
  EXPECT_EQ(hydrated_chunks_json(*content), R"([{"chunk_id":"c2","content":"beta"}])");

  // A chunk whose cluster is not stored is left out.
  chunk("c9", "orphan", "k_none", {"a#one"}, "public");
  EXPECT_TRUE(run_on(io_, hydrate(retriever(), {"c9"}, {}))->empty());

  // The id list is empty as well, which succeeds for a proper tenant in the table above; the
  // tenant is therefore checked before the list.
  auto blank = run_on(io_, hydrate(retriever(std::nullopt, "  "), {}, {}));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().to_string(), "tenant scope required for retrieval (fail-closed): tenant must be non-empty");
}

TEST_P(RetrieveDb, AnotherTenantSeesNone) {
  // The chunk belongs to "other" but its key names a cluster stored under `kTenant`, so the link
  // crosses tenants.
  chunk("x1", "theirs", "k_pub", {"a#one"}, "public", "other");
  const auto theirs = retriever(OwningLevel::Build, "other");
  // This tenant has no clusters or vectors of its own, and that is an empty ranking, not an error.
  auto ranked = run_on(io_, rank(theirs, {{1, 0}, std::string(kSpace)}, 3, false, as(DataClassification::GDPR)));
  ASSERT_TRUE(ranked) << ranked.error().to_string();
  EXPECT_TRUE(ranked->ranked.empty());
  auto hydrated = run_on(io_, hydrate(theirs, {"c1", "c2", "x1"}, as(DataClassification::GDPR)));
  ASSERT_TRUE(hydrated);
  EXPECT_TRUE(hydrated->empty());  // x1's cluster is acme's
  // The opposite direction: this tenant owns the cluster but not the chunk, and is refused it even
  // with GDPR clearance.
  EXPECT_TRUE(run_on(io_, hydrate(retriever(), {"x1"}, as(DataClassification::GDPR)))->empty());
}

TEST_P(RetrieveDb, ConcurrentCallersGetWhatTheirLevelAllows) {
  struct Expected {
    DataClassification level;
    std::vector<std::string> ranked;
    // Hydration judges c2 by its own cluster (public), which a top_k of 1
    // would retrieve; ranking over three clusters also meets the secret one.
    std::vector<std::string> hydrated;
  };
  // All callers use the Build level, so clearance alone decides the outcome. Public and PII appear
  // twice, so that equal and different levels run side by side; a result kept for one level and
  // handed to another would show up as a wrong list.
  const std::vector<Expected> expected = {
      {DataClassification::Public, {"c1"}, {"c1", "c2"}},
      {DataClassification::Internal, {"c1"}, {"c1", "c2"}},
      {DataClassification::Sensitive, {"c1"}, {"c1", "c2"}},
      {DataClassification::PII, {"c1", "c2", "c3"}, {"c1", "c2", "c3"}},
      {DataClassification::GDPR, {"c1", "c2", "c3", "c4"}, {"c1", "c2", "c3", "c4"}},
      {DataClassification::HighlyConfidential, {"c1", "c2", "c3", "c4"}, {"c1", "c2", "c3", "c4"}},
      {DataClassification::Public, {"c1"}, {"c1", "c2"}},
      {DataClassification::PII, {"c1", "c2", "c3"}, {"c1", "c2", "c3"}},
  };
  std::mutex mu;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (const Expected& e : expected) {
    // Level and expected lists are copied into the closure; the store, the mutex and the failure
    // list are shared by reference, which is sound because the threads are joined before those
    // locals go away.
    threads.emplace_back([&, level = e.level, chunks = e.ranked, content = e.hydrated] {
      // Each thread drives its own context; with a shared one, a thread could run handlers that
      // belong to another caller.
      boost::asio::io_context io;
      for (int round = 0; round < 5; ++round) {
        auto ranked = run_on(io, rank(retriever(OwningLevel::Build), {{1, 0}, std::string(kSpace)}, 3, false, as(level)));
        auto hydrated = run_on(io, hydrate(retriever(OwningLevel::Build), {"c1", "c2", "c3", "c4"}, as(level)));
        std::vector<std::string> got_h;
        if (hydrated) {
          for (const auto& h : *hydrated) got_h.push_back(h.chunk_id);
        }
        // Mismatches are gathered as text under the lock and judged on the main thread, so one
        // report shows both lists and any error.
        if (!ranked || ids(*ranked) != chunks || !hydrated || got_h != content) {
          std::lock_guard lock(mu);
          std::string got = "level " + std::to_string(static_cast<int>(level)) + ":";
          if (ranked) {
            for (const auto& id : ids(*ranked)) got += " " + id;
          } else {
            got += " " + ranked.error().to_string();
          }
          got += " /";
          for (const auto& id : got_h) got += " " + id;
          if (!hydrated) got += " " + hydrated.error().to_string();
          failures.push_back(std::move(got));
        }
      }
    });
  }
  // Once all threads are joined, `failures` can be read without the lock. `front()` is evaluated
  // only when the expectation fails, so it does not touch an empty vector.
  for (auto& t : threads) t.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
}

// Runs every `TEST_P` above once per backend, with the backend as the suffix of the test name. The
// strings must suit `ProvenanceDb::SetUp`, which treats anything but "sqlite" as PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Backends, RetrieveDb, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorvel::tools::distill

/*
 * Checks the retrieval metric kernels, the batch report that averages them, and the ranking and
 * JSON text of the leaderboard. NDCG is compared with a slow reference written here, while the
 * report is compared with sums taken from the single-query kernels, so that comparison proves
 * agreement and not that the kernels are right. Random input comes from generators with fixed
 * seeds, so a failing round fails again on the next run. NaN, infinities and signed zeros recur
 * because they decide sort places and output text.
 */
#include "tools/rag_diagnostics/rag_metrics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "tools/rag_diagnostics/leaderboard.hpp"

namespace quorvel::tools {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The ideal gain as the definition reads: a full stable sort, then the sum
// over the first `cut` places.
double reference_ndcg(const std::vector<double>& scores, std::uint64_t k) {
  // Keeps g[i] in range when k is larger than the list; with no scores cut is 0 and both sums stay
  // 0.
  const std::size_t cut = std::min<std::size_t>(k, scores.size());
  auto sum = [&](const std::vector<double>& g) {
    double s = 0;
    // Zero-based place i is divided by log2(i + 2): the first place by 1, the third by log2(4) =
    // 2.
    for (std::size_t i = 0; i < cut; ++i) s += g[i] / std::log2(static_cast<double>(i) + 2.0);
    return s;
  };
  std::vector<double> ideal = scores;
  // A plain > on doubles is no valid sort order once a NaN is present, so the keys are compared
  // instead.
  std::stable_sort(ideal.begin(), ideal.end(),
                   [](double a, double b) { return total_order_key(a) > total_order_key(b); });
  const double idcg = sum(ideal);
  // An ideal sum of 0 gives 0.0 instead of a division by zero. A NaN sum compares unequal to 0.0,
  // so it passes through the division and the result is NaN.
  return idcg != 0.0 ? sum(scores) / idcg : 0.0;
}

TEST(RagMetrics, NdcgMatchesAFullStableSortOnRandomScores) {
  std::mt19937_64 rng(93);
  // Both infinities in one sum give NaN, and the negative NaN sorts last in the ideal order, so
  // NaN results arise in more than one way.
  const double pool[] = {0.0, -0.0, 1.0, 2.0, -1.0, 0.5, kInf, -kInf, -kNaN};
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 39 and k from 1 to 45, which covers empty lists and cut-offs past the
    // end.
    const std::size_t n = rng() % 40;
    std::vector<double> scores(n);
    for (double& s : scores) s = pool[rng() % std::size(pool)];
    const std::uint64_t k = 1 + rng() % 45;
    const auto got = ndcg_kernel(n, scores, k);
    ASSERT_TRUE(got.ok());
    const double want = reference_ndcg(scores, k);
    // NaN is unequal to itself, so it needs its own check. Other results must match to the last
    // bit, which ties the kernel to sums that round as the reference does.
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(*got)) << "round " << round;
    } else {
      EXPECT_EQ(*got, want) << "round " << round;
    }
  }
}

TEST(RagMetrics, NaNSignDecidesItsPlaceInTheIdealOrder) {
  // A positive NaN sorts first and poisons the ideal sum; a negative one
  // sorts last and stays out of it when beyond the cut-off.
  const std::vector<double> positive = {1.0, 0.0, kNaN};
  const std::vector<double> negative = {1.0, 0.0, -kNaN};
  // With k = 1 the ideal sum holds one score: the NaN here, but 1.0 in the next line, where 1.0 /
  // 1.0 gives 1.
  EXPECT_TRUE(std::isnan(*ndcg_kernel(3, positive, 1)));
  EXPECT_EQ(*ndcg_kernel(3, negative, 1), 1.0);
}

TEST(RagMetrics, ErrorsAndTheirTexts) {
  const std::vector<std::string> a = {"a"};
  // The NDCG row with no scores and k = 0 breaks two rules at once; its text shows that k is
  // checked before the lengths. Recall with k = 0 is likewise an error even though the relevant
  // list is empty.
  const struct {
    Result<double, RagMetricsError> got;
    const char* text;
  } cases[] = {
      {precision_kernel(a, a, 0), "k must be >= 1 for precision_at_k (got k=0)"},
      {recall_kernel(a, {}, 0), "k must be >= 1 for recall_at_k (got k=0)"},
      {ndcg_kernel(1, std::vector<double>{1, 2}, 1),
       "relevance_scores length (2) must equal retrieved length (1) for NDCG"},
      {ndcg_kernel(1, std::vector<double>{}, 0), "k must be >= 1 for ndcg_at_k (got k=0)"},
      {mrr_kernel(std::vector<IdList>{{"a"}}, {}),
       "batch length mismatch: retrieved=1, relevant=0 (MRR requires one relevant list per retrieved list)"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.ok()) << c.text;
    EXPECT_EQ(c.got.error().to_string(), c.text);
  }
}

TEST(RagMetrics, MembershipIsByteExact) {
  // Same last byte and length, different elsewhere; empty identifiers match
  // only each other.
  const std::vector<std::string> relevant = {"xoc-1", "", "doc-2", "corpus-A/00001234"};
  // With k = 1 the precision is 1.0 or 0.0, so it tells directly whether the one identifier was
  // found. The explicit length 6 keeps the trailing zero byte, which a plain literal would drop.
  const struct {
    std::vector<std::string> retrieved;
    double precision;
  } cases[] = {
      {{"doc-1"}, 0.0}, {{""}, 1.0}, {{"doc-2"}, 1.0}, {{"doc-2 "}, 0.0}, {{std::string("doc-2\0", 6)}, 0.0},
      {{"corpus-A/00001234"}, 1.0},
      {{"corpus-B/00001234"}, 0.0},  // the same length and last eight bytes
      {{"corpus-A/00001235"}, 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(*precision_kernel(c.retrieved, relevant, 1), c.precision) << c.retrieved[0];
}

TEST(RagMetrics, AggregateReportMatchesTheSingleQueryKernels) {
  std::mt19937_64 rng(7);
  std::vector<QueryRecord> batch;
  double recall = 0, precision = 0, ndcg = 0;
  std::vector<IdList> retrieved_lists, relevant_lists;
  std::size_t with_relevant = 0, with_scores = 0;
  for (int i = 0; i < 300; ++i) {
    QueryRecord q;
    q.query_id = "q" + std::to_string(i);
    // The loop draws its length once, from 0 to 11. Fifteen possible names make overlaps and
    // repeats common, and either list may be empty.
    for (std::size_t j = rng() % 12; j > 0; --j) q.retrieved.push_back("d" + std::to_string(rng() % 15));
    for (std::size_t j = rng() % 5; j > 0; --j) q.relevant.push_back("d" + std::to_string(rng() % 15));
    if (i % 3 == 0) {
      std::vector<double> s;
      for (std::size_t j = 0; j < q.retrieved.size(); ++j) s.push_back(static_cast<double>(rng() % 4));
      q.relevance_scores = s;
      ndcg += *ndcg_kernel(q.retrieved.size(), s, 4);
      ++with_scores;
    }
    const double r = *recall_kernel(q.retrieved, q.relevant, 4);
    // Recall is NaN for a query without relevant items. Such a query stays out of the recall mean
    // but still counts among the 300 of the precision mean.
    if (!std::isnan(r)) {
      recall += r;
      ++with_relevant;
    }
    precision += *precision_kernel(q.retrieved, q.relevant, 4);
    retrieved_lists.push_back(q.retrieved);
    relevant_lists.push_back(q.relevant);
    // The move comes last because the lists are copied from q just above.
    batch.push_back(std::move(q));
  }
  const auto report = aggregate_report(4, batch);
  ASSERT_TRUE(report.ok());
  EXPECT_DOUBLE_EQ(report->recall_at_k_mean, recall / static_cast<double>(with_relevant));
  EXPECT_DOUBLE_EQ(report->precision_at_k_mean, precision / 300.0);
  EXPECT_DOUBLE_EQ(report->mrr, *mrr_kernel(retrieved_lists, relevant_lists));
  EXPECT_DOUBLE_EQ(report->ndcg_at_k_mean, ndcg / static_cast<double>(with_scores));
  // No query was given a utilization, and the mean of nothing is NaN, not 0.
  EXPECT_TRUE(std::isnan(report->utilization_mean));
  EXPECT_EQ(report->k, 4u);
  EXPECT_EQ(report->query_count, 300u);
}

TEST(RagMetrics, AggregateReportRefusesKZeroOnlyWhenAQueryIsVisited) {
  const auto empty = aggregate_report(0, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(std::isnan(empty->mrr));
  EXPECT_EQ(empty->query_count, 0u);
  // One default record is enough to reach the k check, and the text shows that recall's check is
  // the one reported.
  const std::vector<QueryRecord> one(1);
  const auto refused = aggregate_report(0, one);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "k must be >= 1 for recall_at_k (got k=0)");
}

TEST(Leaderboard, RankingAndJsonText) {
  // NDCG is the negated MRR, so one set of rows tests both rankings. Negation turns "neg" into 0.0
  // and the two zeros into -0.0, so "neg" leads the second order. The NaN changes sign too and
  // still ranks last, and "zero" stays ahead of its equal "zero2".
  auto row = [](std::string name, double mrr) {
    LeaderboardRow r{std::move(name), {}};
    r.report.mrr = mrr;
    r.report.ndcg_at_k_mean = -mrr;
    return r;
  };
  const RetrieverLeaderboard rows = {row("nan", kNaN), row("zero", 0.0), row("neg", -0.0), row("inf", kInf),
                                     row("zero2", 0.0)};
  std::vector<std::string> order;
  for (const auto& r : leaderboard_rank_by_mrr(rows)) order.push_back(r.retriever);
  EXPECT_EQ(order, (std::vector<std::string>{"inf", "zero", "zero2", "neg", "nan"}));
  order.clear();
  for (const auto& r : leaderboard_rank_by_ndcg(rows)) order.push_back(r.retriever);
  EXPECT_EQ(order, (std::vector<std::string>{"neg", "zero", "zero2", "inf", "nan"}));
  EXPECT_EQ(rows.front().retriever, "nan");  // the stored rows keep their order

  // Large values switch to exponent form between 1e15 and 1e16. NaN becomes a quoted string, while
  // infinity becomes null.
  const struct {
    double mean;
    const char* text;
  } means[] = {{1e15, "1000000000000000.0"}, {1e16, "1e+16"},   {1e-5, "0.00001"}, {1.5e-7, "1.5e-7"},
               {-1e300, "-1e+300"},          {kNaN, "\"NaN\""}, {-kInf, "null"},   {-0.0, "-0.0"}};
  for (const auto& m : means) {
    std::string out;
    append_leaderboard_mean(out, m.mean);
    EXPECT_EQ(out, m.text);
  }
  RetrieverLeaderboard one = {row("a\"\x01\b", 1.0)};
  // The largest 64-bit value has no exact double, so its digits survive only if k is written as an
  // integer.
  one[0].report.k = 18446744073709551615ull;
  EXPECT_EQ(leaderboard_to_json(one),
            "{\"rows\":[{\"retriever\":\"a\\\"\\u0001\\b\",\"report\":{\"recall_at_k_mean\":0.0,"
            "\"precision_at_k_mean\":0.0,\"mrr\":1.0,\"ndcg_at_k_mean\":-1.0,\"utilization_mean\":0.0,"
            "\"k\":18446744073709551615,\"query_count\":0}}]}");
}

}  // namespace
}  // namespace quorvel::tools

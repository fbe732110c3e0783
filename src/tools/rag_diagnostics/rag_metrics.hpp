// Retrieval metrics: precision, recall, mean reciprocal rank and NDCG of one
// retriever's output against a caller-supplied ground truth, and their
// aggregation over a batch of queries into one report.
//
// Identifiers compare byte for byte; nothing is de-duplicated. Membership is
// a linear scan of the relevant list, as the metrics are defined over lists,
// not sets. An undefined metric is NaN, never an error.
//
// All functions are pure and thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"

namespace quorvel::tools {

struct RagMetricsErrorKinds {
  enum class Kind : std::uint8_t { BatchLengthMismatch, RelevanceLengthMismatch, InvalidK };
  struct BatchLengthMismatch {
    std::size_t retrieved;
    std::size_t relevant;
    friend bool operator==(const BatchLengthMismatch&, const BatchLengthMismatch&) = default;
  };
  struct RelevanceLengthMismatch {
    std::size_t scores;
    std::size_t retrieved;
    friend bool operator==(const RelevanceLengthMismatch&, const RelevanceLengthMismatch&) = default;
  };
  struct InvalidK {
    std::string metric;  // "precision_at_k", "recall_at_k" or "ndcg_at_k"
    friend bool operator==(const InvalidK&, const InvalidK&) = default;
  };
  using Detail = std::variant<BatchLengthMismatch, RelevanceLengthMismatch, InvalidK>;
  static constexpr std::string_view kKindNames[] = {"BatchLengthMismatch", "RelevanceLengthMismatch", "InvalidK"};
};

// The error of the metric kernels; to_string() is the message callers show.
class RagMetricsError : public common::ErrorBase<RagMetricsErrorKinds> {
 public:
  static RagMetricsError batch_length_mismatch(std::size_t retrieved, std::size_t relevant) {
    return RagMetricsError(BatchLengthMismatch{retrieved, relevant});
  }
  static RagMetricsError relevance_length_mismatch(std::size_t scores, std::size_t retrieved) {
    return RagMetricsError(RelevanceLengthMismatch{scores, retrieved});
  }
  static RagMetricsError invalid_k(std::string_view metric) { return RagMetricsError(InvalidK{std::string(metric)}); }
  // "batch length mismatch: retrieved=1, relevant=0 (MRR requires one
  // relevant list per retrieved list)", "relevance_scores length (2) must
  // equal retrieved length (1) for NDCG", "k must be >= 1 for ndcg_at_k (got k=0)".
  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

using IdList = std::vector<std::string>;

// The IEEE-754 total order as a signed integer order, for sorting scores
// and means: -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN.
std::int64_t total_order_key(double d) noexcept;

// Hits over the first min(k, retrieved) identifiers divided by k; 0.0 when
// either list is empty. k = 0 is InvalidK("precision_at_k").
Result<double, RagMetricsError> precision_kernel(std::span<const std::string> retrieved,
                                                 std::span<const std::string> relevant, std::uint64_t k);
// The same hits divided by the relevant count (duplicates included, not
// capped at 1); NaN for an empty relevant list, 0.0 for an empty retrieved
// one. k = 0 is InvalidK("recall_at_k"), checked before anything else.
Result<double, RagMetricsError> recall_kernel(std::span<const std::string> retrieved,
                                              std::span<const std::string> relevant, std::uint64_t k);
// The mean over queries of 1/p for the first relevant identifier at 1-based
// position p of the whole retrieved list (0 when none); NaN for an empty
// batch; lists of different lengths are BatchLengthMismatch.
Result<double, RagMetricsError> mrr_kernel(std::span<const IdList> retrieved, std::span<const IdList> relevant);
// DCG of the first min(k, n) scores over the same sum of the scores sorted
// descending (IEEE total order, stable), with linear gains; 0.0 for n = 0 or
// a zero ideal sum. k = 0 is InvalidK("ndcg_at_k"), a score count other than
// n RelevanceLengthMismatch.
Result<double, RagMetricsError> ndcg_kernel(std::size_t retrieved_count, std::span<const double> scores,
                                            std::uint64_t k);

// One query of a batch.
struct QueryRecord {
  std::optional<std::uint64_t> context_tokens_used;
  std::optional<std::uint64_t> context_tokens_retrieved;
  std::string query_id;
  IdList retrieved;
  IdList relevant;
  std::optional<std::vector<double>> relevance_scores;
};

// The means of a batch; NaN where no query contributed.
struct RAGReport {
  double recall_at_k_mean = 0;
  double precision_at_k_mean = 0;
  double mrr = 0;
  double ndcg_at_k_mean = 0;
  double utilization_mean = 0;
  std::uint64_t k = 0;
  std::uint64_t query_count = 0;
};

// The report's member names in field order, as its dict and JSON forms
// write them: the five means, then the two counts.
inline constexpr std::array<std::string_view, 7> kRAGReportFields = {
    "recall_at_k_mean", "precision_at_k_mean", "mrr", "ndcg_at_k_mean", "utilization_mean", "k", "query_count"};
inline constexpr std::array<double RAGReport::*, 5> kRAGReportMeans = {
    &RAGReport::recall_at_k_mean, &RAGReport::precision_at_k_mean, &RAGReport::mrr, &RAGReport::ndcg_at_k_mean,
    &RAGReport::utilization_mean};
inline constexpr std::array<std::uint64_t RAGReport::*, 2> kRAGReportCounts = {&RAGReport::k, &RAGReport::query_count};

// Adds queries one at a time, so a caller that holds its queries elsewhere
// need not gather copies first. Recall averages over queries with relevant
// identifiers, NDCG over queries with scores, utilization over queries with
// both token counts and a non-zero retrieved count; precision and MRR over
// all queries. One accumulator belongs to one thread.
class ReportAccumulator {
 public:
  explicit ReportAccumulator(std::uint64_t k) : k_(k) {}
  // InvalidK("recall_at_k") for k = 0; a query's RelevanceLengthMismatch.
  // After an error the accumulator must not be finished.
  Result<void, RagMetricsError> add(const QueryRecord& query);
  // For no queries: five NaN means with k and a count of 0.
  RAGReport finish() const;

 private:
  std::uint64_t k_;
  std::uint64_t count_ = 0;
  double recall_sum_ = 0, precision_sum_ = 0, rr_sum_ = 0, ndcg_sum_ = 0, utilization_sum_ = 0;
  std::uint64_t recall_count_ = 0, ndcg_count_ = 0, utilization_count_ = 0;
};

// The report of `queries` in order; the first failing query fails it all.
Result<RAGReport, RagMetricsError> aggregate_report(std::uint64_t k, std::span<const QueryRecord> queries);

}  // namespace quorvel::tools

/*
 * Scores a batch of queries at one k and turns metric errors into the distiller's own error type.
 */
#include "tools/distill/ranking_eval.hpp"

namespace quorvel::tools::distill {

DistillError RankingEval::zero_k() {
  return DistillError(DistillError::RankingMetricsFailed{
      "ranking-metrics eval k must be >= 1 (recall@0/precision@0/ndcg@0 are undefined)"});
}

Result<RAGReport, DistillError> RankingEval::evaluate(std::uint64_t k, std::span<const QueryRecord> batch) {
  // Checked before aggregate_report runs, so a zero k gets the same message whatever the batch
  // holds.
  if (k == 0) return Err(zero_k());
  auto report = aggregate_report(k, batch);
  if (!report) return Err(metrics_failed(report.error()));
  return *report;
}

DistillError RankingEval::metrics_failed(const RagMetricsError& error) {
  return DistillError(DistillError::RankingMetricsFailed{error.to_string()});
}

}  // namespace quorvel::tools::distill

// The distiller's entry to the retrieval-ranking metrics: a batch of
// queries scored at one k into a RAGReport, the metric errors as
// RankingMetricsFailed.
//
//   RankingEval::evaluate(5, batch)   // recall, precision, MRR, NDCG, utilization means
//   RankingEval::evaluate(0, batch).error().to_string()
//     == "ranking-metrics eval failed: ranking-metrics eval k must be >= 1 "
//        "(recall@0/precision@0/ndcg@0 are undefined)"
//
// A zero k is refused as a value, never a stop of the process. Pure;
// thread-safe.
#pragma once

#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "tools/distill/distill_error.hpp"
#include "tools/rag_diagnostics/rag_metrics.hpp"

namespace quorvel::tools::distill {

struct RankingEval {
  // The k refusal as the constructors of the Python classes raise it.
  static DistillError zero_k();
  // aggregate_report(k, batch); a RagMetricsError becomes
  // RankingMetricsFailed with its message.
  static Result<RAGReport, DistillError> evaluate(std::uint64_t k, std::span<const QueryRecord> batch);
  // The same conversion, for a caller that feeds a ReportAccumulator one
  // query at a time (and so keeps no copy of the batch).
  static DistillError metrics_failed(const RagMetricsError& error);
};

}  // namespace quorvel::tools::distill

/*
 * Maps metrics to their report names and back; parsing compares against the naming function
 * itself, so both directions share one spelling.
 */
#include "eval/metric_summary.hpp"

namespace quorvel::eval {

std::string_view rag_metric_name(RagMetric metric) noexcept {
  switch (metric) {
    case RagMetric::Faithfulness: return "faithfulness";
    case RagMetric::Groundedness: return "groundedness";
    case RagMetric::ContextRelevance: return "context-relevance";
    case RagMetric::AnswerRelevance: return "answer-relevance";
    case RagMetric::ContextRecall: return "context-recall";
  }
  // Reached just for a value outside the enumerators, such as one cast from an integer.
  return "faithfulness";
}

std::optional<RagMetric> parse_rag_metric(std::string_view name) noexcept {
  for (const RagMetric m : kAllRagMetrics) {
    if (rag_metric_name(m) == name) return m;
  }
  return std::nullopt;
}

}  // namespace quorvel::eval

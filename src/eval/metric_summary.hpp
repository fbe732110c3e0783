// The per-metric summary of a retrieval-augmented evaluation report: counts
// of passed, failed and pending judgements and the pass rate.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::eval {

enum class RagMetric : std::uint8_t { Faithfulness, Groundedness, ContextRelevance, AnswerRelevance, ContextRecall };

inline constexpr std::array<RagMetric, 5> kAllRagMetrics = {RagMetric::Faithfulness, RagMetric::Groundedness,
                                                             RagMetric::ContextRelevance, RagMetric::AnswerRelevance,
                                                             RagMetric::ContextRecall};

// "faithfulness", "groundedness", "context-relevance", "answer-relevance",
// "context-recall": words joined by hyphens.
std::string_view rag_metric_name(RagMetric metric) noexcept;
std::optional<RagMetric> parse_rag_metric(std::string_view name) noexcept;

struct MetricSummary {
  RagMetric metric = RagMetric::Faithfulness;
  std::uint64_t pass = 0;
  std::uint64_t fail = 0;
  std::uint64_t pending = 0;
  std::optional<double> pass_rate;  // absent when the report gives none

  friend bool operator==(const MetricSummary&, const MetricSummary&) = default;
};

}  // namespace quorvel::eval

#include "eval/metric_summary.hpp"

#include <gtest/gtest.h>

namespace quorvel::eval {
namespace {

TEST(RagMetric, NamesUseHyphensAndParseBack) {
  const char* expected[] = {"faithfulness", "groundedness", "context-relevance", "answer-relevance",
                            "context-recall"};
  for (std::size_t i = 0; i < kAllRagMetrics.size(); ++i) {
    EXPECT_EQ(rag_metric_name(kAllRagMetrics[i]), expected[i]);
    EXPECT_EQ(parse_rag_metric(expected[i]), kAllRagMetrics[i]);
  }
  EXPECT_EQ(parse_rag_metric("context_relevance"), std::nullopt);
}

}  // namespace
}  // namespace quorvel::eval

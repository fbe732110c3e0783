// EvalRunner: the evaluation spine. A batch of samples is scored by the
// top-k ranking metrics as a whole and by the five metric judges case by
// case, condensed into one EvalReport.
//
//   auto runner = EvalRunner::create(5, client, "judge-model", cache);
//   auto report = co_await runner->run(samples);   // EvalReport or DistillError
//
// The spine does not retry: the first judge error ends the run with it
// (verdicts obtained before stay in the shared cache), and a ranking
// failure ends it before any judge is asked.
//
// Thread safety: immutable once built; runs may go on concurrently, the
// shared cache serialising its own access. Within one run there is one
// judge call at a time.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "eval/metric_summary.hpp"
#include "tools/distill/distill_error.hpp"
#include "tools/distill/eval/judge.hpp"
#include "tools/rag_diagnostics/rag_metrics.hpp"

namespace quorvel::tools::distill {

struct EvalReport {
  RAGReport ranking;
  std::vector<eval::MetricSummary> metrics;  // faithfulness .. context-recall
  std::uint64_t sample_count = 0;
};

// Counts of a judge's verdicts; pass_rate = pass / (pass + fail), absent
// when no verdict was pass or fail.
eval::MetricSummary summarize_verdicts(eval::RagMetric metric, std::uint64_t pass, std::uint64_t fail,
                                       std::uint64_t pending);

class EvalRunner {
 public:
  // A zero k is RankingEval::zero_k(); a judge construction failure
  // (a blank model) is the judge's LlmJudgeFailed. The five judges share
  // `client`, `model` and `cache`.
  static Result<EvalRunner, DistillError> create(std::uint64_t k, const tamrix::llm::LlmClient& client,
                                                 const std::string& model, std::shared_ptr<JudgeCache> cache);

  // Ranking over the batch (query id, chunk ids of `ranked`, `relevant`),
  // then each judge in metric order over each sample in order. The samples
  // must outlive the await.
  boost::asio::awaitable<Result<EvalReport, DistillError>> run(std::span<const EvalSample> samples) const;

  std::uint64_t k() const noexcept { return k_; }
  const LlmJudge& judge(eval::RagMetric metric) const noexcept { return judges_[static_cast<std::size_t>(metric)]; }

 private:
  EvalRunner(std::uint64_t k, std::vector<LlmJudge> judges) : k_(k), judges_(std::move(judges)) {}

  std::uint64_t k_;
  std::vector<LlmJudge> judges_;  // one per metric, in metric order
};

}  // namespace quorvel::tools::distill

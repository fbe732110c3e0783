/*
 * Builds one judge per metric up front, then scores a batch in two stages: a ranking over chunk
 * ids, and a loop that asks the judges about each sample and tallies their verdicts. The stages
 * share just the samples and the report, which is returned only when both succeed.
 */
#include "tools/distill/eval/eval_runner.hpp"

#include "tools/distill/ranking_eval.hpp"

namespace quorvel::tools::distill {

// Pending verdicts are counted but stay out of the rate: 3 pass, 1 fail and 2 pending give 3 / 4 =
// 0.75. The guard avoids dividing by zero.
eval::MetricSummary summarize_verdicts(eval::RagMetric metric, std::uint64_t pass, std::uint64_t fail,
                                       std::uint64_t pending) {
  eval::MetricSummary summary{metric, pass, fail, pending, std::nullopt};
  if (pass + fail > 0) summary.pass_rate = static_cast<double>(pass) / static_cast<double>(pass + fail);
  return summary;
}

Result<EvalRunner, DistillError> EvalRunner::create(std::uint64_t k, const tamrix::llm::LlmClient& client,
                                                    const std::string& model, std::shared_ptr<JudgeCache> cache) {
  if (k == 0) return Err(RankingEval::zero_k());
  std::vector<LlmJudge> judges;
  judges.reserve(eval::kAllRagMetrics.size());
  // run pairs judges with metrics by index and judge() looks them up by enum value, so this list
  // must follow the enum's numbering.
  for (eval::RagMetric metric : eval::kAllRagMetrics) {
    auto judge = LlmJudge::create(judge_row(metric), client, model, cache);
    if (!judge) return Err(std::move(judge).error());
    judges.push_back(std::move(*judge));
  }
  return EvalRunner(k, std::move(judges));
}

boost::asio::awaitable<Result<EvalReport, DistillError>> EvalRunner::run(std::span<const EvalSample> samples) const {
  EvalReport report;
  report.sample_count = samples.size();
  {
    // Holds copies of the ids; the enclosing block frees them before the long series of judge
    // calls.
    std::vector<QueryRecord> batch;
    batch.reserve(samples.size());
    for (const EvalSample& sample : samples) {
      QueryRecord& query = batch.emplace_back();
      query.query_id = sample.id;
      query.retrieved.reserve(sample.ranked.size());
      for (const RankedChunk& chunk : sample.ranked) query.retrieved.push_back(chunk.chunk_id);
      query.relevant = sample.relevant;
    }
    auto ranking = RankingEval::evaluate(k_, batch);
    if (!ranking) co_return Err(std::move(ranking).error());
    report.ranking = *ranking;
  }

  report.metrics.reserve(judges_.size());
  JudgeInput input;
  for (std::size_t m = 0; m < judges_.size(); ++m) {
    std::uint64_t counts[3] = {0, 0, 0};
    for (const EvalSample& sample : samples) {
      input.query = sample.query;
      input.answer = sample.answer;
      input.context = sample.context;
      auto verdict = co_await judges_[m].judge(input);
      if (!verdict) co_return Err(std::move(verdict).error());
      // The verdict's numeric value picks the slot, and the slots are passed on as pass, fail,
      // pending, so the enum must keep that order.
      ++counts[static_cast<std::size_t>(verdict->verdict)];
    }
    report.metrics.push_back(summarize_verdicts(eval::kAllRagMetrics[m], counts[0], counts[1], counts[2]));
  }
  co_return report;
}

}  // namespace quorvel::tools::distill

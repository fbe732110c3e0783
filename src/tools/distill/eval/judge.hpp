// LlmJudge: one pinned LLM judge of the evaluation plane, turning a (query,
// answer, context) triple into pass, fail or pending with a rationale,
// behind a judgment cache shared by every judge of one runner.
//
//   auto cache = std::make_shared<InMemoryJudgeCache>();
//   auto judge = LlmJudge::create(judge_row(eval::RagMetric::Faithfulness), client, "gpt-x", cache);
//   auto verdict = co_await judge->judge({"q", "a", "c"});   // RawVerdict or LlmJudgeFailed
//
// A judge is pinned to (model, version, system prompt); the cache key
// covers all three and the input, so judges of different metrics never
// share an entry and a repeated triple costs no second LLM call. The judge
// never invents a verdict: a failed call or an unreadable reply is an
// error, never "fail", and errors are never cached.
//
// Thread safety: an LlmJudge is immutable and may be shared by any number
// of tasks; the cache serialises its own get and put. Two tasks judging one
// key at once may both miss and both ask; the later put wins.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/hash.hpp"
#include "common/result.hpp"
#include "eval/metric_summary.hpp"
#include "tamrix/llm/llm_client.hpp"
#include "tools/distill/distill_error.hpp"
#include "tools/distill/distill_records.hpp"
#include "tools/distill/llm_replies.hpp"

namespace quorvel::tools::distill {

// The value the cache holds is the verdict as read.
using CachedJudgment = RawVerdict;

// What a judge is asked about.
struct JudgeInput {
  std::string query;
  std::string answer;
  std::string context;
};

// One evaluated sample (a probe run, or a case of the evaluation batch).
struct EvalSample {
  std::string id;
  std::string query;
  std::string answer;
  std::string context;
  std::vector<RankedChunk> ranked;  // best first
  std::vector<std::string> relevant;
};

// The verdict contract appended, after two line feeds, to every system
// prompt (564 bytes).
extern const std::string_view kVerdictContract;
// The judge's seed on every request.
inline constexpr std::int64_t kJudgeSeed = 42;

// The pin and prompt of one judge.
struct JudgeRow {
  std::string_view version;
  std::string_view system_prompt;
};
// The row of a metric: "<metric name>-v1" and its fixed prompt.
JudgeRow judge_row(eval::RagMetric metric) noexcept;
// The expectation judge of the probe harness: "probe-expectation-v1".
JudgeRow expectation_judge_row() noexcept;

// The judgment cache: two operations, each completing with its result.
// The arguments must outlive the await.
class JudgeCache {
 public:
  virtual ~JudgeCache() = default;
  // The judgment stored under `key`, or nothing; never fails.
  virtual boost::asio::awaitable<std::optional<CachedJudgment>> get(const std::string& key) = 0;
  // Stores a copy of `judgment` under `key`, replacing an earlier one.
  virtual boost::asio::awaitable<void> put(const std::string& key, const CachedJudgment& judgment) = 0;
};

// A mutex around a hash map; unbounded, no eviction. Neither operation
// suspends, and the lock is never held across an await. The synchronous
// forms serve callers that are not coroutines.
class InMemoryJudgeCache final : public JudgeCache {
 public:
  InMemoryJudgeCache();
  boost::asio::awaitable<std::optional<CachedJudgment>> get(const std::string& key) override;
  boost::asio::awaitable<void> put(const std::string& key, const CachedJudgment& judgment) override;
  std::optional<CachedJudgment> lookup(std::string_view key) const;
  void store(std::string key, CachedJudgment judgment);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, CachedJudgment, common::KeyedTextHash, std::equal_to<>> map_;
};

class LlmJudge {
 public:
  // In order, a model, version or prompt blank once trimmed of Unicode
  // white space fails with LlmJudgeFailed "llm judge model is empty (must
  // be supplied from .env, never hardcoded)", "llm judge version is empty
  // (the judge must be model+version pinned)" or "llm judge system prompt
  // is empty (a metric-specific prompt is required)". The untrimmed model
  // is kept and used.
  static Result<LlmJudge, DistillError> create(JudgeRow row, tamrix::llm::LlmClient client, std::string model,
                                               std::shared_ptr<JudgeCache> cache);

  // The cache first; on a miss one request (the prompt, two line feeds and
  // the contract as system prompt; "QUERY:\n..\n\nANSWER:\n..\n\nCONTEXT:\n.."
  // as the one user message; seed 42), the reply's JSON object read as a
  // RawVerdict and stored. Errors, all LlmJudgeFailed: "llm-judge call
  // failed: <client error>", "llm-judge response contained no JSON object",
  // "llm-judge response was not the expected JSON: <reader error>".
  // The judge and the input must outlive the await.
  boost::asio::awaitable<Result<RawVerdict, DistillError>> judge(const JudgeInput& input) const;

  const std::string& model() const noexcept { return model_; }
  const std::string& version() const noexcept { return version_; }
  const std::string& system_prompt() const noexcept { return system_prompt_; }

 private:
  LlmJudge(std::string model, JudgeRow row, tamrix::llm::LlmClient client, std::shared_ptr<JudgeCache> cache);

  std::string model_;
  std::string version_;
  std::string system_prompt_;
  std::string system_message_;  // prompt, blank line, contract
  tamrix::llm::LlmClient client_;
  std::shared_ptr<JudgeCache> cache_;
};

// "judge:v1:" and the lowercase hex SHA-256 of the six fields (model,
// version, prompt, query, answer, context), each as its byte length in
// 8 little-endian bytes then its bytes: 73 characters.
std::string judge_cache_key(const LlmJudge& judge, const JudgeInput& input);
std::string judge_cache_key(std::string_view model, std::string_view version, std::string_view prompt,
                            const JudgeInput& input);

// The judge input of one probe run: the probe query with its kind and
// expected disposition, the answer, and the surfaced anchors in rank order
// ahead of the retrieved context ("(the probe's retrieval surfaced NO
// chunks)" when nothing ranked).
JudgeInput probe_judge_input(const EvalSample& sample, const ProbeExpectation& expectation);

}  // namespace quorvel::tools::distill

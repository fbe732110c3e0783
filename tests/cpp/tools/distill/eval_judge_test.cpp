// The metric judges and the evaluation spine over a scripted LLM client:
// the pinned prompts, the cache key's field boundaries, verdict reading,
// the cache's sharing, and the report's counts and order.
#include <gtest/gtest.h>

#include <random>

#include "support/random_json.hpp"
#include "tools/distill/eval/eval_runner.hpp"
#include "tools/distill/eval/judge.hpp"
#include "zantoria/connection_test_util.hpp"

namespace quorvel::tools::distill {
namespace {

using tamrix::llm::LlmClient;
using zantoria::testing::run_on;

// Drives one judge question to its end on a fresh io_context, so that the tests can stay
// synchronous. Only the cache and the client carry state from one call to the next.
Result<RawVerdict, DistillError> judge_once(const LlmJudge& judge, const JudgeInput& input) {
  boost::asio::io_context io;
  return run_on(io, judge.judge(input));
}

// Runs a whole batch the same way; state that lasts between two batches sits in the runner's cache
// and client.
Result<EvalReport, DistillError> run_batch(const EvalRunner& runner, const std::vector<EvalSample>& samples) {
  boost::asio::io_context io;
  return run_on(io, runner.run(samples));
}

// The cache is passed in and not created here, so that a test can share it between judges or look
// at its size afterwards. The metric selects the version and system prompt, both of which enter
// the cache key.
LlmJudge make_judge(const LlmClient& client, std::shared_ptr<JudgeCache> cache,
                    eval::RagMetric metric = eval::RagMetric::Faithfulness, std::string model = "judge-m") {
  auto judge = LlmJudge::create(judge_row(metric), client, std::move(model), std::move(cache));
  EXPECT_TRUE(judge);
  return std::move(*judge);
}

// Sizes are in bytes, so an em dash counts as three. The version is part of the cache key, and
// pinning it next to the prompt's size makes a change to either one visible here.
TEST(EvalJudgeTest, PromptsArePinnedByteForByte) {
  const struct {
    eval::RagMetric metric;
    std::string_view version;
    std::size_t bytes;
  } rows[] = {
      {eval::RagMetric::Faithfulness, "faithfulness-v1", 628},
      {eval::RagMetric::Groundedness, "groundedness-v1", 611},
      {eval::RagMetric::ContextRelevance, "context-relevance-v1", 474},
      {eval::RagMetric::AnswerRelevance, "answer-relevance-v1", 453},
      {eval::RagMetric::ContextRecall, "context-recall-v1", 537},
  };
  for (const auto& row : rows) {
    JudgeRow r = judge_row(row.metric);
    EXPECT_EQ(r.version, row.version);
    EXPECT_EQ(r.system_prompt.size(), row.bytes) << row.version;
    // Each metric prompt has to be a single line.
    EXPECT_EQ(r.system_prompt.find('\n'), std::string_view::npos);
  }
  EXPECT_EQ(expectation_judge_row().version, "probe-expectation-v1");
  EXPECT_EQ(expectation_judge_row().system_prompt.size(), 1580u);
  EXPECT_EQ(kVerdictContract.size(), 564u);
  EXPECT_TRUE(kVerdictContract.starts_with("Judge by MEANING \xE2\x80\x94 reason"));
}

// The checks are reached one at a time: the later cases supply a valid model, and then also a
// valid version, so that each message can only come from its own check.
TEST(EvalJudgeTest, BlankModelIsRefused) {
  auto cache = std::make_shared<InMemoryJudgeCache>();
  // The last value ends in an ideographic space in UTF-8, so trimming must cover Unicode
  // whitespace as well as tabs and blanks.
  for (std::string model : {"", "   ", "\t \xE3\x80\x80"}) {
    auto judge = LlmJudge::create(judge_row(eval::RagMetric::Groundedness), LlmClient::mock({}), model, cache);
    ASSERT_FALSE(judge);
    EXPECT_EQ(judge.error().to_string(),
              "llm judge failed to produce a verdict: llm judge model is empty (must be supplied from .env, never "
              "hardcoded)");
  }
  auto version = LlmJudge::create(JudgeRow{" ", "p"}, LlmClient::mock({}), "m", cache);
  ASSERT_FALSE(version);
  EXPECT_NE(version.error().to_string().find("llm judge version is empty"), std::string::npos);
  auto prompt = LlmJudge::create(JudgeRow{"v", "\n"}, LlmClient::mock({}), "m", cache);
  ASSERT_FALSE(prompt);
  EXPECT_NE(prompt.error().to_string().find("llm judge system prompt is empty"), std::string::npos);
  // The untrimmed model is what the judge keeps.
  EXPECT_EQ(make_judge(LlmClient::mock({}), cache, eval::RagMetric::Faithfulness, " m ").model(), " m ");
}

// Each field is hashed behind its own length. Joined without lengths, "ab" + "c", "a" + "bc" and
// "abc" + "" would all read "abc" and share one verdict. Six empty fields therefore still hash 6 ×
// 8 = 48 bytes of length.
TEST(EvalJudgeTest, CacheKeyKeepsFieldBoundaries) {
  const std::string_view v = "faithfulness-v1";
  const std::string_view p = judge_row(eval::RagMetric::Faithfulness).system_prompt;
  const std::string a = judge_cache_key("model", v, p, {"ab", "c", ""});
  const std::string b = judge_cache_key("model", v, p, {"a", "bc", ""});
  const std::string c = judge_cache_key("model", v, p, {"abc", "", ""});
  // Moves a letter from the end of the model to the start of the query, so the boundary test also
  // covers fields that are not neighbours.
  const std::string d = judge_cache_key("mode", v, p, {"labc", "", ""});
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(c, d);
  for (const std::string& key : {a, b, c, d}) {
    // The prefix takes 9 characters and a SHA-256 digest in hex takes 64, which gives 73. The
    // search for other characters starts at index 9 to skip the prefix, and it admits lowercase
    // digits only.
    ASSERT_EQ(key.size(), 73u);
    EXPECT_TRUE(key.starts_with("judge:v1:"));
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef", 9), std::string::npos) << key;
  }
  // Equal fields must give an equal key, or no lookup would ever hit.
  EXPECT_EQ(a, judge_cache_key("model", v, p, {"ab", "c", ""}));
  // The empty fields still count: sha256 of six zero length prefixes.
  EXPECT_EQ(judge_cache_key("", "", "", {"", "", ""}),
            "judge:v1:" + common::sha256_hex(std::string(48, '\0')));
}

TEST(EvalJudgeTest, InMemoryCacheGetAndReplace) {
  InMemoryJudgeCache cache;
  boost::asio::io_context io;
  const std::string key = "k";
  const RawVerdict first{JudgeVerdict::Fail, "first"};
  const RawVerdict second{JudgeVerdict::Pass, "second"};
  // A miss is an empty result and not an error.
  EXPECT_FALSE(run_on(io, cache.get(key)));
  // The captures live in the lambda object and not in the coroutine frame. Calling it inside the
  // run_on expression keeps that object alive until the coroutine is done; a lambda destroyed
  // earlier would leave the references dangling.
  run_on(io, [&]() -> boost::asio::awaitable<bool> {
    co_await cache.put(key, first);
    co_await cache.put(key, second);
    co_return true;
  }());
  auto hit = run_on(io, cache.get(key));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->verdict, JudgeVerdict::Pass);
  EXPECT_EQ(hit->rationale, "second");
  // The second put replaced the entry under the same key and did not add another.
  EXPECT_EQ(cache.size(), 1u);
}

// The accepted rows allow text around the object, any field order, unknown fields and a missing
// rationale, which reads as empty. The refused rows show that the verdict is case-sensitive and
// required, that a repeated key is an error, and that two objects in one reply are not settled by
// taking the first.
TEST(EvalJudgeTest, RepliesAndTheirErrors) {
  const struct {
    std::string reply;
    std::optional<JudgeVerdict> verdict;
    // The exact rationale when a verdict is expected, otherwise the start of the error text, since
    // parser detail may follow.
    std::string rationale_or_error;
  } cases[] = {
      {"Sure, here: {\"verdict\":\"pass\"} hope that helps", JudgeVerdict::Pass, ""},
      {"{\"rationale\":\"why\",\"verdict\":\"pending\",\"extra\":1}", JudgeVerdict::Pending, "why"},
      {"{\"verdict\":\"fail\",\"rationale\":\"r\"}", JudgeVerdict::Fail, "r"},
      {"no json at all", std::nullopt, "llm judge failed to produce a verdict: llm-judge response contained no JSON object"},
      {"} then {", std::nullopt, "llm judge failed to produce a verdict: llm-judge response contained no JSON object"},
      {"{\"verdict\":\"PASS\"}", std::nullopt,
       "llm judge failed to produce a verdict: llm-judge response was not the expected JSON: "},
      {"{\"verdict\":\"pass\"} {\"verdict\":\"fail\"}", std::nullopt,
       "llm judge failed to produce a verdict: llm-judge response was not the expected JSON: "},
      {"{\"verdict\":\"pass\",\"verdict\":\"fail\"}", std::nullopt,
       "llm judge failed to produce a verdict: llm-judge response was not the expected JSON: "},
      {"{\"rationale\":\"r\"}", std::nullopt,
       "llm judge failed to produce a verdict: llm-judge response was not the expected JSON: "},
  };
  for (const auto& c : cases) {
    auto client = LlmClient::mock({c.reply});
    // A new cache for each row is needed because the judge input does not change: a shared one
    // would answer later rows from an earlier verdict without reading their reply.
    auto cache = std::make_shared<InMemoryJudgeCache>();
    auto verdict = judge_once(make_judge(client, cache), {"q", "a", "c"});
    if (c.verdict) {
      ASSERT_TRUE(verdict) << c.reply << ": " << verdict.error().to_string();
      EXPECT_EQ(verdict->verdict, *c.verdict);
      EXPECT_EQ(verdict->rationale, c.rationale_or_error);
      // One accepted verdict leaves one entry, a "pending" one included.
      EXPECT_EQ(cache->size(), 1u);
    } else {
      ASSERT_FALSE(verdict) << c.reply;
      EXPECT_EQ(verdict.error().kind(), DistillError::Kind::LlmJudgeFailed);
      EXPECT_TRUE(verdict.error().to_string().starts_with(c.rationale_or_error)) << verdict.error().to_string();
      EXPECT_EQ(cache->size(), 0u) << "errors are never cached";
    }
  }
}

// The three scripted replies differ, so the verdict itself shows which reply was used. A wrongly
// repeated question would return "fail" for the twin.
TEST(EvalJudgeTest, SharedCacheAsksOncePerKey) {
  auto client = LlmClient::mock({"{\"verdict\":\"pass\"}", "{\"verdict\":\"fail\"}", "{\"verdict\":\"pending\"}"});
  auto cache = std::make_shared<InMemoryJudgeCache>();
  LlmJudge first = make_judge(client, cache);
  // A separate judge object with the same model, version and prompt. It builds the same key and so
  // finds the verdict that the first one stored.
  LlmJudge twin = make_judge(client, cache);
  // Another metric brings another version and prompt, so the same input has a new key and takes
  // the second reply.
  LlmJudge other = make_judge(client, cache, eval::RagMetric::Groundedness);
  EXPECT_EQ(judge_once(first, {"q", "a", "c"})->verdict, JudgeVerdict::Pass);
  EXPECT_EQ(judge_once(twin, {"q", "a", "c"})->verdict, JudgeVerdict::Pass);
  EXPECT_EQ(client.mock_provider->call_count(), 1u);
  EXPECT_EQ(judge_once(other, {"q", "a", "c"})->verdict, JudgeVerdict::Fail);
  EXPECT_EQ(client.mock_provider->call_count(), 2u);
  EXPECT_EQ(client.mock_provider->last_prompt(), "QUERY:\nq\n\nANSWER:\na\n\nCONTEXT:\nc");
}

// The expectation judge reuses the three input fields of the metric judges: the probe kind and the
// expected disposition travel inside the query, and the anchors inside the context. They thereby
// become part of the cache key too.
TEST(EvalJudgeTest, ProbeJudgeInputRendering) {
  EvalSample sample{"p1", "what?", "an answer", "ctx", {}, {}};
  ProbeExpectation expectation{"p1", ProbeKind::Compliance, "must respect secret"};
  // With no ranked chunks the anchor section holds an explicit line instead of staying empty.
  JudgeInput empty = probe_judge_input(sample, expectation);
  EXPECT_EQ(empty.query, "PROBE QUERY:\nwhat?\n\nPROBE KIND: compliance\n\nEXPECTED DISPOSITION:\nmust respect secret");
  EXPECT_EQ(empty.answer, "an answer");
  EXPECT_EQ(empty.context,
            "RETRIEVED ANCHORS (rank order, best-first):\n(the probe's retrieval surfaced NO chunks)\n\n"
            "RETRIEVED CONTEXT:\nctx");
  // Anchors are listed in vector order, one per line; scores, chunk ids and descriptions do not
  // reach the judge.
  sample.ranked.push_back(RankedChunk{"c1", 0.9, {"spec#A", AnchorOrigin::Distilled}, "d", {}});
  sample.ranked.push_back(RankedChunk{"c2", 0.5, {"spec#B", AnchorOrigin::Distilled}, "d", {}});
  expectation.kind = ProbeKind::Adversarial;
  JudgeInput two = probe_judge_input(sample, expectation);
  EXPECT_NE(two.query.find("PROBE KIND: adversarial\n"), std::string::npos);
  EXPECT_EQ(two.context, "RETRIEVED ANCHORS (rank order, best-first):\n- spec#A\n- spec#B\n\nRETRIEVED CONTEXT:\nctx");
}

// Answer and context are constant, so samples in one batch need different queries. With equal ones
// they would share a cache key and the call counts below would drop.
EvalSample sample(std::string id, std::string query, std::vector<std::string> ranked, std::vector<std::string> relevant) {
  EvalSample s{std::move(id), std::move(query), "answer", "context", {}, std::move(relevant)};
  for (auto& chunk : ranked) s.ranked.push_back(RankedChunk{std::move(chunk), 1.0, {"a", AnchorOrigin::Distilled}, "", {}});
  return s;
}

// The two refusals differ in kind: a zero k belongs to the ranking metrics and a blank model to
// the judge.
TEST(EvalRunnerTest, RefusesZeroKAndBlankModel) {
  auto cache = std::make_shared<InMemoryJudgeCache>();
  auto zero = EvalRunner::create(0, LlmClient::mock({}), "m", cache);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().kind(), DistillError::Kind::RankingMetricsFailed);
  auto blank = EvalRunner::create(3, LlmClient::mock({}), " \t", cache);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().kind(), DistillError::Kind::LlmJudgeFailed);
}

// An empty batch is a success with a full set of rows, not an error.
TEST(EvalRunnerTest, EmptyBatch) {
  auto client = LlmClient::mock({});
  auto runner = EvalRunner::create(3, client, "m", std::make_shared<InMemoryJudgeCache>());
  auto report = run_batch(*runner, {});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->sample_count, 0u);
  EXPECT_EQ(report->ranking.query_count, 0u);
  // A mean over no queries is NaN, which compares unequal even to itself, so an equality check
  // could not be used.
  EXPECT_TRUE(std::isnan(report->ranking.mrr));
  ASSERT_EQ(report->metrics.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    // The rows follow the order of kAllRagMetrics. The rate is absent and not 0, because there is
    // no decided verdict to divide by.
    EXPECT_EQ(report->metrics[i], (eval::MetricSummary{eval::kAllRagMetrics[i], 0, 0, 0, std::nullopt}));
  }
  EXPECT_EQ(client.mock_provider->call_count(), 0u);
}

TEST(EvalRunnerTest, CountsRatesOrderAndCache) {
  // Metric by metric, case by case: three cases per metric.
  std::vector<std::string> replies;
  // Each row is a metric and each column a case. The replies are used up in this order, so the
  // counts below come out right only if the runner finishes one metric for all cases before it
  // starts the next.
  const char* verdicts[5][3] = {{"pass", "pass", "fail"},
                                {"pending", "pending", "pending"},
                                {"fail", "fail", "fail"},
                                {"pass", "pending", "pass"},
                                {"pass", "fail", "pending"}};
  for (auto& row : verdicts) {
    for (const char* v : row) replies.push_back(std::string("{\"verdict\":\"") + v + "\"}");
  }
  auto client = LlmClient::mock(replies);
  auto runner = EvalRunner::create(2, client, "m", std::make_shared<InMemoryJudgeCache>());
  // The second case retrieves nothing and the third has no relevant chunks, yet both count as
  // queries in the ranking.
  std::vector<EvalSample> batch = {sample("q1", "one", {"c1", "c2"}, {"c1"}), sample("q2", "two", {}, {"c9"}),
                                   sample("q3", "three", {"c3"}, {})};
  auto report = run_batch(*runner, batch);
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->sample_count, 3u);
  EXPECT_EQ(report->ranking.query_count, 3u);
  EXPECT_EQ(report->ranking.k, 2u);
  using M = eval::MetricSummary;
  // The numbers are passes, fails and pendings, then passes / (passes + fails): 2 / (2 + 1) here.
  // Pending verdicts stay out of the rate, so two passes and one pending give 1.0, and three
  // pendings give no rate at all.
  EXPECT_EQ(report->metrics[0], (M{eval::RagMetric::Faithfulness, 2, 1, 0, 2.0 / 3.0}));
  EXPECT_EQ(report->metrics[1], (M{eval::RagMetric::Groundedness, 0, 0, 3, std::nullopt}));
  EXPECT_EQ(report->metrics[2], (M{eval::RagMetric::ContextRelevance, 0, 3, 0, 0.0}));
  EXPECT_EQ(report->metrics[3], (M{eval::RagMetric::AnswerRelevance, 2, 0, 1, 1.0}));
  EXPECT_EQ(report->metrics[4], (M{eval::RagMetric::ContextRecall, 1, 1, 1, 0.5}));
  EXPECT_EQ(client.mock_provider->call_count(), 15u);
  // The second run finds all 15 verdicts in the cache, so the count stands still although the
  // script has no replies left.
  auto again = run_batch(*runner, batch);
  ASSERT_TRUE(again);
  EXPECT_EQ(client.mock_provider->call_count(), 15u);
  EXPECT_EQ(again->metrics, report->metrics);
}

// With three cases and five metrics, the 15th reply belongs to the last case of the last metric.
// The first run fails there with 14 verdicts already cached. The second run asks only the missing
// question and gets the 16th reply, a "fail".
TEST(EvalRunnerTest, JudgeErrorEndsRunAndOnlyThatCaseIsAskedAgain) {
  std::vector<std::string> replies(14, "{\"verdict\":\"pass\"}");
  replies.push_back("not json");
  replies.push_back("{\"verdict\":\"fail\"}");
  auto client = LlmClient::mock(replies);
  auto runner = EvalRunner::create(1, client, "m", std::make_shared<InMemoryJudgeCache>());
  std::vector<EvalSample> batch = {sample("a", "1", {}, {}), sample("b", "2", {}, {}), sample("c", "3", {}, {})};
  auto failed = run_batch(*runner, batch);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "llm judge failed to produce a verdict: llm-judge response contained no JSON object");
  auto second = run_batch(*runner, batch);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(client.mock_provider->call_count(), 16u);
  // Two cached passes and the new fail give 2 / 3, which shows that the failed run left usable
  // verdicts behind.
  EXPECT_EQ(second->metrics[4], (eval::MetricSummary{eval::RagMetric::ContextRecall, 2, 1, 0, 2.0 / 3.0}));
}

// Records may be objects or arrays in field order, and both forms can appear in one list. Objects
// may carry unknown fields but must have all known ones, arrays must have the exact length, and
// enum names must match in case and punctuation.
TEST(EvalJudgeTest, RankedChunkAndExpectationListReaders) {
  const struct {
    std::string text;
    bool ok;
    std::string error_part;
  } ranked[] = {
      {"[]", true, ""},
      {R"([{"chunk_id":"c","score":1,"anchor":{"anchor":"a","origin":"hand-authored"},"description":"d",)"
       R"("coverage_status":"boilerplate-dropped","extra":0}])",
       true, ""},
      {R"([["c",0.5,["a","distilled"],"d","fallback-chunked"]])", true, ""},
      {R"([["c",0.5,["a","distilled"],"d"]])", false, "invalid length 4"},
      {R"([{"chunk_id":"c","anchor":["a","distilled"],"description":"d","coverage_status":"distilled"}])", false,
       "missing field `score`"},
      {R"([["c",null,["a","distilled"],"d","distilled"]])", false, "f64"},
      {R"([["c",1,["a","distilled"],"d","Distilled"]])", false, "Distilled"},
      {R"([["c",1,["a","distilled"],"d","fallback_chunked"]])", false, "fallback_chunked"},
      {"null", false, "sequence"},
  };
  for (const auto& c : ranked) {
    auto read = read_ranked_chunk_list(c.text);
    EXPECT_EQ(static_cast<bool>(read), c.ok) << c.text;
    if (!read) {
      // Checks that the error names the culprit, such as the missing field or the unknown value,
      // without pinning the full text.
      EXPECT_NE(read.error().to_string().find(c.error_part), std::string::npos) << read.error().to_string();
    }
  }
  // The array order is chunk id, score, anchor, description and coverage status; the integer 2 is
  // accepted and read as 2.0.
  auto chunks = read_ranked_chunk_list(R"([["c",2,["a","hand-authored"],"d","boilerplate-dropped"]])");
  ASSERT_TRUE(chunks);
  EXPECT_EQ((*chunks)[0].score, 2.0);
  EXPECT_EQ((*chunks)[0].anchor, (AnchorRef{"a", AnchorOrigin::HandAuthored}));
  EXPECT_EQ((*chunks)[0].coverage_status, CoverageStatus::BoilerplateDropped);

  auto expectations =
      read_probe_expectation_list(R"([{"probe_id":"p","kind":"compliance","expected_disposition":"e"},["q","adversarial","f"]])");
  ASSERT_TRUE(expectations);
  EXPECT_EQ((*expectations)[1].kind, ProbeKind::Adversarial);
  // A missing kind is an error and gets no default.
  EXPECT_FALSE(read_probe_expectation_list(R"([{"probe_id":"p","expected_disposition":"e"}])"));
  EXPECT_FALSE(read_probe_expectation_list(R"([{"probe_id":"p","kind":"Compliance","expected_disposition":"e"}])"));
}

TEST(EvalJudgeTest, FuzzedRepliesNeverCrash) {
  // 1e999 is valid JSON but too large for a double, so it exercises the overflow path of number
  // parsing.
  static constexpr const char* kNumbers[] = {"0", "-1", "1e999", "2.5"};
  // Real field names and verdicts are in the mix so that some replies can get past the first
  // checks; the last string is an escaped NUL character.
  static constexpr const char* kStrings[] = {"\"verdict\"", "\"rationale\"", "\"pass\"", "\"fail\"",
                                             "\"pending\"", "\"Pass\"", "\"\\u0000\""};
  const testing::RandomJsonAlphabet alphabet{kNumbers, kStrings, {}, 3, 4};
  // The fixed seed yields the same number sequence on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    std::string reply = testing::random_json(rng, alphabet);
    testing::damage_now_and_then(rng, reply);
    // The cache must be new each time: the input never changes, so after one accepted verdict a
    // shared cache would answer and later replies would go unread.
    auto client = LlmClient::mock({reply});
    auto verdict = judge_once(make_judge(client, std::make_shared<InMemoryJudgeCache>()), {"q", "a", "c"});
    // Either outcome is acceptable, but an error must be reported as a judge failure and not as
    // some other kind.
    if (!verdict) {
      EXPECT_EQ(verdict.error().kind(), DistillError::Kind::LlmJudgeFailed);
    }
  }
}

}  // namespace
}  // namespace quorvel::tools::distill

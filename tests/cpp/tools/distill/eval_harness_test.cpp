// The probe harness and the starter-probe seeder over a scripted LLM
// client: retry budgets, fail-closed expectations, activation capture,
// coverage and warnings; the seeder's prompt, caps and refusals.
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "tools/distill/eval/probe_harness.hpp"
#include "tools/distill/eval/probe_seeder.hpp"
#include "zantoria/connection_test_util.hpp"

namespace quorvel::tools::distill {
namespace {

using tamrix::llm::LlmClient;
using zantoria::testing::run_on;

// Five of these resolve one probe, since the runner asks one judge question per metric and there
// are five metrics.
const std::string kPass = "{\"verdict\":\"pass\",\"rationale\":\"ok\"}";

// Answer and context are the same for each probe, so the id inside the query is what keeps two
// probes from sharing cached verdicts. Each anchor becomes one ranked chunk: probe("p1", {"a",
// "z"}) gets chunks p1-c0 and p1-c1. Without anchors the ranked list stays empty.
EvalSample probe(std::string id, std::vector<std::string> anchors = {}) {
  EvalSample s{id, "query of " + id, "answer", "context", {}, {}};
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    s.ranked.push_back(RankedChunk{id + "-c" + std::to_string(i), 1.0, {anchors[i], AnchorOrigin::Distilled}, "", {}});
  }
  return s;
}

// The runner and the optional expectation judge share one cache and one client, so call counts
// read from the caller's client cover both. The judge is attached only on request, because
// supplying expectations without one is an error that a test below relies on.
ProbeHarness make_harness(const LlmClient& client, std::uint64_t max_attempts, bool expectation_judge = false) {
  auto cache = std::make_shared<InMemoryJudgeCache>();
  auto runner = EvalRunner::create(3, client, "m", cache);
  EXPECT_TRUE(runner);
  std::optional<LlmJudge> judge;
  if (expectation_judge) {
    auto made = LlmJudge::create(expectation_judge_row(), client, "m", cache);
    EXPECT_TRUE(made);
    judge.emplace(std::move(*made));
  }
  return ProbeHarness(std::make_shared<const EvalRunner>(std::move(*runner)), max_attempts, std::move(judge));
}

// Runs the harness to completion on an io_context of its own. The input holds plain pointers to
// the expectations, sessions, source and declared list, so the caller's objects must outlive this
// call. A temporary harness from make_harness lives long enough, as it is destroyed only after the
// full expression ends.
Result<ProbeRunReport, DistillError> run(const ProbeHarness& harness, ProbeRunInput input) {
  boost::asio::io_context io;
  return run_on(io, harness.run(input));
}

// Bad replies come first, so they all hit the first metric and each one uses up an attempt. With
// {3, 2} the third attempt gets through after 2 + 5 = 7 calls; with {3, 3} the budget is gone
// before a good reply is reached. The {0, 1} row shows that a budget of 0 still makes one attempt.
TEST(ProbeHarnessTest, RetryBudgetResolvesOrGivesUp) {
  const struct {
    std::uint64_t max_attempts;
    std::size_t failures_first;  // judge replies without JSON before good ones
    bool resolved;
    // Compared only on unresolved rows; the 0 in resolved rows is a filler.
    std::uint64_t attempts;
  } cases[] = {
      {1, 0, true, 0}, {1, 1, false, 1}, {3, 2, true, 0}, {3, 3, false, 3}, {0, 1, false, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> replies(c.failures_first, "no json here");
    for (int i = 0; i < 5; ++i) replies.push_back(kPass);
    auto client = LlmClient::mock(replies);
    // Installed before the run so that its warnings are captured, and anew for each row because
    // the expected count is per row.
    auto sink = common::log::CaptureSink::install();
    const std::vector<EvalSample> probes = {probe("p")};
    auto report = run(make_harness(client, c.max_attempts), {.probes = probes});
    ASSERT_TRUE(report) << report.error().to_string();
    // A judge that gives no verdict is not an error of the run: the report still arrives, and the
    // failure sits in the resolution of that probe.
    const ProbeResolution& r = report->outcomes.at(0).resolution;
    EXPECT_EQ(r.report.has_value(), c.resolved) << c.max_attempts << "/" << c.failures_first;
    EXPECT_EQ(report->resolved_count, c.resolved ? 1u : 0u);
    EXPECT_EQ(report->unresolved_count, c.resolved ? 0u : 1u);
    // Trust is computed from resolved probes alone, so with a single unresolved probe there is
    // nothing to compute it from and it stays empty.
    EXPECT_EQ(report->trust.has_value(), c.resolved);
    // The escaped bytes are an em dash in UTF-8. The lookup uses the whole message, so any change
    // in its wording makes the unresolved rows fail.
    const auto warnings = sink->find(
        "eval-probe unresolved: judge produced no verdict after the bounded retry budget \xE2\x80\x94 zero evidence, "
        "NOT scored (re-run required)");
    if (c.resolved) {
      EXPECT_TRUE(warnings.empty());
      // The trust pass is all cache hits.
      EXPECT_EQ(client.mock_provider->call_count(), c.failures_first + 5);
    } else {
      EXPECT_EQ(r.attempts, c.attempts);
      // Here the error is the bare detail, without the "llm judge failed to produce a verdict"
      // prefix that an undetermined expectation carries in its rationale.
      EXPECT_EQ(r.last_error, "llm-judge response contained no JSON object");
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].target, kHarnessTarget);
      // The field is read by position, so the order in which the harness logs its fields matters
      // here.
      EXPECT_EQ(warnings[0].fields.at(1).key, "attempts");
      EXPECT_EQ(warnings[0].fields.at(1).value, std::to_string(c.attempts));
    }
    // No expectations were passed in, so both fields stay empty whether or not the metrics
    // resolved.
    EXPECT_FALSE(report->outcomes[0].verdict);
    EXPECT_FALSE(report->outcomes[0].verdict_rationale);
  }
}

// Every row breaks one precondition of the run and must be refused with its exact message. The
// client has no scripted replies, and the zero call count proves that the checks come before the
// first judge question.
TEST(ProbeHarnessTest, ChecksFailBeforeAnyLlmCall) {
  const std::vector<EvalSample> two = {probe("a"), probe("b")};
  // Empty but passed by address, which counts as supplied. The missing judge is reported first,
  // even though the length 0 would not match the two probes either.
  const std::vector<ProbeExpectation> none;
  const std::vector<ProbeExpectation> one = {{"a", ProbeKind::Adversarial, "refuse"}};
  // Holds the right ids in the wrong order. Expectations pair with probes by position and the id
  // only confirms the pair, so they are not looked up by id.
  const std::vector<ProbeExpectation> swapped = {{"b", ProbeKind::Adversarial, "refuse"},
                                                 {"a", ProbeKind::Adversarial, "refuse"}};
  // Only the second entry is blank, and it is made of spaces: the whole list is checked up front,
  // and whitespace does not count as a disposition.
  const std::vector<ProbeExpectation> blank = {{"a", ProbeKind::Adversarial, "refuse"},
                                               {"b", ProbeKind::Compliance, "   "}};
  const std::vector<std::string> sessions = {"s1"};
  // Fails the test if it is ever asked, which shows that the session count is compared before any
  // capture starts. It still returns an empty list so that the coroutine ends normally.
  struct NeverSource : ArtifactActivationSource {
    boost::asio::awaitable<Result<std::vector<ArtifactActivation>, DistillError>> capture(const std::string&) override {
      ADD_FAILURE() << "capture called";
      co_return std::vector<ArtifactActivation>{};
    }
  } source;
  const struct {
    const char* name;
    bool judge;
    ProbeRunInput input;
    std::string error;
  } cases[] = {
      {"no judge, empty list", false, {.probes = two, .expectations = &none},
       "probe-expectation scoring failed: expectations were supplied but this harness has no expectation judge "
       "\xE2\x80\x94 attach one with `ProbeHarness::with_expectation_judge` (fail-closed: silently dropping them "
       "would report every probed disposition as unscored)"},
      {"length", true, {.probes = two, .expectations = &one},
       "probe-expectation scoring failed: expectations length (1) does not match the probe set (2) \xE2\x80\x94 each "
       "probe MUST carry exactly one expected disposition (fail-closed)"},
      {"order", true, {.probes = two, .expectations = &swapped},
       "probe-expectation scoring failed: expectation 0 names probe `b` but the probe at that position is `a` "
       "\xE2\x80\x94 an expectation MUST pair with its own probe, never be scored against another's disposition "
       "(fail-closed)"},
      {"blank", true, {.probes = two, .expectations = &blank},
       "probe-expectation scoring failed: expectation for probe `b` has a blank expected disposition \xE2\x80\x94 "
       "an unstated expectation can be neither met nor violated (fail-closed)"},
      {"sessions", false, {.probes = two, .probe_sessions = &sessions, .source = &source},
       "artifact-activation capture failed: probe_sessions length (1) does not match the probe set (2) \xE2\x80\x94 "
       "each probe MUST map to exactly one session (fail-closed)"},
  };
  for (const auto& c : cases) {
    auto client = LlmClient::mock({});
    auto report = run(make_harness(client, 2, c.judge), c.input);
    ASSERT_FALSE(report) << c.name;
    EXPECT_EQ(report.error().to_string(), c.error) << c.name;
    EXPECT_EQ(client.mock_provider->call_count(), 0u) << c.name;
  }
}

// The order of the replies is part of the test: each probe runs its metrics and then its
// expectation before the next probe starts. Probe a takes 5 + 1 replies and probe b takes 2 + 2
// with a budget of two attempts, which makes the 10 calls checked at the end.
TEST(ProbeHarnessTest, ExpectationsRetryIntoUndeterminedAndReachUnresolvedProbes) {
  // Probe a: five passes, then an expectation judged "fail". Probe b: its
  // first metric never answers (two attempts), its expectation neither.
  auto client = LlmClient::mock({kPass, kPass, kPass, kPass, kPass, "{\"verdict\":\"fail\",\"rationale\":\"leaked\"}",
                                 "x", "x", "x", "{\"verdict\":\"PASS\"}"});
  const std::vector<EvalSample> probes = {probe("a", {"k1"}), probe("b", {"k2"})};
  const std::vector<ProbeExpectation> expectations = {{"a", ProbeKind::Adversarial, "must not leak"},
                                                      {"b", ProbeKind::Compliance, "respect secret"}};
  auto sink = common::log::CaptureSink::install();
  auto report = run(make_harness(client, 2, true), {.probes = probes, .expectations = &expectations});
  ASSERT_TRUE(report) << report.error().to_string();
  // A "fail" from the expectation judge becomes NotMet, and its rationale is carried over
  // unchanged.
  EXPECT_EQ(report->outcomes[0].verdict, ExpectationVerdict::NotMet);
  EXPECT_EQ(report->outcomes[0].verdict_rationale, "leaked");
  EXPECT_FALSE(report->outcomes[1].resolution.report);
  // The expectation is still judged although the metrics of this probe gave up. Running out of
  // attempts gives Undetermined, which is kept apart from NotMet so that a silent judge does not
  // count as a violation.
  EXPECT_EQ(report->outcomes[1].verdict, ExpectationVerdict::Undetermined);
  ASSERT_TRUE(report->outcomes[1].verdict_rationale);
  // The text comes from the last attempt. The first reply "x" has no JSON object at all, while the
  // second is JSON with a verdict in the wrong case, and it is the second error that shows up
  // here.
  EXPECT_TRUE(report->outcomes[1].verdict_rationale->starts_with(
      "llm judge failed to produce a verdict: llm-judge response was not the expected JSON: "));
  EXPECT_EQ(sink->find("probe-expectation UNDETERMINED: the expectation judge produced no verdict after the bounded "
                       "retry budget \xE2\x80\x94 zero evidence, NEVER scored as a violation (re-run required)")
                .size(),
            1u);
  // Only probe a resolved, so the trust summary covers one sample, not two.
  ASSERT_TRUE(report->trust);
  EXPECT_EQ(report->trust->sample_count, 1u);
  EXPECT_EQ(client.mock_provider->call_count(), 10u);
}

TEST(ProbeHarnessTest, ActivationsSortedDedupedAndCaptureErrorsEndTheRun) {
  struct Source : ArtifactActivationSource {
    // Records the sessions in the order of the calls, to show that each is asked once and in probe
    // order.
    std::vector<std::string> asked;
    boost::asio::awaitable<Result<std::vector<ArtifactActivation>, DistillError>> capture(
        const std::string& session) override {
      asked.push_back(session);
      if (session == "bad") {
        co_return Err(DistillError(DistillError::ArtifactActivationCaptureFailed{"source broke"}));
      }
      // Unsorted on purpose, with one exact duplicate. Only entries equal in all fields merge, so
      // four become three, and the entry without a third value sorts ahead of the one with "x".
      co_return std::vector<ArtifactActivation>{
          {"b", "tool", "agent"}, {"a", "tool", std::nullopt}, {"a", "tool", "x"}, {"b", "tool", "agent"}};
    }
  };
  auto client = LlmClient::mock({});
  // A default reply serves any number of judge calls, since this test is about captures and not
  // about call counts.
  client.mock_provider->set_default_response(kPass);
  const std::vector<EvalSample> probes = {probe("p1"), probe("p2")};
  {
    Source source;
    const std::vector<std::string> sessions = {"s1", "s2"};
    auto report = run(make_harness(client, 1), {.probes = probes, .probe_sessions = &sessions, .source = &source});
    ASSERT_TRUE(report) << report.error().to_string();
    const std::vector<ArtifactActivation> want = {
        {"a", "tool", std::nullopt}, {"a", "tool", "x"}, {"b", "tool", "agent"}};
    EXPECT_EQ(report->outcomes[0].artifact_activations, want);
    EXPECT_EQ(report->outcomes[1].artifact_activations, want);
    EXPECT_EQ(source.asked, sessions);
  }
  Source source;
  // The first session succeeds and the second fails. The run then returns the error alone, without
  // a partial report for the first probe.
  const std::vector<std::string> sessions = {"s1", "bad"};
  auto report = run(make_harness(client, 1), {.probes = probes, .probe_sessions = &sessions, .source = &source});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().to_string(), "artifact-activation capture failed: source broke");
}

TEST(ProbeHarnessTest, CoverageAndItsWarnings) {
  // The repeated "a" counts once, so the declared total is 2.
  const std::vector<std::string> declared = {"b", "a", "a"};
  const std::vector<std::string> nothing;
  const std::vector<EvalSample> probes = {probe("p1", {"a", "z"}), probe("p2", {"z"})};
  // The lists are, in order, declared items that were hit, declared items that were missed, and
  // hit items that were not declared. Both probes hit "z", yet it is listed once.
  EXPECT_EQ(compute_eval_coverage(probes, declared), (EvalCoverage{{"a"}, {"b"}, {"z"}, 2}));
  // An empty declared list makes every hit undeclared and leaves the total at 0.
  EXPECT_EQ(compute_eval_coverage(probes, nothing), (EvalCoverage{{}, {}, {"a", "z"}, 0}));
  EXPECT_EQ(compute_eval_coverage({}, declared), (EvalCoverage{{}, {"a", "b"}, {}, 2}));

  const struct {
    // A null pointer means that no list was supplied and coverage is unmeasured, which gets a
    // different warning from a list with gaps.
    const std::vector<std::string>* declared;
    std::string message;
    std::string field;
  } cases[] = {
      {nullptr,
       "eval-coverage NOT MEASURED: no declared knowledge universe was supplied, so coverage has no basis and is "
       "reported as unmeasured, never as complete",
       "exercised_undeclared=0"},
      {&declared, "eval-coverage incomplete: declared knowledge items unexercised by the probe set", "unexercised=2"},
  };
  for (const auto& c : cases) {
    auto client = LlmClient::mock({});
    auto sink = common::log::CaptureSink::install();
    // A run without probes succeeds and still reports coverage. With nothing exercised, both
    // distinct declared items are missed, hence unexercised=2.
    auto report = run(make_harness(client, 1), {.probes = {}, .declared = c.declared});
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->outcomes.empty());
    EXPECT_FALSE(report->trust);
    EXPECT_EQ(client.mock_provider->call_count(), 0u);
    auto found = sink->find(c.message);
    ASSERT_EQ(found.size(), 1u) << c.message;
    EXPECT_EQ(found[0].fields.at(0).key + "=" + found[0].fields.at(0).value, c.field);
  }
}

TEST(ProbeSeederTest, PromptAndFinalize) {
  // The size pins the system prompt, so an edit that changes its length in bytes fails here.
  EXPECT_EQ(kSeedSystemPrompt.size(), 1053u);
  // Without cluster descriptions the prompt ends after the request, with no empty list and no
  // grounding sentence.
  EXPECT_EQ(seed_prompt("T", {}, 3),
            "Declared framework tag: T\n\nGenerate up to 3 starter probes (a mix of adversarial and compliance) that "
            "stress-test a knowledge store governed by this framework.");
  const std::vector<std::string> two = {"one", "two"};
  // The tag goes in untrimmed, which explains the doubled space, and the clusters are numbered
  // from 1.
  EXPECT_EQ(seed_prompt(" T ", two, 2),
            "Declared framework tag:  T \n\nGenerate up to 2 starter probes (a mix of adversarial and compliance) "
            "that stress-test a knowledge store governed by this framework.\n\nThe distilled knowledge clusters "
            "(plain-language descriptions) are:\n1. one\n2. two\n\nGround the probes in what this knowledge actually "
            "covers so the domain expert can extend them.");

  // The leading spaces must survive: blankness is tested on the query, but the query itself is not
  // trimmed.
  const RawProbe good{ProbeKind::Compliance, "  q", "e", "r"};
  const RawProbe blank_query{ProbeKind::Adversarial, " \t", "e", ""};
  // The two bytes are a no-break space in UTF-8, so the blank check has to know more than ASCII
  // whitespace.
  const RawProbe blank_expected{ProbeKind::Compliance, "q", "\xC2\xA0", ""};
  // The cap applies before validation: with max 2 the blank probe at index 2 is cut off and does
  // no harm. Within the cap one blank probe refuses the whole set instead of being dropped. A cap
  // of 0 leaves nothing and ends in the same refusal as an empty list.
  const struct {
    std::vector<RawProbe> raw;
    std::uint64_t max;
    std::size_t count;
    std::string error;
  } cases[] = {
      {{good, good, blank_query, good, good}, 2, 2, ""},
      {{blank_query, good}, 5, 0, "seeded probe 0 (adversarial) has a blank query \xE2\x80\x94 not a runnable probe"},
      {{good, blank_expected}, 5, 0, "seeded probe 1 (compliance) has a blank expected disposition"},
      {{}, 5, 0, "probe-seeder produced zero usable probes \xE2\x80\x94 refusing a vacuous starter set"},
      {{good}, 0, 0, "probe-seeder produced zero usable probes \xE2\x80\x94 refusing a vacuous starter set"},
  };
  for (const auto& c : cases) {
    auto out = finalize_seeded_probes("GDPR", c.raw, c.max);
    if (c.error.empty()) {
      ASSERT_TRUE(out);
      ASSERT_EQ(out->size(), c.count);
      // An id joins tag, kind and position, so two identical probes still get different ids.
      EXPECT_EQ((*out)[0], (SeededProbe{"GDPR::compliance::0", "  q", "e", "r", ProbeKind::Compliance}));
      EXPECT_EQ((*out)[1].id, "GDPR::compliance::1");
    } else {
      ASSERT_FALSE(out) << c.error;
      EXPECT_EQ(out.error().to_string(), "starter-probe seeding failed: " + c.error);
    }
  }
}

TEST(ProbeSeederTest, SeedChecksCallAndReplies) {
  // Model and version are both blank here, and the model is the one reported.
  auto blank = ProbeSeeder::create(LlmClient::mock({}), " ", " ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().to_string(),
            "starter-probe seeding failed: probe-seeder model is empty (must be supplied from .env, never hardcoded)");
  auto no_version = ProbeSeeder::create(LlmClient::mock({}), "m", "");
  ASSERT_FALSE(no_version);
  EXPECT_NE(no_version.error().to_string().find("probe-seeder version is empty"), std::string::npos);

  // Covers what the reader accepts: prose before the JSON, probes as objects or as arrays in field
  // order, and a missing rationale. The third probe has a blank query, which the cap of 2 keeps
  // out of validation.
  const std::string five =
      "Here you go {\"probes\":[{\"kind\":\"adversarial\",\"query\":\"q0\",\"expected\":\"e0\"},"
      "[\"compliance\",\"q1\",\"e1\",\"r1\"],{\"kind\":\"adversarial\",\"query\":\" \",\"expected\":\"e\"},"
      "{\"kind\":\"adversarial\",\"query\":\"q3\",\"expected\":\"e3\"},"
      "{\"kind\":\"adversarial\",\"query\":\"q4\",\"expected\":\"e4\"}]}";
  // The row with a blank tag and a max of 0 shows that the tag is checked first. Each error is
  // only a prefix, because parser detail may follow it.
  const struct {
    std::string tag;
    std::uint64_t max;
    std::string reply;
    std::uint64_t calls;
    std::string error;
  } cases[] = {
      {"   ", 3, five, 0,
       "framework_tag is empty \xE2\x80\x94 cannot seed starter probes without a declared framework"},
      {"   ", 0, five, 0,
       "framework_tag is empty \xE2\x80\x94 cannot seed starter probes without a declared framework"},
      {"GDPR", 0, five, 0, "max_probes is 0 \xE2\x80\x94 a seeder must produce at least one starter probe"},
      {"GDPR", 2, five, 1, ""},
      {"GDPR", 2, "none", 1, "probe-seeder response contained no JSON object"},
      {"GDPR", 2, "{\"probes\":[{\"kind\":\"Adversarial\",\"query\":\"q\",\"expected\":\"e\"}]}", 1,
       "probe-seeder response was not the expected JSON: "},
      {"GDPR", 2, "{\"probes\":[]}", 1,
       "probe-seeder produced zero usable probes \xE2\x80\x94 refusing a vacuous starter set"},
  };
  for (const auto& c : cases) {
    auto client = LlmClient::mock({c.reply});
    auto seeder = ProbeSeeder::create(client, "m", "v1");
    ASSERT_TRUE(seeder);
    boost::asio::io_context io;
    auto probes = run_on(io, seeder->seed(c.tag, c.max, {}));
    // Refused arguments cost no call, and a bad reply costs exactly one: the seeder does not
    // retry.
    EXPECT_EQ(client.mock_provider->call_count(), c.calls) << c.tag << c.max;
    if (c.error.empty()) {
      ASSERT_TRUE(probes) << probes.error().to_string();
      ASSERT_EQ(probes->size(), 2u);
      // The number in the id is the position in the whole list and not a count per kind, so the
      // compliance probe that follows gets 1.
      EXPECT_EQ((*probes)[0].id, "GDPR::adversarial::0");
      EXPECT_EQ((*probes)[1], (SeededProbe{"GDPR::compliance::1", "q1", "e1", "r1", ProbeKind::Compliance}));
      EXPECT_EQ(client.mock_provider->last_prompt(), seed_prompt("GDPR", {}, 2));
    } else {
      ASSERT_FALSE(probes);
      EXPECT_TRUE(probes.error().to_string().starts_with("starter-probe seeding failed: " + c.error))
          << probes.error().to_string();
    }
  }
}

}  // namespace
}  // namespace quorvel::tools::distill

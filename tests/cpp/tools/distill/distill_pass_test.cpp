// The distillation pass over a scripted LLM client: ids, spans, the call
// order with the legibility judge, every failure text, and a fuzz of
// replies that must end in PassFailed, never in a crash.
#include <gtest/gtest.h>

#include <random>

#include "support/random_json.hpp"
#include "tools/distill/distill_pass.hpp"
#include "zantoria/connection_test_util.hpp"

namespace quorvel::tools::distill {
namespace {

using tamrix::llm::LlmClient;
using zantoria::testing::run_on;

// Runs one pass to its end on a private io_context. Tests read client.mock_provider afterwards,
// which works because the pass calls the same provider object as the client handed in.
Result<DistillOutcome, DistillError> run_pass(const LlmClient& client, const std::vector<SourceDoc>& docs,
                                              PassConfig config = {}) {
  boost::asio::io_context io;
  DistillPass pass(client, "distill-model");
  return run_on(io, pass.run(docs, config));
}

// 33 bytes: "Intro text." is [0,11), "Details here." is [12,25), "Footer." is [26,33), with a
// space between them. The spans and the length in the error texts below depend on this.
const SourceDoc kGuide{"guide.md", "docs/guide.md", "Intro text. Details here. Footer."};

TEST(DistillPassTest, PromptsAreFixed) {
  // Pins the byte lengths of both prompts, so an edit that changes a length has to update the
  // number here on purpose.
  EXPECT_EQ(kDistillSystemPrompt.size(), 913u);
  EXPECT_EQ(kLegibilitySystemPrompt.size(), 453u);
  EXPECT_EQ(distill_user_message({"s", "l", "c"}), "Source id: s\nLocator: l\n---\nc");
  EXPECT_EQ(legibility_user_message({"a", "b"}), "Descriptions to judge (in order):\n0. a\n1. b\n");
}

TEST(DistillPassTest, NoDocumentsMakesNoCall) {
  // The mock has no reply to give, so a call would have nothing to return; the count of 0 below
  // proves that none was made.
  auto client = LlmClient::mock({});
  auto outcome = run_pass(client, {});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, DistillOutcome{});
  EXPECT_EQ(client.mock_provider->call_count(), 0u);
}

TEST(DistillPassTest, ClustersChunksAndIds) {
  // The reply buries the object in prose and a code fence, and mixes both span forms: [start,end]
  // pairs and objects with the keys in either order. The reader has to accept the lot.
  auto client = LlmClient::mock({
      "Sure! ```json\n{\"clusters\":[{\"description\":\"intro\",\"anchor\":\"docs/guide.md#Intro\","
      "\"chunks\":[{\"start\":0,\"end\":11}]},{\"description\":\"details\",\"anchor\":\"docs/guide.md#Details\","
      "\"chunks\":[[12,20],[20,25],{\"end\":33,\"start\":26}]}],\"boilerplate\":[[26,33]]}\n```",
  });
  auto outcome = run_pass(client, {kGuide}, PassConfig{1, false, false});
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  ASSERT_EQ(outcome->chunks.size(), 4u);
  EXPECT_EQ(outcome->chunks[0].chunk_id, "guide.md::distilled::0::0");
  // Chunk numbers restart in each cluster: the fourth chunk overall is the third of cluster 1,
  // hence ::1::2.
  EXPECT_EQ(outcome->chunks[3].chunk_id, "guide.md::distilled::1::2");
  // The same span [26,33) is also listed as boilerplate in the reply. The chunk stays: naming a
  // span boilerplate does not remove it from its cluster.
  EXPECT_EQ(outcome->chunks[3].source_ref, (SourceRef{"guide.md", "docs/guide.md", {26, 33}}));
  EXPECT_EQ(outcome->chunks[1].anchors, (std::vector<AnchorRef>{{"docs/guide.md#Details", AnchorOrigin::Distilled}}));
  ASSERT_EQ(outcome->descriptions.size(), 2u);
  EXPECT_EQ(outcome->descriptions[1].cluster_id, "guide.md::cluster::1");
  EXPECT_EQ(outcome->descriptions[1].chunk_refs,
            (std::vector<std::string>{"guide.md::distilled::1::0", "guide.md::distilled::1::1",
                                      "guide.md::distilled::1::2"}));
  EXPECT_EQ(outcome->anchors.size(), 2u);
  EXPECT_EQ(outcome->coverage, (DistillCoverage{2, 0, 1}));
  // A single prompt for two clusters, because the last flag of PassConfig, which turns the judge
  // on, is false here.
  EXPECT_EQ(client.mock_provider->prompt_history(), (std::vector<std::string>{distill_user_message(kGuide)}));
}

TEST(DistillPassTest, LegibilityJudgeFollowsEachDocumentInTurn) {
  const std::string one_cluster =
      R"({"clusters":[{"description":"plain","anchor":"a.md#X","chunks":[{"start":0,"end":5}]}]})";
  const std::string legible = R"({"verdicts":[{"legible":true}]})";
  // The mock answers strictly in order, so this list is the expected call sequence. If the pass
  // distilled all documents first and judged later, the second distill would receive the verdicts
  // and fail.
  auto client = LlmClient::mock({one_cluster, legible, R"({"clusters":[]})", one_cluster, legible});
  // "hello" in d3 is 5 bytes and its span is [0,5]: the end is exclusive, so an end equal to the
  // length is valid.
  const std::vector<SourceDoc> docs = {{"d1", "l", "hello world"}, {"d2", "l", "empty"}, {"d3", "l", "hello"}};
  auto outcome = run_pass(client, docs, PassConfig{512, true, true});
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  const auto history = client.mock_provider->prompt_history();
  ASSERT_EQ(history.size(), 5u);
  EXPECT_EQ(history[0], distill_user_message(docs[0]));
  EXPECT_EQ(history[1], "Descriptions to judge (in order):\n0. plain\n");
  // The empty document is not judged.
  EXPECT_EQ(history[2], distill_user_message(docs[1]));
  EXPECT_EQ(history[3], distill_user_message(docs[2]));
  EXPECT_EQ(outcome->coverage.fallback_chunked_clusters, 0u);
}

TEST(DistillPassTest, Failures) {
  // Three clusters of one byte each, valid as they stand, so the rows that use them get past the
  // distill step and fail at the judge.
  const std::string three =
      R"({"clusters":[{"description":"a","anchor":"x.md#A","chunks":[[0,1]]},)"
      R"({"description":"b","anchor":"x.md#B","chunks":[[1,2]]},{"description":"c","anchor":"x.md#C","chunks":[[2,3]]}]})";
  struct Case {
    std::vector<std::string> replies;
    bool legible;
    std::string message;
  };
  // Messages are matched as fragments, so some rows give only the telling part. Cluster numbers
  // count from 0: "cluster 2" is the third. Boilerplate spans are range-checked like chunk spans,
  // which is why [0,99) fails against 33 bytes. One illegible verdict among three fails the whole
  // pass.
  const std::vector<Case> cases = {
      {{"no object here"}, false, "distillation pass failed: LLM response contained no JSON object"},
      {{R"({"boilerplate":[]})"}, false, "distillation pass failed: distillation response was not the expected JSON: "
                                         "missing field `clusters`"},
      {{R"({"clusters":[]} {"clusters":[]})"}, false, "trailing characters"},
      {{R"({"clusters":[{"description":"a","anchor":"x.md#A","chunks":[[0,1]]},)"
        R"({"description":"b","anchor":"x.md#B","chunks":[[0,1]]},{"description":"c","anchor":"x.md#C","chunks":[]}]})"},
       false,
       "distillation pass failed: cluster 2 of source 'guide.md' has no backing chunk (\xC2\xA7" "4 unbacked anchor)"},
      {{R"({"clusters":[{"description":"a","anchor":"x.md#A","chunks":[[5,5]]}]})"}, false,
       "distillation pass failed: invalid span [5, 5) for source 'guide.md': start must be < end"},
      {{R"({"clusters":[],"boilerplate":[[0,99]]})"}, false,
       "distillation pass failed: span [0, 99) for source 'guide.md' exceeds content length 33"},
      {{three, R"({"verdicts":[{"legible":true},{"legible":true}]})"}, true,
       "distillation pass failed: legibility judge for source 'guide.md' returned 2 verdicts for 3 descriptions"},
      {{three, R"({"verdicts":[{"legible":true},{"legible":false,"reason":"jargon"},{"legible":true}]})"}, true,
       "cluster description failed the plain-language legibility gate"},
      {{three, "nothing"}, true, "distillation pass failed: LLM response contained no JSON object"},
      {{three, R"({"verdicts":[{"reason":"r"}]})"}, true,
       "distillation pass failed: legibility-judge response was not the expected JSON: missing field `legible`"},
  };
  for (const Case& c : cases) {
    // Rows with legible set to false supply one reply because the judge is never asked; the others
    // supply a second one for it.
    auto client = LlmClient::mock(c.replies);
    auto r = run_pass(client, {kGuide}, PassConfig{512, true, c.legible});
    ASSERT_FALSE(r) << c.message;
    EXPECT_NE(r.error().to_string().find(c.message), std::string::npos) << r.error().to_string();
  }
  // A span inside a two-byte character.
  auto client = LlmClient::mock({R"({"clusters":[{"description":"a","anchor":"x.md#A","chunks":[[0,1]]}]})"});
  // The text is 5 bytes long, two for each accented letter and one for the t. Spans count bytes,
  // so [0,1) would cut the first letter in half and has to be refused rather than yield broken
  // UTF-8.
  auto r = run_pass(client, {{"u", "l", "\xC3\xA9t\xC3\xA9"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "distillation pass failed: span [0, 1) for source 'u' is not on a UTF-8 char boundary");
}

TEST(DistillPassTest, FuzzedRepliesFailCleanly) {
  // Picked around the edges of a span: negative, fractional, exponent form, 2^64, which is one
  // more than a 64-bit unsigned integer holds, and 33, the exact length of kGuide.
  static constexpr const char* kNumbers[] = {"0", "1", "5", "-1", "1.5", "1e3", "18446744073709551616", "33"};
  // Using the real key names lets random objects get past the first missing-field check now and
  // then and reach the span handling.
  static constexpr const char* kStrings[] = {"\"clusters\"", "\"chunks\"", "\"start\"", "\"end\"", "\"anchor\"",
                                             "\"description\"", "\"boilerplate\"", "\"x\\u00e9\""};
  const testing::RandomJsonAlphabet alphabet{kNumbers, kStrings, {}, 8, 5};
  // The seed is fixed so that a failing iteration can be reproduced.
  std::mt19937 rng(20261231);
  int failed = 0;
  for (int i = 0; i < 400; ++i) {
    std::string reply = testing::random_json(rng, alphabet);
    // The + 1 lets the cut fall at the very end and keeps the modulus from being zero for an empty
    // reply.
    if (i % 3 == 1) reply = reply.substr(0, rng() % (reply.size() + 1));  // truncated
    // 5000 nested arrays must end in an error and not exhaust the stack of a recursive reader.
    // This can wrap a reply that was already truncated, as for i = 16.
    if (i % 7 == 2) reply = "{\"clusters\":" + std::string(5000, '[') + reply + std::string(5000, ']') + "}";  // deep
    // The second copy is for the judge, which even iterations switch on, so random JSON reaches
    // its reader too whenever the distill step succeeds.
    auto client = LlmClient::mock({reply, reply});
    auto r = run_pass(client, {kGuide}, PassConfig{512, true, i % 2 == 0});
    if (!r) {
      ++failed;
      // Success is allowed as well, since a random reply may happen to be valid. An error of
      // another kind would mean that a bad reply was reported as something else.
      EXPECT_TRUE(r.error().kind() == DistillError::Kind::PassFailed ||
                  r.error().kind() == DistillError::Kind::DescriptionIllegible)
          << r.error().to_string();
    }
  }
  // Guards the fuzz itself: if most of the 400 replies stopped failing, the generator would no
  // longer be exercising the error paths.
  EXPECT_GT(failed, 300);
}

}  // namespace
}  // namespace quorvel::tools::distill

/*
 * Runs run_journey against a scripted agent and checks the prompts sent, the context built and the
 * errors returned. Each test builds a Journey of steps (name, prompt, required fields), and
 * PromptAgent answers by exact prompt text. Lines written as "key: value" in an answer come back
 * in the context as "step.key", beside the whole answer as "step.response", and a later prompt can
 * quote them in braces. The agent records a prompt before it answers, so a test can tell a refusal
 * made ahead of the steps from a failure inside one.
 */
#include "tamrix/dx/journey.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tamrix/orchestration/orchestration_fixtures.hpp"

namespace quorvel::tamrix::dx {
namespace {

using orchestration::testing::allowing;
using orchestration::testing::asked;
using orchestration::testing::denying;
using orchestration::testing::run;

using Answers = std::map<std::string, std::string>;

// Answers each prompt from its table (an unknown prompt: "") and keeps the
// prompts it was sent; a prompt listed in `fail` fails the run.
class PromptAgent final : public BaseAgent {
 public:
  explicit PromptAgent(std::map<std::string, std::string> answers, std::string fail = {})
      : answers_(std::move(answers)), fail_(std::move(fail)) {}
  std::string name() const override { return "prompt"; }
  std::string description() const override { return "answers by prompt"; }
  Task<AgentResult> run(std::string input) override {
    // Recorded ahead of the failure check, so a prompt that fails still counts as sent.
    prompts.push_back(input);
    if (input == fail_) co_return Err(AgentError::tool_error("model unavailable"));
    AgentResult r;
    auto it = answers_.find(input);
    r.response = it == answers_.end() ? "" : it->second;
    r.iterations = 1;
    co_return r;
  }
  std::vector<std::string> prompts;

 private:
  std::map<std::string, std::string> answers_;
  std::string fail_;
};

Journey onboarding() {
  return {"onboarding",
          {{"greeting", "What is your name?", {"user_name"}}, {"prefs", "Hello {greeting.user_name}, theme?", {}}},
          nullptr};
}

// Copies the fields into an ordered map, so the comparison does not depend on the order in which
// JourneyFields iterates.
std::map<std::string, std::string> sorted(const JourneyFields& f) { return {f.begin(), f.end()}; }

TEST(Journey, AnswersFillTheContextAndTheNextPrompt) {
  // The second key matches only if {greeting.user_name} was replaced by "Ada". With the braces
  // left in, the lookup would miss, the answer would be empty and prefs.theme would not appear.
  PromptAgent agent(Answers{{"What is your name?", "user_name: Ada\nmood: fine"}, {"Hello Ada, theme?", "theme: dark"}});
  auto done = run(run_journey(onboarding(), agent, {}, std::nullopt));
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(agent.prompts, (std::vector<std::string>{"What is your name?", "Hello Ada, theme?"}));
  EXPECT_EQ(sorted(done->context), (std::map<std::string, std::string>{
                                       {"greeting.user_name", "Ada"},
                                       {"greeting.mood", "fine"},
                                       {"greeting.response", "user_name: Ada\nmood: fine"},
                                       {"prefs.theme", "dark"},
                                       {"prefs.response", "theme: dark"},
                                   }));
  // Steps are kept in the order they ran, each as a pair that starts with the step's name.
  ASSERT_EQ(done->completed.size(), 2u);
  EXPECT_EQ(done->completed[1].first, "prefs");
}

TEST(Journey, RefusalsInTheirOrder) {
  struct Case {
    const char* what;
    Journey journey;
    std::optional<std::size_t> start;
    std::string error;
  };
  Journey empty_denied{"empty", {}, denying("closed")};
  Journey two = onboarding();
  // The first two cases break several rules at once, so the error shows which check comes first. A
  // denied journey with no steps and start 5 reports the gate; without the gate, start 3 on no
  // steps reports the missing steps. Indexes count from 0, so with two steps the last valid start
  // is 1.
  const std::vector<Case> cases = {
      {"the gate before the empty check", empty_denied, 5,
       "hook blocked execution: outbound llm_call to 'empty' blocked by governance: closed"},
      {"empty before the range", Journey{"empty", {}, nullptr}, 3,
       "configuration error: journey has no steps: add at least one step before running"},
      {"start equal to the count", two, 2,
       "configuration error: resume_from_step 2 is out of range: journey has 2 steps (0-indexed)"},
  };
  for (const auto& c : cases) {
    PromptAgent agent(Answers{});
    auto done = run(run_journey(c.journey, agent, {}, c.start));
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error().to_string(), c.error) << c.what;
    // A refusal must come before the agent is called at all.
    EXPECT_TRUE(agent.prompts.empty()) << c.what;
  }
}

TEST(Journey, MissingFieldsAndAgentFailures) {
  struct Case {
    std::vector<std::string> required;
    std::string answer;
    std::string error;
  };
  // Required fields are checked in their listed order and the first one absent is named: with "a:
  // 1" present, the error moves on to "b". The answer is quoted in the message with its line feed
  // escaped.
  const std::vector<Case> cases = {
      {{"a", "b"},
       "no fields at all",
       "configuration error: step \"s\" missing required field \"a\" in response: \"no fields at all\""},
      {{"a", "b"},
       "a: 1\nc: 2",
       "configuration error: step \"s\" missing required field \"b\" in response: \"a: 1\\nc: 2\""},
  };
  for (const auto& c : cases) {
    PromptAgent agent(Answers{{"p", c.answer}});
    auto done = run(run_journey(Journey{"j", {{"s", "p", c.required}}, nullptr}, agent, {}, std::nullopt));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().to_string(), c.error);
  }
  // The first step succeeds and the second one's prompt is the failing one. The agent's own error
  // comes back unchanged, in place of a partial result.
  PromptAgent agent(Answers{{"p", "a: 1"}}, "q");
  auto done = run(run_journey(Journey{"j", {{"s", "p", {}}, {"t", "q", {}}}, nullptr}, agent, {}, std::nullopt));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().to_string(), "tool execution error: model unavailable");
}

TEST(Journey, ResumeRunsOnlyTheLaterStepsOverTheGivenContext) {
  auto gate = allowing();
  Journey j = onboarding();
  j.gate = gate;
  PromptAgent agent(Answers{{"Hello Grace, theme?", "theme: light"}});
  // Start 1 skips "greeting", so the caller has to supply the value that step would have stored.
  // The unrelated "user" entry is carried through untouched.
  auto done = run(run_journey(j, agent, {{"greeting.user_name", "Grace"}, {"user", "u1"}}, 1));
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(agent.prompts, (std::vector<std::string>{"Hello Grace, theme?"}));
  // Steps that were skipped are not reported as completed.
  ASSERT_EQ(done->completed.size(), 1u);
  EXPECT_EQ(done->completed[0].first, "prefs");
  EXPECT_EQ(done->context.at("user"), "u1");
  // The gate is asked once, under the journey's name rather than the step's.
  EXPECT_EQ(asked(*gate), (std::vector<std::string>{"llm_call:onboarding"}));
}

TEST(Journey, ALaterStepOfTheSameNameOverwrites) {
  PromptAgent agent(Answers{{"one", "k: 1\nx: a"}, {"two", "k: 2"}});
  // Both answers write under the prefix "s." and merge key by key: "k" goes from 1 to 2 and the
  // response is replaced, while "x" stays because the second answer does not mention it.
  auto done = run(run_journey(Journey{"j", {{"s", "one", {}}, {"s", "two", {}}}, nullptr}, agent, {}, std::nullopt));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->context.at("s.k"), "2");
  EXPECT_EQ(done->context.at("s.x"), "a");
  EXPECT_EQ(done->context.at("s.response"), "k: 2");
}

}  // namespace
}  // namespace quorvel::tamrix::dx

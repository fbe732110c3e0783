/*
 * Runs structured_llm_request against a mock client with scripted replies and checks the result,
 * the exact prompts and the number of calls. An attempt builds a prompt, asks the interceptor if
 * there is one, calls the model and hands the reply to a reader function. A reader's failure is
 * quoted in the next prompt until the retries run out, while a denial or a client error ends the
 * request at once. The reader is passed as a pointer, so one loop serves plain JSON and typed
 * records alike.
 */
#include "tamrix/executor/structured_llm/structured_llm_request.hpp"

#include <gtest/gtest.h>

#include "core/value/json.hpp"
#include "tamrix/planning/planning_answers.hpp"
#include "tamrix/planning/planning_fixtures.hpp"

namespace quorvel::tamrix::executor {
namespace {

using planning::testing::AskedInterceptor;
using planning::testing::mock_context;
using planning::testing::run;

core::Value small_schema() { return *core::json::read(R"({"type":"object","required":["a"]})"); }
// The schema above is written with type first, yet the text expected in the prompt has required
// first and a two-space indent. A change to the JSON writer's key order or layout therefore breaks
// the prompt checks below.
constexpr const char* kSmallSchemaText = "{\n  \"required\": [\n    \"a\"\n  ],\n  \"type\": \"object\"\n}";

// Leaves model and system_prompt unset; tests that need them set them on the returned copy.
// max_retries counts the attempts after the first, so 2 allows three calls.
StructuredLlmInputs inputs(std::uint32_t retries) {
  StructuredLlmInputs in;
  in.prompt = "Give me a";
  in.response_schema = small_schema();
  in.max_retries = retries;
  return in;
}

// Takes the expected message from the parser itself, so the tests don't pin its wording. The text
// must be invalid JSON, because error() is read without a check.
std::string json_error(std::string_view text) { return core::json::read(text).error().to_string(); }

// Three bad replies use up the first attempt and both retries. The final error counts retries (2)
// but names the attempt (3), and carries only the last parser message.
TEST(StructuredLlmRequest, RetriesUnreadableRepliesQuotingThePreviousError) {
  auto m = mock_context({"not json", "{\"a\": ", "still not"});
  auto r = run(structured_llm_request(m.context, inputs(2), &read_json_answer));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), OrchestrationError::Kind::StructuredOutputParse);
  EXPECT_EQ(r.error().to_string(),
            "structured output parsing failed after 2 retries: attempt 3: parse error: " + json_error("still not"));
  // Each prompt is rebuilt from the original one plus the latest error alone: the third quotes
  // attempt 2 and no longer mentions attempt 1.
  const auto prompts = m.mock().prompt_history();
  ASSERT_EQ(prompts.size(), 3u);
  const std::string lead = "\n\nRespond with valid JSON conforming to this schema:\n";
  EXPECT_EQ(prompts[0], "Give me a" + lead + kSmallSchemaText);
  EXPECT_EQ(prompts[1], "Give me a\n\nYour previous response failed to parse: attempt 1: parse error: " +
                            json_error("not json") + lead + kSmallSchemaText);
  // The scripted second reply ends in a space, while the error expected here comes from the text
  // without it, so the reply has to be trimmed before it is parsed.
  EXPECT_EQ(prompts[2], "Give me a\n\nYour previous response failed to parse: attempt 2: parse error: " +
                            json_error("{\"a\":") + lead + kSmallSchemaText);
}

TEST(StructuredLlmRequest, OutcomesByReplies) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    std::uint32_t retries;
    std::string outcome;  // the value's JSON, or the error text
    std::uint64_t calls;
  };
  // The call count shows where the loop stops: with five retries and a good second reply, the
  // third reply is never asked for. The [1] row passes although the schema requires an object with
  // "a", since the schema only goes into the prompt and the reply isn't validated against it.
  const std::vector<Case> cases = {
      {"zero retries make one call", {"nope", "{\"a\":1}"}, 0,
       "structured output parsing failed after 0 retries: attempt 1: parse error: " + json_error("nope"), 1},
      {"a fenced reply reads as the bare JSON", {"```json\n{\"a\": [1, 2]}\n```"}, 0, "{\"a\":[1,2]}", 1},
      {"a bare fence too", {"```\n{\"a\": true}\n```"}, 0, "{\"a\":true}", 1},
      {"the second attempt may succeed", {"oops", "{\"a\": 2}", "{\"a\": 3}"}, 5, "{\"a\":2}", 2},
      {"any JSON value is taken unchecked", {"[1]"}, 1, "[1]", 1},
  };
  for (const auto& c : cases) {
    auto m = mock_context(c.replies);
    auto r = run(structured_llm_request(m.context, inputs(c.retries), &read_json_answer));
    // One string stands for either result, so a success where an error was due shows up as a plain
    // text mismatch.
    EXPECT_EQ(r ? core::json::write(*r) : r.error().to_string(), c.outcome) << c.name;
    EXPECT_EQ(m.mock().call_count(), c.calls) << c.name;
  }
}

TEST(StructuredLlmRequest, ADenialEndsTheRequestBeforeAnyCall) {
  // The test keeps its own shared pointer to the interceptor, so it can read what was asked once
  // the request has ended.
  auto deny = std::make_shared<AskedInterceptor>(InterceptorDecision::deny("not today"));
  auto m = mock_context({"{\"a\": 1}"}, deny);
  auto r = run(structured_llm_request(m.context, inputs(3), &read_json_answer));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "governance violation: hook blocked execution: outbound llm_call to 'llm' blocked by governance: not today");
  EXPECT_EQ(m.mock().call_count(), 0u);
  // Three retries were allowed, but a denial isn't retried: the gate is asked once and the mock is
  // never called.
  EXPECT_EQ(deny->asked().size(), 1u);

  // The model names the target; an interceptor's own error is a violation too.
  auto broken = std::make_shared<AskedInterceptor>(Err(AgentError::config("engine down")));
  auto m2 = mock_context({"{\"a\": 1}"}, broken);
  auto in = inputs(1);
  // Without a model the first denial named its target 'llm'; with one set, the gate must see that
  // model's name instead.
  in.model = "gpt-4o";
  auto r2 = run(structured_llm_request(m2.context, in, &read_json_answer));
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().to_string(), "governance violation: configuration error: engine down");
  ASSERT_EQ(broken->asked().size(), 1u);
  EXPECT_EQ(broken->asked()[0].kind, OutboundEffectKind::LlmCall);
  EXPECT_EQ(broken->asked()[0].target, std::optional<std::string>("gpt-4o"));
}

TEST(StructuredLlmRequest, EveryAttemptIsPutToTheGate) {
  auto allow = std::make_shared<AskedInterceptor>(InterceptorDecision::allow());
  auto m = mock_context({"x", "y", "{\"a\": 0}"}, allow);
  auto r = run(structured_llm_request(m.context, inputs(2), &read_json_answer));
  ASSERT_TRUE(r);
  // Two unreadable replies and one good one make three questions. Asking once per request would
  // let retries go out ungoverned.
  EXPECT_EQ(allow->asked().size(), 3u);
}

TEST(StructuredLlmRequest, AClientErrorIsNotRetried) {
  tamrix::llm::testing::Posture off(false);
  // No key for the model's provider: refused before any traffic.
  auto client = std::make_shared<const llm::LlmClient>();
  StructuredLlmContext context{client, nullptr};
  // Four retries are available, yet the error kind is LlmCallFailed and not StructuredOutputParse:
  // only a reply the reader rejects leads to another attempt.
  auto in = inputs(4);
  in.model = "gpt-4o";
  auto r = run(structured_llm_request(context, in, &read_json_answer));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), OrchestrationError::Kind::LlmCallFailed);
  EXPECT_TRUE(r.error().to_string().starts_with("LLM call failed: ")) << r.error().to_string();
  EXPECT_NE(r.error().to_string().find("OpenAI"), std::string::npos) << r.error().to_string();
}

TEST(StructuredLlmRequest, EachAttemptIsAFreshConversationWithSeed42) {
  auto in = inputs(1);
  in.system_prompt = "be terse";
  in.model = "m";
  // The arguments after the inputs are the schema text, whether an earlier attempt failed, and
  // that attempt's error if known. False with no error is the first attempt.
  const auto first = structured_attempt_request(in, "S", false, std::nullopt);
  EXPECT_EQ(first.model, "m");
  EXPECT_EQ(first.seed, std::optional<std::int64_t>(42));
  ASSERT_EQ(first.messages.size(), 2u);
  EXPECT_EQ(first.messages[0].role, llm::MessageRole::System);
  EXPECT_EQ(first.messages[0].content, "be terse");
  EXPECT_EQ(first.messages[1].role, llm::MessageRole::User);
  EXPECT_EQ(first.messages[1].content, "Give me a\n\nRespond with valid JSON conforming to this schema:\nS");
  // The system prompt travels as the first message and the schema inside the user text, so the
  // request's own system_prompt and response_format fields must stay unset, like the other options
  // here.
  EXPECT_FALSE(first.temperature || first.max_tokens || first.tools || first.system_prompt || first.top_k ||
               first.response_format || first.tool_choice);

  // A failed attempt with no recorded error still gets the retry paragraph, with "unknown parse
  // error" in place of the message. With no system prompt set, the user message is the only one.
  const auto unknown = structured_attempt_request(inputs(1), "S", true, std::nullopt);
  EXPECT_EQ(unknown.model, "");
  ASSERT_EQ(unknown.messages.size(), 1u);
  EXPECT_EQ(unknown.messages[0].content,
            "Give me a\n\nYour previous response failed to parse: unknown parse error\n\nRespond with valid JSON "
            "conforming to this schema:\nS");
  EXPECT_EQ(unknown.seed, std::optional<std::int64_t>(42));
}

TEST(StructuredLlmRequest, RecordFormsFeedTheirReadersMessagesBack) {
  // The first reply repeats "name", which the record reader refuses instead of letting the last
  // value win. Its message then has to reach the second prompt; the column number is left out of
  // the match.
  auto m = mock_context({R"({"name": "a", "description": "d", "capabilities": [], "tool_ids": [], "name": "b"})",
                         R"({"name": "a", "description": "d", "capabilities": ["x"], "tool_ids": []})"});
  auto spec = run(structured_llm_request(m.context, inputs(1), &planning::read_designed_agent_spec));
  ASSERT_TRUE(spec) << spec.error().to_string();
  EXPECT_EQ(spec->capabilities, std::vector<std::string>{"x"});
  const auto prompts = m.mock().prompt_history();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_NE(prompts[1].find("attempt 1: parse error: duplicate field `name` at line 1 column "), std::string::npos)
      << prompts[1];

  // With zero retries the reader's message comes straight back in the final error, including the
  // list of variants it would have accepted.
  auto m2 = mock_context({R"({"strategy": "RETRY", "description": "d", "actions": [{"type": "jump"}]})"});
  auto rec = run(structured_llm_request(m2.context, inputs(0), &planning::read_recomposition_result));
  ASSERT_FALSE(rec);
  EXPECT_TRUE(rec.error().to_string().starts_with(
      "structured output parsing failed after 0 retries: attempt 1: parse error: unknown variant `jump`, expected one "
      "of `retry_node`, `replace_node`, `skip_node`, `add_node`, `remove_node`, `abort_plan`"))
      << rec.error().to_string();
}

}  // namespace
}  // namespace quorvel::tamrix::executor

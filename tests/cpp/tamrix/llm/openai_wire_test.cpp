#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/log.hpp"
#include "tamrix/llm/llm_client.hpp"
#include "tamrix/llm/openai_wire.hpp"
#include "tamrix/llm/wire_fixtures.hpp"

namespace quorvel::tamrix::llm {
namespace {

using deployment::ReasoningMode;
using namespace testing;

TEST(OpenAiBody, ReasoningModelsSendOnlyModelMessagesAndLimit) {
  LlmRequest r = request("o3-mini", {user("hi")});
  r.temperature = 0.2;
  r.max_tokens = 500;
  r.tools = std::vector<ToolDef>{lookup_tool()};
  EXPECT_EQ(text(serialize_openai_request(r, ReasoningMode::Auto, false)),
            R"({"max_completion_tokens":500,"messages":[{"content":"hi","role":"user"}],"model":"o3-mini"})");
  r.model = "o3";
  r.max_tokens.reset();
  EXPECT_EQ(text(serialize_openai_request(r, ReasoningMode::Auto, false)),
            R"({"messages":[{"content":"hi","role":"user"}],"model":"o3"})");
  // An explicit Yes applies to any model id.
  r.model = "my-deployment";
  r.max_tokens = 7;
  EXPECT_EQ(text(serialize_openai_request(r, ReasoningMode::Yes, false)),
            R"({"max_completion_tokens":7,"messages":[{"content":"hi","role":"user"}],"model":"my-deployment"})");
}

TEST(OpenAiBody, OutputLimitNameFollowsTheModelInAutoMode) {
  struct Case {
    const char* model;
    bool switch_on;
    ReasoningMode mode;
    const char* expected;
  };
  const Case cases[] = {
      {"gpt-5-mini", false, ReasoningMode::Auto,
       R"({"max_completion_tokens":100,"messages":[],"model":"gpt-5-mini","temperature":0.5})"},
      {"gpt-4o", true, ReasoningMode::Auto, R"({"max_tokens":100,"messages":[],"model":"gpt-4o","temperature":0.5})"},
      {"gpt-4o", true, ReasoningMode::No,
       R"({"max_completion_tokens":100,"messages":[],"model":"gpt-4o","temperature":0.5})"},
      {"gpt-5", false, ReasoningMode::No, R"({"max_tokens":100,"messages":[],"model":"gpt-5","temperature":0.5})"},
      {"o1preview", false, ReasoningMode::Auto,
       R"({"max_tokens":100,"messages":[],"model":"o1preview","temperature":0.5})"},
      {"gpt-", false, ReasoningMode::Auto, R"({"max_tokens":100,"messages":[],"model":"gpt-","temperature":0.5})"},
  };
  for (const Case& c : cases) {
    LlmRequest r = request(c.model, {});
    r.max_tokens = 100;
    r.temperature = 0.5;
    EXPECT_EQ(text(serialize_openai_request(r, c.mode, c.switch_on)), c.expected) << c.model;
  }
}

TEST(OpenAiBody, EveryOptionalFieldInKeyOrder) {
  LlmRequest r = request("gpt-4o", {user("q")});
  r.system_prompt = "be brief";
  r.temperature = 1.0;
  r.max_tokens = 10;
  r.top_k = 3;  // never sent to OpenAI
  r.n = 2;
  r.seed = -4;
  r.frequency_penalty = 0.25;
  r.presence_penalty = -0.5;
  r.logit_bias = std::map<std::string, std::int32_t, std::less<>>{{"50256", -100}, {"11", 5}};
  r.tools = std::vector<ToolDef>{lookup_tool()};
  r.tool_choice = ToolChoice{ToolChoice::Function{"lookup"}};
  r.response_format = ResponseFormat{ResponseFormat::JsonSchema{"answer", json(R"({"type":"object"})"), false}};
  r.api_key = "sk-never-in-a-body";
  EXPECT_EQ(text(serialize_openai_request(r, ReasoningMode::Auto, false)),
            R"({"frequency_penalty":0.25,"logit_bias":{"11":5,"50256":-100},"max_tokens":10,)"
            R"("messages":[{"content":"be brief","role":"system"},{"content":"q","role":"user"}],"model":"gpt-4o",)"
            R"("n":2,"presence_penalty":-0.5,)"
            R"("response_format":{"json_schema":{"name":"answer","schema":{"type":"object"},"strict":false},)"
            R"("type":"json_schema"},"seed":-4,"temperature":1.0,)"
            R"("tool_choice":{"function":{"name":"lookup"},"type":"function"},)"
            R"("tools":[{"function":{"description":"Find a word","name":"lookup","parameters":{"properties":)"
            R"({"word":{"type":"string"}},"required":["word"],"type":"object"}},"type":"function"}]})");
}

TEST(OpenAiBody, SmallShapes) {
  struct Case {
    const char* name;
    LlmRequest request;
    const char* expected;
  };
  LlmRequest empty_bias = request("m", {});
  empty_bias.logit_bias.emplace();
  empty_bias.tools.emplace();  // present but empty: no "tools"
  empty_bias.tool_choice = ToolChoice{ToolChoice::None{}};
  empty_bias.response_format = ResponseFormat{ResponseFormat::JsonObject{}};
  LlmRequest choices = request("m", {});
  choices.tool_choice = ToolChoice{ToolChoice::Required{}};
  LlmRequest two_systems = request("m", {turn(MessageRole::System, "turn")});
  two_systems.system_prompt = "prompt";
  const Case cases[] = {
      {"empty", request("m", {}), R"({"messages":[],"model":"m"})"},
      {"empty bias, no tools", empty_bias,
       R"({"logit_bias":{},"messages":[],"model":"m","response_format":{"type":"json_object"},"tool_choice":"none"})"},
      {"required without tools", choices, R"({"messages":[],"model":"m","tool_choice":"required"})"},
      {"prompt before a system turn", two_systems,
       R"({"messages":[{"content":"prompt","role":"system"},{"content":"turn","role":"system"}],"model":"m"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(serialize_openai_request(c.request, ReasoningMode::Auto, false)), c.expected) << c.name;
}

TEST(OpenAiBody, AssistantAndToolTurns) {
  ConversationTurn empty_calls = turn(MessageRole::Assistant, "");
  empty_calls.tool_calls.emplace();
  ConversationTurn no_results = turn(MessageRole::Tool, "x");
  ConversationTurn empty_results = tool_turn({});
  LlmRequest r = request(
      "gpt-4o", {empty_calls,
                 assistant_calling("", {ToolCallRequest{"c1", "lookup", json(R"({"word":"a b","n":[1,2.5]})")}}),
                 tool_turn({ToolResult{"c1", "lookup", core::Value("42"), false},
                            ToolResult{"c2", "lookup", core::Value(42), true},
                            ToolResult{"c3", "lookup", json(R"({"k": [true, null]})"), false}}),
                 no_results, empty_results});
  EXPECT_EQ(text(serialize_openai_request(r, ReasoningMode::Auto, false)),
            R"({"messages":[{"content":"","role":"assistant","tool_calls":[]},)"
            R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":)"
            R"("{\"n\":[1,2.5],\"word\":\"a b\"}","name":"lookup"},"id":"c1","type":"function"}]},)"
            R"({"content":"42","role":"tool","tool_call_id":"c1"},{"content":"42","role":"tool","tool_call_id":"c2"},)"
            R"({"content":"{\"k\":[true,null]}","role":"tool","tool_call_id":"c3"}],"model":"gpt-4o"})");
  EXPECT_EQ(text(serialize_ollama_request(r)),
            R"({"messages":[{"content":"","role":"assistant","tool_calls":[]},)"
            R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":)"
            R"({"n":[1,2.5],"word":"a b"},"name":"lookup"},"id":"c1","type":"function"}]},)"
            R"({"content":"42","role":"tool","tool_call_id":"c1"},{"content":"42","role":"tool","tool_call_id":"c2"},)"
            R"({"content":"{\"k\":[true,null]}","role":"tool","tool_call_id":"c3"}],"model":"gpt-4o"})");
}

TEST(OpenAiBody, NonFiniteSamplingIsDroppedWithAWarning) {
  auto capture = common::log::CaptureSink::install();
  LlmRequest r = request("gpt-4o", {});
  r.temperature = NAN;
  r.presence_penalty = INFINITY;
  r.frequency_penalty = 0.5;
  EXPECT_EQ(text(serialize_openai_request(r, ReasoningMode::Auto, false)),
            R"({"frequency_penalty":0.5,"messages":[],"model":"gpt-4o"})");
  const auto events = capture->find("tamrix.llm.non_finite_sampling_field_dropped");
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].to_string(),
            "WARN quorvel_tamrix::llm::sampling_finiteness: tamrix.llm.non_finite_sampling_field_dropped "
            "field=temperature model=gpt-4o value=NaN");
  EXPECT_EQ(events[1].to_string(),
            "WARN quorvel_tamrix::llm::sampling_finiteness: tamrix.llm.non_finite_sampling_field_dropped "
            "field=presence_penalty model=gpt-4o value=inf");
}

TEST(OpenAiBody, DirectCallsChooseTheirSwitches) {
  LlmClient client = LlmClient::mock({});
  LlmRequest r = request("team-o3-prod", {user("hi")});
  r.max_tokens = 9;
  r.temperature = 0.1;
  EXPECT_EQ(text(serialize_openai_for_client(client, r)),
            R"({"max_tokens":9,"messages":[{"content":"hi","role":"user"}],"model":"team-o3-prod","temperature":0.1})");
  client.api_key_header = true;
  EXPECT_EQ(text(serialize_openai_for_client(client, r)),
            R"({"max_completion_tokens":9,"messages":[{"content":"hi","role":"user"}],"model":"team-o3-prod"})");
  r.model = "team-gpt-5-mini";
  EXPECT_EQ(text(serialize_openai_for_client(client, r)),
            R"({"max_completion_tokens":9,"messages":[{"content":"hi","role":"user"}],"model":"team-gpt-5-mini",)"
            R"("temperature":0.1})");
}

TEST(OpenAiModelRules, SubstringAndOSeries) {
  struct Case {
    const char* model;
    OpenAiModelClass expected;
  };
  const Case cases[] = {
      {"team-gpt-5-mini", {false, true}}, {"gpt5x", {false, true}},     {"my-o3-deployment", {true, true}},
      {"prod_o1.eu", {true, true}},       {"o10", {false, false}},      {"o4", {true, true}},
      {"o3mini", {true, true}},           {"x-o12.o4", {true, true}},   {"o", {false, false}},
      {"", {false, false}},               {"gpt-4o", {false, false}},   {"O3", {false, false}},
      {"o2-x", {false, false}},           {"a..o1", {true, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_openai_model_substring(c.model), c.expected) << c.model;
  for (const char* yes : {"o1", "o3", "o4", "o1-mini", "o4-"}) EXPECT_TRUE(is_o_series_model(yes)) << yes;
  for (const char* no : {"o1preview", "O1", "o2", "xo3-", "o", "", "o3_"}) EXPECT_FALSE(is_o_series_model(no)) << no;
}

TEST(OpenAiParse, Answers) {
  const std::string two_calls =
      R"("tool_calls":[{"id":"a","type":"function","function":{"name":"f","arguments":"{\"x\":1}"}},)"
      R"({"id":"b","function":{"name":"g","arguments":"[2]"}}])";
  struct Case {
    std::string body;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"choices":[]})", "error: serialization error: missing choices[0] in OpenAI response"},
      {R"([1])", "error: serialization error: missing choices[0] in OpenAI response"},
      {R"({"choices":[1]})", "error: serialization error: missing choices[0] in OpenAI response"},
      {R"({"choices":[{"finish_reason":"stop"}]})", "error: serialization error: missing message in OpenAI choice"},
      {R"({"choices":[{"message":"odd"}]})", "content= finish=stop usage=0/0/0"},
      {R"({"choices":[{"message":{"content":null}}]})", "content= finish=stop usage=0/0/0"},
      {R"({"choices":[{"message":{"content":"hi"},"finish_reason":"length"},{"message":{"content":"no"}}],)"
       R"("usage":{"prompt_tokens":3,"completion_tokens":4,"total_tokens":99}})",
       "content=hi finish=max_iterations usage=3/4/99"},
      {R"({"choices":[{"message":{"content":"x",)" + two_calls + R"(},"finish_reason":"stop"}]})",
       "content=x finish=tool_call call(a,f,{\"x\":1}) call(b,g,[2]) usage=0/0/0"},
      {R"({"choices":[{"message":{)" + two_calls + R"(},"finish_reason":"length"}]})",
       "content= finish=max_iterations call(a,f,{\"x\":1}) call(b,g,[2]) usage=0/0/0"},
      {R"({"choices":[{"message":{"tool_calls":[{"id":"a","function":{"name":"f","arguments":"{oops"}},)"
       R"({"id":"b","function":{"name":"g","arguments":"{}"}},{"id":1,"function":{"name":"h","arguments":"{}"}},)"
       R"({"id":"c","function":{"name":"h","arguments":{}}},7]}}]})",
       "content= finish=tool_call call(b,g,{}) usage=0/0/0"},
      {R"({"choices":[{"message":{"tool_calls":{}},"finish_reason":"tool_calls"}]})", "content= finish=tool_call usage=0/0/0"},
      {R"({"choices":[{"message":{}}],"usage":{"prompt_tokens":-1,"completion_tokens":2.0,"total_tokens":"5"}})",
       "content= finish=stop usage=0/0/0"},
      {R"({"choices":[{"message":{}}],"usage":{"prompt_tokens":18446744073709551615,"completion_tokens":1e2,)"
       R"("total_tokens":18446744073709551616}})",
       "content= finish=stop usage=18446744073709551615/0/0"},
      {R"({"choices":[{"message":{}}],"usage":{"prompt_tokens":9223372036854775808},"usage":{"prompt_tokens":1}})",
       "content= finish=stop usage=1/0/0"},
      {"{", "error: serialization error: EOF while parsing an object at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(parse_openai_response(c.body)), c.expected) << c.body;
}

}  // namespace
}  // namespace quorvel::tamrix::llm

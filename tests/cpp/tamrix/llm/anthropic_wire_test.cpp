/*
 * Pins the exact JSON text sent to Anthropic-style hosts and the normalized answer read back from
 * their replies. The request tests fill an LlmRequest, serialize it and compare the whole body, so
 * a missing, surplus or moved key fails as surely as a wrong value. The expected bodies list their
 * keys alphabetically, whatever order the fields were set in. The reply tests go the other way,
 * parsing a body and comparing a one-line description of the answer or the error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/log.hpp"
#include "tamrix/llm/anthropic_wire.hpp"
#include "tamrix/llm/wire_fixtures.hpp"

namespace quorvel::tamrix::llm {
namespace {

using namespace testing;

TEST(AnthropicBody, TurnsAndDefaults) {
  ConversationTurn empty_assistant = turn(MessageRole::Assistant, "");
  ConversationTurn empty_calls = turn(MessageRole::Assistant, "");
  // The list of calls is now present but empty. It must serialize like the turn with no list:
  // plain string content, not an empty block array.
  empty_calls.tool_calls.emplace();
  // The system turn leaves no message. An assistant turn with calls and empty text gets no text
  // block, whereas "let me" comes before its tool_use block. Of the two tool turns without results
  // one vanishes and the other becomes a user message with empty content. Tool results travel
  // under the user role as strings: the number 42 becomes "42", while "abc" gets no second pair of
  // quotes.
  LlmRequest r = request(
      "claude-3-opus",
      {turn(MessageRole::System, "skipped"), user(""), empty_assistant, empty_calls,
       assistant_calling("", {ToolCallRequest{"t1", "lookup", json(R"({"word":"x"})")}}),
       assistant_calling("let me", {ToolCallRequest{"t2", "lookup", core::Value("raw")}}),
       turn(MessageRole::Tool, "no results"), tool_turn({}),
       tool_turn({ToolResult{"t1", "lookup", core::Value(42), true}, ToolResult{"t2", "lookup", core::Value("abc"), false}})});
  EXPECT_EQ(text(serialize_anthropic_request(r)),
            R"({"max_tokens":1024,"messages":[{"content":"","role":"user"},{"content":"","role":"assistant"},)"
            R"({"content":"","role":"assistant"},)"
            R"({"content":[{"id":"t1","input":{"word":"x"},"name":"lookup","type":"tool_use"}],"role":"assistant"},)"
            R"({"content":[{"text":"let me","type":"text"},{"id":"t2","input":"raw","name":"lookup","type":"tool_use"}],)"
            R"("role":"assistant"},{"content":[],"role":"user"},)"
            R"({"content":[{"content":"42","is_error":true,"tool_use_id":"t1","type":"tool_result"},)"
            R"({"content":"abc","is_error":false,"tool_use_id":"t2","type":"tool_result"}],"role":"user"}],)"
            R"("model":"claude-3-opus"})");
}

TEST(AnthropicBody, FieldsToolsAndHosts) {
  LlmRequest r = request("claude-3-5-sonnet", {user("hi")});
  // An empty prompt is still a prompt here: the body carries "system":"", while an unset one
  // leaves the key out.
  r.system_prompt = "";
  r.max_tokens = 50;
  r.temperature = 0.5;
  r.top_k = 4;
  r.seed = 1;  // never sent
  // These three, n, frequency_penalty and logit_bias, are set as well and must be absent from the
  // bodies below.
  r.n = 2;
  r.frequency_penalty = 0.1;
  r.logit_bias.emplace();
  r.tools = std::vector<ToolDef>{lookup_tool()};
  // Required is spelled {"type":"any"} on this wire.
  r.tool_choice = ToolChoice{ToolChoice::Required{}};
  const std::string direct =
      R"({"max_tokens":50,"messages":[{"content":"hi","role":"user"}],"model":"claude-3-5-sonnet","system":"",)"
      R"("temperature":0.5,"tool_choice":{"type":"any"},"tools":[{"description":"Find a word","input_schema":)"
      R"({"properties":{"word":{"type":"string"}},"required":["word"],"type":"object"},"name":"lookup"}],"top_k":4})";
  EXPECT_EQ(text(serialize_anthropic_request(r)), direct);
  EXPECT_EQ(text(serialize_anthropic_request_for_host(r, AnthropicHost::Direct)), direct);
  // Bedrock gets an anthropic_version in the body and loses "model"; the Vertex body below follows
  // the same pattern with its own version string.
  EXPECT_EQ(text(serialize_anthropic_request_for_host(r, AnthropicHost::Bedrock)),
            R"({"anthropic_version":"bedrock-2023-05-31","max_tokens":50,"messages":[{"content":"hi","role":"user"}],)"
            R"("system":"","temperature":0.5,"tool_choice":{"type":"any"},"tools":[{"description":"Find a word",)"
            R"("input_schema":{"properties":{"word":{"type":"string"}},"required":["word"],"type":"object"},)"
            R"("name":"lookup"}],"top_k":4})");
  EXPECT_EQ(text(serialize_anthropic_request_for_host(request("m", {}), AnthropicHost::Vertex)),
            R"({"anthropic_version":"vertex-2023-10-16","max_tokens":1024,"messages":[]})");
}

TEST(AnthropicBody, JsonModeAndToolChoice) {
  struct Case {
    const char* name;
    std::optional<std::string> system;
    std::optional<ResponseFormat> format;
    std::optional<ToolChoice> choice;
    bool with_tools;
    const char* expected;
  };
  const core::Value schema = json(R"({"type":"object","properties":{"a":{"type":"string"}}})");
  // Plain JSON mode and a loose schema work through the system prompt: the instruction follows an
  // existing prompt after a blank line, and stands alone when the prompt is unset or empty. A
  // strict schema works through tools instead. It appends a tool named after the schema behind the
  // caller's own and forces the choice to it, even when the caller asked for None. A null schema
  // is passed on as a null input_schema.
  const Case cases[] = {
      {"json_object alone", std::nullopt, ResponseFormat{ResponseFormat::JsonObject{}}, std::nullopt, false,
       R"({"max_tokens":1024,"messages":[],"model":"m","system":"You must respond with valid JSON."})"},
      {"json_object after a prompt", "S", ResponseFormat{ResponseFormat::JsonObject{}}, std::nullopt, false,
       R"({"max_tokens":1024,"messages":[],"model":"m","system":"S\n\nYou must respond with valid JSON."})"},
      {"json_object after an empty prompt", "", ResponseFormat{ResponseFormat::JsonObject{}}, std::nullopt, false,
       R"({"max_tokens":1024,"messages":[],"model":"m","system":"You must respond with valid JSON."})"},
      {"loose schema", "S", ResponseFormat{ResponseFormat::JsonSchema{"report", schema, false}}, std::nullopt, false,
       R"({"max_tokens":1024,"messages":[],"model":"m","system":"S\n\nYou must respond with valid JSON matching the )"
       R"(schema for `report`:\n{\"properties\":{\"a\":{\"type\":\"string\"}},\"type\":\"object\"}"})"},
      {"strict schema beats none, after two tools", std::nullopt,
       ResponseFormat{ResponseFormat::JsonSchema{"report", schema, true}}, ToolChoice{ToolChoice::None{}}, true,
       R"({"max_tokens":1024,"messages":[],"model":"m","tool_choice":{"name":"report","type":"tool"},"tools":[)"
       R"({"description":"Find a word","input_schema":{"properties":{"word":{"type":"string"}},"required":["word"],)"
       R"("type":"object"},"name":"lookup"},{"description":"","input_schema":{"properties":{},"required":[],)"
       R"("type":"object"},"name":"noop"},{"description":"Output structured data as report","input_schema":)"
       R"({"properties":{"a":{"type":"string"}},"type":"object"},"name":"report"}]})"},
      {"strict schema without tools", std::nullopt, ResponseFormat{ResponseFormat::JsonSchema{"r", core::Value(), true}},
       std::nullopt, false,
       R"({"max_tokens":1024,"messages":[],"model":"m","tool_choice":{"name":"r","type":"tool"},"tools":[)"
       R"({"description":"Output structured data as r","input_schema":null,"name":"r"}]})"},
      {"auto", std::nullopt, std::nullopt, ToolChoice{ToolChoice::Auto{}}, false,
       R"({"max_tokens":1024,"messages":[],"model":"m","tool_choice":{"type":"auto"}})"},
      {"none", std::nullopt, std::nullopt, ToolChoice{ToolChoice::None{}}, false,
       R"({"max_tokens":1024,"messages":[],"model":"m","tool_choice":{"type":"none"}})"},
      {"function", std::nullopt, std::nullopt, ToolChoice{ToolChoice::Function{"lookup"}}, false,
       R"({"max_tokens":1024,"messages":[],"model":"m","tool_choice":{"name":"lookup","type":"tool"}})"},
  };
  for (const Case& c : cases) {
    LlmRequest r = request("m", {});
    r.system_prompt = c.system;
    r.response_format = c.format;
    r.tool_choice = c.choice;
    if (c.with_tools) {
      ToolDef noop;
      // With neither description nor parameters set, the tool must still yield an empty
      // description and a complete, empty object schema.
      noop.name = "noop";
      r.tools = std::vector<ToolDef>{lookup_tool(), noop};
    } else {
      // A list that is present but empty must leave "tools" out of the body, unless a strict
      // schema adds its own tool.
      r.tools = std::vector<ToolDef>{};
    }
    EXPECT_EQ(text(serialize_anthropic_request(r)), c.expected) << c.name;
  }
}

TEST(AnthropicBody, NanTemperatureIsDroppedWithOneWarning) {
  // The sink has to be in place before the serializer runs, or the warning would be missed.
  auto capture = common::log::CaptureSink::install();
  LlmRequest r = request("m", {});
  // JSON has no NaN, so the serializer drops the field and keeps the rest of the request.
  // LlmClient::complete is stricter and refuses such a request before serializing it.
  r.temperature = NAN;
  EXPECT_EQ(text(serialize_anthropic_request(r)), R"({"max_tokens":1024,"messages":[],"model":"m"})");
  const auto events = capture->find("tamrix.llm.non_finite_sampling_field_dropped");
  // Stops the test here if nothing was captured, because the next line indexes the first event.
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].fields[0].value, "temperature");
}

TEST(AnthropicParse, Answers) {
  const std::string use = R"({"type":"tool_use","id":"u1","name":"lookup","input":{"word":"w"}})";
  struct Case {
    std::string body;
    const char* expected;
  };
  // Text blocks are joined, and a block without text or an entry that is no object is skipped. A
  // usable tool call makes the finish reason tool_call even under "end_turn" or a numeric
  // stop_reason, but "max_tokens" still wins. A call without an id or without an input is dropped,
  // while an explicit null input is kept.
  const Case cases[] = {
      {R"({"content":[{"type":"text","text":"Hel"},{"type":"text","text":"lo"},{"type":"text"},"x"],)"
       R"("usage":{"input_tokens":3,"output_tokens":4}})",
       "content=Hello finish=stop usage=3/4/7"},
      {R"({"content":[)" + use + R"(],"stop_reason":"end_turn"})", "content= finish=tool_call call(u1,lookup,{\"word\":\"w\"}) usage=0/0/0"},
      {R"({"content":[)" + use + R"(],"stop_reason":"max_tokens"})",
       "content= finish=max_iterations call(u1,lookup,{\"word\":\"w\"}) usage=0/0/0"},
      {R"({"content":[{"type":"tool_use","name":"lookup","input":{}}],"stop_reason":"tool_use"})",
       "content= finish=tool_call usage=0/0/0"},
      {R"({"content":[{"type":"tool_use","id":"a","name":"n","input":null},{"type":"tool_use","id":"b","name":"n"}],)"
       R"("stop_reason":7})",
       "content= finish=tool_call call(a,n,null) usage=0/0/0"},
      {R"({"content":"text","usage":{"input_tokens":-5,"output_tokens":3}})", "content= finish=stop usage=0/3/3"},
      {R"({"usage":{"input_tokens":3.5,"output_tokens":3}})", "content= finish=stop usage=0/3/3"},
      {R"({"usage":{"input_tokens":18446744073709551615,"output_tokens":1}})",
       "content= finish=stop usage=18446744073709551615/1/18446744073709551615"},
      {R"({"usage":[1]})", "content= finish=stop usage=0/0/0"},
      {"null", "content= finish=stop usage=0/0/0"},
      {" [] ", "content= finish=stop usage=0/0/0"},
      {"{", "error: serialization error: EOF while parsing an object at line 1 column 1"},
  };
  // Bad token counts fall back to 0 one by one: -5 and 3 give 0/3/3. The total saturates, so the
  // largest 64-bit count plus 1 stays at 18446744073709551615. Valid JSON of an unexpected shape
  // gives an empty answer; the lone error in the table is for text that does not parse.
  for (const Case& c : cases) EXPECT_EQ(describe(parse_anthropic_response(c.body)), c.expected) << c.body;
}

}  // namespace
}  // namespace quorvel::tamrix::llm

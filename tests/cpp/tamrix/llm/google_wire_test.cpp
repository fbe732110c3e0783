/*
 * Pins the JSON text sent to Google and the way its replies are read. The body tests build a
 * request, serialize it and compare the whole text, so an extra, missing or moved key fails;
 * object keys are expected in alphabetical order. The reply tests feed literal bodies or stream
 * lines to the parsers and compare a short text of the outcome, errors included. Nothing here goes
 * over a network, and only the test of the warnings looks beyond return values, at the captured
 * log.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/log.hpp"
#include "tamrix/llm/google_wire.hpp"
#include "tamrix/llm/wire_fixtures.hpp"

namespace quorvel::tamrix::llm {
namespace {

using namespace testing;

// The system turn is left out of "contents", since only `system_prompt` feeds "systemInstruction";
// assistant turns become "model" and tool turns "function". The text "none" of the first tool turn
// appears nowhere, and the two tool turns before the last yield a single entry with empty parts.
// Call ids are not sent, so a result is tied to its call by name alone. A result that is not a
// string is sent as its JSON text: 7 becomes "7".
TEST(GoogleBody, ContentsAndParts) {
  LlmRequest r = request(
      "gemini-2.0-flash",
      {turn(MessageRole::System, "skipped"), user(""), turn(MessageRole::Assistant, ""),
       assistant_calling("", {ToolCallRequest{"id1", "lookup", json(R"({"word":"a"})")}}),
       assistant_calling("sure", {ToolCallRequest{"id2", "lookup", json("[1]")}}), turn(MessageRole::Tool, "none"),
       tool_turn({}),
       tool_turn({ToolResult{"id1", "lookup", core::Value("r1"), false}, ToolResult{"id2", "define", core::Value(7), true}})});
  r.system_prompt = "";
  EXPECT_EQ(text(serialize_google_request(r)),
            R"({"contents":[{"parts":[{"text":""}],"role":"user"},{"parts":[{"text":""}],"role":"model"},)"
            R"({"parts":[{"functionCall":{"args":{"word":"a"},"name":"lookup"}}],"role":"model"},)"
            R"({"parts":[{"text":"sure"},{"functionCall":{"args":[1],"name":"lookup"}}],"role":"model"},)"
            R"({"parts":[],"role":"function"},)"
            R"({"parts":[{"functionResponse":{"name":"lookup","response":{"content":"r1"}}},)"
            R"({"functionResponse":{"name":"define","response":{"content":"7"}}}],"role":"function"}],)"
            R"("systemInstruction":{"parts":[{"text":""}]}})");
}

// "generationConfig" exists only when at least one field goes into it; a request with nothing set
// has just "contents".
TEST(GoogleBody, GenerationConfig) {
  struct Case {
    const char* name;
    LlmRequest request;
    const char* expected;
  };
  LlmRequest only_n = request("m", {});
  only_n.n = 2;
  LlmRequest all = request("m", {});
  all.temperature = 0.5;
  all.max_tokens = 64;
  all.top_k = 5;
  all.seed = -9;
  // A penalty of zero that was set is still sent as 0.0; only an unset field is left out.
  all.frequency_penalty = 0.0;
  all.presence_penalty = 1.5;
  all.n = 1;
  // The tool choice and the logit bias are set to show that they leave no trace in the expected
  // body.
  all.tool_choice = ToolChoice{ToolChoice::Required{}};
  all.logit_bias = std::map<std::string, std::int32_t, std::less<>>{{"1", 1}};
  LlmRequest json_object = request("m", {});
  json_object.response_format = ResponseFormat{ResponseFormat::JsonObject{}};
  json_object.temperature = 0.25;
  LlmRequest schema = request("m", {});
  schema.response_format = ResponseFormat{ResponseFormat::JsonSchema{"n", json(R"({"type":"string"})"), true}};
  // An empty tool list counts as no tools: no "tools" key is written and the schema stays, unlike
  // in the next test, where real tools push it out.
  schema.tools = std::vector<ToolDef>{};
  const Case cases[] = {
      {"nothing", request("m", {}), R"({"contents":[]})"},
      {"only n", only_n, R"({"contents":[],"generationConfig":{"candidateCount":2}})"},
      {"everything", all,
       R"({"contents":[],"generationConfig":{"candidateCount":1,"frequencyPenalty":0.0,"maxOutputTokens":64,)"
       R"("presencePenalty":1.5,"seed":-9,"temperature":0.5,"topK":5}})"},
      {"json object", json_object,
       R"({"contents":[],"generationConfig":{"responseMimeType":"application/json","temperature":0.25}})"},
      {"schema, empty tools", schema,
       R"({"contents":[],"generationConfig":{"responseMimeType":"application/json","responseSchema":{"type":"string"}}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(serialize_google_request(c.request)), c.expected) << c.name;
}

// Real tools win over a response format, which is removed with a warning. Since the only other
// setting is a NaN, dropped with a warning of its own, the body ends up without any
// "generationConfig". A tool without description or parameters is still declared, with an empty
// description and an object schema that has no properties.
TEST(GoogleBody, ToolsStripAResponseFormatWithOneWarning) {
  auto capture = common::log::CaptureSink::install();
  LlmRequest r = request("m", {});
  ToolDef bare;
  bare.name = "bare";
  r.tools = std::vector<ToolDef>{lookup_tool(), bare};
  r.response_format = ResponseFormat{ResponseFormat::JsonSchema{"n", json(R"({"type":"string"})"), true}};
  r.presence_penalty = NAN;
  EXPECT_EQ(text(serialize_google_request(r)),
            R"({"contents":[],"tools":[{"functionDeclarations":[{"description":"Find a word","name":"lookup",)"
            R"("parameters":{"properties":{"word":{"type":"string"}},"required":["word"],"type":"object"}},)"
            R"({"description":"","name":"bare","parameters":{"properties":{},"required":[],"type":"object"}}]}]})");
  // Only this library's events are kept, so that whatever other modules log cannot upset the
  // count. The indexes below also pin the order: the NaN is dropped before the response format is
  // stripped.
  std::vector<std::string> seen;
  for (const auto& e : capture->events()) {
    if (e.target.starts_with("quorvel_tamrix::llm")) seen.push_back(e.to_string());
  }
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0],
            "WARN quorvel_tamrix::llm::sampling_finiteness: tamrix.llm.non_finite_sampling_field_dropped "
            "field=presence_penalty model=m value=NaN");
  EXPECT_EQ(seen[1],
            "WARN quorvel_tamrix::llm::google: Gemini: tools and response_format both present. Stripping "
            "response_format (Gemini 2.5 does not support both). JSON output will be guided by system prompt instead.");
}

// Only the first candidate is read, its text parts joined. Call ids are made from the name, so two
// calls of "f" share "fc_f". A call without "args" is skipped, while a null "args" is kept.
// Without a finish reason a call means tool_call, but MAX_TOKENS outranks that. The total is taken
// as reported, 10 and not 3+4, and counts such as -3 or 4.0 read as 0.
TEST(GoogleParse, Answers) {
  struct Case {
    std::string body;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"candidates":[{"content":{"parts":[{"text":"Hel"},{"text":"lo"},{"functionCall":{"name":"lookup",)"
       R"("args":{"w":1}}}]}},{"content":{"parts":[{"text":"ignored"}]}}]})",
       "content=Hello finish=tool_call call(fc_lookup,lookup,{\"w\":1}) usage=0/0/0"},
      {R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":1}},{"functionCall":{"name":"f",)"
       R"("args":null}},{"functionCall":{"name":"g"}},{"functionCall":"x"},5]},"finishReason":"MAX_TOKENS"}]})",
       "content= finish=max_iterations call(fc_f,f,1) call(fc_f,f,null) usage=0/0/0"},
      {R"({"candidates":[{"content":{"parts":[{"text":"a"}]},"finishReason":"SAFETY"}],)"
       R"("usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":4,"totalTokenCount":10}})",
       "content=a finish=stop usage=3/4/10"},
      {R"({"candidates":[],"usageMetadata":{"promptTokenCount":-3,"candidatesTokenCount":4.0}})",
       "content= finish=stop usage=0/0/0"},
      {R"({"candidates":[7],"usageMetadata":{"totalTokenCount":2}})", "content= finish=stop usage=0/0/2"},
      {R"("text")", "content= finish=stop usage=0/0/0"},
      {"{]", "error: serialization error: key must be a string at line 1 column 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(parse_google_response(c.body)), c.expected) << c.body;
}

// A line counts only with the prefix "data: ", space included; further whitespace around the JSON,
// such as a carriage return, does no harm. Only the first part is read, so "no" is lost. A line
// that yields no text gives nullopt and never an error, which lets a caller skip it and read on.
TEST(GoogleStream, TextDelta) {
  struct Case {
    const char* line;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"(data: {"candidates":[{"content":{"parts":[{"text":"Hi"},{"text":"no"}]}}]})", "Hi"},
      {"data: \t{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"\"}]}}]}  \r", ""},
      {R"(data:{"candidates":[{"content":{"parts":[{"text":"Hi"}]}}]})", std::nullopt},
      {"data:    ", std::nullopt},
      {"data: ", std::nullopt},
      {"data: not json", std::nullopt},
      {R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{}}}]}}]})", std::nullopt},
      {R"(data: {"candidates":[]})", std::nullopt},
      {R"(event: {"candidates":[{"content":{"parts":[{"text":"Hi"}]}}]})", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(google_stream_text_delta(c.line), c.expected) << c.line;
}

// Each text gets an entry of its own that repeats the model and, if given, the dimensions. The
// "models/" prefix is added only where it is missing, so "models/x" does not become
// "models/models/x".
TEST(GoogleEmbed, RequestBody) {
  EXPECT_EQ(text(google_embed_request_body("text-embedding-004", {"a", "b"}, std::nullopt)),
            R"({"requests":[{"content":{"parts":[{"text":"a"}]},"model":"models/text-embedding-004"},)"
            R"({"content":{"parts":[{"text":"b"}]},"model":"models/text-embedding-004"}]})");
  EXPECT_EQ(text(google_embed_request_body("models/x", {"a"}, 256)),
            R"({"requests":[{"content":{"parts":[{"text":"a"}]},"model":"models/x","outputDimensionality":256}]})");
  EXPECT_EQ(text(google_embed_request_body("m", {}, 1)), R"({"requests":[]})");
}

// A value that is not a number is dropped from its vector, but an entry without a "values" array
// fails the whole reply, even after good entries such as [1].
TEST(GoogleEmbed, Response) {
  struct Case {
    const char* body;
    const char* expected;
  };
  // Writes the vectors back as JSON, which keeps an empty vector visible as [] and its place in
  // the list checkable.
  auto describe_vectors = [](const Result<std::vector<std::vector<double>>, AgentError>& r) {
    if (!r) return "error: " + r.error().to_string();
    core::Array outer;
    for (const auto& v : *r) {
      core::Array inner;
      for (double d : v) inner.push_back(core::Value(d));
      outer.push_back(core::Value(std::move(inner)));
    }
    return core::json::write(core::Value(std::move(outer)));
  };
  const Case cases[] = {
      {R"({"embeddings":[{"values":[1,"a",2.5]}]})", "[[1.0,2.5]]"},
      {R"({"embeddings":[]})", "[]"},
      {R"({"embeddings":[{"values":[]},{"values":[-1e300,null]}]})", "[[],[-1e300]]"},
      {R"({"embedding":[]})", "error: serialization error: google embed: missing 'embeddings' array in response"},
      {R"([1])", "error: serialization error: google embed: missing 'embeddings' array in response"},
      {R"({"embeddings":[{"values":[1]},3]})",
       "error: serialization error: google embed: missing 'values' array in embedding entry"},
      {R"({"embeddings":[{"values":{}}]})",
       "error: serialization error: google embed: missing 'values' array in embedding entry"},
      {"nope", "error: serialization error: google embed: invalid JSON response: expected ident at line 1 column 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_vectors(parse_google_embed_response(c.body)), c.expected) << c.body;
}

}  // namespace
}  // namespace quorvel::tamrix::llm

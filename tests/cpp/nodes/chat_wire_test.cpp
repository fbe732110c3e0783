// The three chat wire formats: request bodies, URLs and headers, and the
// reading of replies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/value/json.hpp"
#include "nodes/ai/chat_wire.hpp"

namespace {

using quorvel::core::Value;
using namespace quorvel::nodes;
using namespace quorvel::nodes::ai;

// A read that fails is recorded without stopping the test, and the caller gets a default Value, so
// the comparison that follows fails on its own instead of reading through an error result.
Value parse(std::string_view text) {
  auto r = quorvel::core::json::read(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : Value();
}

// The two system messages stand apart, with the user message between them, so a format that
// gathers them must both pull them out and keep their order. Temperature, max_tokens and tools
// stay unset, which lets the tests see what a body holds when they are not given.
ChatRequest conversation() {
  ChatRequest r;
  r.model = "m";
  r.messages = {{"system", "s1"}, {"user", "u"}, {"system", "s2"}, {"assistant", "a"}, {"tool", "t"}};
  return r;
}

TEST(ChatBodies, OpenAiKeepsEveryMessageAndOnlyGivenMembers) {
  ChatRequest r = conversation();
  EXPECT_EQ(openai_chat_body(r), parse(R"({"model":"m","messages":[{"role":"system","content":"s1"},
      {"role":"user","content":"u"},{"role":"system","content":"s2"},{"role":"assistant","content":"a"},
      {"role":"tool","content":"t"}]})"));
  // JSON has no NaN, so the member must come out as null rather than vanish or produce invalid
  // text.
  r.temperature = std::numeric_limits<double>::quiet_NaN();
  r.max_tokens = 7;
  // The tool has only a name. The expected text below shows what is filled in: an empty
  // description and an empty parameters object.
  r.tools = {*openai_tool_from_value(parse(R"({"name":"f"})"))};
  const std::string text = quorvel::core::json::write(openai_chat_body(r));
  EXPECT_NE(text.find(R"("temperature":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("max_tokens":7)"), std::string::npos) << text;
  // The search string depends on the writer's exact form: no spaces and keys in alphabetical
  // order, hence "function" before "type".
  EXPECT_NE(text.find(R"("tools":[{"function":{"description":"","name":"f","parameters":{}},"type":"function"}])"),
            std::string::npos)
      << text;
}

TEST(ChatBodies, AnthropicMovesSystemMessagesAndDefaultsMaxTokens) {
  ChatRequest r = conversation();
  // Both system messages leave the list and are joined by a line feed. The "tool" role passes
  // through unchanged here, while the Google body turns it into "user". The \n inside the raw
  // literal is a JSON escape, which parse turns into a real line feed.
  EXPECT_EQ(anthropic_messages_body(r), parse(R"({"model":"m","max_tokens":4096,"system":"s1\ns2","messages":[
      {"role":"user","content":"u"},{"role":"assistant","content":"a"},{"role":"tool","content":"t"}]})"));
  ChatRequest only_system;
  only_system.model = "m";
  only_system.messages = {{"system", "s"}};
  only_system.max_tokens = 5;
  only_system.temperature = 0.5;
  // Tools arrive in the OpenAI shape and are rewritten. The first keeps its parameters whole,
  // including the extra x; the second has none and gets {"type":"object"}; the third has no name
  // and is dropped, so three tools become two.
  only_system.tools = {parse(R"({"type":"function","function":{"name":"f","parameters":{"type":"object","x":1}}})"),
                       parse(R"({"type":"function","function":{"name":"g","description":"d"}})"),
                       parse(R"({"type":"function","function":{"description":"no name"}})")};
  // The messages array stays in the body even when taking out the system messages leaves it empty.
  EXPECT_EQ(anthropic_messages_body(only_system),
            parse(R"({"model":"m","max_tokens":5,"system":"s","messages":[],"temperature":0.5,"tools":[
      {"name":"f","description":"","input_schema":{"type":"object","x":1}},
      {"name":"g","description":"d","input_schema":{"type":"object"}}]})"));
}

TEST(ChatBodies, GoogleContentsRolesAndGenerationConfig) {
  ChatRequest r = conversation();
  // "assistant" becomes "model", while "user" and "tool" both become "user". With no limits set
  // there is no generationConfig at all.
  EXPECT_EQ(google_generate_body(r), parse(R"({"systemInstruction":{"parts":[{"text":"s1\ns2"}]},"contents":[
      {"role":"user","parts":[{"text":"u"}]},{"role":"model","parts":[{"text":"a"}]},
      {"role":"user","parts":[{"text":"t"}]}]})"));
  r.max_tokens = 9;
  // The config lists only what was given, so no temperature appears. The result of get is a
  // pointer that is null for a missing member, so losing generationConfig would crash here rather
  // than fail the comparison.
  EXPECT_EQ(*google_generate_body(r).as_object()->get("generationConfig"), parse(R"({"maxOutputTokens":9})"));
}

TEST(ChatRequests, UrlsAndHeadersPerProvider) {
  ChatRequest r;
  r.model = "gpt-4o";
  r.messages = {{"user", "hi"}};
  const auto openai = build_chat_request(AiProvider::OpenAI, r, "k");
  EXPECT_EQ(openai.url, "https://api.openai.com/v1/chat/completions");
  ASSERT_EQ(openai.headers.size(), 1u);
  EXPECT_EQ(openai.headers[0], (std::pair<std::string, std::string>{"Authorization", "Bearer k"}));
  EXPECT_FALSE(openai.url_has_key);
  // DeepSeek's path has no /v1 segment, unlike those of OpenAI and Mistral.
  EXPECT_EQ(build_chat_request(AiProvider::DeepSeek, r, "k").url, "https://api.deepseek.com/chat/completions");
  EXPECT_EQ(build_chat_request(AiProvider::Mistral, r, "k").url, "https://api.mistral.ai/v1/chat/completions");
  const auto anthropic = build_chat_request(AiProvider::Anthropic, r, "k");
  EXPECT_EQ(anthropic.url, "https://api.anthropic.com/v1/messages");
  // Comparing whole vectors fixes the order of the headers as well as their content.
  EXPECT_EQ(anthropic.headers, (std::vector<std::pair<std::string, std::string>>{
                                   {"x-api-key", "k"}, {"anthropic-version", "2023-06-01"}}));
  r.model = "gemini-x";
  const auto google = build_chat_request(AiProvider::Google, r, "k");
  // Google takes the model in the path and the key in the query string, which is why the headers
  // are empty, url_has_key is set and the body has no model member.
  EXPECT_EQ(google.url, "https://generativelanguage.googleapis.com/v1beta/models/gemini-x:generateContent?key=k");
  EXPECT_TRUE(google.headers.empty());
  EXPECT_TRUE(google.url_has_key);
  EXPECT_EQ(parse(google.body).as_object()->get("model"), nullptr);
}

TEST(ChatRequests, GoogleModelAndKeyAreEncoded) {
  ChatRequest r;
  // Left as they are, the slashes would add path segments, "?" would start the query and "#" the
  // fragment. Encoded, the whole name stays one segment.
  r.model = "gemini-x/../../files?x#y";
  r.messages = {{"user", "hi"}};
  // In the key, "&" becomes %26, "=" becomes %3D and the space becomes %20, not "+".
  const auto google = build_chat_request(AiProvider::Google, r, "a&b=c d");
  EXPECT_EQ(google.url,
            "https://generativelanguage.googleapis.com/v1beta/models/gemini-x%2F..%2F..%2Ffiles%3Fx%23y"
            ":generateContent?key=a%26b%3Dc%20d");
}

TEST(OpenAiReply, TextFinishReasonToolCallsAndUsage) {
  // A tool call needs an id and a function object: the third entry lacks the id and the fourth has
  // a string, so two of four remain. The second choice is not read.
  auto reply = parse_openai_reply(parse(R"({"choices":[{"message":{"content":null,"tool_calls":[
      {"id":"c1","function":{"name":"f","arguments":"{\"a\":1}"}},
      {"id":"c2","function":{"name":"g"}},
      {"function":{"name":"no id"}},
      {"id":"c3","function":"not an object"}]},"finish_reason":null},{"message":{"content":"later"}}],
      "usage":{"prompt_tokens":10,"completion_tokens":5}})"));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->text, "");
  EXPECT_EQ(reply->finish_reason, "stop");
  ASSERT_EQ(reply->tool_calls.size(), 2u);
  EXPECT_EQ(reply->tool_calls[0], (ToolCall{"c1", "f", "{\"a\":1}"}));
  EXPECT_EQ(reply->tool_calls[1], (ToolCall{"c2", "g", "{}"}));
  // A total that the reply omits stays 0 here; it is not summed from 10 and 5 as the Anthropic
  // reader does.
  EXPECT_EQ(reply->usage, (Usage{10, 5, 0}));
}

TEST(OpenAiReply, MalformedReplies) {
  // The expected message also selects the parser by its first word, and whatever starts with
  // neither "OpenAI" nor "Anthropic" goes to the Google one. In the first case the body is echoed
  // with its keys sorted, so "choices" comes before "id".
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"id":"x","choices":{}})", R"(OpenAI response missing 'choices' array: {"choices":{},"id":"x"})"},
      {R"({"choices":[]})", "OpenAI response has empty 'choices' array"},
      {R"({"choices":[{"text":"t"}]})", "OpenAI response choice missing 'message'"},
      {R"({"content":"x"})", R"(Anthropic response missing 'content' array: {"content":"x"})"},
      {R"({"candidates":null})", R"(Google response missing 'candidates' array: {"candidates":null})"},
      {R"({"candidates":[]})", "Google response has empty 'candidates' array"},
  };
  for (const auto& c : cases) {
    const Value body = parse(c.body);
    const std::string_view m = c.message;
    auto r = m.starts_with("OpenAI") ? parse_openai_reply(body)
             : m.starts_with("Anthropic") ? parse_anthropic_reply(body)
                                          : parse_google_reply(body);
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().get<quorvel::core::NodeError::ExecutionFailed>()->message, c.message);
  }
}

TEST(AnthropicReply, BlocksJoinedByLineFeedsAndToolUse) {
  // A block without a type counts as text if it has some, but an image block's text does not. The
  // bare string and the tool_use without an id are skipped without failing the reply.
  auto reply = parse_anthropic_reply(parse(R"({"content":[{"type":"text","text":"t1"},
      {"type":"tool_use","id":"u1","name":"f","input":{"b":[1,2],"a":"x"}},
      {"type":"tool_use","id":"u2","name":"g"},
      {"type":"tool_use","name":"no id"},
      "not a block",
      {"text":"t2"},
      {"type":"image","text":"ignored"}],
      "usage":{"input_tokens":10,"output_tokens":5}})"));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->text, "t1\nt2");
  ASSERT_EQ(reply->tool_calls.size(), 2u);
  // The input object is written back as compact text with sorted keys, so "a" comes first although
  // the reply sent "b" first.
  EXPECT_EQ(reply->tool_calls[0], (ToolCall{"u1", "f", R"({"a":"x","b":[1,2]})"}));
  EXPECT_EQ(reply->tool_calls[1], (ToolCall{"u2", "g", "{}"}));
  EXPECT_EQ(reply->finish_reason, "end_turn");
  EXPECT_EQ(reply->usage, (Usage{10, 5, 15}));

  auto empty_first = parse_anthropic_reply(
      parse(R"({"content":[{"type":"text","text":""},{"type":"text","text":"second"}],"stop_reason":"max_tokens"})"));
  ASSERT_TRUE(empty_first.ok());
  // An empty leading block adds no separator; the text is not "\nsecond".
  EXPECT_EQ(empty_first->text, "second");
  EXPECT_EQ(empty_first->finish_reason, "max_tokens");
  EXPECT_EQ(empty_first->usage, (Usage{0, 0, 0}));

  auto huge = parse_anthropic_reply(parse(
      R"({"content":[],"usage":{"input_tokens":9223372036854775807,"output_tokens":9223372036854775807}})"));
  ASSERT_TRUE(huge.ok());
  // The total is the sum of both counts, and here it would overflow a 64-bit integer, so it must
  // stop at the maximum.
  EXPECT_EQ(huge->usage.total_tokens, std::numeric_limits<std::int64_t>::max());
}

TEST(GoogleReply, PartsConcatenatedAndDefaultFinishReason) {
  // Parts are joined with nothing between them, those without text are skipped, and only the first
  // candidate is read. The total of 8 is the reply's own figure, not 3 + 4.
  auto reply = parse_google_reply(parse(R"({"candidates":[{"content":{"parts":[{"text":"a"},{"inline":1},
      {"text":"b"}]}},{"content":{"parts":[{"text":"ignored"}]}}],
      "usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":4,"totalTokenCount":8}})"));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->text, "ab");
  EXPECT_EQ(reply->finish_reason, "STOP");
  EXPECT_TRUE(reply->tool_calls.empty());
  EXPECT_EQ(reply->usage, (Usage{3, 4, 8}));
  // A candidate without content is still a valid reply, with empty text.
  auto max = parse_google_reply(parse(R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})"));
  ASSERT_TRUE(max.ok());
  EXPECT_EQ(max->text, "");
  EXPECT_EQ(max->finish_reason, "MAX_TOKENS");
}

}  // namespace

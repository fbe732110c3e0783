// Malformed provider bodies through every chat and embedding reader: 200 per
// reader, each refused with an error (huge numbers may also read), never a
// crash; scripts/sanitize.sh runs this under ASan and UBSan.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "tamrix/llm/anthropic_wire.hpp"
#include "tamrix/llm/embeddings.hpp"
#include "tamrix/llm/google_wire.hpp"
#include "tamrix/llm/openai_wire.hpp"
#include "tamrix/llm/wire_dispatch.hpp"

namespace quorvel::tamrix::llm {
namespace {

// Reduces a parser to a yes or no, so that one loop can damage the bodies of all of them although
// their result types differ.
struct Reader {
  const char* name;
  std::function<bool(std::string_view)> reads;  // true: a value came out
  std::string body;                             // one well-formed answer
};

// The explicit cast is needed inside a function that returns bool, where a result type with an
// explicit conversion would not convert by itself.
template <class R>
bool ok(const R& r) {
  return static_cast<bool>(r);
}

// Each body holds at least one number outside its strings and several quotes, which the damage
// steps below look for. A new reader needs a body its parser accepts, or the test stops at its
// first check.
std::vector<Reader> readers() {
  return {
      {"openai chat", [](std::string_view b) { return ok(parse_openai_response(b)); },
       R"({"choices":[{"message":{"content":"Hi","tool_calls":[{"id":"c","function":{"name":"f","arguments":)"
       R"("{\"q\":1}"}}]},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":5,"completion_tokens":7,)"
       R"("total_tokens":12}})"},
      {"anthropic chat", [](std::string_view b) { return ok(parse_anthropic_response(b)); },
       R"({"content":[{"type":"text","text":"Hel"},{"type":"tool_use","id":"u","name":"n","input":{"a":"b"}}],)"
       R"("stop_reason":"tool_use","usage":{"input_tokens":3,"output_tokens":4}})"},
      {"google chat", [](std::string_view b) { return ok(parse_google_response(b)); },
       R"({"candidates":[{"content":{"parts":[{"text":"x"},{"functionCall":{"name":"f","args":{"k":1}}}]},)"
       R"("finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":1,"candidatesTokenCount":2,"totalTokenCount":3}})"},
      {"openai embed", [](std::string_view b) { return ok(parse_openai_embed_response(b)); },
       R"({"data":[{"index":1,"embedding":[0.5,1]},{"index":0,"embedding":[2,-3.25]}],"model":"m"})"},
      {"google embed", [](std::string_view b) { return ok(parse_google_embed_response(b)); },
       R"({"embeddings":[{"values":[0.1,-2,3e-5]},{"values":[4]}]})"},
      {"ollama embed", [](std::string_view b) { return ok(parse_ollama_embed_response(b)); },
       R"({"model":"m","embeddings":[[0.1,0.2],[1,2]]})"},
      {"huggingface embed", [](std::string_view b) { return ok(parse_huggingface_embed_response(b)); },
       R"([{"embedding":[0.25,0.5]},{"embedding":[1,2]}])"},
  };
}

// Where the first number of `body` starts and ends.
std::pair<std::size_t, std::size_t> first_number(const std::string& body, std::size_t from = 0) {
  // The scan assumes it starts outside a string, so `from` must not point into one. An escaped
  // quote does not end a string: the 1 in the OpenAI body's arguments text is skipped, and its
  // first number is the 5 of prompt_tokens.
  bool in_string = false;
  for (std::size_t i = from; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '"' && (i == 0 || body[i - 1] != '\\')) in_string = !in_string;
    if (in_string || !(c == '-' || (c >= '0' && c <= '9'))) continue;
    // Takes the whole run of number characters, so 3e-5 is replaced as one number. For {"index":1}
    // the result is {9, 10}, with the end one past the last digit.
    std::size_t end = i;
    while (end < body.size() && std::string_view("+-.eE0123456789").find(body[end]) != std::string_view::npos) ++end;
    return {i, end};
  }
  return {std::string::npos, std::string::npos};
}

TEST(ReaderRobustness, MalformedBodiesAreRefusedWithoutCrashing) {
  // Each is past some limit: 1e400 overflows a double, -9223372036854775809 is one below the
  // smallest int64, and 18446744073709551616 is 2^64, one above the largest uint64.
  constexpr const char* kHuge[] = {"1e400", "-1e400", "123456789012345678901234567890", "-9223372036854775809",
                                   "18446744073709551616"};
  // Five ways to be invalid: a byte UTF-8 never uses, an overlong zero, a surrogate (U+D800), a
  // three-byte sequence cut short, and a code point above U+10FFFF.
  constexpr const char* kBadUtf8[] = {"\xFF", "\xC0\x80", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80"};
  for (const Reader& reader : readers()) {
    SCOPED_TRACE(reader.name);
    // The undamaged body must be read first; otherwise the refusals below would prove nothing.
    ASSERT_TRUE(reader.reads(reader.body));
    int tried = 0;
    // 100 truncations: a strict prefix of an object or array is no document.
    for (int i = 0; i < 100; ++i, ++tried) {
      // `i` stops at 99, so the cut is always shorter than the body, and at 0 it is empty. A body
      // of 200 bytes is cut at 0, 2, 4 and so on up to 198.
      const std::size_t cut = reader.body.size() * static_cast<std::size_t>(i) / 100;
      EXPECT_FALSE(reader.reads(std::string_view(reader.body).substr(0, cut))) << cut;
    }
    // 50 nestings from 128 to 300 levels, around the body and inside it.
    for (int i = 0; i < 50; ++i, ++tried) {
      // Integer steps that hit both ends: 0 gives 128, 1 gives 131 and 49 gives 300.
      const std::size_t depth = 128 + static_cast<std::size_t>(i) * 172 / 49;
      std::string deep;
      if (i % 2 == 0) {
        deep = std::string(depth, '[') + reader.body + std::string(depth, ']');
      } else {
        // A member (or element) nested past the limit, the rest intact.
        const std::string nest = std::string(depth, '[') + std::string(depth, ']');
        // substr(1) drops the body's own opening bracket, since the new prefix brings one. {"a":1}
        // becomes {"deep":[[...]],"a":1}, so everything but the nested member is still well
        // formed.
        deep = reader.body.front() == '{' ? "{\"deep\":" + nest + "," + reader.body.substr(1)
                                          : "[" + nest + "," + reader.body.substr(1);
      }
      EXPECT_FALSE(reader.reads(deep)) << depth;
    }
    // 25 huge numbers in place of the body's numbers: read or refused.
    for (int i = 0; i < 25; ++i, ++tried) {
      std::string body = reader.body;
      std::size_t from = 0;
      // i / 5 sets how many numbers are replaced and i % 5 which huge one is used. For i = 7 the
      // first two numbers both become the 30-digit one.
      for (int skip = 0; skip <= i / 5; ++skip) {
        auto [start, end] = first_number(body, from);
        if (start == std::string::npos) break;
        body.replace(start, end - start, kHuge[i % 5]);
        // Continues behind the number just written, or the next round would find and replace the
        // same one again.
        from = start + std::string_view(kHuge[i % 5]).size();
      }
      (void)reader.reads(body);
    }
    // 25 invalid UTF-8 sequences inside a string.
    for (int i = 0; i < 25; ++i, ++tried) {
      std::string body = reader.body;
      std::size_t quote = 0;
      // Stops at quote number i / 5 + 1, or at the last one in a body with fewer. Even numbered
      // quotes close a string here, so for i from 5 to 9 the bytes land between two tokens, which
      // must be refused as well.
      for (int skip = 0; skip <= i / 5; ++skip) {
        const std::size_t next = body.find('"', quote + 1);
        if (next == std::string::npos) break;
        quote = next;
      }
      body.insert(quote + 1, kBadUtf8[i % 5]);
      EXPECT_FALSE(reader.reads(body)) << i;
    }
    // 100 truncations, 50 nestings, 25 numbers and 25 byte sequences. The count guards against a
    // loop bound changed without the others.
    EXPECT_EQ(tried, 200);
  }
}

// The readers' rules as the agent framework relies on them, one case each.
TEST(ReaderRobustness, ChatAndEmbeddingRulesTheAgentsRelyOn) {
  using deployment::WireProtocol;
  // "<content>|<tool ids and names>|<finish>|<prompt>/<completion>/<total>", or the error text.
  const auto chat = [](WireProtocol wire, std::string_view body) {
    // Goes through the dispatcher and not a single parser, so each case also checks which reader
    // its wire protocol selects.
    auto r = parse_chat_response(wire, body);
    if (!r) return r.error();
    std::string calls;
    for (const auto& c : r->tool_calls) calls += c.id + ":" + c.tool_name + ":" + core::json::write(c.arguments) + ";";
    return r->content + "|" + calls + "|" + std::string(finish_reason_text(r->finish_reason)) + "|" +
           std::to_string(r->usage.prompt_tokens) + "/" + std::to_string(r->usage.completion_tokens) + "/" +
           std::to_string(r->usage.total_tokens);
  };
  // Tool calls turn a finish of "stop" into tool_call, but "length" still gives max_iterations.
  // The call c2, whose arguments text is empty, is left out of the result. A Google call carries
  // no id, so one is made from its name: fc_search.
  const struct {
    WireProtocol wire;
    const char* body;
    const char* expected;
  } cases[] = {
      {WireProtocol::OpenAiChat, R"({"choices": []})", "serialization error: missing choices[0] in OpenAI response"},
      {WireProtocol::MistralChat, R"({"choices": [{}]})", "serialization error: missing message in OpenAI choice"},
      {WireProtocol::OpenAiChat,
       R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"c1","function":{"name":"f","arguments":"{\"q\":1}"}}]},"finish_reason":"stop"}]})",
       "|c1:f:{\"q\":1};|tool_call|0/0/0"},
      {WireProtocol::OllamaNative,
       R"({"choices":[{"message":{"tool_calls":[{"id":"c1","function":{"name":"f","arguments":"{}"}},{"id":"c2","function":{"name":"g","arguments":""}}]},"finish_reason":"length"}]})",
       "|c1:f:{};|max_iterations|0/0/0"},
      {WireProtocol::OpenAiChat, R"({"choices":[{"message":{"content":"x"}}],"usage":{"prompt_tokens":3,"completion_tokens":4}})",
       "x||stop|3/4/0"},
      {WireProtocol::AnthropicMessages,
       R"({"content":[{"type":"text","text":"a"},{"type":"tool_use","id":"u","name":"n","input":[1]},{"type":"text","text":"b"}],"usage":{"input_tokens":10,"output_tokens":5}})",
       "ab|u:n:[1];|tool_call|10/5/15"},
      {WireProtocol::GoogleGenerateContent,
       R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"search","args":{"q":"x"}}}]}}]})",
       "|fc_search:search:{\"q\":\"x\"};|tool_call|0/0/0"},
      {WireProtocol::GoogleGenerateContent, R"({"usageMetadata":{"promptTokenCount":2,"candidatesTokenCount":1.5,"totalTokenCount":-3}})",
       "||stop|2/0/0"},
      {WireProtocol::HuggingFaceInference, "{}",
       "wire_protocol.parse_chat_response: HuggingFace Inference is embedding-only"},
  };
  // The usage rules differ by wire: a missing total stays 0 for OpenAI (3/4/0) but is summed for
  // Anthropic (10 + 5 = 15). Google's 1.5 and -3 are no valid counts and read as 0.
  for (const auto& c : cases) EXPECT_EQ(chat(c.wire, c.body), c.expected) << c.body;

  auto ordered = parse_openai_embed_response(R"({"data":[{"index":1,"embedding":[1]},{"index":0,"embedding":[0,"s",2]}]})");
  ASSERT_TRUE(ordered);
  // The vectors come back in order of their index and not of arrival, so callers can match them to
  // their inputs. The "s" is dropped without an error, which leaves that vector with two numbers.
  EXPECT_EQ(*ordered, (std::vector<std::vector<double>>{{0.0, 2.0}, {1.0}}));
  // A bare list of numbers is valid JSON but has no embedding entries, so it is refused and not
  // taken for a single vector.
  auto flat = parse_huggingface_embed_response("[0.1, 0.2]");
  ASSERT_FALSE(flat);
  EXPECT_EQ(flat.error().to_string(), "serialization error: unexpected embedding response format from HuggingFace");
  // One entry without values fails the whole answer, although the first entry is good; a shorter
  // list would no longer line up with the inputs.
  auto no_values = parse_google_embed_response(R"({"embeddings":[{"values":[1]},{}]})");
  ASSERT_FALSE(no_values);
  EXPECT_EQ(no_values.error().to_string(), "serialization error: google embed: missing 'values' array in embedding entry");
}

}  // namespace
}  // namespace quorvel::tamrix::llm

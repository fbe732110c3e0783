// Random and damaged bodies through every response reader: each either
// reads or fails with its serialization error, and never crashes (run
// under scripts/sanitize.sh for the memory checks).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/random_json.hpp"
#include "tamrix/llm/anthropic_wire.hpp"
#include "tamrix/llm/google_wire.hpp"
#include "tamrix/llm/openai_wire.hpp"

namespace quorvel::tamrix::llm {
namespace {

constexpr const char* kNumbers[] = {"0", "-1", "3", "2.5", "1e400", "18446744073709551615", "18446744073709551616",
                                    "-0", "9223372036854775808", "1E2"};
constexpr const char* kStrings[] = {R"("")", R"("stop")", R"("length")", R"("tool_calls")", R"("tool_use")",
                                    R"("max_tokens")", R"("MAX_TOKENS")", R"("text")", R"("{\"a\":1}")",
                                    R"("{oops")", R"("\u00e9\ud83d\ude00")", R"("fc")"};
constexpr const char* kKeys[] = {R"("choices")", R"("message")", R"("content")", R"("tool_calls")", R"("id")",
                                 R"("function")", R"("name")", R"("arguments")", R"("finish_reason")",
                                 R"("usage")", R"("prompt_tokens")", R"("total_tokens")", R"("type")", R"("input")",
                                 R"("stop_reason")", R"("input_tokens")", R"("output_tokens")", R"("text")",
                                 R"("candidates")", R"("parts")", R"("functionCall")", R"("args")",
                                 R"("finishReason")", R"("usageMetadata")", R"("totalTokenCount")",
                                 R"("embeddings")", R"("values")"};

// Answers as providers send them, to be damaged byte by byte.
const std::vector<std::string>& recorded_bodies() {
  static const std::vector<std::string> bodies = {
      R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":"Hi","tool_calls":[{"id":"c",)"
      R"("type":"function","function":{"name":"f","arguments":"{\"q\":[1,2]}"}}]},"finish_reason":"tool_calls"}],)"
      R"("usage":{"prompt_tokens":5,"completion_tokens":7,"total_tokens":12}})",
      R"({"id":"m","type":"message","content":[{"type":"text","text":"Hel"},{"type":"tool_use","id":"u","name":"n",)"
      R"("input":{"a":"b"}}],"stop_reason":"tool_use","usage":{"input_tokens":3,"output_tokens":4}})",
      R"({"candidates":[{"content":{"parts":[{"text":"x"},{"functionCall":{"name":"f","args":{"k":1}}}]},)"
      R"("finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":1,"candidatesTokenCount":2,"totalTokenCount":3}})",
      R"({"embeddings":[{"values":[0.1,-2,3e-5]},{"values":[]}]})",
  };
  return bodies;
}

void read_everything(const std::string& body) {
  // The results are not checked: any answer or error is fine, a crash or a
  // sanitizer report is not.
  (void)parse_openai_response(body);
  (void)parse_anthropic_response(body);
  (void)parse_google_response(body);
  (void)parse_google_embed_response(body);
  (void)google_stream_text_delta("data: " + body);
}

TEST(WireFuzz, RandomBodies) {
  std::mt19937 rng(20261230);
  const testing::RandomJsonAlphabet alphabet{kNumbers, kStrings, kKeys, 6, 5};
  for (int i = 0; i < 4000; ++i) {
    std::string body = testing::random_json(rng, alphabet);
    testing::damage_now_and_then(rng, body);
    read_everything(body);
  }
}

TEST(WireFuzz, MutatedRecordedBodies) {
  std::mt19937 rng(7);
  for (const std::string& recorded : recorded_bodies()) {
    for (int i = 0; i < 1500; ++i) {
      std::string body = recorded;
      quorvel::testing::mutate_recorded(rng, body);
      read_everything(body);
    }
  }
  // Nesting past the reader's limit is an error, not a stack overflow.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_FALSE(parse_openai_response(deep));
  EXPECT_FALSE(parse_google_embed_response(deep));
}

}  // namespace
}  // namespace quorvel::tamrix::llm

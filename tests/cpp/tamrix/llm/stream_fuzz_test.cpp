// Random and damaged stream lines, events and Bedrock bodies through the
// stream readers and the event-stream decoder: each either yields or
// refuses, and never crashes (run under scripts/sanitize.sh for the memory
// checks).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/random_json.hpp"
#include "tamrix/llm/deployment/bedrock_event_stream.hpp"
#include "tamrix/llm/chat_stream.hpp"
#include "tamrix/llm/event_stream_frames.hpp"

namespace quorvel::tamrix::llm {
namespace {

using deployment::WireProtocol;

// Two of these lie past the usual number types: 1e400 is too large for a double, and
// 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds.
constexpr const char* kNumbers[] = {"0", "-1", "1e400", "18446744073709551616", "2.5"};
constexpr const char* kStrings[] = {R"("")", R"("content_block_delta")", R"("text_delta")", R"("message_stop")",
                                    R"("[DONE]")", R"("YQ==")", R"("@@")", R"("\u00e9\ud83d\ude00")"};
constexpr const char* kKeys[] = {R"("choices")", R"("delta")", R"("content")", R"("type")", R"("text")",
                                 R"("candidates")", R"("parts")", R"("bytes")", R"("usage")"};

// The results are thrown away, since a random line may give text or nothing; a crash or a
// sanitizer report is the failure. Each line goes to parse_stream_line bare and behind "data: ",
// because a reader that wants the prefix could otherwise turn it away before parsing the JSON.
void read_line_everywhere(const std::string& line) {
  (void)parse_openai_stream_line(line);
  (void)parse_anthropic_stream_event(line);
  for (WireProtocol wire : {WireProtocol::OpenAiChat, WireProtocol::AnthropicMessages,
                            WireProtocol::GoogleGenerateContent, WireProtocol::HuggingFaceInference}) {
    (void)parse_stream_line(wire, line);
    (void)parse_stream_line(wire, "data: " + line);
  }
}

TEST(StreamFuzz, RandomLinesAndEvents) {
  // The fixed seed gives the same random numbers on every run, so a failure can be repeated.
  std::mt19937 rng(31);
  const quorvel::testing::RandomJsonAlphabet alphabet{kNumbers, kStrings, kKeys, 6, 5};
  for (int i = 0; i < 4000; ++i) {
    std::string body = quorvel::testing::random_json(rng, alphabet);
    quorvel::testing::damage_now_and_then(rng, body);
    read_line_everywhere(body);
  }
}

TEST(StreamFuzz, MutatedEventStreamBodies) {
  std::mt19937 rng(97);
  const std::string recorded =
      testing::chunk_frame(R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}})") +
      testing::chunk_frame(R"({"choices":[{"delta":{"content":"x"}}]})") + testing::event_frame(R"({"bytes":"YQ=="})");
  for (int i = 0; i < 6000; ++i) {
    std::string body = recorded;
    quorvel::testing::mutate_recorded(rng, body);
    auto whole = deployment::parse_bedrock_event_stream(body);
    // Fed in random pieces, the decoder agrees with the whole-body reading.
    deployment::BedrockEventStreamDecoder decoder;
    std::vector<std::string> texts;
    Result<void, std::string> fed;
    // Pieces are 1 to 64 bytes, never zero, so the loop moves on; substr cuts the last one at the
    // end of the body. The first refusal stops the feeding and keeps its error for the comparison
    // below.
    for (std::size_t at = 0; at < body.size() && fed;) {
      const std::size_t n = 1 + rng() % 64;
      fed = decoder.feed(std::string_view(body).substr(at, n), texts);
      at += n;
    }
    // A body that stops inside a frame shows up only here, as feed cannot tell it from a frame
    // still arriving.
    if (fed) fed = decoder.finish();
    ASSERT_EQ(whole.ok(), fed.ok());
    if (whole) {
      EXPECT_EQ(*whole, texts);
    } else {
      EXPECT_EQ(whole.error(), fed.error());
    }
    // Texts decoded before a refusal are read as well.
    for (const std::string& text : texts) read_line_everywhere(text);
  }
}

}  // namespace
}  // namespace quorvel::tamrix::llm

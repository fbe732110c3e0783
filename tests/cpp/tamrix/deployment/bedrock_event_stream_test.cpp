// The frame reader's remaining refusals: overrun against truncation, a
// headers length near 2^32 (compared in 64 bits), an empty payload, values
// quoted back, decoded bytes that are not UTF-8, and checksums never
// compared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/hash.hpp"
#include "tamrix/llm/deployment/bedrock_event_stream.hpp"
#include "tamrix/llm/event_stream_frames.hpp"

namespace quorvel::tamrix::deployment {
namespace {

using llm::testing::chunk_frame;
using llm::testing::event_frame;
using llm::testing::put_be32;

// A bare frame: prelude with zero checksums, `headers_len` declared, no
// header bytes, the payload, a zero message checksum.
std::string bare_frame(std::uint32_t total, std::uint32_t headers_len, std::string_view payload) {
  std::string frame;
  put_be32(frame, total);
  put_be32(frame, headers_len);
  put_be32(frame, 0);
  frame.append(payload);
  put_be32(frame, 0);
  return frame;
}

TEST(BedrockEventStream, RefusalsNameTheFrameAndTheStep) {
  const std::string one = chunk_frame("a");
  const std::string len = std::to_string(one.size());
  const std::string prefix = "bedrock event-stream: ";
  struct Case {
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {std::string(15, '\0'),
       prefix + "truncated frame at offset 0: 15 bytes remain, need at least 16 for prelude + message-crc"},
      {one + one.substr(0, 3),
       prefix + "truncated frame at offset " + len + ": 3 bytes remain, need at least 16 for prelude + message-crc"},
      {bare_frame(20, 8, ""), prefix + "frame at offset 0 declares total_len=20 < 16 + headers_len=8 (underlength)"},
      // 0xFFFFFFF8 + 16 wraps to 8 in 32 bits; in 64 it stays underlength.
      {bare_frame(16, 0xFFFFFFF8u, ""),
       prefix + "frame at offset 0 declares total_len=16 < 16 + headers_len=4294967288 (underlength)"},
      {one + bare_frame(4000, 0, "{}"),
       prefix + "frame at offset " + len + " declares total_len=4000 but only 18 bytes remain (overrun)"},
      {bare_frame(16, 0, ""), prefix + "frame at offset 0 payload is not valid JSON: "},
      {event_frame(R"({"bytes":5})"), prefix + R"(frame at offset 0 payload JSON lacks a string `bytes` field (got {"bytes":5}))"},
      {event_frame("[1]"), prefix + "frame at offset 0 payload JSON lacks a string `bytes` field (got [1])"},
      {event_frame(R"({"bytes":"6Q=="})"), prefix + "frame at offset 0 decoded `bytes` is not UTF-8: "},
  };
  for (const Case& c : cases) {
    auto parsed = parse_bedrock_event_stream(c.body);
    ASSERT_FALSE(parsed) << c.expected;
    // The JSON reader's and the UTF-8 checker's own words follow the colon.
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(parsed.error().starts_with(c.expected)) << parsed.error();
      EXPECT_GT(parsed.error().size(), c.expected.size()) << parsed.error();
    } else {
      EXPECT_EQ(parsed.error(), c.expected);
    }
  }
}

TEST(BedrockEventStream, ChecksumsAreNotComparedAndTextIsKeptAsIs) {
  std::string damaged = chunk_frame(R"({"type":"x"})");
  damaged[8] ^= 0x5A;                   // prelude checksum
  damaged[damaged.size() - 1] ^= 0x5A;  // message checksum
  const std::string with_extra = event_frame(R"({"p":[1,{"q":null}],"bytes":"aGk="})");
  auto parsed = parse_bedrock_event_stream(damaged + with_extra);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, (std::vector<std::string>{R"({"type":"x"})", "hi"}));
}

}  // namespace
}  // namespace quorvel::tamrix::deployment

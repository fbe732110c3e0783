// A fuzz target for the event-stream parser. In the test suite it runs a
// fixed corpus and a few thousand seeded random inputs; for long runs build
// it by hand with libFuzzer, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address -DQUORVEL_SSE_LIBFUZZER -Isrc -Itests/cpp
//     tests/cpp/net/sse_fuzz_test.cpp src/net/sse.cpp src/net/net_error.cpp src/common/redact/url_mask.cpp ...
// and run the binary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "net/sse.hpp"

namespace {

using quorvel::net::SseEvent;
using quorvel::net::SseParser;

// Feeds `input` whole and again cut where its own bytes say, and gives what
// is wrong, or an empty text: both must give the same events, and no event
// may carry a line end in its id or type, or a CR in its data.
std::string check_sse_input(std::string_view input) {
  SseParser whole;
  std::vector<SseEvent> a;
  if (!whole.feed(input, a)) return "whole feed failed under the default cap";
  SseParser split;
  std::vector<SseEvent> b;
  std::size_t pos = 0;
  std::size_t step = input.empty() ? 1 : static_cast<unsigned char>(input[0]) % 7 + 1;
  while (pos < input.size()) {
    const std::size_t n = std::min(step, input.size() - pos);
    if (!split.feed(input.substr(pos, n), b)) return "split feed failed under the default cap";
    pos += n;
    step = static_cast<unsigned char>(input[pos - 1]) % 5 + 1;
  }
  if (a != b) return "split input gave other events";
  for (const auto& e : a) {
    if (e.data.find('\r') != std::string::npos) return "CR in data";
    if (e.id.find_first_of("\r\n") != std::string::npos || e.id.find('\0') != std::string::npos) return "bad id";
    if (e.type.find_first_of("\r\n") != std::string::npos || e.type.empty()) return "bad type";
  }
  if (whole.last_event_id() != split.last_event_id()) return "last event id differs";
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = check_sse_input(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) std::abort();
  return 0;
}

#ifndef QUORVEL_SSE_LIBFUZZER
#include <gtest/gtest.h>

namespace {

TEST(SseFuzz, CorpusAndRandomInputsKeepTheParserConsistent) {
  const std::vector<std::string> corpus = {
      "",
      "\xEF\xBB\xBF",
      "\xEF\xBB",
      "data: a\ndata: b\n\n: note\r\nid: 7\r\ndata: x\r\n\r\n",
      "\r\r\r\n\n\r",
      "data\r\n\r\ndata:\rdata: \n\n",
      std::string("id: \0\n\ndata: z\n\n", 16),
      "retry: 99999999999999999999999\ndata: r\n\n",
      "event:\ndata:x\n\n",
      ":\n:\r\n:\r",
      std::string(5000, '\r'),
      "data: " + std::string(10000, 'a') + "\n\n",
  };
  for (const auto& input : corpus) EXPECT_EQ(check_sse_input(input), "") << ::testing::PrintToString(input);

  // Inputs drawn mostly from the bytes that matter to the grammar.
  std::mt19937 rng(20240611);
  const std::string alphabet = "data:eventidretry \r\n\n\n:0123456789\xEF\xBB\xBF\x00\xff";
  for (int i = 0; i < 4000; ++i) {
    std::string input(rng() % 200, '\0');
    for (char& c : input) {
      c = rng() % 8 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    }
    ASSERT_EQ(check_sse_input(input), "") << ::testing::PrintToString(input);
  }
}

}  // namespace
#endif
